#pragma once

#include <cstdint>

namespace quenvar::test
{
/** Counts the heap allocations (every form of operator new, and malloc through it) made on the
    calling thread while the counter is alive. Counters nest; each sees the allocations made
    during its own lifetime. */
class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter() noexcept;

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    /** Allocations made on this thread since construction. */
    [[nodiscard]] std::int64_t count() const noexcept;

    /** Total allocations ever counted on the calling thread (used by the counter itself). */
    static std::int64_t threadTotal() noexcept;

private:
    std::int64_t start;
};
} // namespace quenvar::test
