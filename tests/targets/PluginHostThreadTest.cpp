// Which thread the plug-in calls its host on: the component handler's calls (edits, restarts,
// the dirty flag) come on the host's own thread wherever the host lets the plug-in run code
// there.
#include "tests/common/SanitizerSlowdown.h"
#include "tests/common/UiTestSupport.h"
#include "tests/targets/BareVst3Host.h"
#include "tests/targets/HostChunks.h"
#include "tests/targets/HostRunLoop.h"
#include "tests/targets/HostedBundleTest.h"

#include <pluginterfaces/gui/iplugviewcontentscalesupport.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
/** A host's component handler that counts the plug-in's calls, those on the host's thread (the
    one that made it) and those on any other. */
class CountingComponentHandler final : public Steinberg::Vst::IComponentHandler, public Steinberg::Vst::IComponentHandler2
{
public:
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        using namespace Steinberg;
        if (FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler2::iid))
        {
            *obj = static_cast<Vst::IComponentHandler2*> (this);
            return kResultOk;
        }
        return quenvar::test::queryOneInterface<Vst::IComponentHandler> (this, iid, obj);
    }

    // The test owns the handler and keeps it past the instance.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID) override { return counted(); }
    Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue) override { return counted(); }
    Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID) override { return counted(); }
    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32 flags) override
    {
        // A host that guards its restart handling with its own lock.
        std::unique_lock<std::mutex> guard;
        if (hostLock != nullptr)
            guard = std::unique_lock<std::mutex> (*hostLock);

        if ((flags & Steinberg::Vst::kLatencyChanged) != 0)
            ++latencyChanges;
        return counted();
    }
    Steinberg::tresult PLUGIN_API setDirty (Steinberg::TBool) override { return counted(); }
    Steinberg::tresult PLUGIN_API requestOpenEditor (Steinberg::FIDString) override { return counted(); }
    Steinberg::tresult PLUGIN_API startGroupEdit() override { return counted(); }
    Steinberg::tresult PLUGIN_API finishGroupEdit() override { return counted(); }

    const std::thread::id hostThread = std::this_thread::get_id();
    std::mutex* hostLock = nullptr;
    std::atomic<int> onHostThread { 0 }, offHostThread { 0 }, latencyChanges { 0 };

private:
    Steinberg::tresult counted()
    {
        ++(std::this_thread::get_id() == hostThread ? onHostThread : offHostThread);
        return Steinberg::kResultOk;
    }
};

/** Ends the test program, naming the step, when the step has not returned within `seconds`: a
    host call that hangs must fail the run rather than stall it. The bound is generous; what a
    step takes is measured and printed, not asserted. */
class StepWatchdog
{
public:
    explicit StepWatchdog (std::string stepName, int seconds = 60)
        : step (std::move (stepName)),
          watcher ([this, seconds] {
              std::unique_lock<std::mutex> lock (mutex);
              if (! returned.wait_for (lock, std::chrono::seconds (seconds), [this] { return done; }))
              {
                  std::cerr << "HUNG for " << seconds << " s: " << step << std::endl;
                  std::abort();
              }
          })
    {
    }

    ~StepWatchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        returned.notify_all();
        watcher.join();
    }

private:
    std::string step;
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    std::thread watcher;
};

/** The longest time each kind of host call took, in milliseconds. */
class CallTimes
{
public:
    template <typename Call>
    void time (const std::string& name, Call&& call)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        call();
        const auto took = juce::Time::getMillisecondCounterHiRes() - start;
        const std::lock_guard<std::mutex> lock (mutex);
        slowest[name] = std::max (slowest[name], took);
    }

    void print (const std::string& title) const
    {
        std::cout << title << ":";
        for (const auto& [name, ms] : slowest)
            std::cout << " " << name << " " << juce::String (ms, 1) << " ms;";
        std::cout << std::endl;
    }

private:
    mutable std::mutex mutex;
    std::map<std::string, double> slowest;
};

/** A host's teardown of an instance, each call timed. */
void tearDown (std::unique_ptr<quenvar::test::BareVst3Host::Instance> instance, CallTimes& times)
{
    times.time ("disconnect", [&] { instance->disconnect(); });
    times.time ("setComponentHandler (nullptr)", [&] { instance->controller->setComponentHandler (nullptr); });
    times.time ("terminate controller", [&] { instance->controller->terminate(); });
    times.time ("terminate component", [&] { instance->component->terminate(); });
    times.time ("release", [&] { instance.reset(); });
}

/** Serves the loop until the plug-in has let go of it (no descriptor registered, no reference
    held), five seconds at most. */
void serveUntilLetGo (quenvar::test::HostRunLoop& loop)
{
    for (int waited = 0; waited < 5000 && (loop.numDescriptors() > 0 || loop.references() > 0); waited += 20)
        loop.runFor (20);
}

/** An instance's editor attached to a window of the host's own, shown on the display, the
    host's loop served while it opens; closed (removed, its frame let go, released) when it goes. */
class ShownEditor
{
public:
    ShownEditor (quenvar::test::BareVst3Host::Instance& instance, quenvar::test::HostRunLoop& loopToServe, quenvar::test::HostFrame& frame)
        : loop (loopToServe)
    {
        parent.setBounds (0, 0, 1270, 1010);
        parent.addToDesktop (0);
        parent.setVisible (true);
        // The host's own window is shown by its own message loop.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        view = instance.controller->createView (Steinberg::Vst::ViewType::kEditor);
        if (view == nullptr)
            return;
        view->setFrame (&frame);
        attached = view->attached (parent.getWindowHandle(), Steinberg::kPlatformTypeX11EmbedWindowID) == Steinberg::kResultOk;
        loop.runFor (500);
    }

    ~ShownEditor()
    {
        if (view == nullptr)
            return;
        view->removed();
        view->setFrame (nullptr);
        view->release();
        loop.runFor (100);
    }

    /** The editor's size as the view tells it. */
    Steinberg::ViewRect size() const
    {
        Steinberg::ViewRect rect {};
        if (view != nullptr)
            view->getSize (&rect);
        return rect;
    }

    /** An xdotool command that presses the editor's resize corner and drags it through the
        given offsets (a step each `stepSeconds`), then lets go. */
    juce::StringArray dragOfTheCorner (const std::vector<juce::Point<int>>& offsets, const char* stepSeconds) const
    {
        const auto rect = size();
        const auto corner = parent.getScreenPosition() + juce::Point<int> (rect.getWidth() - 4, rect.getHeight() - 4);
        juce::StringArray drag { "mousemove", juce::String (corner.x), juce::String (corner.y), "sleep", "0.1", "mousedown", "1", "sleep", "0.1" };
        for (const auto offset : offsets)
            drag.addArray ({ "mousemove", juce::String (corner.x + offset.x), juce::String (corner.y + offset.y), "sleep", stepSeconds });
        drag.addArray ({ "mouseup", "1" });
        return drag;
    }

    Steinberg::IPlugView* view = nullptr;
    bool attached = false;

private:
    quenvar::test::HostRunLoop& loop;
    juce::Component parent;
};

class PluginHostThreadTest : public HostedBundleTest
{
protected:
    /** The identifier of the controller's parameter with this title. */
    static Steinberg::Vst::ParamID idOf (Steinberg::Vst::IEditController& controller, const juce::String& title)
    {
        for (Steinberg::int32 i = 0; i < controller.getParameterCount(); ++i)
        {
            Steinberg::Vst::ParameterInfo info {};
            if (controller.getParameterInfo (i, info) == Steinberg::kResultOk
                && juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) info.title)) == title)
                return info.id;
        }
        ADD_FAILURE() << "no parameter " << title;
        return 0;
    }
};
} // namespace

TEST_F (PluginHostThreadTest, AHostWhoseContextOffersItsRunLoopHearsEveryHandlerCallOnItsOwnThread)
{
    // A state of the effect with a value of its own, as a host saved it.
    const auto state = quenvar::test::componentStateOf ([&] {
        auto source = createInstance();
        auto params = parametersByName (*source);
        params.at ("Mix")->setValueNotifyingHost (0.3f);
        juce::MemoryBlock chunk;
        source->getStateInformation (chunk);
        return chunk;
    }());

    // The plug-in calls its host when a state has loaded (on its message thread) and when it
    // repaired a value the host wrote (the host is asked to reread). A host that offers its run
    // loop with the context it initialises the plug-in with serves the plug-in's messages on its
    // own thread, so every one of those calls comes there; a host that offers none hears them
    // from the plug-in's own thread (counted, and printed). After an instance served by the
    // host's loop has gone, the next one is served by the plug-in's own thread again.
    for (const bool offersRunLoop : { true, false })
    {
        SCOPED_TRACE (offersRunLoop ? "the context offers the host's run loop" : "the context offers no run loop");
        quenvar::test::HostRunLoop loop;
        quenvar::test::HostContext context (offersRunLoop ? &loop : nullptr);
        CountingComponentHandler handler;
        {
            quenvar::test::BareVst3Host host (juce::File (QUENVAR_VST3_BUNDLE));
            auto instance = host.createInstance (&context);
            ASSERT_NE (instance, nullptr);
            EXPECT_EQ (instance->controller->setComponentHandler (&handler), Steinberg::kResultOk);

            const auto serve = [&] (int milliseconds) {
                if (offersRunLoop)
                    loop.runFor (milliseconds);
                else
                    juce::Thread::sleep (milliseconds);
            };
            const auto serveUntilCalled = [&] (int atLeast) {
                for (int waited = 0; waited < 10000 && handler.onHostThread + handler.offHostThread < atLeast; waited += 20)
                    serve (20);
            };

            EXPECT_TRUE (quenvar::test::BareVst3Host::setState (*instance->component, state));
            quenvar::test::BareVst3Host::setComponentState (*instance->controller, state);
            serveUntilCalled (1);

            // "Tone" moves in semitones: a write between two is repaired.
            const auto callsBefore = handler.onHostThread + handler.offHostThread;
            instance->controller->setParamNormalized (idOf (*instance->controller, "Tone"), 0.333);
            serveUntilCalled (callsBefore + 1);
            serve (300);

            EXPECT_GT (handler.onHostThread + handler.offHostThread, callsBefore) << "the repaired write was not reread";
            if (offersRunLoop)
            {
                EXPECT_GT (loop.numDescriptors(), 0u) << "the plug-in registered nothing with the host's loop";
                EXPECT_EQ (handler.offHostThread.load(), 0) << "calls made off the host's thread";
            }
            std::cout << (offersRunLoop ? "with" : "without") << " the host's run loop: " << handler.onHostThread.load()
                      << " handler calls on the host's thread, " << handler.offHostThread.load() << " off it\n";

            instance->disconnect();
            instance->controller->setComponentHandler (nullptr);
            instance->controller->terminate();
            instance->component->terminate();
        }
        if (! offersRunLoop)
        {
            EXPECT_GT (handler.offHostThread.load(), 0) << "the plug-in's own thread served nothing";
        }
    }
}

TEST_F (PluginHostThreadTest, AWorkerCreatesAndTearsDownInstancesWhetherOrNotTheHostServesItsLoop)
{
    // A host offers its run loop from its interface thread, then has a worker create an instance
    // and tear that one and the first down, while the interface thread waits for the worker
    // (serving nothing) or serves its loop meanwhile. Every call returns; the loop is changed
    // and released only on its own thread, and the plug-in lets go of it entirely.
    for (const bool served : { true, false })
    {
        SCOPED_TRACE (served ? "the loop is served meanwhile" : "the interface thread waits, serving nothing");
        quenvar::test::HostRunLoop loop;
        quenvar::test::HostContext context (&loop);
        CountingComponentHandler handler;
        CallTimes times;
        {
            quenvar::test::BareVst3Host host (juce::File (QUENVAR_VST3_BUNDLE));
            auto first = host.createInstance (&context);
            ASSERT_NE (first, nullptr);
            first->controller->setComponentHandler (&handler);
            loop.runFor (200);
            ASSERT_GT (loop.numDescriptors(), 0u);

            std::atomic<bool> workerDone { false };
            std::thread worker ([&] {
                std::unique_ptr<quenvar::test::BareVst3Host::Instance> second;
                times.time ("create", [&] { second = host.createInstance (&context); });
                if (second != nullptr)
                {
                    times.time ("setComponentHandler", [&] { second->controller->setComponentHandler (&handler); });
                    tearDown (std::move (second), times);
                }
                tearDown (std::move (first), times);
                workerDone = true;
            });
            {
                const StepWatchdog watchdog (std::string ("a worker's create and teardown, ") + (served ? "loop served" : "loop not served"));
                while (served && ! workerDone)
                    loop.runFor (5);
                worker.join();
            }
            times.print (served ? "worker's calls, the host serving its loop" : "worker's calls, the host's loop not served");

            serveUntilLetGo (loop);
            EXPECT_EQ (loop.numDescriptors(), 0u);
            EXPECT_EQ (loop.references(), 0);
        }
        EXPECT_EQ (loop.callsOffItsThread(), 0) << "of " << loop.calls() << " calls on the loop";
    }
}

TEST_F (PluginHostThreadTest, AfterInitializeOnAWorkerTheInterfaceThreadsCallsReturnAndAreServed)
{
    // VST3 asks hosts to initialise on their interface thread; one that does so on a worker, and
    // then goes on from its interface thread serving its loop, is served all the same, on its
    // interface thread, and its loop is called there only.
    quenvar::test::HostRunLoop loop;
    quenvar::test::HostContext context (&loop);
    CountingComponentHandler handler;
    {
        quenvar::test::BareVst3Host host (juce::File (QUENVAR_VST3_BUNDLE));
        std::unique_ptr<quenvar::test::BareVst3Host::Instance> instance;
        {
            const StepWatchdog watchdog ("create and initialize on a worker");
            std::thread ([&] { instance = host.createInstance (&context); }).join();
        }
        ASSERT_NE (instance, nullptr);

        CallTimes times;
        {
            const StepWatchdog watchdog ("the interface thread's calls after initialize on a worker");
            times.time ("setComponentHandler", [&] { instance->controller->setComponentHandler (&handler); });
            loop.runFor (100);

            // "Tone" moves in semitones: a write between two is repaired, and the host asked to
            // reread, on its own thread while it serves its loop.
            times.time ("setParamNormalized", [&] { instance->controller->setParamNormalized (idOf (*instance->controller, "Tone"), 0.333); });
            for (int waited = 0; waited < 10000 && handler.onHostThread + handler.offHostThread == 0; waited += 20)
                loop.runFor (20);
            EXPECT_GT (handler.onHostThread.load(), 0) << "the reread request never came on the host's thread";
            EXPECT_EQ (handler.offHostThread.load(), 0) << "calls made off the host's thread while it served its loop";
            EXPECT_GT (loop.numDescriptors(), 0u) << "the plug-in registered nothing with the host's loop";
            tearDown (std::move (instance), times);
        }
        times.print ("interface thread's calls after initialize on a worker");
        serveUntilLetGo (loop);
        EXPECT_EQ (loop.references(), 0);
    }
    EXPECT_EQ (loop.callsOffItsThread(), 0) << "of " << loop.calls() << " calls on the loop";
}

TEST_F (PluginHostThreadTest, AnInstanceMadeAndTornDownOnAWorkerOnlyLeavesNoReferenceToTheLoop)
{
    // The host's interface thread serves its loop all along and never calls the plug-in; a
    // worker makes, uses and tears down an instance, offering the loop at initialize. The loop
    // is never registered with (its own thread never came), and its reference is let go all the
    // same.
    quenvar::test::HostRunLoop loop;
    quenvar::test::HostContext context (&loop);
    CountingComponentHandler handler;
    {
        quenvar::test::BareVst3Host host (juce::File (QUENVAR_VST3_BUNDLE));
        std::atomic<bool> workerDone { false };
        std::thread worker ([&] {
            if (auto instance = host.createInstance (&context))
            {
                instance->controller->setComponentHandler (&handler);
                instance->controller->setParamNormalized (idOf (*instance->controller, "Tone"), 0.333);
                std::this_thread::sleep_for (std::chrono::milliseconds (300));
                CallTimes times;
                tearDown (std::move (instance), times);
            }
            workerDone = true;
        });
        {
            const StepWatchdog watchdog ("an instance made and torn down on a worker");
            while (! workerDone)
                loop.runFor (5);
            worker.join();
        }
        serveUntilLetGo (loop);
        EXPECT_EQ (loop.numDescriptors(), 0u);
        EXPECT_EQ (loop.references(), 0) << "a reference to the host's loop was kept";
    }
}

TEST_F (PluginHostThreadTest, LatencyChangesReachAHostWhoseLoopIsNotServed)
{
    // The host offers its loop, then its interface thread is busy (it serves nothing) while its
    // audio thread plays and its automation switches the widener on and off in the blocks: each
    // switch changes the latency, and the host hears of every change within 100 ms all the same.
    quenvar::test::HostRunLoop loop;
    quenvar::test::HostContext context (&loop);
    CountingComponentHandler handler;
    {
        quenvar::test::BareVst3Host host (juce::File (QUENVAR_VST3_BUNDLE));
        auto instance = host.createInstance (&context);
        ASSERT_NE (instance, nullptr);
        instance->controller->setComponentHandler (&handler);
        const auto widener = idOf (*instance->controller, "Stereo Enable");
        loop.runFor (200);
        std::vector<double> heardAfter;
        {
            quenvar::test::BareVst3Host::Player player (*instance, 48000.0, 512);
            for (const double value : { 1.0, 0.0, 1.0, 0.0, 1.0 })
            {
                const auto before = handler.latencyChanges.load();
                const auto start = juce::Time::getMillisecondCounterHiRes();
                std::thread audio ([&] { player.play (8, { { widener, value } }); });
                audio.join();

                while (handler.latencyChanges.load() == before && juce::Time::getMillisecondCounterHiRes() - start < 10000.0)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                EXPECT_GT (handler.latencyChanges.load(), before) << "switching the widener to " << value;
                heardAfter.push_back (juce::Time::getMillisecondCounterHiRes() - start);
                std::cout << "latency change heard " << juce::String (heardAfter.back(), 1)
                          << " ms after the block that switched, the loop not served" << std::endl;
            }
        }
        // A machine that runs other tests beside this one may hold a thread up now and then: the
        // bound holds for the median, and no change takes ten times as long.
        std::sort (heardAfter.begin(), heardAfter.end());
        EXPECT_LE (heardAfter[heardAfter.size() / 2], 100.0 * quenvar::test::sanitizerSlowdown);
        EXPECT_LE (heardAfter.back(), 1000.0 * quenvar::test::sanitizerSlowdown);

        loop.runFor (100);
        CallTimes times;
        tearDown (std::move (instance), times);
        serveUntilLetGo (loop);
    }
}

TEST_F (PluginHostThreadTest, AHostThatTakesItsOwnLockInRestartsAndHoldsItAroundItsCallsIsNeverHeldUp)
{
    // A host may guard its state calls, its handler changes and its handling of a restart with
    // one lock of its own. Its interface thread holds that lock around its calls to the plug-in
    // (saving the state, handing the handler over again) and serves nothing meanwhile, while its
    // audio thread's automation switches the latency: the plug-in tells the host of the changes
    // from its own thread, and never has the host's call wait for that thread while it waits for
    // the host's lock. With the loop offered and with none.
    for (const bool offersRunLoop : { true, false })
    {
        SCOPED_TRACE (offersRunLoop ? "the context offers the host's run loop" : "the context offers no run loop");
        quenvar::test::HostRunLoop loop;
        quenvar::test::HostContext context (offersRunLoop ? &loop : nullptr);
        std::mutex hostLock;
        CountingComponentHandler handler;
        handler.hostLock = &hostLock;
        CallTimes times;
        {
            quenvar::test::BareVst3Host host (juce::File (QUENVAR_VST3_BUNDLE));
            auto instance = host.createInstance (&context);
            ASSERT_NE (instance, nullptr);
            instance->controller->setComponentHandler (&handler);
            const auto widener = idOf (*instance->controller, "Stereo Enable");
            if (offersRunLoop)
                loop.runFor (200);
            {
                quenvar::test::BareVst3Host::Player player (*instance, 48000.0, 512);
                std::atomic<bool> playing { true };
                // Three seconds of blocks at their own pace, the widener switched every tenth.
                std::thread audio ([&] {
                    for (int block = 0; block < 300; ++block)
                    {
                        player.play (1, { { widener, (block / 10) % 2 == 0 ? 1.0 : 0.0 } });
                        std::this_thread::sleep_for (std::chrono::microseconds (10667));
                    }
                    playing = false;
                });

                const StepWatchdog watchdog ("state calls and handler changes under the host's own lock");
                while (playing)
                {
                    {
                        const std::lock_guard<std::mutex> guard (hostLock);
                        times.time ("getState", [&] { quenvar::test::BareVst3Host::getState (*instance->component); });
                        times.time ("setComponentHandler", [&] { instance->controller->setComponentHandler (&handler); });
                    }
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                }
                audio.join();
            }
            times.print (offersRunLoop ? "calls under the host's lock, its loop not served" : "calls under the host's lock, no loop");

            for (int waited = 0; waited < 2000 && handler.latencyChanges == 0; waited += 20)
                juce::Thread::sleep (20);
            EXPECT_GT (handler.latencyChanges.load(), 0) << "no latency change reached the host";

            if (offersRunLoop)
                loop.runFor (100);
            tearDown (std::move (instance), times);
            if (offersRunLoop)
                serveUntilLetGo (loop);
        }
    }
}

TEST_F (PluginHostThreadTest, AHostThatTakesItsOwnLockInResizeViewAndHoldsItAroundStateCallsIsNeverHeldUp)
{
    // A host may take a lock of its own when a view asks to be resized, and hold it around the
    // state calls a worker makes. The interface thread changes the editor's scale (the editor
    // then asks its frame for a new size) while the worker saves and loads the state under that
    // lock: neither waits for the other for good.
    quenvar::test::HostRunLoop loop;
    quenvar::test::HostContext context (&loop);
    quenvar::test::HostFrame frame (loop);
    std::mutex hostLock;
    frame.hostLock = &hostLock;
    CallTimes times;
    {
        quenvar::test::BareVst3Host host (juce::File (QUENVAR_VST3_BUNDLE));
        auto instance = host.createInstance (&context);
        ASSERT_NE (instance, nullptr);
        loop.runFor (100);

        juce::Component parent;
        parent.setSize (1400, 1000);
        parent.addToDesktop (0);
        parent.setVisible (true);
        auto* view = instance->controller->createView (Steinberg::Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        view->setFrame (&frame);
        ASSERT_EQ (view->attached (parent.getWindowHandle(), Steinberg::kPlatformTypeX11EmbedWindowID), Steinberg::kResultOk);
        loop.runFor (300);
        Steinberg::IPlugViewContentScaleSupport* scaling = nullptr;
        ASSERT_EQ (view->queryInterface (Steinberg::IPlugViewContentScaleSupport::iid, (void**) &scaling), Steinberg::kResultOk);
        const auto resizesBefore = frame.numResizes.load();
        const auto saved = quenvar::test::BareVst3Host::getState (*instance->component);

        std::atomic<bool> scalingDone { false };
        std::thread worker ([&] {
            while (! scalingDone)
            {
                {
                    const std::lock_guard<std::mutex> guard (hostLock);
                    times.time ("getState", [&] { quenvar::test::BareVst3Host::getState (*instance->component); });
                    times.time ("setState", [&] { quenvar::test::BareVst3Host::setState (*instance->component, saved); });
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });
        {
            const StepWatchdog watchdog ("scale changes beside state calls under the host's own lock");
            for (int round = 0; round < 16; ++round)
            {
                times.time ("setContentScaleFactor", [&] { scaling->setContentScaleFactor (round % 2 == 0 ? 1.5f : 1.0f); });
                loop.runFor (40);
            }
            scalingDone = true;
            worker.join();
        }
        times.print ("scale changes and state calls under the host's lock");
        EXPECT_GT (frame.numResizes.load(), resizesBefore) << "the editor never asked its frame for a size";

        scaling->release();
        view->removed();
        view->setFrame (nullptr);
        view->release();
        loop.runFor (100);
        tearDown (std::move (instance), times);
        serveUntilLetGo (loop);
    }
}

TEST_F (PluginHostThreadTest, AHostThatWaitsForItsWorkerWhileItResizesAViewIsNeverHeldUp)
{
    // While the host resizes the editor's view at the view's request, it waits for a worker of
    // its own that removes its handler from the controller, or terminates another instance: the
    // worker's call returns, and so does the resize.
    quenvar::test::HostRunLoop loop;
    quenvar::test::HostContext context (&loop);
    quenvar::test::HostFrame frame (loop);
    CountingComponentHandler handler;
    CallTimes times;
    {
        quenvar::test::BareVst3Host host (juce::File (QUENVAR_VST3_BUNDLE));
        auto instance = host.createInstance (&context);
        auto other = host.createInstance (&context);
        ASSERT_NE (instance, nullptr);
        ASSERT_NE (other, nullptr);
        instance->controller->setComponentHandler (&handler);
        loop.runFor (100);

        juce::Component parent;
        parent.setSize (1400, 1000);
        parent.addToDesktop (0);
        parent.setVisible (true);
        auto* view = instance->controller->createView (Steinberg::Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        view->setFrame (&frame);
        ASSERT_EQ (view->attached (parent.getWindowHandle(), Steinberg::kPlatformTypeX11EmbedWindowID), Steinberg::kResultOk);
        loop.runFor (300);
        Steinberg::IPlugViewContentScaleSupport* scaling = nullptr;
        ASSERT_EQ (view->queryInterface (Steinberg::IPlugViewContentScaleSupport::iid, (void**) &scaling), Steinberg::kResultOk);

        int round = 0;
        frame.whileResizing = [&] {
            std::thread worker ([&] {
                if (round++ == 0)
                    times.time ("setComponentHandler (nullptr)", [&] { instance->controller->setComponentHandler (nullptr); });
                else if (round == 2)
                    times.time ("terminate another controller", [&] { other->controller->terminate(); });
            });
            worker.join();
        };
        {
            const StepWatchdog watchdog ("a resize that waits for the host's worker");
            for (const auto scale : { 1.5f, 1.0f, 1.5f })
            {
                times.time ("setContentScaleFactor", [&] { scaling->setContentScaleFactor (scale); });
                loop.runFor (50);
            }
        }
        frame.whileResizing = nullptr;
        times.print ("a resize that waits for the host's worker");
        EXPECT_GE (round, 2) << "the editor asked its frame for a size too seldom";

        scaling->release();
        view->removed();
        view->setFrame (nullptr);
        view->release();
        loop.runFor (100);
        tearDown (std::move (instance), times);
        other->disconnect();
        other->component->terminate();
        other.reset();
        serveUntilLetGo (loop);
    }
}

TEST_F (PluginHostThreadTest, AStateCallOnAWorkerWaitsForAFewMessagesAtMost)
{
    // A worker saves the state (as hosts do for their undo and autosave) while a user drags the
    // editor's resize corner, which keeps the interface thread busy resizing and drawing the
    // editor as it serves its loop: the worker's calls wait for a few of the editor's messages
    // at most, never for the interface thread to run out of them.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";
    ASSERT_TRUE (quenvar::uitest::hasXdotool()) << "xdotool is needed";
    quenvar::test::HostRunLoop loop;
    quenvar::test::HostContext context (&loop);
    quenvar::test::HostFrame frame (loop);
    {
        quenvar::test::BareVst3Host host (juce::File (QUENVAR_VST3_BUNDLE));
        auto instance = host.createInstance (&context);
        ASSERT_NE (instance, nullptr);
        loop.runFor (100);

        auto editor = std::make_unique<ShownEditor> (*instance, loop, frame);
        ASSERT_TRUE (editor->attached);
        const auto size = editor->size();
        const auto resizesBefore = frame.numResizes.load();

        std::atomic<bool> done { false };
        std::vector<double> stateCallMs;
        std::thread worker ([&] {
            while (! done)
            {
                const auto start = juce::Time::getMillisecondCounterHiRes();
                quenvar::test::BareVst3Host::getState (*instance->component);
                stateCallMs.push_back (juce::Time::getMillisecondCounterHiRes() - start);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });
        // The drag: out to twice the size and back, twice, in small steps.
        std::vector<juce::Point<int>> offsets;
        for (int step = 1; step <= 80; ++step)
        {
            const auto out = step % 40 <= 20 ? step % 40 : 40 - step % 40;
            offsets.push_back ({ out * 30, out * 22 });
        }
        const auto drag = editor->dragOfTheCorner (offsets, "0.02");
        std::atomic<bool> dragged { false };
        std::thread user ([&] {
            quenvar::uitest::xdotool (drag);
            dragged = true;
        });
        {
            const StepWatchdog watchdog ("state calls beside an editor being resized");
            while (! dragged)
                loop.runFor (20);
            loop.runFor (300);
            done = true;
            user.join();
            worker.join();
        }
        ASSERT_FALSE (stateCallMs.empty());
        std::sort (stateCallMs.begin(), stateCallMs.end());
        std::cout << "editor " << size.getWidth() << " x " << size.getHeight() << " dragged: " << frame.numResizes.load() - resizesBefore << " resizes; the state calls beside them took at most "
                  << juce::String (stateCallMs.back(), 1) << " ms, nine in ten at most " << juce::String (stateCallMs[stateCallMs.size() * 9 / 10], 1)
                  << " ms (" << stateCallMs.size() << " calls)" << std::endl;
        EXPECT_GT (frame.numResizes.load(), resizesBefore) << "the drag resized nothing";
        EXPECT_LT (stateCallMs.back(), 100.0 * quenvar::test::sanitizerSlowdown);

        editor.reset();
        CallTimes times;
        tearDown (std::move (instance), times);
        serveUntilLetGo (loop);
    }
}

TEST_F (PluginHostThreadTest, AnEditorDraggedWhileTheHostsLoopIsNotServedAsksForItsSizeOnTheHostsThreadOnly)
{
    // The user drags the editor's resize corner while the host's interface thread is busy (it
    // serves nothing): the plug-in's own thread serves the drag, and the editor's requests for a
    // new size wait for the host's thread, which answers them (calling the view back) once it
    // serves its loop again. A host may wait for its interface thread in its answer.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";
    ASSERT_TRUE (quenvar::uitest::hasXdotool()) << "xdotool is needed";
    quenvar::test::HostRunLoop loop;
    quenvar::test::HostContext context (&loop);
    quenvar::test::HostFrame frame (loop);
    {
        quenvar::test::BareVst3Host host (juce::File (QUENVAR_VST3_BUNDLE));
        auto instance = host.createInstance (&context);
        ASSERT_NE (instance, nullptr);
        loop.runFor (100);

        auto editor = std::make_unique<ShownEditor> (*instance, loop, frame);
        ASSERT_TRUE (editor->attached);
        const auto size = editor->size();
        const auto resizesBefore = frame.numResizes.load();

        std::vector<juce::Point<int>> offsets;
        for (int step = 1; step <= 10; ++step)
            offsets.push_back ({ step * 20, step * 15 });
        const auto drag = editor->dragOfTheCorner (offsets, "0.03");
        {
            const StepWatchdog watchdog ("a drag while the host's loop is not served");
            EXPECT_TRUE (quenvar::uitest::xdotool (drag));
            juce::Thread::sleep (300);
        }
        EXPECT_EQ (frame.numResizesOffItsThread.load(), 0) << "the editor asked for a size off the host's thread";

        loop.runFor (500);
        EXPECT_GT (frame.numResizes.load(), resizesBefore) << "the editor's size never reached the host";
        EXPECT_EQ (frame.numResizesOffItsThread.load(), 0);
        EXPECT_GT (editor->size().getWidth(), size.getWidth()) << "the drag did not grow the editor";

        editor.reset();
        CallTimes times;
        tearDown (std::move (instance), times);
        serveUntilLetGo (loop);
    }
}

TEST_F (PluginHostThreadTest, AnEditorDraggedWhileTheHostAnswersSlowlyEndsAtTheDraggedSize)
{
    // The user drags the editor's corner while the host serves its loop; the host takes a while
    // over each resize. The editor ends at the size the same drag gives with a host that answers
    // at once: the host's answers to the sizes asked on the way do not hold it back.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";
    ASSERT_TRUE (quenvar::uitest::hasXdotool()) << "xdotool is needed";
    quenvar::test::HostRunLoop loop;
    quenvar::test::HostContext context (&loop);
    quenvar::test::HostFrame frame (loop);
    {
        quenvar::test::BareVst3Host host (juce::File (QUENVAR_VST3_BUNDLE));
        auto instance = host.createInstance (&context);
        ASSERT_NE (instance, nullptr);
        loop.runFor (100);
        auto editor = std::make_unique<ShownEditor> (*instance, loop, frame);
        ASSERT_TRUE (editor->attached);
        auto start = editor->size();

        const auto dragServed = [&] {
            std::vector<juce::Point<int>> offsets;
            for (int step = 1; step <= 12; ++step)
                offsets.push_back ({ step * 8, step * 6 });
            const auto drag = editor->dragOfTheCorner (offsets, "0.02");
            std::atomic<bool> dragged { false };
            std::thread user ([&] {
                quenvar::uitest::xdotool (drag);
                dragged = true;
            });
            const StepWatchdog watchdog ("a drag of the editor's corner");
            while (! dragged)
                loop.runFor (10);
            user.join();
            loop.runFor (500);
            return editor->size();
        };

        const auto atOnce = dragServed();
        ASSERT_GT (atOnce.getWidth(), start.getWidth()) << "the drag did not grow the editor";
        editor->view->onSize (&start);
        loop.runFor (300);
        ASSERT_EQ (editor->size().getWidth(), start.getWidth());

        frame.whileResizing = [] { std::this_thread::sleep_for (std::chrono::milliseconds (60)); };
        const auto slowly = dragServed();
        frame.whileResizing = nullptr;
        EXPECT_EQ (slowly.getWidth(), atOnce.getWidth());
        EXPECT_EQ (slowly.getHeight(), atOnce.getHeight());

        editor.reset();
        CallTimes times;
        tearDown (std::move (instance), times);
        serveUntilLetGo (loop);
    }
}

TEST_F (PluginHostThreadTest, EditorsOpenedAndClosedLeaveTheLoopsReferencesAsTheyWere)
{
    // Each view's frame answers for the host's loop, adding a reference each time it is asked;
    // every reference the plug-in takes is released once the views have gone: one editor at a
    // time, and two instances' editors open together.
    quenvar::test::HostRunLoop loop;
    quenvar::test::HostContext context (&loop);
    quenvar::test::HostFrame frame (loop);
    {
        quenvar::test::BareVst3Host host (juce::File (QUENVAR_VST3_BUNDLE));
        auto first = host.createInstance (&context);
        auto second = host.createInstance (&context);
        ASSERT_NE (first, nullptr);
        ASSERT_NE (second, nullptr);
        loop.runFor (100);
        const auto withoutEditors = loop.references();

        juce::Component parent;
        parent.setSize (1200, 900);
        parent.addToDesktop (0);
        parent.setVisible (true);

        const auto open = [&] (quenvar::test::BareVst3Host::Instance& instance) {
            auto* view = instance.controller->createView (Steinberg::Vst::ViewType::kEditor);
            EXPECT_NE (view, nullptr);
            if (view == nullptr)
                return view;
            view->setFrame (&frame);
            EXPECT_EQ (view->attached (parent.getWindowHandle(), Steinberg::kPlatformTypeX11EmbedWindowID), Steinberg::kResultOk);
            loop.runFor (300);
            return view;
        };
        const auto close = [&] (Steinberg::IPlugView* view) {
            if (view == nullptr)
                return;
            view->removed();
            view->setFrame (nullptr);
            view->release();
            loop.runFor (100);
        };

        close (open (*first));
        EXPECT_EQ (loop.references(), withoutEditors) << "after one editor";
        auto* a = open (*first);
        auto* b = open (*second);
        close (a);
        close (b);
        EXPECT_EQ (loop.references(), withoutEditors) << "after two editors";

        CallTimes times;
        tearDown (std::move (first), times);
        tearDown (std::move (second), times);
        serveUntilLetGo (loop);
    }
    EXPECT_EQ (loop.callsOffItsThread(), 0);
}
