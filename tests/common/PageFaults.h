#pragma once

#if defined(__linux__)
 #include <sys/resource.h>

namespace quenvar::test
{
/** Page faults the calling thread has taken so far (minor and major): a write into memory that
    the system has not mapped yet takes one. */
inline long pageFaultsOfThisThread() noexcept
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}
} // namespace quenvar::test
#endif
