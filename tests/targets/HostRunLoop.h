#pragma once

#include <pluginterfaces/gui/iplugview.h>

#include <map>
#include <vector>

namespace quenvar::test
{
/** A Linux host's run loop (Steinberg::Linux::IRunLoop) that the test drives on its own thread:
    `runFor` waits on every descriptor a plug-in registered and calls its handler when one has
    something to read, and calls the plug-in's timers when they are due, the way a host's
    interface thread serves plug-ins between its own work. Handlers may register and unregister
    from inside their calls. The test owns it, so its reference count is fixed. */
class HostRunLoop final : public Steinberg::Linux::IRunLoop
{
public:
    ~HostRunLoop();

    /** Serves the registered handlers for `milliseconds` on the calling thread. */
    void runFor (int milliseconds);

    /** The descriptors with a handler registered now. */
    [[nodiscard]] size_t numDescriptors() const noexcept;

    Steinberg::tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* handler, Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler* handler, Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler* handler) override;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    struct Timer
    {
        Steinberg::Linux::ITimerHandler* handler;
        Steinberg::Linux::TimerInterval interval;
        double due;
    };

    std::map<Steinberg::Linux::FileDescriptor, std::vector<Steinberg::Linux::IEventHandler*>> handlers;
    std::vector<Timer> timers;
};

/** The context a host hands to a plug-in's initialize: it answers for its run loop when it has
    one, as a Linux host that serves plug-ins' messages without an editor does, and for nothing
    else. */
class HostContext final : public Steinberg::FUnknown
{
public:
    explicit HostContext (HostRunLoop* loopToOffer) : loop (loopToOffer) {}

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    HostRunLoop* loop;
};
} // namespace quenvar::test
