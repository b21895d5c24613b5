/*
 * One atomic counter starting at `settings` hands out stamps; each thread keeps its own stamp,
 * which scopes save and restore.
 */
#include "engine/LoadStamp.h"

#include <atomic>

namespace
{
std::atomic<LoadStamp::Value> clock { LoadStamp::settings };
thread_local LoadStamp::Value threadStamp = LoadStamp::none;
} // namespace

LoadStamp::Value LoadStamp::next() noexcept
{
    // Adds one to the old count, so the first call returns 2.
    return clock.fetch_add (1) + 1;
}

LoadStamp::Value LoadStamp::current() noexcept
{
    return threadStamp;
}

LoadStamp::Scope::Scope (Value stamp) noexcept
    : previous (threadStamp)
{
    threadStamp = stamp;
}

LoadStamp::Scope::~Scope()
{
    threadStamp = previous;
}
