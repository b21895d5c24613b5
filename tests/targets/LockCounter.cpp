#include "tests/targets/LockCounter.h"

#include <link.h>
#include <pthread.h>

namespace
{
// The code range being watched on this thread (empty when none) and the locks counted in it.
thread_local std::uintptr_t watchedStart = 0, watchedEnd = 0;
thread_local std::int64_t locksInRange = 0;

struct Search
{
    juce::String path;
    std::uintptr_t start = 0, end = 0;
};

int findLibrary (dl_phdr_info* info, size_t, void* data)
{
    auto& search = *static_cast<Search*> (data);
    if (info->dlpi_name == nullptr || info->dlpi_name[0] != '/'
        || juce::File (juce::CharPointer_UTF8 (info->dlpi_name)).getLinkedTarget().getFullPathName() != search.path)
        return 0;

    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const auto& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0)
            continue;
        const auto from = (std::uintptr_t) (info->dlpi_addr + segment.p_vaddr);
        search.start = search.start == 0 ? from : std::min (search.start, from);
        search.end = std::max (search.end, from + (std::uintptr_t) segment.p_memsz);
    }
    return 1;
}
} // namespace

#if QUENVAR_COUNTS_LOCKS
// Every pthread_mutex_lock of the process comes here first (the executable's definition wins over
// the C library's for every loaded object) and goes on to the C library's own entry point.
extern "C" int libcMutexLock (pthread_mutex_t*);
__asm__ (".symver libcMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (watchedEnd != 0 && mutex != nullptr && (mutex->__data.__kind & 3) == PTHREAD_MUTEX_NORMAL)
    {
        const auto caller = (std::uintptr_t) __builtin_return_address (0);
        if (caller >= watchedStart && caller < watchedEnd)
            ++locksInRange;
    }
    return libcMutexLock (mutex);
}
#endif

namespace quenvar::test
{
LockCounter::LockCounter (const juce::File& library)
{
    Search search { library.getLinkedTarget().getFullPathName() };
    dl_iterate_phdr (findLibrary, &search);
    start = search.start;
    end = search.end;
    first = locksInRange;
    watchedStart = start;
    watchedEnd = end;
}

LockCounter::~LockCounter()
{
    watchedStart = watchedEnd = 0;
}

std::int64_t LockCounter::count() const noexcept
{
    return locksInRange - first;
}
} // namespace quenvar::test
