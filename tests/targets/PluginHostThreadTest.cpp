// Which thread the plug-in calls its host on: the component handler's calls (edits, restarts,
// the dirty flag) come on the host's own thread wherever the host lets the plug-in run code
// there.
#include "tests/targets/BareVst3Host.h"
#include "tests/targets/HostChunks.h"
#include "tests/targets/HostRunLoop.h"
#include "tests/targets/HostedBundleTest.h"

#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <atomic>
#include <iostream>
#include <thread>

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
    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32) override { return counted(); }
    Steinberg::tresult PLUGIN_API setDirty (Steinberg::TBool) override { return counted(); }
    Steinberg::tresult PLUGIN_API requestOpenEditor (Steinberg::FIDString) override { return counted(); }
    Steinberg::tresult PLUGIN_API startGroupEdit() override { return counted(); }
    Steinberg::tresult PLUGIN_API finishGroupEdit() override { return counted(); }

    const std::thread::id hostThread = std::this_thread::get_id();
    std::atomic<int> onHostThread { 0 }, offHostThread { 0 };

private:
    Steinberg::tresult counted()
    {
        ++(std::this_thread::get_id() == hostThread ? onHostThread : offHostThread);
        return Steinberg::kResultOk;
    }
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
            EXPECT_GT (handler.offHostThread.load(), 0) << "the plug-in's own thread served nothing";
    }
}
