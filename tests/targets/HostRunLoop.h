#pragma once

#include <pluginterfaces/gui/iplugview.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quenvar::test
{
/** A Linux host's run loop (Steinberg::Linux::IRunLoop) that the test drives on its own thread:
    `runFor` waits on every descriptor a plug-in registered and calls its handler when one has
    something to read, and calls the plug-in's timers when they are due, the way a host's
    interface thread serves plug-ins between its own work. Handlers may register and unregister
    from inside their calls. The loop belongs to the thread that makes it (the host's interface
    thread): every call the plug-in makes on it is counted, and so are those that come on
    another thread. The test owns it; the references the plug-in takes are counted, never
    freeing it. */
class HostRunLoop final : public Steinberg::Linux::IRunLoop
{
public:
    ~HostRunLoop();

    /** Serves the registered handlers for `milliseconds` on the calling thread. */
    void runFor (int milliseconds);

    /** The descriptors with a handler registered now. */
    [[nodiscard]] size_t numDescriptors() const noexcept;

    /** The references the plug-in holds now (those it took minus those it released). */
    [[nodiscard]] int references() const noexcept { return referenceCount.load(); }

    /** The plug-in's calls so far that change the loop (registering, unregistering, releasing
        a reference), and those of them that came on a thread other than the loop's own. */
    [[nodiscard]] int calls() const noexcept { return numCalls.load(); }
    [[nodiscard]] int callsOffItsThread() const noexcept { return numCallsOffThread.load(); }

    /** The thread the loop belongs to. */
    const std::thread::id ownThread = std::this_thread::get_id();

    Steinberg::tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* handler, Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler* handler, Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler* handler) override;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return (Steinberg::uint32) ++referenceCount + 1; }
    Steinberg::uint32 PLUGIN_API release() override
    {
        noteCall();
        return (Steinberg::uint32) --referenceCount + 1;
    }

private:
    void noteCall();

    struct Timer
    {
        Steinberg::Linux::ITimerHandler* handler;
        Steinberg::Linux::TimerInterval interval;
        double due;
    };

    // Guards the tables: a plug-in that calls on another thread is counted, not let to tear them.
    mutable std::recursive_mutex tablesLock;
    std::map<Steinberg::Linux::FileDescriptor, std::vector<Steinberg::Linux::IEventHandler*>> handlers;
    std::vector<Timer> timers;
    std::atomic<int> referenceCount { 0 }, numCalls { 0 }, numCallsOffThread { 0 };
};

/** A view's frame as a Linux host makes it: it answers for the host's run loop (adding a
    reference each time, as a host's queryInterface does) and lets the view take any size,
    counting the view's requests, under a lock of the host's own when it has one. */
class HostFrame final : public Steinberg::IPlugFrame
{
public:
    explicit HostFrame (HostRunLoop& loopToOffer) : loop (loopToOffer) {}

    Steinberg::tresult PLUGIN_API resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    /** A lock the host takes while it resizes a view, or none. */
    std::mutex* hostLock = nullptr;

    /** What the host does while it resizes a view (before it calls the view back), or nothing. */
    std::function<void()> whileResizing;

    /** The view's resize requests so far, and those of them that came on a thread other than
        the loop's own (the host's interface thread). */
    std::atomic<int> numResizes { 0 }, numResizesOffItsThread { 0 };

private:
    HostRunLoop& loop;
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
