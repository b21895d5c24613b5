#pragma once

// Kept free of JUCE headers: Xlib's names clash with JUCE's.
#include <cstdint>
#include <string>
#include <vector>

namespace quenvar::test
{
/** A snapshot of a window: width, height and 0xRRGGBB pixels, row by row. */
struct WindowShot
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

/** A connection to the X display named by DISPLAY. */
class X11WindowFinder
{
public:
    X11WindowFinder();
    ~X11WindowFinder();

    X11WindowFinder (const X11WindowFinder&) = delete;
    X11WindowFinder& operator= (const X11WindowFinder&) = delete;

    [[nodiscard]] bool isConnected() const noexcept { return display != nullptr; }

    /** The first viewable window with this title, or 0. */
    [[nodiscard]] unsigned long findViewableWindow (const std::string& title) const;

    /** Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
        Returns once the server has handled the request (it is then on its way to the window's
        client). True when the request was sent. */
    bool requestClose (unsigned long window) const;

    /** Opens a plain window of this connection (another program, to whoever else is on the
        display) and gives it the keyboard focus, as a window manager does when the user clicks
        another program's window. Returns the window, or 0 when it cannot. */
    unsigned long openFocusedWindow (int x, int y, int width, int height) const;

    /** Closes a window that openFocusedWindow opened. */
    void closeWindow (unsigned long window) const;

    /** Takes a snapshot of the window; an empty shot when it cannot. */
    [[nodiscard]] WindowShot capture (unsigned long window) const;

private:
    void* display = nullptr;
};
} // namespace quenvar::test
