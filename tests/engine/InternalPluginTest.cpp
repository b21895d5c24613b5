/*
 * Tests the InternalPlugin base through TestModule, a concrete module whose effect multiplies its
 * input by effectGain and counts its calls in effectCalls. Most tests build a module as master or
 * as a nested module, call prepareToPlay, then push constant or sine blocks through processBlock.
 * They check the oversampled rates, the fade and mix ramps, the transport, MIDI levels, presets
 * and state, parameter registration and notification, and behaviour under other threads. The
 * helpers keep the order the module needs: setAsMasterProcessor, then registerParameters, then
 * prepareToPlay before any block. The fixture's pump helpers run the message thread, where loads
 * and notifications finish.
 */
#include "editor/AP_Layout.h"
#include "engine/CurrentEffectScope.h"
#include "engine/MidiMapEntry.h"
#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "ui/RegisteredObjects.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"
#include "tests/engine/TestModule.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using quenvar::test::TestModule;

namespace
{
/** A stereo block holding a constant in every sample. */
juce::AudioBuffer<float> constantBlock (int numSamples, float value, int numChannels = 2)
{
    // Every channel gets the same value, so any sample of the output can be compared with one
    // expected number. numChannels can also be 1 or 3 to hand the module fewer or more channels
    // than it was prepared for.
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, numSamples);
    return buffer;
}

/** Runs blocks of a constant input through the module until the fade-in after preparing is over. */
void settle (TestModule& module, int blockSize, int blocks = 40)
{
    // Each block is a fresh buffer, so earlier output never feeds back in. At 96 kHz with
    // 480-sample blocks, the default 40 blocks are 19200 samples, four times the 4800-sample fade.
    // The 200-block call with 64-sample blocks (12800 samples) also clears it.
    juce::MidiBuffer midi;
    for (int i = 0; i < blocks; ++i)
    {
        auto block = constantBlock (blockSize, 0.5f);
        module.processBlock (block, midi);
    }
}

// Registers the parameters after the module has become master. prepareToPlay is left to the
// caller, so a test can set effectGain or presets first.
std::unique_ptr<TestModule> makeMaster()
{
    auto module = std::make_unique<TestModule>();
    module->setAsMasterProcessor (true);
    module->registerParameters();
    return module;
}
} // namespace

// Adds nothing to QuenvarTest. pumpFor, pumpUntil, pumpUntilSettingsLoaded and userPresetsFolder
// all come from that base.
class InternalPluginTest : public QuenvarTest
{
};

// The 44.1 kHz case oversamples by two (88200 Hz, 1024-sample blocks) and the 96 kHz case does
// not. Each case also checks the first fade step and the mix ramp after switching off.
TEST_F (InternalPluginTest, PreparingAMasterAt44k1)
{
    struct Case
    {
        double rate;
        int block;
        double effectRate;
        int effectBlock;
        int scopeInterval;
        // Expected fade level after the first host block. At 44.1 kHz: -100 + 100 × 1024 / 4410 ≈
        // -76.78. At 96 kHz: -100 + 100 × 256 / 4800 ≈ -94.67.
        float fadeAfterOneBlock;
        // Expected mix level after 64 host samples once "Enabled" is off. At 44.1 kHz those 64
        // host samples count as 128 effective samples: 1 - 128/220 ≈ 0.418. At 96 kHz: 1 - 64/480
        // ≈ 0.867.
        float mixAfter64;
    };
    // Fade ramps over 50 ms and the mix over 5 ms of the host rate, both counted in effective samples.
    const Case cases[] = {
        { 44100.0, 512, 88200.0, 1024, 176, -100.0f + 100.0f * 1024.0f / 4410.0f, 1.0f - 128.0f / 220.0f },
        { 96000.0, 256, 96000.0, 256, 192, -100.0f + 100.0f * 256.0f / 4800.0f, 1.0f - 64.0f / 480.0f },
    };

    for (const auto& c : cases)
    {
        // A fresh module for each case, so both ramps start from the state that prepareToPlay
        // leaves.
        auto module = makeMaster();
        module->effectGain = 1.0f;
        module->prepareToPlay (c.rate, c.block);

        EXPECT_EQ (module->preparedRate, c.effectRate);
        EXPECT_EQ (module->preparedBlock, c.effectBlock);
        // Both strips must report the same scope interval, taken from the effective rate rather
        // than the host rate.
        EXPECT_EQ (module->getInputStrip().getScopeInterval(), c.scopeInterval);
        EXPECT_EQ (module->getOutputStrip().getScopeInterval(), c.scopeInterval);
        // The shared data carries the effective rate: 88200 in the first case, not 44100.
        EXPECT_FLOAT_EQ (module->getSharedDataRef().getSampleRate(), (float) c.effectRate);

        juce::MidiBuffer midi;
        auto block = constantBlock (c.block, 0.5f);
        module->processBlock (block, midi);
        // The tolerance 1e-3 absorbs rounding of the fade step, which is counted in effective
        // samples.
        EXPECT_NEAR (module->getFadeLevel(), c.fadeAfterOneBlock, 1e-3f) << c.rate;

        // After the fade has finished, switching "Enabled" off starts the mix ramp from 1 toward
        // 0. The 64-sample block sees only its first part.
        settle (*module, c.block);
        module->getEnableParam().setPlainValue (0.0f);
        auto small = constantBlock (64, 0.5f);
        module->processBlock (small, midi);
        EXPECT_NEAR (module->getMixLevel(), c.mixAfter64, 1e-4f) << c.rate;
    }
}

// The factor is chosen at each prepareToPlay. 96 kHz gives 1 and 48 kHz gives 2. Preparing at 96
// kHz again keeps 2, so preparedRate becomes 96000 × 2 = 192000 rather than falling back to 96000.
TEST_F (InternalPluginTest, OversamplingFactorNeverFalls)
{
    auto module = makeMaster();
    const std::pair<double, int> steps[] = { { 96000.0, 1 }, { 48000.0, 2 }, { 96000.0, 2 } };
    for (const auto& [rate, factor] : steps)
    {
        module->prepareToPlay (rate, 256);
        EXPECT_EQ (module->getOversamplingFactor(), factor) << rate;
        EXPECT_EQ (module->preparedRate, rate * factor);
    }

    // A nested module never oversamples.
    TestModule nested;
    // Never made master, so it runs at the host rate whatever that rate is.
    nested.prepareToPlay (44100.0, 256);
    EXPECT_EQ (nested.getOversamplingFactor(), 1);
    EXPECT_EQ (nested.preparedRate, 44100.0);
}

// Writes three preset files into the user folder and lists them in order, then sends program
// changes. The moves checked are one step forward, one step back, and no load at all.
TEST_F (InternalPluginTest, ProgramChangesStepThroughPresets)
{
    auto module = makeMaster();
    const auto folder = userPresetsFolder().getChildFile ("TestModule").getChildFile ("User");
    ASSERT_TRUE (folder.createDirectory());
    for (auto name : { "Alpha", "Beta", "Gamma" })
        folder.getChildFile (juce::String (name) + ".fx").replaceWithText ("<Preset name=\"" + juce::String (name) + "\"><TestModule level=\"1\"/></Preset>");

    module->setPresetList ({ "Alpha", "Beta", "Gamma" });
    module->currentPresetIndex = 0;
    // Keeps the master's initial settings load from loading a default preset, so the loaded name
    // starts out empty.
    module->loadDefaultPreset = false;
    module->prepareToPlay (96000.0, 128);
    ASSERT_TRUE (pumpUntilSettingsLoaded (*module)); // the load that making the module master starts

    // Puts the program change at sample 3 of a silent 128-sample block, then waits up to 5 s for
    // the expected name. A further 100 ms of pumping lets any later load show before the checks.
    auto sendProgram = [&] (int program, const juce::String& expected) {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::programChange (1, program), 3);
        auto block = constantBlock (128, 0.0f);
        module->processBlock (block, midi);
        // The load runs on the load thread: a busy machine can take longer than a moment.
        pumpUntil ([&] { return module->getLoadedPresetName() == expected; }, 5000);
        pumpFor (100);
    };

    struct Step
    {
        int program;
        const char* loaded;
    };
    const Step steps[] = {
        { 5, "" },      // the first program change never steps
        { 8, "Beta" },  // up by 3: next
        { 3, "Alpha" }, // down by 5: previous
        { 40, "Alpha" } // up by 37: nothing
    };

    // getLastProgram records every program, including the first one and the jump to 40 that loads
    // nothing.
    for (const auto& s : steps)
    {
        sendProgram (s.program, s.loaded);
        EXPECT_EQ (module->getLoadedPresetName(), juce::String (s.loaded)) << "program " << s.program;
        EXPECT_EQ (module->getLastProgram(), s.program);
    }
}

// Two program changes in one block, then the module is destroyed before the message thread runs.
// The 60 ms of pumping runs whatever the block left pending. The test passes if that work touches
// nothing of the dead module.
TEST_F (InternalPluginTest, ProgramChangeForAGoneModuleDoesNothing)
{
    auto module = makeMaster();
    module->loadDefaultPreset = false;
    module->prepareToPlay (96000.0, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::programChange (1, 1), 0);
    midi.addEvent (juce::MidiMessage::programChange (1, 2), 1);
    auto block = constantBlock (64, 0.0f);
    module->processBlock (block, midi);
    // Destroyed right after the block, so only work already posted can still reach the module.
    module.reset();
    pumpFor (60);
    SUCCEED();
}

TEST_F (InternalPluginTest, SwitchingOffRampsToDry)
{
    auto module = makeMaster();
    // A prepared 96 kHz master with the fade settled, used to watch the switch-off ramp sample by
    // sample.
    module->effectGain = 0.0f; // the effect silences; what remains is the dry share
    module->prepareToPlay (96000.0, 480);
    settle (*module, 480);

    juce::MidiBuffer midi;
    auto wet = constantBlock (480, 0.5f);
    module->processBlock (wet, midi);
    EXPECT_NEAR (wet.getMagnitude (0, 480), 0.0f, 1e-6f) << "fully wet before switching off";

    // A linear ramp over 480 samples (5 ms at 96 kHz) from the effect's output to the input.
    module->getEnableParam().setPlainValue (0.0f);
    auto ramp = constantBlock (480, 0.5f);
    module->processBlock (ramp, midi);
    // Sample i is 0.5 × i / 480, for example 0 at i = 0, 0.25 at i = 240 and about 0.499 at i =
    // 479. So the wet share falls by 1/480 per sample and the block ends one step short of fully
    // dry.
    for (const int i : { 0, 120, 240, 479 })
        EXPECT_NEAR (ramp.getSample (0, i), 0.5f * (float) i / 480.0f, 1e-5f) << i;

    // The block after the ramp is fully dry. It is checked on channel 1, so the ramp is seen to
    // reach both channels.
    auto dry = constantBlock (480, 0.5f);
    module->processBlock (dry, midi);
    EXPECT_NEAR (dry.getSample (1, 0), 0.5f, 1e-6f);
    EXPECT_NEAR (dry.getSample (1, 479), 0.5f, 1e-6f);
}

// At 96 kHz nothing is oversampled, and after settling both the fade and the mix are full. The
// output must therefore equal the input times 0.25 exactly (ASSERT_FLOAT_EQ), sample by sample on
// both channels.
TEST_F (InternalPluginTest, FullyWetOutputIsTheEffectsOutput)
{
    auto module = makeMaster();
    module->effectGain = 0.25f;
    module->prepareToPlay (96000.0, 256);
    settle (*module, 256);

    juce::MidiBuffer midi;
    auto block = quenvar::test::makeSine (2, 256, 1000.0, 96000.0);
    auto expected = block;
    expected.applyGain (0.25f);
    module->processBlock (block, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_FLOAT_EQ (block.getSample (c, i), expected.getSample (c, i));
}

// Before prepareToPlay a block leaves the audio as it was and never reaches the effect.
TEST_F (InternalPluginTest, EmptyAndUnpreparedBlocksPassUntouched)
{
    auto module = makeMaster();
    module->effectGain = 0.0f;
    juce::MidiBuffer midi;
    auto unprepared = constantBlock (64, 0.5f);
    module->processBlock (unprepared, midi);
    EXPECT_EQ (unprepared.getSample (1, 63), 0.5f);
    EXPECT_EQ (module->effectCalls.load(), 0);

    // After preparing, a zero-sample block still counts the note-on, but the effect is not called.
    module->prepareToPlay (44100.0, 64);
    juce::AudioBuffer<float> empty (2, 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    module->processBlock (empty, midi);
    EXPECT_EQ (module->getHeldNoteCount(), 1) << "only the note count runs";
    EXPECT_EQ (module->effectCalls.load(), 0);
}

// With the shared flag noAudioProcessing set, the block comes back silent, its MIDI is cleared,
// and the effect is not called.
TEST_F (InternalPluginTest, NoAudioProcessingSilencesAndDropsMidi)
{
    auto module = makeMaster();
    module->effectGain = 1.0f;
    module->prepareToPlay (96000.0, 128);
    module->getSharedDataRef().noAudioProcessing = true;

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 5);
    auto block = constantBlock (128, 0.5f);
    module->processBlock (block, midi);
    // Cleared straight after the block so the flag does not stay set on the shared data.
    module->getSharedDataRef().noAudioProcessing = false;

    EXPECT_EQ (block.getMagnitude (0, 128), 0.0f);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (module->effectCalls.load(), 0);
}

// busyLoading stands in for a load in progress.
TEST_F (InternalPluginTest, DuringALoadTheInputPassesAndTheEffectFadesBackIn)
{
    auto module = makeMaster();
    module->effectGain = 0.0f;
    module->prepareToPlay (96000.0, 480);
    settle (*module, 480);

    // During 20 blocks the input passes at 0.5, the effect's call count does not move, and the
    // fade level is held at or below -100.
    module->busyLoading = true;
    const auto callsBefore = module->effectCalls.load();
    juce::MidiBuffer midi;
    for (int i = 0; i < 20; ++i)
    {
        auto block = constantBlock (480, 0.5f);
        module->processBlock (block, midi);
        EXPECT_NEAR (block.getSample (0, 479), 0.5f, 1e-5f) << "the input passes during a load";
    }
    EXPECT_EQ (module->effectCalls.load(), callsBefore);
    EXPECT_LE (module->getFadeLevel(), -100.0f);

    // After the load the effect (silence here) fades in over 4800 samples.
    module->busyLoading = false;
    auto first = constantBlock (480, 0.5f);
    module->processBlock (first, midi);
    // Fade-in at 96 kHz: -100 + 100 × 480 / 4800 = -90 after one block. The effect is called again
    // from this block on.
    EXPECT_NEAR (module->getFadeLevel(), -90.0f, 1e-3f);
    EXPECT_GT (module->effectCalls.load(), callsBefore);
    // Nine more blocks make ten in all, 10 × 480 = 4800 samples, so the fade reaches exactly 0.
    for (int i = 0; i < 9; ++i)
    {
        auto block = constantBlock (480, 0.5f);
        module->processBlock (block, midi);
    }
    EXPECT_FLOAT_EQ (module->getFadeLevel(), 0.0f);
    auto after = constantBlock (480, 0.5f);
    module->processBlock (after, midi);
    // Fully faded in, the silent effect leaves a silent output.
    EXPECT_NEAR (after.getMagnitude (0, 480), 0.0f, 1e-6f);
}

// A fade target set from another thread must be picked up by the next block.
TEST_F (InternalPluginTest, FadeRequestsFromOtherThreadsReachTheRamp)
{
    auto module = makeMaster();
    module->effectGain = 1.0f;
    module->prepareToPlay (96000.0, 480);
    settle (*module, 480);
    ASSERT_FLOAT_EQ (module->getFadeLevel(), 0.0f);

    // The thread is joined before the block runs, so the request is complete when processBlock
    // reads it.
    std::thread requester ([&] { module->requestFadeTarget (-100.0f); });
    requester.join();

    module->busyLoading = true; // the load that the request announces
    juce::MidiBuffer midi;
    auto block = constantBlock (480, 0.5f);
    module->processBlock (block, midi);
    // The fade moves from 0 toward -100 by 100 × 480 / 4800 = 10 per block, giving -10 after one
    // block.
    EXPECT_NEAR (module->getFadeLevel(), -10.0f, 1e-3f);
}

// Only matching mono-to-mono or stereo-to-stereo layouts are accepted. A wider set, a
// mono-to-stereo pair, and any disabled bus are all refused.
TEST_F (InternalPluginTest, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in;
        Set out;
        bool accepted;
    };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::createLCR(), Set::createLCR(), false },
        { Set::mono(), Set::stereo(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::disabled(), Set::stereo(), false },
    };

    TestModule module;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        // The message names both channel sets, so a failing row can be identified.
        EXPECT_EQ (module.isBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// Calling registerParameters a second time must not add the same parameters again. A later call
// adds only the parameter that is new.
TEST_F (InternalPluginTest, RegisteringTwiceRegistersOnce)
{
    TestModule module;
    module.params.add (new MidiParam ("Alpha", juce::NormalisableRange<float> (0.0f, 1.0f)));
    module.params.add (new MidiParam ("Beta", juce::NormalisableRange<float> (0.0f, 1.0f)));
    module.registerParameters();
    module.registerParameters();
    ASSERT_EQ (module.getParameters().size(), 2);

    module.params.add (new MidiParam ("Gamma", juce::NormalisableRange<float> (0.0f, 1.0f)));
    module.registerParameters();
    ASSERT_EQ (module.getParameters().size(), 3);
    // The third registered parameter is the same object as params[2], not a copy.
    EXPECT_EQ (module.getParameters()[2], module.params[2]);
}

// A change listener counts broadcasts. One edit must produce one broadcast, delivered once the
// message thread is pumped.
TEST_F (InternalPluginTest, EditingAParameterOfAnUneditedPresetBroadcastsOnce)
{
    struct Counter final : juce::ChangeListener
    {
        int changes = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }
    };

    TestModule module;
    auto* knob = new MidiParam ("Knob", juce::NormalisableRange<float> (0.0f, 1.0f));
    module.params.add (knob);
    module.registerParameters();

    Counter counter;
    module.addChangeListener (&counter);

    knob->setPlainValue (0.25f);
    // The broadcast arrives asynchronously, hence the pumping before counting.
    pumpFor (50);
    EXPECT_EQ (counter.changes, 1);

    // While the module loads nothing is announced.
    module.busyLoading = true;
    // While busyLoading is set, the edit produces no broadcast and the count stays at 1.
    knob->setPlainValue (0.5f);
    pumpFor (50);
    EXPECT_EQ (counter.changes, 1);
    module.busyLoading = false;

    module.removeChangeListener (&counter);
}

// A TestModule takes as its owner the effect named by the innermost live CurrentEffectScope on its
// own thread. Scopes nest, and each one restores the previous effect when it ends.
TEST_F (InternalPluginTest, CurrentEffectScopeParents)
{
    auto outside = std::make_unique<TestModule>();
    // Built with no scope on this thread, so it has no owner.
    EXPECT_EQ (outside->getOwnerEffect(), nullptr);

    TestModule a, b;
    {
        const CurrentEffectScope scopeA (&a);
        TestModule childOfA;
        EXPECT_EQ (childOfA.getOwnerEffect(), &a);

        {
            const CurrentEffectScope scopeB (&b);
            TestModule childOfB;
            EXPECT_EQ (childOfB.getOwnerEffect(), &b);

            {
                // A scope given nullptr hides the enclosing one: modules built inside it have no
                // owner.
                const CurrentEffectScope none (nullptr);
                TestModule orphan;
                EXPECT_EQ (orphan.getOwnerEffect(), nullptr);
            }
            EXPECT_EQ (CurrentEffectScope::getCurrentEffect(), &b);
        }
        EXPECT_EQ (CurrentEffectScope::getCurrentEffect(), &a);

        // Another thread has its own current effect.
        InternalPlugin* seenElsewhere = &a;
        // The current effect is per thread: the new thread sees nullptr even while scopeA is live
        // here.
        std::thread other ([&] { seenElsewhere = CurrentEffectScope::getCurrentEffect(); });
        other.join();
        EXPECT_EQ (seenElsewhere, nullptr);
    }
    EXPECT_EQ (CurrentEffectScope::getCurrentEffect(), nullptr);

    // A parent that is gone reads as none.
    auto gone = std::make_unique<TestModule>();
    std::unique_ptr<TestModule> child;
    {
        const CurrentEffectScope scope (gone.get());
        child = std::make_unique<TestModule>();
    }
    gone.reset();
    EXPECT_EQ (child->getOwnerEffect(), nullptr);
}

// The plug-in description and the module's names come from TestModule.
TEST_F (InternalPluginTest, DescriptionAndNames)
{
    TestModule module;
    juce::PluginDescription d;
    module.fillInPluginDescription (d);
    EXPECT_EQ (d.name, "TestModule");
    EXPECT_EQ (d.pluginFormatName, "custom");
    EXPECT_EQ (d.category, "Native");
    EXPECT_EQ (d.manufacturerName, "Morvane Software");
    EXPECT_EQ (d.version, "9.37");
    // Reported as an effect rather than an instrument, because the module has a stereo input.
    EXPECT_FALSE (d.isInstrument) << "a plug-in with a stereo input";
    EXPECT_DOUBLE_EQ (module.getVersion(), 9.37);
    EXPECT_EQ (module.getStateIdentifier(), "TestModule");
    EXPECT_EQ (module.getInputChannelName (1), "2");
    EXPECT_EQ (module.getTailLengthSeconds(), 1.0);
}

// In live mode, holding any listed control switches "Enabled" on, and letting go switches it off
// again. Outside live mode the control's gesture leaves "Enabled" where it was.
TEST_F (InternalPluginTest, LiveModeSwitchesTheModuleWhileAControlIsHeld)
{
    TestModule module;
    module.params.add (new MidiParam ("Knob", juce::NormalisableRange<float> (0.0f, 1.0f)));
    module.registerParameters();

    struct Case
    {
        bool live;
        float enabledDuring;
        float enabledAfter;
    };
    const Case cases[] = { { true, 1.0f, 0.0f }, { false, 1.0f, 1.0f } };
    for (const auto& c : cases)
    {
        // setLiveMode also sets the live parameter, which reads 1 in live mode and 0 otherwise.
        module.setLiveMode (c.live);
        module.getEnableParam().setPlainValue (1.0f);
        EXPECT_EQ (module.getLiveParam().getPlainValue(), c.live ? 1.0f : 0.0f);
        // Gesture start and end for parameter 0, the "Knob" registered above.
        module.parameterGestureChanged (0, true);
        EXPECT_EQ (module.getEnableParam().getPlainValue(), c.enabledDuring);
        module.parameterGestureChanged (0, false);
        EXPECT_EQ (module.getEnableParam().getPlainValue(), c.enabledAfter) << "live " << c.live;
    }
}

// Lists the enable parameter as parameter 0 so that hosts see the power. Checks that live
// switching goes through that listed parameter and that a held press on it wins over a control's
// gesture.
TEST_F (InternalPluginTest, LiveSwitchWritesThroughTheListedPowerAndLeavesAHeldPressAlone)
{
    TestModule module;
    module.params.add (new MidiParam (&module.getEnableParam())); // 0: the power hosts see
    module.params.add (new MidiParam ("Knob", juce::NormalisableRange<float> (0.0f, 1.0f)));
    module.registerParameters();
    auto& power = *module.params[0];
    auto& knob = *module.params[1];
    // getListedEnableParam must return the wrapper in params, not the module's own enable
    // parameter.
    ASSERT_EQ (&module.getListedEnableParam(), &power);

    /** What the host hears of the power: values and gesture edges. */
    struct Ear : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            if (index == 0)
                events.add (juce::String (value, 1));
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
        {
            if (index == 0)
                events.add ("begin");
        }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
        {
            if (index == 0)
                events.add ("end");
        }
        juce::StringArray events;
    } ear;
    module.addListener (&ear);

    // Live mode is on, the power is off, and the events are cleared, so only what follows is
    // recorded.
    module.setLiveMode (true);
    power.setPlainValue (0.0f);
    ear.events.clear();

    // A control held: the host hears the power go on and off, each in a gesture of its own.
    knob.beginGesture();
    // Beginning the knob's gesture sends a complete begin, value, end sequence for the power, not
    // a gesture that stays open.
    EXPECT_EQ (ear.events.joinIntoString (" "), "begin 1.0 end");
    knob.endGesture();
    EXPECT_EQ (ear.events.joinIntoString (" "), "begin 1.0 end begin 0.0 end");

    // A live press holds the power in its own gesture: a control pressed and let go meanwhile
    // leaves it on.
    ear.events.clear();
    power.beginGesture();
    power.setNormalisedValue (1.0f, Notify::yes, 0.0);
    knob.beginGesture();
    knob.endGesture();
    EXPECT_EQ (power.getValue(), 1.0f);
    power.setNormalisedValue (0.0f, Notify::yes, 0.0);
    power.endGesture();
    // Only the power's own gesture and its two values were heard. The knob's press inside that
    // gesture switched nothing.
    EXPECT_EQ (ear.events.joinIntoString (" "), "begin 1.0 0.0 end");

    module.removeListener (&ear);
}

// A block of 20000 samples against a prepared size of 64 must be processed in full, on a master
// and on a nested module. With effectGain 0.5 and input 0.5, the first and last samples are both
// 0.25. The note-on at sample 1000 is still counted.
TEST_F (InternalPluginTest, LargerBlocksThanPreparedAreProcessedWhole)
{
    for (const bool master : { true, false })
    {
        auto module = std::make_unique<TestModule>();
        if (master)
            module->setAsMasterProcessor (true);
        module->effectGain = 0.5f;
        module->prepareToPlay (96000.0, 64);
        settle (*module, 64, 200);

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 1000);
        auto block = constantBlock (20000, 0.5f);
        module->processBlock (block, midi);
        EXPECT_NEAR (block.getSample (0, 0), 0.25f, 1e-5f);
        EXPECT_NEAR (block.getSample (1, 19999), 0.25f, 1e-5f);
        EXPECT_EQ (module->getHeldNoteCount(), 1);
    }
}

// Prepares mono and stereo masters at 44.1 kHz, where the master oversamples. It then counts heap
// allocations while processBlock runs on every block size from 1 to 64 and then in steps of 61.
TEST_F (InternalPluginTest, ProcessBlockAllocatesNothingAfterTheFirstBlock)
{
    for (const int channels : { 1, 2 })
    {
        auto module = std::make_unique<TestModule>();
        auto layout = module->getBusesLayout();
        layout.inputBuses.getReference (0) = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        layout.outputBuses.getReference (0) = layout.inputBuses[0];
        ASSERT_TRUE (module->setBusesLayout (layout));
        module->setAsMasterProcessor (true);
        module->registerParameters();
        module->effectGain = 0.7f;
        module->prepareToPlay (44100.0, 512);

        juce::AudioBuffer<float> buffer (channels, 4096);
        juce::MidiBuffer midi;
        // Reserves room for the MIDI buffer so that its growth is not counted as the module's.
        midi.ensureSize (4096);
        buffer.clear();
        // Not counted: this first block is allowed to allocate.
        module->processBlock (buffer, midi); // the first block may settle lazily made state

        std::int64_t allocations = 0;
        // Sizes run 1, 2, …, 64, then 125, 186, … up to 64 + 61 × 66 = 4090. The next step, 4151,
        // would pass 4096.
        for (int size = 1; size <= 4096; size += (size < 64 ? 1 : 61))
        {
            // The view reuses the buffer's channel memory and is built before the counter starts,
            // so only processBlock's own allocations are counted.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, size);
            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::fill (view.getWritePointer (c), 0.3f, size);
            const quenvar::test::AllocationCounter counter;
            module->processBlock (view, midi);
            allocations += counter.count();
        }
        // 4096 itself is not among the loop's sizes, so the largest block gets a pass of its own.
        juce::AudioBuffer<float> largest (buffer.getArrayOfWritePointers(), channels, 4096);
        {
            const quenvar::test::AllocationCounter counter;
            module->processBlock (largest, midi);
            allocations += counter.count();
        }
        EXPECT_EQ (allocations, 0) << channels << " channel(s)";
    }
}

// Exercises the module's shared state under concurrent access: one thread reads it while blocks
// are processed on this thread and fade targets are requested from a third.
TEST_F (InternalPluginTest, BlockRoadWithAScopeReaderOnAnotherThread)
{
    // Run under ThreadSanitizer: the audio side writes the scopes, the transport and the levels
    // while another thread reads them.
    auto module = makeMaster();
    module->effectGain = 0.8f;
    module->prepareToPlay (44100.0, 256);
    auto scope = module->getOutputStrip().getScopeQueue (0);
    // The module's play head is the shared transport itself, so each block reads and writes the
    // same object that the reader thread queries.
    module->setPlayHead (&module->getSharedDataRef().playHead);

    std::atomic<bool> running { true };
    std::atomic<int> samplesRead { 0 };
    std::thread reader ([&] {
        juce::Array<float> ring;
        // A 512-entry ring, filled by readIntoRing from writeIndex, with the index wrapped modulo
        // the ring's size.
        ring.insertMultiple (0, 0.0f, 512);
        int writeIndex = 0;
        while (running)
        {
            const auto n = scope->readIntoRing (ring, writeIndex);
            writeIndex = (writeIndex + n) % ring.size();
            samplesRead += n;
            (void) module->getSharedDataRef().playHead.getBeatInBar();
            (void) module->getMidiInputLevel();
            (void) module->getFadeLevel();
            std::this_thread::yield();
        }
    });

    // Fifty fade requests from a third thread overlap with the blocks.
    std::thread requester ([&] { for (int i = 0; i < 50; ++i) module->requestFadeTarget (0.0f); });

    // The blocks go on until the reader has taken some of them while they are written (a busy
    // machine may start it late), so the two sides really overlap.
    juce::MidiBuffer midi;
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    // At least 400 blocks. The loop then continues while the reader has read nothing, up to 30 s
    // after the start.
    for (int i = 0; i < 400 || (samplesRead.load() == 0 && juce::Time::getMillisecondCounter() < deadline); ++i)
    {
        auto block = quenvar::test::makeSine (2, 256, 440.0, 44100.0);
        module->processBlock (block, midi);
    }
    requester.join();
    running = false;
    reader.join();

    EXPECT_GT (samplesRead.load(), 0);
}

// Builds and destroys 100 modules. Even-numbered ones are masters, and each adds a parameter, runs
// a block and asks for a scope queue.
TEST_F (InternalPluginTest, CreatingAndDestroyingManyModules)
{
    // Run under AddressSanitizer: no leak, no use after free.
    for (int i = 0; i < 100; ++i)
    {
        auto module = std::make_unique<TestModule>();
        if (i % 2 == 0)
            module->setAsMasterProcessor (true);
        module->params.add (new MidiParam ("P" + juce::String (i), juce::NormalisableRange<float> (0.0f, 1.0f)));
        module->registerParameters();
        module->prepareToPlay (48000.0, 128);
        juce::MidiBuffer midi;
        auto block = constantBlock (128, 0.1f);
        module->processBlock (block, midi);
        (void) module->getOutputStrip().getScopeQueue (1);
    }
    // Lets whatever the modules posted to the message thread run after they are gone.
    pumpFor (50);
    SUCCEED();
}

namespace
{
/** A host play head that reports a fixed position. */
struct FixedHost final : juce::AudioPlayHead
{
    // Reports a fixed position: 100 bpm, quarter note 13.5, 3/4, playing.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (100.0);
        info.setPpqPosition (13.5);
        info.setTimeSignature (TimeSignature { 3, 4 });
        info.setIsPlaying (true);
        return info;
    }
};
} // namespace

// A master copies the host position into the shared transport when it follows the host, and
// advances it itself when it does not. A nested module leaves the transport alone.
TEST_F (InternalPluginTest, MasterFollowsOrAdvancesTheTransport)
{
    auto module = makeMaster();
    module->prepareToPlay (96000.0, 480);
    auto& transport = module->getSharedDataRef().playHead;
    juce::MidiBuffer midi;

    // No play head: the transport is left alone.
    auto block = constantBlock (480, 0.0f);
    // -1 stands for a position without a quarter-note value. The value only has to stay unchanged.
    const auto before = transport.getPosition()->getPpqPosition().orFallback (-1.0);
    module->processBlock (block, midi);
    EXPECT_EQ (transport.getPosition()->getPpqPosition().orFallback (-1.0), before);

    // A plug-in copies the host's position; a null play head keeps the previous one.
    FixedHost host;
    module->setPlayHead (&host);
    module->setPlayHead (nullptr);
    module->processBlock (block, midi);
    // 13.5 and the 3/4 numerator come from FixedHost, although the play head was set back to null
    // before the block.
    EXPECT_EQ (transport.getPosition()->getPpqPosition().orFallback (-1.0), 13.5);
    EXPECT_EQ (transport.getTimeSigNumerator(), 3);

    // Not following the host: the internal transport advances by the host block (480 at 96 kHz, 100 bpm).
    module->followHostTransport = false;
    module->processBlock (block, midi);
    // 100 bpm is 100/60 beats per second and 480 samples at 96 kHz are 0.005 s, so the transport
    // advances 0.00833 beats to about 13.50833.
    EXPECT_NEAR (transport.getPosition()->getPpqPosition().orFallback (-1.0), 13.5 + 100.0 / 60.0 * 480.0 / 96000.0, 1e-9);

    // On an oversampling master it still advances by host time: 480 samples at 48 kHz.
    {
        // A second master with the same shared data: the transport reference from the first module
        // sees its writes.
        auto oversampled = makeMaster();
        oversampled->followHostTransport = false;
        oversampled->setPlayHead (&host);
        oversampled->prepareToPlay (48000.0, 480);
        ASSERT_EQ (oversampled->getOversamplingFactor(), 2);
        const auto start = transport.getPosition()->getPpqPosition().orFallback (-1.0);
        oversampled->processBlock (block, midi);
        // At 48 kHz the block is 0.01 s, so the advance is 100/60 × 0.01 ≈ 0.01667 beats. That is
        // host time, not 480 samples at the oversampled 96 kHz.
        EXPECT_NEAR (transport.getPosition()->getPpqPosition().orFallback (-1.0), start + 100.0 / 60.0 * 480.0 / 48000.0, 1e-9);
    }

    // A nested module never touches the transport.
    TestModule nested;
    nested.setPlayHead (&host);
    nested.prepareToPlay (96000.0, 480);
    const auto ppq = transport.getPosition()->getPpqPosition().orFallback (-1.0);
    nested.processBlock (block, midi);
    EXPECT_EQ (transport.getPosition()->getPpqPosition().orFallback (-1.0), ppq);
}

// Each case sends one event and checks the MIDI input level, the held-note count and the output
// level.
TEST_F (InternalPluginTest, MidiLevelsAndHeldNotes)
{
    auto module = makeMaster();
    module->prepareToPlay (96000.0, 64);
    auto block = constantBlock (64, 0.0f);

    struct Case
    {
        juce::MidiMessage message;
        float level;
        int held;
    };
    const Case cases[] = {
        { juce::MidiMessage::pitchWheel (1, 16383), 16383.0f / 16129.0f, 0 },
        { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0.9f * 16383.0f / 16129.0f + 0.1f, 1 },
        { juce::MidiMessage::noteOff (1, 60), 0.9f * (0.9f * 16383.0f / 16129.0f + 0.1f), 0 },
    };

    for (const auto& c : cases)
    {
        juce::MidiBuffer midi;
        midi.addEvent (c.message, 0);
        module->processBlock (block, midi);
        EXPECT_NEAR (module->getMidiInputLevel(), c.level, 1e-5f) << c.message.getDescription();
        EXPECT_EQ (module->getHeldNoteCount(), c.held);
        // The effect's MIDI goes back into the same buffer, so one event is left in it.
        EXPECT_EQ (midi.getNumEvents(), 1) << "the effect's MIDI goes back to the host";
        EXPECT_NEAR (module->getMidiOutputLevel(), c.level, 1e-5f);
    }

    // Empty blocks let the level decay by 0.9 and drop to 0 below 0.1.
    juce::MidiBuffer none;
    // From 0.9128, 0.9128 × 0.9^20 ≈ 0.111 is still above 0.1, while 0.9^21 gives about 0.0999.
    // Twenty-one empty blocks reach zero, and 40 leave a margin.
    for (int i = 0; i < 40; ++i)
        module->processBlock (block, none);
    EXPECT_EQ (module->getMidiInputLevel(), 0.0f);

    // The recent-MIDI ring of the shared data saw the master's events.
    EXPECT_GE (module->getSharedDataRef().getRecentMidi().getNumPushed(), 3u);
}

// RegisteredObjects are keyed by module. Destroying one module must delete only the components
// registered under it.
TEST_F (InternalPluginTest, ClosingOneInstanceKeepsAnotherInstancesObjects)
{
    auto first = makeMaster();
    auto second = makeMaster();

    juce::Component::SafePointer<juce::Component> mine, theirs;
    {
        auto a = std::make_unique<juce::Component>();
        auto b = std::make_unique<juce::Component>();
        // SafePointers become null when their component is deleted, so they show which objects
        // were destroyed.
        mine = a.get();
        theirs = b.get();
        RegisteredObjects::add (first.get(), std::move (a));
        RegisteredObjects::add (second.get(), std::move (b));
    }

    // Kept only as a key for count after the module is gone. It is never dereferenced.
    const auto* firstKey = first.get();
    first.reset();
    EXPECT_EQ (mine.getComponent(), nullptr);
    EXPECT_NE (theirs.getComponent(), nullptr);
    EXPECT_EQ (RegisteredObjects::count (firstKey), 0);
    EXPECT_EQ (RegisteredObjects::count (second.get()), 1);

    second.reset();
    EXPECT_EQ (theirs.getComponent(), nullptr);
}

// The enable, mix, live, record-length and record-sync parameters exist from construction with
// their defaults. They are not listed among the module's parameters, and the module starts with
// one blank mod.
TEST_F (InternalPluginTest, OwnParametersAtConstruction)
{
    TestModule module;
    EXPECT_EQ (module.getEnableParam().getPlainValue(), 1.0f);
    EXPECT_EQ (module.getEnableParam().getName (100), "Enabled");
    EXPECT_EQ (module.getMixParam().getPlainValue(), 100.0f);
    EXPECT_EQ (module.getMixParam().getLabel(), "%");
    // The mix's plain default of 100 % is 1 in normalised terms.
    EXPECT_FLOAT_EQ (module.getMixParam().getDefaultValue(), 1.0f);
    EXPECT_EQ (module.getLiveParam().getPlainValue(), 0.0f);
    EXPECT_EQ (module.getRecordLengthParam().getPlainValue(), 1.0f);
    EXPECT_EQ (module.getRecordLengthParam().getLabel(), "meas");
    EXPECT_EQ (module.getRecordSyncParam().getPlainValue(), 0.0f);
    EXPECT_EQ (module.getNumParams(), 0) << "the module's own parameters are not listed";
    ASSERT_EQ (module.getMods().size(), 1);
    EXPECT_EQ (module.getMods()[0]->getType(), ModType::blank);
}

// The editor holds exactly two children: an AP_Layout at index 0 and a corner resizer at index 1.
TEST_F (InternalPluginTest, EditorWrapsThePanel)
{
    auto module = makeMaster();
    std::unique_ptr<juce::AudioProcessorEditor> editor (module->createEditor());
    ASSERT_NE (editor, nullptr);
    // The layout around the panel, and the corner resizer of a resizable editor.
    ASSERT_EQ (editor->getNumChildComponents(), 2);
    EXPECT_NE (dynamic_cast<AP_Layout*> (editor->getChildComponent (0)), nullptr);
    EXPECT_NE (dynamic_cast<juce::ResizableCornerComponent*> (editor->getChildComponent (1)), nullptr);
    EXPECT_TRUE (editor->isResizable());
    editor.reset();
}

// Hands the oversampling master blocks of 1, 2, 3 and 2 channels, four rounds over, and counts any
// allocation inside processBlock.
TEST_F (InternalPluginTest, ChannelCountChangesNeverRebuildTheOversamplerOnTheAudioThread)
{
    // A stereo master at 44.1 kHz oversamples; hosts may hand it blocks with fewer channels
    // than it was prepared for, or more.
    auto module = makeMaster();
    module->effectGain = 1.0f;
    module->prepareToPlay (44100.0, 512);
    settle (*module, 512);

    std::int64_t allocations = 0;
    juce::MidiBuffer midi;
    for (int round = 0; round < 4; ++round)
    {
        for (const int channels : { 1, 2, 3, 2 })
        {
            auto block = constantBlock (512, 0.5f, channels);
            const quenvar::test::AllocationCounter counter;
            module->processBlock (block, midi);
            allocations += counter.count();

            EXPECT_TRUE (quenvar::test::allFinite (block));
            // The first round checks only that the output is finite. From the second round on, a
            // 0.5 input with gain 1 must come out within 0.05 of 0.5.
            if (round > 0)
                EXPECT_NEAR (block.getSample (0, 511), 0.5f, 0.05f) << channels << " channel(s)";
        }
    }
    EXPECT_EQ (allocations, 0);
}

// Blocks of 2048 samples against a prepared 256. After the first such block, the MIDI it carries
// must pass through unchanged and without allocation.
TEST_F (InternalPluginTest, BlocksLargerThanPreparedKeepTheirMidiStorage)
{
    auto module = makeMaster();
    module->effectGain = 1.0f;
    module->prepareToPlay (44100.0, 256);
    settle (*module, 256);

    // The first oversized block comes with a MIDI buffer that has never held anything.
    {
        juce::MidiBuffer empty;
        auto block = constantBlock (2048, 0.5f);
        // Not counted: the first oversized block may set up its larger state here.
        module->processBlock (block, empty);
    }

    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    std::int64_t allocations = 0;
    for (int round = 0; round < 4; ++round)
    {
        midi.clear();
        for (int i = 0; i < 8; ++i)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 10 * i), 200 * i);

        auto block = constantBlock (2048, 0.5f);
        const quenvar::test::AllocationCounter counter;
        module->processBlock (block, midi);
        allocations += counter.count();

        EXPECT_EQ (midi.getNumEvents(), 8) << round;
    }
    EXPECT_EQ (allocations, 0);
}

// A NaN or an infinity at one sample per channel must not reach the output, at 44.1 kHz with the
// oversampler and at 96 kHz without it.
TEST_F (InternalPluginTest, NonFiniteInputNeverPoisonsTheMaster)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() };
    for (const double rate : { 44100.0, 96000.0 }) // with and without the oversampler
    {
        for (const auto value : bad)
        {
            auto module = makeMaster();
            module->effectGain = 1.0f;
            module->prepareToPlay (rate, 256);
            settle (*module, 256);

            juce::MidiBuffer midi;
            auto poisoned = constantBlock (256, 0.5f);
            poisoned.setSample (0, 100, value);
            poisoned.setSample (1, 7, value);
            module->processBlock (poisoned, midi);
            // Every sample of the poisoned block must come back finite, not only the two that were
            // set.
            EXPECT_TRUE (quenvar::test::allFinite (poisoned)) << rate;

            // After 20 more blocks, the output must settle back near the input, so no filter state
            // stays poisoned.
            settle (*module, 256, 20);
            auto after = constantBlock (256, 0.5f);
            module->processBlock (after, midi);
            for (int c = 0; c < 2; ++c)
            {
                EXPECT_TRUE (quenvar::test::allFinite (after)) << rate;
                EXPECT_NEAR (after.getSample (c, 255), 0.5f, 0.05f) << rate << " channel " << c;
            }
        }
    }
}

// One LFO linked at depth 1 to a 0 to 100 parameter set at 50. publishBlockModulation turns the
// block's modulation sum into an offset. A sum of 0.25 gives 50 + 0.25 × 100 = 75. A NaN or
// infinite sum leaves 50 and a finite stored offset.
TEST_F (InternalPluginTest, NonFiniteBlockModulationLeavesTheUnmodulatedValue)
{
    auto module = makeMaster();
    MidiParam target ("Depth", juce::NormalisableRange<float> (0.0f, 100.0f));
    target.takesBlockModulation = true;

    AutoMod::Ptr lfo (new AutoMod());
    lfo->setType (ModType::lfo);
    lfo->addLink (&target, 1.0f);
    lfo->refreshAudioLinks();
    InternalPlugin::ModCopyList list;
    list.add (lfo);

    const std::pair<float, float> cases[] = { { 0.25f, 75.0f },
                                              { std::numeric_limits<float>::quiet_NaN(), 50.0f },
                                              { std::numeric_limits<float>::infinity(), 50.0f } };
    for (const auto& [sum, expected] : cases)
    {
        target.setModulationOffset (0.0f);
        // Reset before each case, so every case starts from the same unwritten state.
        target.getValueObject()->written = false;
        target.setPlainValue (50.0f);
        ASSERT_FLOAT_EQ (target.getPlainValue(), 50.0f);
        target.getValueObject()->blockModulationSum.store (sum);
        module->publishBlockModulation (list);
        EXPECT_FLOAT_EQ (target.getPlainValue(), expected) << sum;
        EXPECT_TRUE (std::isfinite (target.getValueObject()->modulationOffset.load())) << sum;

        // A later write through the parameter reads the stored offset again.
        target.getValueObject()->modulationOffset.store (sum);
        target.getValueObject()->written = false;
        target.setNormalisedValue (0.5f, Notify::no, 0.0);
        EXPECT_FLOAT_EQ (target.getPlainValue(), expected) << sum;
    }
}

// Setting a damaged chunk must leave the preset meta, here the name "Kept", as it was.
TEST_F (InternalPluginTest, DamagedStateChunksAreIgnored)
{
    auto module = makeMaster();
    module->getPresetMeta().setProperty ("name", "Kept", nullptr);

    // A tree "state" that claims a negative property count, one that claims two billion
    // children, and cut-off data.
    juce::MemoryOutputStream negative, huge;
    // Six bytes are "state" and its terminating zero: the type name as a juce ValueTree stream
    // begins. It is followed by a property count of -5.
    negative.write ("state", 6);
    negative.writeCompressedInt (-5);
    huge.write ("state", 6);
    huge.writeCompressedInt (0);
    // A property count of 0, then a child count of two billion.
    huge.writeCompressedInt (2000000000);

    juce::MemoryBlock valid;
    module->getStateInformation (valid);

    const std::pair<const char*, juce::MemoryBlock> chunks[] = {
        { "negative count", negative.getMemoryBlock() },
        { "huge count", huge.getMemoryBlock() },
        { "cut off", juce::MemoryBlock (valid.getData(), valid.getSize() / 2) },
    };
    for (const auto& [what, chunk] : chunks)
    {
        module->setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_EQ (module->getLoadedPresetName(), "Kept") << what;
    }
}

namespace
{
// Written from the loader thread and read here. The flags are never reset, so they hold for one
// run of the test below.
std::atomic<bool> slowLoaderStarted { false }, slowLoaderMembersGone { false }, slowLoaderSawMembersGone { false };

/** A concrete module whose settings load runs for a while and then reads the module's own
    members; its destructor stops the threads before those members go. */
class SlowLoadingModule : public TestModule
{
public:
    // stopThreads runs before the flag is set. The loader's 50 ms tail then ends while the flag is
    // still false, as long as stopThreads waits for the thread.
    ~SlowLoadingModule() override
    {
        stopThreads();
        slowLoaderMembersGone = true;
    }

    // Waits until its thread is asked to exit, keeps working for another 50 ms, and then records
    // whether the destructor had already got past stopThreads.
    void loadSettings() override
    {
        slowLoaderStarted = true;
        while (! juce::Thread::currentThreadShouldExit())
            juce::Thread::sleep (1);
        juce::Thread::sleep (50); // the rest of a job that does not stop at once
        slowLoaderSawMembersGone = slowLoaderMembersGone.load();
    }
};
} // namespace

// Destroying a SlowLoadingModule while its settings load runs must stop the load thread before the
// derived class's members go.
TEST_F (InternalPluginTest, AConcreteModuleStopsTheThreadsBeforeItsMembersGo)
{
    auto module = std::make_unique<SlowLoadingModule>();
    module->setAsMasterProcessor (true); // posts the start of the settings load
    ASSERT_TRUE (pumpUntil ([] { return slowLoaderStarted.load(); }, 2000));
    // The load is running, so the module reports that it is loading when it is destroyed.
    ASSERT_TRUE (module->isBusyLoading());

    module.reset();
    EXPECT_TRUE (slowLoaderMembersGone.load());
    EXPECT_FALSE (slowLoaderSawMembersGone.load());
}

// Beta is listed but has no file. Next and previous wrap around the three entries and pass over
// Beta, whose file does not exist.
TEST_F (InternalPluginTest, NextAndPreviousPresetWrapAndSkipMissingFiles)
{
    auto module = makeMaster();
    const auto folder = userPresetsFolder().getChildFile ("TestModule").getChildFile ("User");
    ASSERT_TRUE (folder.createDirectory());
    for (auto name : { "Alpha", "Gamma" })
        folder.getChildFile (juce::String (name) + ".fx").replaceWithText ("<Preset name=\"" + juce::String (name) + "\"><TestModule level=\"1\"/></Preset>");
    module->setPresetList ({ "Alpha", "Beta", "Gamma" }); // no file for "Beta"

    struct Case
    {
        int from;
        bool next;
        int index;
        const char* loaded;
    };
    // From 0, next skips Beta to Gamma at 2. From 2, next wraps to Alpha at 0. From 0, previous
    // wraps to 2. From 2, previous skips Beta back to 0.
    const Case cases[] = { { 0, true, 2, "Gamma" }, { 2, true, 0, "Alpha" }, { 0, false, 2, "Gamma" }, { 2, false, 0, "Alpha" } };
    for (const auto& c : cases)
    {
        module->currentPresetIndex = c.from;
        if (c.next)
            module->nextPreset();
        else
            module->previousPreset();
        EXPECT_EQ (module->currentPresetIndex, c.index) << c.from << (c.next ? " next" : " previous");
        // The name is checked with no pumping, so next and previous load within the call.
        EXPECT_EQ (module->getLoadedPresetName(), juce::String (c.loaded));
    }
}

// Twenty 480-sample blocks are 9600 samples, past the 4800-sample fade. For "Mix" 25 the last
// sample is 0.5 × 0.75 = 0.375. For 50 it is 0.25, and for 75 it is 0.125.
TEST_F (InternalPluginTest, MixBlendsWetAndDryLinearlyInTheWetShare)
{
    // A silent effect over a constant input leaves the dry share: 1 - "Mix" / 100.
    for (const float mix : { 25.0f, 50.0f, 75.0f })
    {
        auto module = makeMaster();
        module->effectGain = 0.0f;
        module->getMixParam().setPlainValue (mix);
        module->prepareToPlay (96000.0, 480);
        juce::MidiBuffer midi;
        for (int b = 0; b < 20; ++b) // past the fade-in after preparing
        {
            auto block = constantBlock (480, 0.5f);
            module->processBlock (block, midi);
            if (b == 19)
                EXPECT_NEAR (block.getSample (0, 479), 0.5f * (1.0f - mix / 100.0f), 1.0e-4f) << "Mix " << mix;
        }
    }
}

// CC 7 is mapped to a listed parameter and CC 8 to the output strip's volume. Both must move
// during the block that carries them.
TEST_F (InternalPluginTest, LearnedMidiMovesListedAndOutputStripParametersThroughTheBlock)
{
    auto module = std::make_unique<TestModule>();
    auto* depth = new MidiParam ("Depth", juce::NormalisableRange<float> (0.0f, 1.0f));
    module->params.add (depth);
    module->setAsMasterProcessor (true);
    module->registerParameters();
    module->effectGain = 1.0f;
    module->prepareToPlay (96000.0, 480);

    depth->addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 7, 0), juce::String()));
    auto& volume = module->getOutputStrip().volume;
    volume.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 8, 0), juce::String()));
    const auto volumeBefore = volume.getValue();

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 64), 10);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 8, 0), 20);
    auto block = constantBlock (480, 0.5f);
    module->processBlock (block, midi);

    // CC 7 at 64 maps to 64/127 ≈ 0.504 of the 0 to 1 range.
    EXPECT_NEAR (depth->getValue(), 64.0f / 127.0f, 1.0e-4f);
    EXPECT_NEAR (volume.getValue(), 0.0f, 1.0e-4f);
    EXPECT_NE (volume.getValue(), volumeBefore);
}

namespace
{
/** A prepared master with six registered parameters that a host writes from its processing
    threads; counts the parameters' change callbacks that ran off the message thread. */
struct HostWrittenModule
{
    // setPlayConfigDetails comes before prepareToPlay, so the bus channels and rate are set for
    // the block.
    HostWrittenModule()
    {
        for (const char* name : { "A", "B", "C", "D", "E", "F" })
            module->params.add (new MidiParam (name, juce::NormalisableRange<float> (0.0f, 1.0f)));
        module->setAsMasterProcessor (true);
        module->registerParameters();
        module->setPlayConfigDetails (2, 2, 48000.0, 256);
        module->prepareToPlay (48000.0, 256);

        // Keeps only the registered parameters that are MidiParams.
        for (auto* parameter : module->getParameters())
            if (auto* param = dynamic_cast<MidiParam*> (parameter))
                registered.push_back (param);
        for (auto* param : registered)
            param->onValueChange = [this] {
                // Counts each value-change callback that runs outside the message thread.
                if (! juce::MessageManager::existsAndIsCurrentThread())
                    offMessageThread.fetch_add (1);
            };
    }

    // Clears the callbacks first, because they capture this and could otherwise run after the
    // counter is gone.
    ~HostWrittenModule()
    {
        for (auto* param : registered)
            param->onValueChange = nullptr;
    }

    /** True once every parameter's state record holds the value the parameter holds. */
    bool recordsFollow() const
    {
        for (auto* param : registered)
        {
            const juce::ScopedLock sl (param->getParamStateLock());
            // Read under the parameter's state lock, so the record is not seen half written.
            if ((double) param->paramState.getProperty ("value") != (double) param->getValue())
                return false;
        }
        return true;
    }

    std::unique_ptr<TestModule> module = std::make_unique<TestModule>();
    std::vector<MidiParam*> registered;
    std::atomic<int> offMessageThread { 0 };
};
} // namespace

// With six parameters, half is 3. The first three are each written 100 times, the last three once
// each, after the queue is full.
TEST_F (InternalPluginTest, HostWritesOnTheProcessingThreadFinishOnTheMessageThreadEvenWhenTheirQueueOverflows)
{
    // A host automates parameters from its audio thread, many times before the message thread
    // comes round: each write's state record follows on the message thread, and writes that did
    // not fit into the module's queue are caught up, so that every record ends at the value the
    // parameter holds.
    HostWrittenModule written;
    auto& module = written.module;
    const auto& registered = written.registered;
    ASSERT_GE (registered.size(), 3u);

    std::thread audio ([&] {
        juce::MidiBuffer midi;
        auto block = constantBlock (256, 0.25f);
        // Runs one block first, which marks this thread as a processing thread.
        module->processBlock (block, midi); // marks this thread as the one that processes
        // The first half of the parameters fill the queue; the second half's writes all find it
        // full.
        const auto half = registered.size() / 2;
        for (int round = 1; round <= 100; ++round)
            for (size_t i = 0; i < half; ++i)
                registered[i]->setValue ((float) ((round * 7 + (int) i * 3) % 41) / 40.0f);
        for (size_t i = half; i < registered.size(); ++i)
            registered[i]->setValue (0.75f);
    });
    audio.join();

    // Waits up to 5 s for every record to reach its parameter's value. No callback may have run
    // off the message thread.
    EXPECT_TRUE (pumpUntil ([&] { return written.recordsFollow(); }, 5000));
    EXPECT_EQ (written.offMessageThread.load(), 0);
}

TEST_F (InternalPluginTest, HostWritesFromTwoProcessingThreadsAtOnceAllFinishOnTheMessageThread)
{
    // A host with several processing threads may write one module's parameters from two of them
    // at the same moment (each thread runs blocks, of this module or another). Both threads' writes
    // reach the module's one queue without racing (ThreadSanitizer), and every parameter's state
    // record ends at the value the parameter holds.
    HostWrittenModule written;
    auto& module = written.module;
    const auto& registered = written.registered;
    ASSERT_GE (registered.size(), 4u);
    // Preparing another module lets the second thread become a processing thread without running
    // blocks of the written module.
    TestModule neighbour;
    neighbour.setPlayConfigDetails (2, 2, 48000.0, 256);
    neighbour.prepareToPlay (48000.0, 256);

    // Each thread runs a block first (of the module, or of another module), which makes it a
    // processing thread; then both write their own half of the parameters at once.
    std::atomic<int> ready { 0 };
    // Each thread runs one block, then waits at the ready counter until both have done so. After
    // that, each writes its own half of the parameters 400 times, so the writes overlap.
    const auto writer = [&] (InternalPlugin& runs, size_t first, size_t last) {
        juce::MidiBuffer midi;
        auto block = constantBlock (256, 0.25f);
        runs.processBlock (block, midi);
        ready.fetch_add (1);
        while (ready.load() < 2)
            std::this_thread::yield();
        for (int round = 1; round <= 400; ++round)
            for (auto i = first; i < last; ++i)
                registered[i]->setValue ((float) ((round * 7 + (int) i * 3) % 41) / 40.0f);
    };
    const auto half = registered.size() / 2;
    // std::ref, because std::thread copies its arguments and a module cannot be copied.
    std::thread audio (writer, std::ref (*module), size_t { 0 }, half);
    std::thread otherAudio (writer, std::ref (neighbour), half, registered.size());
    audio.join();
    otherAudio.join();

    EXPECT_TRUE (pumpUntil ([&] { return written.recordsFollow(); }, 5000));
    EXPECT_EQ (written.offMessageThread.load(), 0);
}

// Three parameters stepped 0 to 10 in steps of 1, written on the message thread between their
// steps. Nothing may be reported during the writes. Afterwards each parameter is reported exactly
// once, with its current value, and that value lies on a step.
TEST_F (InternalPluginTest, RepairsOfAHostsWritesOnTheMessageThreadReachItAfterTheWritesOncePerParameter)
{
    // A host that writes on the message thread (a VST3 host hands its latest values to the edit
    // controller there, about 60 times a second) writes three stepped parameters between their
    // steps, five times over. The host ignores what it is told while its own call runs: each
    // repaired value reaches it afterwards, once per parameter however often it was written,
    // on its step.
    auto module = std::make_unique<TestModule>();
    for (const char* name : { "A", "B", "C" })
        module->params.add (new MidiParam (name, juce::NormalisableRange<float> (0.0f, 10.0f, 1.0f)));
    module->setAsMasterProcessor (true);
    module->registerParameters();
    module->setPlayConfigDetails (2, 2, 48000.0, 256);
    module->prepareToPlay (48000.0, 256);

    struct Reports : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int index, float value) override { told.push_back ({ index, value }); }
        void parameterGestureChanged (int, bool) override {}
        std::vector<std::pair<int, float>> told;
    } reports;
    std::vector<MidiParam*> stepped;
    for (auto* parameter : module->getParameters())
        if (auto* param = dynamic_cast<MidiParam*> (parameter))
        {
            stepped.push_back (param);
            param->addListener (&reports);
        }
    ASSERT_EQ (stepped.size(), 3u);

    // Twice: a parameter whose repair was told is told of its next one too.
    for (const auto offset : { 0.33f, 0.06f })
    {
        reports.told.clear();
        for (int round = 0; round < 5; ++round)
            for (size_t i = 0; i < stepped.size(); ++i)
                stepped[i]->setValue (offset + 0.02f * (float) round + 0.2f * (float) i);
        EXPECT_TRUE (reports.told.empty()) << "told during the host's own calls";

        // Waits for one report per parameter. The extra 100 ms then gives any duplicate time to
        // arrive before the exact count is checked.
        EXPECT_TRUE (pumpUntil ([&] { return reports.told.size() >= stepped.size(); }, 5000));
        pumpFor (100);
        ASSERT_EQ (reports.told.size(), stepped.size()) << offset;
        for (size_t i = 0; i < stepped.size(); ++i)
        {
            const auto& [index, value] = reports.told[i];
            // Reports arrive in parameter order, so told[i] belongs to stepped[i].
            EXPECT_EQ (index, stepped[i]->getParameterIndex());
            EXPECT_FLOAT_EQ (value, stepped[i]->getValue());
            // Scaled to the 0 to 10 range, the reported value must be a whole step.
            EXPECT_NEAR (value * 10.0f, std::round (value * 10.0f), 1.0e-4f) << "on a step";
        }
    }
    for (auto* param : stepped)
        param->removeListener (&reports);
}
