/*
 * Calls getrandom in a loop until the whole buffer is filled, since one call may return fewer
 * bytes than were asked for.
 */
#include "engine/FillSystemRandom.h"

#include <cerrno>
#include <sys/random.h>

bool fillSystemRandom (void* buffer, std::size_t numBytes) noexcept
{
    auto* bytes = static_cast<char*> (buffer);
    std::size_t got = 0;
    while (got < numBytes)
    {
        const auto n = ::getrandom (bytes + got, numBytes - got, 0);
        if (n < 0)
        {
            // A signal interrupted the call, so it is retried.
            if (errno == EINTR)
                continue;
            return false;
        }
        got += (std::size_t) n;
    }
    return true;
}
