#pragma once

namespace quenvar::test
{
/** Makes the display named by DISPLAY (if any) ready for the windows of this process: creates the
    window-manager atoms that a display without a window manager lacks. Call once, before JUCE
    starts. */
void prepareTestDisplay();

/** Closes the connection prepareTestDisplay keeps open. Call once, after JUCE has shut down. */
void releaseTestDisplay();
} // namespace quenvar::test
