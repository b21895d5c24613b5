#pragma once

namespace quenvar::test
{
/** How many times longer than in a plain build the bounds on time of the hosted tests allow.
    ThreadSanitizer runs an editor's paints and the plug-in's work many times slower; those
    bounds catch a hang or a frozen host, not the instrumented code's speed. */
#if defined(__SANITIZE_THREAD__)
inline constexpr double sanitizerSlowdown = 30.0;
#else
inline constexpr double sanitizerSlowdown = 1.0;
#endif
} // namespace quenvar::test
