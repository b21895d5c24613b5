#pragma once

namespace quenvar::test
{
/** Makes a display ready for the windows of this process. When QUENVAR_OWN_TEST_DISPLAY is set
    (and `startServer` is true), starts a private virtual display for this process alone and points
    DISPLAY at it, so that a test that moves the pointer or takes the keyboard focus cannot meet the
    windows of tests running beside it; without the variable, or when no server can be started, the
    display named by DISPLAY (if any) is used. The private display is 1280 x 1024, or the size
    QUENVAR_TEST_SCREEN_SIZE gives ("1024x768"). Creates the window-manager atoms that a display
    without a window manager lacks. Call once, before JUCE starts. */
void prepareTestDisplay (bool startServer = true);

/** Closes the connection prepareTestDisplay keeps open and stops the private display, if one was
    started. Call once, after JUCE has shut down. */
void releaseTestDisplay();
} // namespace quenvar::test
