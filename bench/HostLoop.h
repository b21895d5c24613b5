#pragma once

namespace quenvar::bench
{
/** Runs the message loop as a host does for `milliseconds`: asleep until an event arrives (JUCE
    7's runDispatchLoopUntil, which only test builds have, polls every millisecond instead). A
    helper thread posts one empty message at the end to wake it. Message thread. */
void runHostLoopFor (int milliseconds);
} // namespace quenvar::bench
