/*
 * Replaces the global operator new and delete, and in plain glibc builds the malloc family, so
 * that each allocation and each release of a non-null block adds one to a thread-local counter.
 * AllocationCounter reads these counters as differences from the values it saw at construction.
 * AllocationWatch arms a shared size filter, and each operator new of that size records the
 * block's address in a fixed set of slots until the watch ends. Under sanitizers the malloc family
 * is left to the sanitizer, and operator new takes its memory from std::malloc and
 * std::aligned_alloc.
 */
#include "tests/common/AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <new>
#include <unistd.h>

namespace
{
// Thread-local, so a counter sees only allocations made on its own thread and never those made on
// another thread.
thread_local std::int64_t allocationsOnThisThread = 0;
thread_local std::int64_t deallocationsOnThisThread = 0;

// The size an AllocationWatch looks for (0: none) and the blocks it has found.
std::atomic<std::size_t> watchedSize { 0 };
// Goes on counting past maxFound; found clamps it, and matches beyond the last slot are not
// stored.
std::atomic<int> numWatched { 0 };
std::atomic<void*> watched[quenvar::test::AllocationWatch::maxFound] {};

void noteWatched (std::size_t size, void* p) noexcept
{
    if (size != watchedSize.load (std::memory_order_relaxed) || p == nullptr)
        return;
    // fetch_add gives each concurrent match a slot of its own; with maxFound 16, the seventeenth
    // match gets slot 16 and is not stored.
    const auto slot = numWatched.fetch_add (1, std::memory_order_relaxed);
    if (slot < quenvar::test::AllocationWatch::maxFound)
        watched[slot].store (p, std::memory_order_release);
}
} // namespace

#if QUENVAR_COUNTS_MALLOC
// The framework's containers (AudioBuffer, MidiBuffer, HeapBlock) take their memory from malloc
// directly and FFTW from posix_memalign, so the whole malloc family is counted too; they hand the work to glibc's own
// entry points. operator new goes to those entry points as well, so each allocation counts once.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void* __libc_memalign (std::size_t, std::size_t);
extern "C" void __libc_free (void*);

// Going to glibc's own entry point keeps this malloc from calling itself.
extern "C" void* malloc (std::size_t size)
{
    ++allocationsOnThisThread;
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t n, std::size_t size)
{
    ++allocationsOnThisThread;
    return __libc_calloc (n, size);
}

extern "C" void* realloc (void* p, std::size_t size)
{
    // Counted once whatever realloc does, whether it grows, shrinks or moves the block.
    ++allocationsOnThisThread;
    return __libc_realloc (p, size);
}

// Aligned blocks (FFTW's buffers, aligned containers) come from these.
extern "C" void* memalign (std::size_t alignment, std::size_t size)
{
    ++allocationsOnThisThread;
    return __libc_memalign (alignment, size);
}

extern "C" void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    ++allocationsOnThisThread;
    return __libc_memalign (alignment, size);
}

extern "C" int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    // An alignment must be non-zero, a power of two and a multiple of the pointer size; otherwise
    // EINVAL is returned and nothing is counted.
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
        return EINVAL;
    ++allocationsOnThisThread;
    void* p = __libc_memalign (alignment, size);
    // A zero-size request may return null, so a null result counts as ENOMEM only for a non-zero
    // size.
    if (p == nullptr && size != 0)
        return ENOMEM;
    *result = p;
    return 0;
}

extern "C" void* valloc (std::size_t size)
{
    ++allocationsOnThisThread;
    // Aligns to the page size reported by sysconf.
    return __libc_memalign ((std::size_t) sysconf (_SC_PAGESIZE), size);
}

extern "C" void free (void* p)
{
    // Freeing null is not counted as a release.
    if (p != nullptr)
        ++deallocationsOnThisThread;
    __libc_free (p);
}

namespace
{
// These go straight to glibc, past the counting malloc above, so that each operator new counts
// once.
void* rawAllocate (std::size_t size) noexcept { return __libc_malloc (size); }
void* rawAllocateAligned (std::size_t align, std::size_t size) noexcept { return __libc_memalign (align, size); }
} // namespace
#else
namespace
{
void* rawAllocate (std::size_t size) noexcept { return std::malloc (size); }
void* rawAllocateAligned (std::size_t align, std::size_t size) noexcept { return std::aligned_alloc (align, size); }
} // namespace
#endif

namespace
{
void* allocate (std::size_t size)
{
    ++allocationsOnThisThread;
    // A zero-size new still needs a distinct non-null block, so one byte is requested.
    if (void* p = rawAllocate (size == 0 ? 1 : size))
    {
        noteWatched (size, p);
        return p;
    }
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    ++allocationsOnThisThread;
    const auto align = static_cast<std::size_t> (alignment);
    // Rounds the size up to a multiple of the alignment: size 40 with alignment 32 gives (40 + 31)
    // / 32 * 32 = 64.
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    if (void* p = rawAllocateAligned (align, rounded))
    {
        // The watch compares the size that was asked for, not the rounded one.
        noteWatched (size, p);
        return p;
    }
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms turn the bad_alloc thrown by allocate into a null return.
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
namespace
{
// In plain builds free counts the block; sanitizer builds count it here.
void release (void* p) noexcept
{
#if ! QUENVAR_COUNTS_MALLOC
    // In plain builds free already counts the release, so it is counted here only when free is not
    // replaced.
    if (p != nullptr)
        ++deallocationsOnThisThread;
#endif
    std::free (p);
}
} // namespace

// Every form goes to free, which takes aligned blocks as well as plain ones.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

namespace quenvar::test
{
// Takes both thread counters at construction; count and deallocations subtract these, so nested
// counters each see only what happened during their own lifetime.
AllocationCounter::AllocationCounter() noexcept
    : start (allocationsOnThisThread), deallocationStart (deallocationsOnThisThread) {}
AllocationCounter::~AllocationCounter() noexcept = default;
std::int64_t AllocationCounter::count() const noexcept { return allocationsOnThisThread - start; }
std::int64_t AllocationCounter::deallocations() const noexcept { return deallocationsOnThisThread - deallocationStart; }
std::int64_t AllocationCounter::threadTotal() noexcept { return allocationsOnThisThread; }

AllocationWatch::AllocationWatch (std::size_t size) noexcept
{
    // The found count is reset before the size is set, so blocks noted by an earlier watch are
    // overwritten from slot 0.
    numWatched.store (0, std::memory_order_relaxed);
    watchedSize.store (size, std::memory_order_release);
}

AllocationWatch::~AllocationWatch() noexcept
{
    // Zero turns the size filter off; the noted blocks stay until the next watch.
    watchedSize.store (0, std::memory_order_release);
}

std::vector<void*> AllocationWatch::found() const
{
    std::vector<void*> blocks;
    // Clamped to maxFound because numWatched goes on counting past the slots; a slot that was
    // claimed but not yet stored reads null and is skipped.
    const auto n = std::min (numWatched.load (std::memory_order_acquire), maxFound);
    for (int i = 0; i < n; ++i)
        if (auto* p = watched[i].load (std::memory_order_acquire))
            blocks.push_back (p);
    return blocks;
}
} // namespace quenvar::test
