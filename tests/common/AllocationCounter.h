#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Plain glibc builds count the malloc family (malloc, calloc, realloc and the aligned forms) as
// well as operator new; sanitizer builds keep their own allocator and count operator new only.
#if defined(__GLIBC__) && ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
# define QUENVAR_COUNTS_MALLOC 1
#else
# define QUENVAR_COUNTS_MALLOC 0
#endif

namespace quenvar::test
{
/** Counts the heap allocations (every form of operator new; in plain builds also malloc, calloc,
    realloc, which the framework's containers use, and posix_memalign, aligned_alloc, memalign and
    valloc, which FFTW uses) made on the calling thread while the counter is alive. Counters nest; each sees the allocations made during its own lifetime. */
class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter() noexcept;

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    /** Allocations made on this thread since construction. */
    [[nodiscard]] std::int64_t count() const noexcept;

    /** Blocks given back on this thread since construction (operator delete; in plain builds
        also free): an object destroyed on this thread shows here. */
    [[nodiscard]] std::int64_t deallocations() const noexcept;

    /** Total allocations ever counted on the calling thread (used by the counter itself). */
    static std::int64_t threadTotal() noexcept;

private:
    std::int64_t start, deallocationStart;
};

/** Notes where operator new puts blocks of one size, on any thread, while the watch is alive:
    how a test finds an object that code it cannot otherwise reach (a loaded plug-in's own copy
    of a class) made with new. One watch at a time; at most maxFound blocks are noted. */
class AllocationWatch
{
public:
    static constexpr int maxFound = 16;

    explicit AllocationWatch (std::size_t size) noexcept;
    ~AllocationWatch() noexcept;

    AllocationWatch (const AllocationWatch&) = delete;
    AllocationWatch& operator= (const AllocationWatch&) = delete;

    /** The blocks of the watched size allocated so far (some may have been released since). */
    [[nodiscard]] std::vector<void*> found() const;
};
} // namespace quenvar::test
