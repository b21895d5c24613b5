#pragma once

/** Which program holds the display's keyboard focus, as the window system sees it.

    The framework's own view (the focused component, the foreground flag) cannot tell another
    program taking the focus from this program's pop-ups doing so: a press on a pop-up menu's
    window gives that window the focus, and once the menu has gone the focus falls back to the
    screen itself, so that no component of this program holds it any longer although no other
    program took it. The window system knows which window has it. Message thread. */
class KeyboardFocusOwner
{
public:
    enum class Owner
    {
        thisProgram,    ///< a window of this process (its pop-ups included) has the focus
        anotherProgram, ///< a window this process did not create has it (a host's, another program's)
        nobody,         ///< no window has it (the screen itself, or nothing)
        unknown         ///< no window system to ask
    };

    [[nodiscard]] static Owner find();
};
