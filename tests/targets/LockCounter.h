#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// Plain glibc builds only: a sanitizer's runtime intercepts the mutex functions itself.
#if defined(__GLIBC__) && ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
# define QUENVAR_COUNTS_LOCKS 1
#else
# define QUENVAR_COUNTS_LOCKS 0
#endif

namespace quenvar::test
{
/** Counts the plain (non-recursive) mutexes that the code of one loaded library locks on the
    calling thread while the counter lives. A `std::mutex` is a plain pthread mutex (the one JUCE
    7's `MessageManager::isThisTheMessageThread` locks); the framework's `CriticalSection` is a
    recursive one and is not counted. Calls made from other libraries (the host's side of a
    plug-in) are not counted either. */
class LockCounter
{
public:
    /** Counts the locks taken by the library loaded from `library` (the file the process mapped). */
    explicit LockCounter (const juce::File& library);
    ~LockCounter();

    LockCounter (const LockCounter&) = delete;
    LockCounter& operator= (const LockCounter&) = delete;

    /** Plain mutex locks the library took on this thread since construction. */
    [[nodiscard]] std::int64_t count() const noexcept;

    /** True when the library was found among the process's mapped objects. */
    [[nodiscard]] bool isWatching() const noexcept { return end > start; }

private:
    std::uintptr_t start = 0, end = 0;
    std::int64_t first = 0;
};
} // namespace quenvar::test
