// The envelope follower, measured on its output blocks, and its input in an instrument module.
#include "engine/EnvFollMod.h"
#include "engine/MySharedData.h"
#include "tests/common/QuenvarTest.h"
#include "tests/engine/TestModule.h"

#include <cmath>

namespace
{
// The rate that turns millisecond times into sample counts in the expectations below.
constexpr float rate = 48000.0f;

/** Feeds one input level for a number of samples (in blocks) and returns the output. */
std::vector<float> follow (EnvFollMod& env, AutoMod::ModState& state, float inputLevel, int total, int blockSize = 480)
{
    std::vector<float> out;
    while ((int) out.size() < total)
    {
        // The last block is shortened so that exactly `total` samples are produced.
        state.numSamples = juce::jmin (blockSize, total - (int) out.size());
        state.inputLevel = inputLevel;
        env.process (&state);
        // Only the first numSamples values of state.output belong to this block.
        out.insert (out.end(), state.output.begin(), state.output.begin() + state.numSamples);
    }
    return out;
}

// Returns -1 when no sample reaches v, which fails the nearness checks by far.
int firstIndexAtOrAbove (const std::vector<float>& x, float v)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] >= v)
            return (int) i;
    return -1;
}

int firstIndexAtOrBelow (const std::vector<float>& x, float v)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] <= v)
            return (int) i;
    return -1;
}

/** A module without inputs: it describes itself as an instrument. */
class InstrumentModule : public InternalPlugin
{
public:
    // The only bus is a stereo output, so the module has no input channels and the test below
    // feeds the follower from held notes instead.
    InstrumentModule() : InternalPlugin (BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo(), true)) {}

    const juce::String getName() const override { return "Instrument"; }
    void prepareEffect (double, int) override {}
    void processEffect (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::Component* createEffectComponent() override { return new juce::Component(); }
};
} // namespace

class EnvFollModTest : public QuenvarTest
{
protected:
    // The rate set on the shared data here matches the `rate` the expected sample counts are built
    // from.
    void SetUp() override
    {
        QuenvarTest::SetUp();
        shared = getSharedData();
        shared->setPreparedRate (rate, 512);
    }

    // A new follower each call, replacing any earlier one in mod. A 0.1 ms hold keeps the hold
    // from delaying the release in the tests that don't set one.
    EnvFollMod& make()
    {
        mod = new EnvFollMod();
        auto& env = *static_cast<EnvFollMod*> (mod.get());
        env.holdParam.setPlainValue (0.1f);
        return env;
    }

    std::shared_ptr<MySharedData> shared;
    AutoMod::Ptr mod;
};

// The follower is run for four times the attack time. Its first sample at or above 1 − e^-1 (about
// 0.632) must fall at attackMs·48 samples: for 10 ms that is 480 samples, within 2% plus one
// sample.
TEST_F (EnvFollModTest, AttackReachesTwoThirdsInItsTime)
{
    for (const auto attackMs : { 1.0f, 10.0f, 100.0f })
    {
        auto& env = make();
        env.attackParam.setPlainValue (attackMs);
        AutoMod::ModState::Ptr stateHolder (new AutoMod::ModState());
        auto& state = *stateHolder;
        const auto out = follow (env, state, 1.0f, (int) (rate * attackMs / 1000.0f * 4));
        const auto expected = attackMs * rate / 1000.0f;
        EXPECT_NEAR ((float) firstIndexAtOrAbove (out, 1.0f - std::exp (-1.0f)), expected, expected * 0.02f + 1.0f) << attackMs;
    }
}

TEST_F (EnvFollModTest, ReleaseStartsAfterTheHoldTime)
{
    auto& env = make();
    env.attackParam.setPlainValue (0.1f);
    env.releaseParam.setPlainValue (50.0f);
    env.holdParam.setPlainValue (20.0f);
    AutoMod::ModState::Ptr stateHolder (new AutoMod::ModState());
    auto& state = *stateHolder;
    // This call makes `state` the one whose values are published in getDisplayValues.
    env.addState (stateHolder.get()); // a display state: its blocks are published for the editor
    follow (env, state, 0.5f, 4800);
    const auto& shown = env.getDisplayValues();
    EXPECT_EQ (shown.rawLevel.load(), 0.5f);
    EXPECT_NEAR (shown.mappedInput.load(), env.mapLevel (0.5f), 1e-6f);
    EXPECT_NEAR (shown.followerOutput.load(), state.getLastOutput(), 1e-6f);
    follow (env, state, 1.0f, 4800);
    ASSERT_NEAR (state.getLastOutput(), 1.0f, 1e-3f);
    EXPECT_EQ (shown.mappedInput.load(), 1.0f);

    // Silence maps to 0 in the window; the level holds 20 ms, then falls with the release.
    const auto out = follow (env, state, 0.0f, 9600);
    // 20 ms at 48000 is 960 samples, and two samples before that the output must still be exactly
    // 1.
    const auto hold = (int) (20.0f * rate / 1000.0f);
    EXPECT_FLOAT_EQ (out[(size_t) hold - 2], 1.0f);
    const auto fallen = firstIndexAtOrBelow (out, std::exp (-1.0f));
    // The fall to e^-1 must take about 50 ms (2400 samples) counted from the end of the hold,
    // within 30 samples.
    EXPECT_NEAR ((float) (fallen - hold), 50.0f * rate / 1000.0f, 30.0f);
}

TEST_F (EnvFollModTest, DecibelWindow)
{
    struct Case
    {
        float low, high, level, expected;
    };
    // The level is mapped as its decibels placed in low..high and clamped to 0..1. For example,
    // -30 dB in -60..0 gives 0.5.
    const Case cases[] = {
        { -60.0f, 0.0f, 0.0f, 0.0f },                             // silence
        { -60.0f, 0.0f, 1.0f, 1.0f },                             // 0 dB: the top
        { -60.0f, 0.0f, 2.0f, 1.0f },                             // above the top
        { -60.0f, 0.0f, std::pow (10.0f, -30.0f / 20.0f), 0.5f }, // half way in dB
        { -60.0f, -20.0f, 0.01f, 1.0f },                          // -40 dB within -60..-20: ...
        { -40.0f, -40.0f, 0.01f, 1.0f },                          // no width: at the bound is 1
        { -40.0f, -40.0f, 0.005f, 0.0f },                         // below it 0
        { -40.0f, -40.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        auto& env = make();
        env.envRangeMin = c.low;
        env.envRangeMax = c.high;
        env.attackParam.setPlainValue (0.1f);
        // A fast attack and release let the output settle on the mapped value well within the 9600
        // samples.
        env.releaseParam.setPlainValue (1.0f);
        AutoMod::ModState::Ptr stateHolder (new AutoMod::ModState());
        auto& state = *stateHolder;
        const auto out = follow (env, state, c.level, 9600);
        // 0.01 is -40 dB, half way between -60 and -20, so the expectation for that window is 0.5.
        const auto expected = (c.low == -60.0f && c.high == -20.0f) ? 0.5f : c.expected;
        // Silence and a window with no width must still give finite output on every sample.
        for (const auto v : out)
            ASSERT_TRUE (std::isfinite (v));
        EXPECT_NEAR (out.back(), expected, 1e-3f) << c.low << " " << c.high << " " << c.level;
    }
}

TEST_F (EnvFollModTest, LoadingKeepsTheWindowOrdered)
{
    auto& env = make();
    juce::ValueTree tree ("mod");
    tree.setProperty ("envRange_min", 10.0, nullptr);
    tree.setProperty ("envRange_max", -70.0, nullptr);
    // Loaded with min 10 above max -70, both bounds end at -70. A level of 1 (0 dB) then lies
    // above the window and maps to 1.
    env.loadState (tree);
    EXPECT_FLOAT_EQ (env.envRangeMin.load(), -70.0f);
    EXPECT_FLOAT_EQ (env.envRangeMax.load(), -70.0f);
    EXPECT_EQ (env.mapLevel (1.0f), 1.0f);

    juce::ValueTree saved ("mod");
    env.envRangeMin = -48.0f;
    env.envRangeMax = -6.0f;
    env.attackParam.setPlainValue (25.0f);
    env.saveState (saved);
    // `env` is not used after this line, since make replaces the follower held in mod.
    auto& other = make();
    other.loadState (saved);
    EXPECT_FLOAT_EQ (other.envRangeMin.load(), -48.0f);
    EXPECT_FLOAT_EQ (other.envRangeMax.load(), -6.0f);
    EXPECT_NEAR (other.attackParam.getPlainValue(), 25.0f, 1e-2f);
}

TEST_F (EnvFollModTest, AnInstrumentModuleGatesOnHeldNotes)
{
    InstrumentModule module;
    ASSERT_EQ (module.getTotalNumInputChannels(), 0);
    // Prepared at 48000 Hz with 480-sample blocks, matching the buffers that play passes in.
    module.setAsMasterProcessor (true);
    module.prepareToPlay (48000.0, 480);

    auto* env = dynamic_cast<EnvFollMod*> (module.addMod (ModType::env));
    ASSERT_NE (env, nullptr);
    env->attackParam.setPlainValue (0.1f);
    env->releaseParam.setPlainValue (5.0f);
    // The state created for the follower just added is the last one in the module's list.
    auto* state = module.getModStates().getLast().get();

    // The MIDI is passed only in the first block of each call and cleared after it, so each event
    // acts once.
    const auto play = [&module] (juce::MidiBuffer midi, int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> buffer (2, 480);
            buffer.clear();
            module.processBlock (buffer, midi);
            midi.clear();
        }
    };

    play ({}, 5);
    EXPECT_EQ (state->getLastOutput(), 0.0f) << "no note held";

    juce::MidiBuffer on;
    on.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    // With a 0.1 ms attack, 2400 samples of a held note take the output to full scale.
    play (on, 5);
    EXPECT_NEAR (state->getLastOutput(), 1.0f, 1e-3f) << "a held note is a full-scale input";

    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    // 20 blocks are 200 ms, far longer than the 5 ms release, so the output falls below 0.01.
    play (off, 20);
    EXPECT_LT (state->getLastOutput(), 0.01f) << "released once no note is held";

    // A note-off without its note-on (a key already down when playing started) must not hide
    // the next note.
    play (off, 2);
    play (on, 5);
    EXPECT_NEAR (state->getLastOutput(), 1.0f, 1e-3f) << "a stray note-off is not counted";
}
