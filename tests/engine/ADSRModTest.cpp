// The ADSR envelope, measured on its output.
#include "engine/ADSRMod.h"
#include "engine/MySharedData.h"
#include "tests/common/QuenvarTest.h"
#include "tests/engine/TestModule.h"

#include <cmath>

namespace
{
// The envelope is fed blocks of blockSize at a constant input level until `total` samples are
// collected; the last block is shortened, so 100 samples run as 64 then 36. The same state carries
// over between calls, so consecutive calls continue one envelope.
std::vector<float> gate (ADSRMod& env, AutoMod::ModState& state, float level, int total, int blockSize = 64)
{
    std::vector<float> out;
    while ((int) out.size() < total)
    {
        state.numSamples = juce::jmin (blockSize, total - (int) out.size());
        state.inputLevel = level;
        env.process (&state);
        out.insert (out.end(), state.output.begin(), state.output.begin() + state.numSamples);
    }
    return out;
}
} // namespace

class ADSRModTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        shared = getSharedData();
        setRate (48000.0f);
    }

    // Every rate change prepares the shared data with 512-sample blocks.
    void setRate (float rate) { shared->setPreparedRate (rate, 512); }

    ADSRMod& make (float attack, float decay, float sustain, float release)
    {
        // Assigning to `mod` drops the fixture's hold on the previous envelope, which is why
        // StateRoundTrip copies it into `keep` first. updateTimes() turns the plain values into
        // the stored times.
        mod = new ADSRMod();
        auto& env = *static_cast<ADSRMod*> (mod.get());
        env.attackParam.setPlainValue (attack);
        env.decayParam.setPlainValue (decay);
        env.sustainParam.setPlainValue (sustain);
        env.releaseParam.setPlainValue (release);
        env.updateTimes();
        return env;
    }

    std::shared_ptr<MySharedData> shared;
    AutoMod::Ptr mod;
};

TEST_F (ADSRModTest, AHundredMillisecondAttackLastsAHundredMillisecondsAtEveryRate)
{
    for (const auto rate : { 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f })
    {
        setRate (rate);
        auto& env = make (100.0f, 50.0f, 50.0f, 100.0f);
        AutoMod::ModState::Ptr stateHolder (new AutoMod::ModState());
        auto& state = *stateHolder;
        // One second of open gate at the current rate.
        const auto out = gate (env, state, 1.0f, (int) rate);
        const auto peak = (int) (std::max_element (out.begin(), out.end()) - out.begin());
        // The first maximum must come at 100 ms within 2 + rate × 1e-4 samples: at 48 kHz that is
        // 4800 ± 6.8.
        EXPECT_NEAR ((float) peak, rate * 0.1f, 2.0f + rate * 1.0e-4f) << rate;
    }
}

TEST_F (ADSRModTest, TheAttackKeepsItsTimeThroughTheModuleAtEveryHostRate)
{
    // Below 96 kHz the master oversamples by 2 and runs its modulators at twice the host rate:
    // measured in host samples on a linked parameter, the attack still lasts 100 ms.
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        quenvar::test::TestModule module;
        module.params.add (new MidiParam ("Alpha", juce::NormalisableRange<float> (0.0f, 1.0f)));
        module.setAsMasterProcessor (true);
        module.effectGain = 1.0f;
        // 16-sample blocks bound the error: even at 22050 Hz one block is 0.73 ms, inside the 1 ms
        // tolerance.
        module.prepareToPlay (rate, 16);
        module.params[0]->setPlainValue (0.0f);
        module.setModType (0, ModType::adsr);
        auto& env = *static_cast<ADSRMod*> (module.getMods()[0].get());
        env.attackParam.setPlainValue (100.0f);
        // A sustain of 100 keeps the level at 1 after the attack, so the decay does not pull the
        // linked parameter back below 0.999.
        env.sustainParam.setPlainValue (100.0f);
        // The 0.5 input written into every block stays above this 0.1 trigger level, so the gate
        // stays open.
        env.triggerLevel = 0.1f;
        // A depth of 1.0 makes the parameter follow the envelope from 0 to 1.
        env.addLink (module.params[0], 1.0f);

        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, 16);
        int samples = 0;
        // The loop ends when the parameter reaches 0.999 or after one second of host samples.
        while (samples < (int) rate && module.params[0]->getPlainValue() < 0.999f)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, 16);
            module.processBlock (buffer, midi);
            samples += 16;
        }
        EXPECT_NEAR (samples * 1000.0 / rate, 100.0, 1.0) << rate;
        // Links are cleared before the module leaves scope.
        env.clearLinks();
    }
}

TEST_F (ADSRModTest, StagesRunAndReleaseFromTheLevelReached)
{
    auto& env = make (10.0f, 20.0f, 40.0f, 30.0f);
    AutoMod::ModState::Ptr stateHolder (new AutoMod::ModState());
    auto& state = *stateHolder;
    env.addState (stateHolder.get()); // a display state: its blocks are published for the editor
    // 4800 samples are 100 ms, past the 10 ms attack and 20 ms decay, so the envelope is
    // sustaining.
    const auto held = gate (env, state, 1.0f, 4800);
    EXPECT_NEAR (*std::max_element (held.begin(), held.end()), 1.0f, 1e-3f);
    // A sustain of 40 gives a level of 0.4.
    EXPECT_NEAR (held.back(), 0.4f, 1e-5f) << "sustain";
    EXPECT_EQ (state.stage, ADSRMod::sustain);
    EXPECT_EQ (env.getDisplayValues().stage.load(), (int) ADSRMod::sustain);
    EXPECT_EQ (env.getDisplayValues().stageTime.load(), state.stageTime);
    EXPECT_NEAR (env.getCurrentLevel(), 0.4f, 1e-5f);
    EXPECT_EQ (env.getDisplayValues().rawLevel.load(), 1.0f);

    const auto released = gate (env, state, 0.0f, 4800);
    EXPECT_NEAR (released[0], 0.4f, 0.01f);
    EXPECT_EQ (released.back(), 0.0f);
    EXPECT_EQ (env.getDisplayValues().stage.load(), state.stage);
    EXPECT_EQ (env.getCurrentLevel(), 0.0f);
    // A 30 ms release is 1440 samples at 48 per ms; the first exact zero must come within 70
    // samples of that.
    EXPECT_NEAR ((float) (std::find (released.begin(), released.end(), 0.0f) - released.begin()), 30.0f * 48.0f, 70.0f);

    // Released inside the attack: from the level reached there.
    auto& slow = make (100.0f, 20.0f, 40.0f, 30.0f);
    AutoMod::ModState::Ptr inAttackHolder (new AutoMod::ModState());
    auto& inAttack = *inAttackHolder;
    const auto rising = gate (slow, inAttack, 1.0f, 2400);
    const auto reached = rising.back();
    EXPECT_NEAR (reached, 0.5f, 0.02f) << "linear attack, half way";
    const auto falling = gate (slow, inAttack, 0.0f, 64);
    // The release starts at or below the level reached, so it never jumps up first.
    EXPECT_LE (falling[0], reached);
    EXPECT_NEAR (falling[0], reached, 0.01f);
}

TEST_F (ADSRModTest, RetriggerHardFromZeroOrSoftFromTheCurrentLevel)
{
    auto& env = make (100.0f, 20.0f, 40.0f, 200.0f);
    AutoMod::ModState::Ptr stateHolder (new AutoMod::ModState());
    auto& state = *stateHolder;
    // 9600 samples (200 ms) reach the 0.4 sustain; 50 ms of a 200 ms release then leaves the level
    // above 0.1.
    gate (env, state, 1.0f, 9600);
    const auto level = gate (env, state, 0.0f, 2400).back();
    ASSERT_GT (level, 0.1f);

    // The level rises again during the release: a new attack from 0.
    const auto restarted = gate (env, state, 1.0f, 64);
    EXPECT_LT (restarted[0], 0.01f);

    // A soft trigger continues the attack from where it is.
    gate (env, state, 0.0f, 2400);
    const auto current = state.getLastOutput();
    // Triggered while releasing: a soft restart keeps the current level and switches the stage to
    // attack.
    env.trigger (&state, AutoMod::Restart::fromLevelReached);
    const auto continued = gate (env, state, 1.0f, 16);
    EXPECT_NEAR (continued[0], current, 0.01f);
    EXPECT_EQ (state.stage, ADSRMod::attack);

    // A hard restart sets the last output and the stage time to zero at once, before any block
    // runs.
    env.trigger (&state, AutoMod::Restart::fromZero);
    EXPECT_EQ (state.getLastOutput(), 0.0f);
    EXPECT_EQ (state.stageTime, 0.0f);
}

TEST_F (ADSRModTest, SlopesBendTheAttack)
{
    // At half of a 100 ms attack: a linear attack (slope 0) gives 0.5, slope 100 gives 0.25, and
    // slope −100 gives 0.75.
    const std::pair<float, float> cases[] = { { 0.0f, 0.5f }, { 100.0f, 0.25f }, { -100.0f, 0.75f } };
    for (const auto& [slope, halfWay] : cases)
    {
        auto& env = make (100.0f, 20.0f, 40.0f, 30.0f);
        env.attackSlopeParam.setPlainValue (slope);
        AutoMod::ModState::Ptr stateHolder (new AutoMod::ModState());
        auto& state = *stateHolder;
        const auto out = gate (env, state, 1.0f, 2400);
        EXPECT_NEAR (out.back(), halfWay, 0.01f) << slope;
    }
}

TEST_F (ADSRModTest, TimesInMeasuresAndSustainInDecibels)
{
    auto& env = make (100.0f, 20.0f, 40.0f, 30.0f);
    // At 120 bpm one 4/4 measure is 4 × 0.5 s = 2 s, so 2 measures are 4000 ms.
    shared->playHead.setBpm (120.0f);
    env.attackParam.setRangeSet (1, juce::NormalisableRange<float> (0.0f, 8.0f));
    env.attackParam.setQIndex (3);
    env.attackParam.setPlainValue (2.0f);
    env.updateTimes();
    EXPECT_NEAR (env.attackTime.load(), 4000.0f, 1e-2f) << "2 measures at 120 bpm in 4/4";

    env.attackParam.setPlainValue (8.0f);
    env.updateTimes();
    // 8 measures would be 16000 ms; the time is held at 10000.
    EXPECT_EQ (env.attackTime.load(), 10000.0f) << "clamped";

    EXPECT_EQ (env.getCurrentLevel(), 0.0f) << "a fresh envelope";
}

TEST_F (ADSRModTest, StateRoundTrip)
{
    auto& a = make (250.0f, 20.0f, 40.0f, 30.0f);
    a.triggerLevel = 0.2f;
    juce::ValueTree tree ("mod");
    a.saveState (tree);
    // `keep` holds the first envelope alive because make() reassigns `mod`.
    AutoMod::Ptr keep = mod;
    auto& b = make (10.0f, 10.0f, 10.0f, 10.0f);
    // Loading restores the saved attack (250 ms), sustain (40, stored as 0.4) and trigger level
    // over the second envelope's values.
    b.loadState (tree);
    EXPECT_NEAR (b.attackTime.load(), 250.0f, 0.1f);
    EXPECT_NEAR (b.sustainLevel.load(), 0.4f, 1e-4f);
    EXPECT_FLOAT_EQ (b.triggerLevel.load(), 0.2f);
}

TEST_F (ADSRModTest, ALowNoteHoldsTheGateOpenAtEveryHostBlockSize)
{
    // A 60 Hz sine at 0.9 stays well above the 0.5 threshold. Over a few samples its RMS falls to
    // zero twice a cycle: at small host blocks the gate must still stay open, so the envelope
    // reaches its sustain and holds it instead of restarting its attack again and again.
    for (const int blockSize : { 1, 31, 512 })
    {
        quenvar::test::TestModule module;
        module.params.add (new MidiParam ("Alpha", juce::NormalisableRange<float> (0.0f, 1.0f)));
        module.setAsMasterProcessor (true);
        module.effectGain = 1.0f;
        module.prepareToPlay (44100.0, blockSize);
        module.params[0]->setPlainValue (0.0f);
        module.setModType (0, ModType::adsr);
        auto& env = *static_cast<ADSRMod*> (module.getMods()[0].get());
        env.attackParam.setPlainValue (20.0f);
        env.decayParam.setPlainValue (20.0f);
        // 20 ms attack, 20 ms decay and a sustain of 80, so a held gate settles at 0.8 well inside
        // the second half second.
        env.sustainParam.setPlainValue (80.0f);
        env.addLink (module.params[0], 1.0f);

        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, blockSize);
        float lowestLate = 1.0f;
        int position = 0;
        while (position < 44100)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, 0.9f * (float) std::sin (juce::MathConstants<double>::twoPi * 60.0 * (position + i) / 44100.0));
            module.processBlock (buffer, midi);
            position += blockSize;
            // From half a second on, the lowest parameter value is tracked; a restarted attack
            // would drag it far below 0.8.
            if (position > 22050)
                lowestLate = std::min (lowestLate, module.params[0]->getPlainValue());
        }
        EXPECT_NEAR (lowestLate, 0.8f, 0.01f) << "block " << blockSize << ": the second half holds the sustain";
        // Links are cleared before this block size's module is destroyed.
        env.clearLinks();
    }
}
