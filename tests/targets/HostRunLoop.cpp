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
}

void HostRunLoop::runFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    for (auto now = juce::Time::getMillisecondCounterHiRes(); now < end; now = juce::Time::getMillisecondCounterHiRes())
    {
        auto wait = end - now;
        for (const auto& timer : timers)
            wait = std::min (wait, std::max (0.0, timer.due - now));

        std::vector<pollfd> descriptors;
        for (const auto& [fd, fdHandlers] : handlers)
            descriptors.push_back ({ fd, POLLIN, 0 });
        poll (descriptors.data(), (nfds_t) descriptors.size(), (int) std::ceil (wait));

        // The handlers of a descriptor as they were before the calls: a call may change them,
        // and one unregistered meanwhile is not called.
        for (const auto& descriptor : descriptors)
        {
            if ((descriptor.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const auto before = handlers[descriptor.fd];
            for (auto* handler : before)
            {
                const auto& current = handlers[descriptor.fd];
                if (std::find (current.begin(), current.end(), handler) != current.end())
                    handler->onFDIsSet (descriptor.fd);
            }
        }

        const auto timersBefore = timers;
        for (const auto& timer : timersBefore)
        {
            const auto found = std::find_if (timers.begin(), timers.end(), [&] (const auto& t) { return t.handler == timer.handler; });
            if (found != timers.end() && found->due <= juce::Time::getMillisecondCounterHiRes())
            {
                found->due += found->interval;
                timer.handler->onTimer();
            }
        }
    }
}

size_t HostRunLoop::numDescriptors() const noexcept
{
    return (size_t) std::count_if (handlers.begin(), handlers.end(), [] (const auto& entry) { return ! entry.second.empty(); });
}

tresult PLUGIN_API HostRunLoop::registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    if (handler == nullptr)
        return kInvalidArgument;
    handlers[fd].push_back (handler);
    return kResultTrue;
}

tresult PLUGIN_API HostRunLoop::unregisterEventHandler (Linux::IEventHandler* handler)
{
    if (handler == nullptr)
        return kInvalidArgument;
    for (auto& [fd, fdHandlers] : handlers)
        fdHandlers.erase (std::remove (fdHandlers.begin(), fdHandlers.end(), handler), fdHandlers.end());
    return kResultTrue;
}

tresult PLUGIN_API HostRunLoop::registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
{
    if (handler == nullptr || milliseconds == 0)
        return kInvalidArgument;
    timers.push_back ({ handler, milliseconds, juce::Time::getMillisecondCounterHiRes() + (double) milliseconds });
    return kResultTrue;
}

tresult PLUGIN_API HostRunLoop::unregisterTimer (Linux::ITimerHandler* handler)
{
    const auto before = timers.size();
    timers.erase (std::remove_if (timers.begin(), timers.end(), [&] (const auto& t) { return t.handler == handler; }), timers.end());
    return timers.size() < before ? kResultTrue : kInvalidArgument;
}

tresult PLUGIN_API HostRunLoop::queryInterface (const TUID iid, void** obj)
{
    return queryOneInterface<Linux::IRunLoop> (this, iid, obj);
}

tresult PLUGIN_API HostContext::queryInterface (const TUID iid, void** obj)
{
    if (loop != nullptr && FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
    {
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
