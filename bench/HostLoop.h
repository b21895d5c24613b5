#pragma once

namespace quenvar::bench
{
/** CPU seconds the calling thread has used so far. Any thread. */
[[nodiscard]] double threadCpuSeconds() noexcept;

/** CPU seconds every thread of the process has used so far. Any thread. */
[[nodiscard]] double processCpuSeconds() noexcept;

/** Runs the message loop as a host does for `milliseconds`: asleep until an event arrives (JUCE
    7's runDispatchLoopUntil, which only test builds have, polls every millisecond instead). A
    helper thread posts one empty message at the end to wake it. Message thread. */
void runHostLoopFor (int milliseconds);
} // namespace quenvar::bench
