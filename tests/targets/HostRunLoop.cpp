/*
 * The test host's run loop, view frame and context. Each register, unregister or release call is
 * counted, along with whether it came off the loop's thread, and the tables are changed under the
 * recursive lock. runFor polls the registered descriptors, then calls handlers and due timers from
 * copies of the tables, checking each one again under the lock so that a call may change the
 * tables without calling something already removed. Frame and context hand out the loop with a
 * reference added, which the destructor's count expects the plug-in to release.
 */
#include "tests/targets/HostRunLoop.h"

#include "tests/targets/BareVst3Host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <poll.h>

namespace quenvar::test
{
using namespace Steinberg;

HostRunLoop::~HostRunLoop()
{
    // A plug-in lets go of the host's loop when it is terminated: one still registered would be
    // called by a host after it has gone.
    EXPECT_EQ (numDescriptors(), 0u) << "descriptors still registered";
    EXPECT_TRUE (timers.empty()) << timers.size() << " timers still registered";
    EXPECT_EQ (references(), 0) << "references taken on the loop and never released";
}

void HostRunLoop::noteCall()
{
    ++numCalls;
    // ownThread is the thread that constructed the loop.
    if (std::this_thread::get_id() != ownThread)
        ++numCallsOffThread;
}

void HostRunLoop::runFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    for (auto now = juce::Time::getMillisecondCounterHiRes(); now < end; now = juce::Time::getMillisecondCounterHiRes())
    {
        // The wait shrinks to the nearest timer: with 100 ms left and a timer due in 16.4 ms, poll
        // waits ceil(16.4) = 17 ms; an overdue timer makes the wait 0, so poll returns at once.
        auto wait = end - now;
        for (const auto& timer : timers)
            wait = std::min (wait, std::max (0.0, timer.due - now));

        // The descriptors are copied under the lock so poll sleeps without holding it; descriptors
        // whose handlers were all unregistered keep an empty entry and are polled but call
        // nothing.
        std::vector<pollfd> descriptors;
        {
            const std::lock_guard<std::recursive_mutex> guard { tablesLock };
            for (const auto& [fd, fdHandlers] : handlers)
                descriptors.push_back ({ fd, POLLIN, 0 });
        }
        poll (descriptors.data(), (nfds_t) descriptors.size(), (int) std::ceil (wait));

        // The handlers of a descriptor as they were before the calls: a call may change them,
        // and one unregistered meanwhile is not called.
        const auto stillRegistered = [this] (Linux::FileDescriptor fd, Linux::IEventHandler* handler) {
            const std::lock_guard<std::recursive_mutex> guard { tablesLock };
            const auto& current = handlers[fd];
            return std::find (current.begin(), current.end(), handler) != current.end();
        };
        for (const auto& descriptor : descriptors)
        {
            // POLLHUP and POLLERR are reported without being asked for, and they also wake the
            // handlers, so a closed descriptor is seen too.
            if ((descriptor.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const auto before = [&] {
                const std::lock_guard<std::recursive_mutex> guard { tablesLock };
                return handlers[descriptor.fd];
            }();
            for (auto* handler : before)
                if (stillRegistered (descriptor.fd, handler))
                    handler->onFDIsSet (descriptor.fd);
        }

        const auto timersBefore = [this] {
            const std::lock_guard<std::recursive_mutex> guard { tablesLock };
            return timers;
        }();
        for (const auto& timer : timersBefore)
        {
            bool due = false;
            {
                const std::lock_guard<std::recursive_mutex> guard { tablesLock };
                const auto found = std::find_if (timers.begin(), timers.end(), [&] (const auto& t) { return t.handler == timer.handler; });
                if (found != timers.end() && found->due <= juce::Time::getMillisecondCounterHiRes())
                {
                    // The next due time steps from the old one, not from now: a 10 ms timer that
                    // is 25 ms late is still due on the next passes and catches up.
                    found->due += found->interval;
                    due = true;
                }
            }
            // Called outside the lock, so the timer may register or unregister from inside
            // onTimer.
            if (due)
                timer.handler->onTimer();
        }
    }
}

size_t HostRunLoop::numDescriptors() const noexcept
{
    const std::lock_guard<std::recursive_mutex> guard { tablesLock };
    // Unregistering leaves empty lists in the map, so only descriptors with a handler are counted.
    return (size_t) std::count_if (handlers.begin(), handlers.end(), [] (const auto& entry) { return ! entry.second.empty(); });
}

tresult PLUGIN_API HostRunLoop::registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    noteCall();
    const std::lock_guard<std::recursive_mutex> guard { tablesLock };
    // Counted before the check, so a rejected call still adds to calls().
    if (handler == nullptr)
        return kInvalidArgument;
    // A handler registered twice on one descriptor is stored twice and called twice per wake-up.
    handlers[fd].push_back (handler);
    return kResultTrue;
}

tresult PLUGIN_API HostRunLoop::unregisterEventHandler (Linux::IEventHandler* handler)
{
    noteCall();
    const std::lock_guard<std::recursive_mutex> guard { tablesLock };
    if (handler == nullptr)
        return kInvalidArgument;
    for (auto& [fd, fdHandlers] : handlers)
        fdHandlers.erase (std::remove (fdHandlers.begin(), fdHandlers.end(), handler), fdHandlers.end());
    return kResultTrue;
}

tresult PLUGIN_API HostRunLoop::registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
{
    noteCall();
    const std::lock_guard<std::recursive_mutex> guard { tablesLock };
    // A zero interval is refused; otherwise the first call is due one interval from now.
    if (handler == nullptr || milliseconds == 0)
        return kInvalidArgument;
    timers.push_back ({ handler, milliseconds, juce::Time::getMillisecondCounterHiRes() + (double) milliseconds });
    return kResultTrue;
}

tresult PLUGIN_API HostRunLoop::unregisterTimer (Linux::ITimerHandler* handler)
{
    noteCall();
    const std::lock_guard<std::recursive_mutex> guard { tablesLock };
    const auto before = timers.size();
    timers.erase (std::remove_if (timers.begin(), timers.end(), [&] (const auto& t) { return t.handler == handler; }), timers.end());
    // Removes every entry of the handler; a handler that was never registered gets
    // kInvalidArgument.
    return timers.size() < before ? kResultTrue : kInvalidArgument;
}

tresult PLUGIN_API HostRunLoop::queryInterface (const TUID iid, void** obj)
{
    // A reference is added only when the interface is handed out, so each successful query must be
    // matched by a release.
    const auto result = queryOneInterface<Linux::IRunLoop> (this, iid, obj);
    if (result == kResultOk)
        addRef();
    return result;
}

tresult PLUGIN_API HostFrame::resizeView (IPlugView* view, ViewRect* newSize)
{
    // When the host has a lock, it is held for the whole resize, including whileResizing and the
    // view's onSize.
    std::unique_lock<std::mutex> guard;
    if (hostLock != nullptr)
        guard = std::unique_lock<std::mutex> (*hostLock);
    ++numResizes;
    if (std::this_thread::get_id() != loop.ownThread)
        ++numResizesOffItsThread;
    if (whileResizing)
        whileResizing();
    // The counts and whileResizing run even for null arguments; otherwise the view's own onSize
    // answer is passed back.
    return view != nullptr && newSize != nullptr ? view->onSize (newSize) : kInvalidArgument;
}

tresult PLUGIN_API HostFrame::queryInterface (const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
    {
        // The reference goes on the loop, not on the frame, and is counted by references().
        loop.addRef();
        *obj = static_cast<Linux::IRunLoop*> (&loop);
        return kResultOk;
    }
    return queryOneInterface<IPlugFrame> (this, iid, obj);
}

tresult PLUGIN_API HostContext::queryInterface (const TUID iid, void** obj)
{
    // With no loop, an IRunLoop query falls through to kNoInterface.
    if (loop != nullptr && FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
    {
        loop->addRef();
        *obj = static_cast<Linux::IRunLoop*> (loop);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual (iid, FUnknown::iid))
    {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}
} // namespace quenvar::test
