#pragma once

#include <cstddef>
#include <new>

/** Storage for large, long-lived tables (wavetable grids of megabytes). A block of at least
    largePageBytes starts on a large-page boundary and the system is asked to back it with large
    pages: filling it then takes one page fault per 2 MB instead of one per 4 KB, and readers
    walking it miss the address cache less. Smaller blocks come from the ordinary heap. Where the
    system has no large pages the block is ordinary memory. Any thread but the audio thread. */
namespace LargePages
{
inline constexpr std::size_t largePageBytes = (std::size_t) 2 << 20;

/** size bytes, or nullptr when the system has no memory for them. */
[[nodiscard]] void* allocate (std::size_t size) noexcept;

/** Gives back a block from allocate with the same size. */
void release (void* block, std::size_t size) noexcept;
} // namespace LargePages

/** A standard allocator over LargePages, for std::vector. */
template <typename T>
struct LargePageAllocator
{
    using value_type = T;

    LargePageAllocator() noexcept = default;
    template <typename U>
    LargePageAllocator (const LargePageAllocator<U>&) noexcept
    {
    }

    [[nodiscard]] T* allocate (std::size_t n)
    {
        if (n > (std::size_t) -1 / sizeof (T))
            throw std::bad_array_new_length();
        if (auto* block = LargePages::allocate (n * sizeof (T)))
            return static_cast<T*> (block);
        throw std::bad_alloc();
    }

    void deallocate (T* block, std::size_t n) noexcept { LargePages::release (block, n * sizeof (T)); }

    template <typename U>
    bool operator== (const LargePageAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!= (const LargePageAllocator<U>&) const noexcept
    {
        return false;
    }
};
