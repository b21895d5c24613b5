#include "dsp/MapPagesForWriting.h"

#include <cstdint>

#if defined(__linux__)
 #include <sys/mman.h>
 #include <unistd.h>
#endif

void mapPagesForWriting (void* data, std::size_t bytes) noexcept
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    static const auto pageSize = (std::uintptr_t) sysconf (_SC_PAGESIZE);
    if (data == nullptr || bytes == 0 || pageSize == 0)
        return;

    // The call takes whole pages: from the page the range starts in. Mapping a page leaves what
    // it holds as it is.
    const auto begin = (std::uintptr_t) data & ~(pageSize - 1);
    (void) madvise ((void*) begin, (std::uintptr_t) data + bytes - begin, MADV_POPULATE_WRITE);
#else
    (void) data;
    (void) bytes;
#endif
}
