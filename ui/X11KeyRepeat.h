#pragma once

/** Held keys on X11. The server repeats a held key as a release and a press with the same time
    stamp, and the framework tells such a pair from a real release by peeking at the next event.
    On a busy machine the pair can arrive in two reads: the framework then takes the repeat's
    release for a real one, and a learned toggle flips again while the key is still held. With the
    display's detectable key repeat on, the server sends repeats as presses alone and a release
    only when the key goes up. Message thread. */
namespace X11KeyRepeat
{
/** Turns detectable key repeat on for this process's connection to the display (the setting is
    the connection's own: other programs keep theirs). True when the server supports it. Does
    nothing (false) on other platforms or without a display. */
bool makeDetectable();
} // namespace X11KeyRepeat
