/*
 * Allocates requests of at least one large page on Linux as anonymous mappings aligned to
 * largePageBytes and advised for huge pages, and uses malloc for every other case. Release must be
 * given the same size, so that it picks the matching path.
 */
#include "dsp/LargePageAllocator.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
 #include <sys/mman.h>
#endif

namespace
{
std::size_t roundedUp (std::size_t size) noexcept
{
    // Uses a mask, so largePageBytes must be a power of two; for example, 3 MB rounds up to 4 MB
    // with 2 MB pages.
    return (size + LargePages::largePageBytes - 1) & ~(LargePages::largePageBytes - 1);
}
} // namespace

void* LargePages::allocate (std::size_t size) noexcept
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (size >= largePageBytes)
    {
        // Mapped with a large page of slack, then trimmed to the boundary: the system places a
        // large page only on an aligned 2 MB range.
        const auto length = roundedUp (size);
        auto* mapped = mmap (nullptr, length + largePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return nullptr;

        const auto start = (std::uintptr_t) mapped;
        // The unaligned head and the slack beyond aligned + length are unmapped, leaving exactly
        // length bytes mapped.
        const auto aligned = (start + largePageBytes - 1) & ~(std::uintptr_t) (largePageBytes - 1);
        if (aligned > start)
            munmap (mapped, aligned - start);
        const auto end = start + length + largePageBytes;
        if (end > aligned + length)
            munmap ((void*) (aligned + length), end - (aligned + length));

        (void) madvise ((void*) aligned, length, MADV_HUGEPAGE);
        return (void*) aligned;
    }
#endif
    // Asks for at least one byte, so a zero-size request still gets a distinct block.
    return std::malloc (size > 0 ? size : 1);
}

void LargePages::release (void* block, std::size_t size) noexcept
{
    if (block == nullptr)
        return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (size >= largePageBytes)
    {
        // Unmaps the same rounded length that allocate left mapped.
        munmap (block, roundedUp (size));
        return;
    }
#endif
    std::free (block);
}
