// The audio modulator, measured on the per-sample modulation it hands its targets.
#include "engine/AudioMod.h"
#include "engine/MetaMod.h"
#include "tests/common/QuenvarTest.h"

#include <cmath>

namespace
{
// Sample rate for every signal in these tests; at 120 bpm one beat is 60 / 120 × 48000 = 24000
// samples.
constexpr float rate = 48000.0f;

// Every channel gets the same sine; at the default 100 Hz one cycle is 480 samples, so 960 samples
// hold two whole cycles and reach both peaks of the amplitude.
juce::AudioBuffer<float> sine (int numChannels, int n, float amplitude, double hz = 100.0)
{
    juce::AudioBuffer<float> b (numChannels, n);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
    return b;
}

// Every sample of every channel is v, so the modulator's output settles on a single level that can
// be read at any sample.
juce::AudioBuffer<float> constant (int numChannels, int n, float v)
{
    juce::AudioBuffer<float> b (numChannels, n);
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), v, n);
    return b;
}

/** An audio modulator with its sources, plain (no log, no smoothing), bipolar. */
AutoMod::Ptr makeFollower()
{
    // The object is created as an AudioMod, which is what makes the static_cast on the next line
    // and in as() valid.
    AutoMod::Ptr mod (new AudioMod());
    auto& audio = *static_cast<AudioMod*> (mod.get());
    // setSourceIndex selects by position in this array: 0 is the input entry, 1 the sidechain
    // entry.
    juce::Array<ModSource> sources;
    sources.add ({ "input", "Input", 0 });
    sources.add ({ "sidechain", "Sidechain", 2 });
    audio.setSources (sources);
    // At depth 100 the tests below expect the output to equal the shaped input level, e.g. a sine
    // of amplitude 0.8 gives a peak of 0.8.
    audio.depthParam.setPlainValue (100.0f);
    return mod;
}

// Only valid for pointers that really hold an AudioMod, such as those from makeFollower.
AudioMod& as (const AutoMod::Ptr& mod) { return *static_cast<AudioMod*> (mod.get()); }
} // namespace

class AudioModTest : public QuenvarTest
{
};

TEST_F (AudioModTest, RectificationFollowsRange)
{
    // Range 0 is expected to rectify, leaving the lowest output at 0; range 1 keeps the negative
    // half, down to -0.8. The peak is 0.8 either way.
    for (const auto range : { 0.0f, 1.0f })
    {
        auto mod = makeFollower();
        as (mod).rangeParam.setPlainValue (range);
        const auto input = sine (1, 960, 0.8f);
        as (mod).processAudio (input, rate, 120.0f);
        const auto* out = as (mod).getOutput();
        const auto low = *std::min_element (out, out + 960);
        const auto high = *std::max_element (out, out + 960);
        EXPECT_NEAR (high, 0.8f, 1e-3f) << range;
        EXPECT_NEAR (low, range == 0.0f ? 0.0f : -0.8f, 1e-3f) << range;
        EXPECT_NEAR (as (mod).peak.load(), 0.8f, 1e-3f);
    }
}

TEST_F (AudioModTest, LogModeAndSkewShapeTheLevel)
{
    // Worked cases: in log mode 0.01 is -40 dB, and the expected 0.5 matches -80..0 dB laid
    // linearly onto 0..1, since (-40 + 80) / 80 = 0.5. Skew -100 squares 0.5 to 0.25, and skew 100
    // raises 0.5 to the power 0.15, about 0.90.
    struct Case
    {
        const char* what;
        bool log;
        float skew, input, expected;
    };
    const Case cases[] = {
        { "log: -80 dB is 0", true, 0.0f, 1.0e-4f, 0.0f },
        { "log: below -80 dB is 0", true, 0.0f, 1.0e-6f, 0.0f },
        { "log: 0 dB is 1", true, 0.0f, 1.0f, 1.0f },
        { "log: -40 dB is one half", true, 0.0f, 0.01f, 0.5f },
        { "log keeps the sign", true, 0.0f, -1.0f, -1.0f },
        { "linear", false, 0.0f, 0.5f, 0.5f },
        { "skew -100 squares", false, -100.0f, 0.5f, 0.25f },
        { "skew 100 uses exponent 0.15", false, 100.0f, 0.5f, std::pow (0.5f, 0.15f) },
        { "skew keeps the sign", false, -100.0f, -0.5f, -0.25f },
        { "inputs are limited to full scale", false, 0.0f, 3.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        auto mod = makeFollower();
        as (mod).logModeParam.setPlainValue (c.log ? 1.0f : 0.0f);
        as (mod).skewParam.setPlainValue (c.skew);
        as (mod).processAudio (constant (1, 64, c.input), rate, 120.0f);
        // Sample 63 is the last of the 64, so the output has had the whole constant block to reach
        // its level.
        EXPECT_NEAR (as (mod).getOutput()[63], c.expected, 1e-3f) << c.what;
    }
}

TEST_F (AudioModTest, StepsHoldForATempoFraction)
{
    auto mod = makeFollower();
    as (mod).stepParam.setPlainValue (0.25f);
    // The step value must read back exactly 0.25, or the 6000-sample arithmetic below would not
    // hold.
    ASSERT_FLOAT_EQ (as (mod).stepParam.getPlainValue(), 0.25f);

    // A ramp in: each step holds its first value for 6000 samples (0.25 of a 24000-sample beat at
    // 120 bpm).
    juce::AudioBuffer<float> ramp (1, 8000);
    for (int i = 0; i < 8000; ++i)
        ramp.setSample (0, i, (float) i / 8000.0f);
    as (mod).processAudio (ramp, rate, 120.0f);
    const auto* out = as (mod).getOutput();
    // Samples 0 to 5999 are the first step, which holds ramp[0] = 0. The second step begins at
    // 6000 and holds 6000 / 8000 = 0.75 through 7999.
    EXPECT_NEAR (out[3000], 0.0f, 1e-6f);
    EXPECT_NEAR (out[5999], 0.0f, 1e-6f);
    EXPECT_NEAR (out[7999], 6000.0f / 8000.0f, 1e-3f) << "the second step holds the value at 6000";
    EXPECT_NEAR (out[6000], 0.75f, 1e-6f) << "the new step starts at once";

    // With a smoothing time the steps glide, at least over the 0.5 ms floor.
    as (mod).speedParam.setPlainValue (1.0f);
    as (mod).processAudio (ramp, rate, 120.0f);
    // The glide is still short of 0.75 one sample after the step begins.
    EXPECT_LT (as (mod).getOutput()[6001], 0.75f);
}

TEST_F (AudioModTest, SidechainOnAStereoBlockReadsTheLastChannel)
{
    // Index 1 is the sidechain entry; on a two-channel block the test expects channel 1's 0.6, not
    // channel 0's 0.2.
    auto mod = makeFollower();
    as (mod).setSourceIndex (1);
    juce::AudioBuffer<float> block (2, 32);
    juce::FloatVectorOperations::fill (block.getWritePointer (0), 0.2f, 32);
    juce::FloatVectorOperations::fill (block.getWritePointer (1), 0.6f, 32);
    as (mod).processAudio (block, rate, 120.0f);
    EXPECT_FLOAT_EQ (as (mod).getOutput()[10], 0.6f);
}

TEST_F (AudioModTest, AddsIntoPerSampleTargetsWithinTheirCapacity)
{
    auto mod = makeFollower();
    MidiParam target ("Volume", juce::NormalisableRange<float> (-60.0f, 12.0f));
    // Only this target renders per sample; blockOnly keeps block modulation, so
    // forEachSampleTarget below is expected to visit one of the two links.
    target.getValueObject()->setSampleModulation (true);
    MidiParam blockOnly ("Other", juce::NormalisableRange<float> (0.0f, 1.0f));
    as (mod).depthParam.setPlainValue (50.0f);
    mod->addLink (&target, 0.5f);
    mod->addLink (&blockOnly, 1.0f);
    mod->refreshAudioLinks();

    // A block longer than the output and than the target's capacity: nothing is written past it.
    const int n = AudioMod::outputSize + 1000;
    auto* vo = target.getValueObject();
    vo->prepareSampleModulation (n);
    as (mod).processAudio (constant (1, n, 1.0f), rate, 120.0f);
    vo->renderSampleModulation (n);
    EXPECT_GT (vo->getNumRenderedSamples(), 0);
    EXPECT_LE (vo->getNumRenderedSamples(), vo->getSampleCapacity());
    // A constant input gives equal display maximum and minimum.
    EXPECT_FLOAT_EQ (as (mod).displayMax.load() - as (mod).displayMin.load(), 0.0f) << "a constant has no extent";

    int touched = 0;
    as (mod).forEachSampleTarget ([&touched] (ParameterValueObject&) { ++touched; });
    EXPECT_EQ (touched, 1) << "only targets that render per sample";
    // The targets are locals destroyed before mod, so the links are cleared while they still
    // exist.
    mod->clearLinks();
}

TEST_F (AudioModTest, ABlockLongerThanTheOutputIsModulatedToItsEnd)
{
    // An oversampled master at a host block of 8192 hands the modulators 16384 samples: the
    // second half must not fall back to the unmodulated value.
    auto mod = makeFollower();
    MidiParam target ("Volume", juce::NormalisableRange<float> (-60.0f, 12.0f));
    auto* vo = target.getValueObject();
    vo->setSampleModulation (true);
    // Twice the output size, as with 16384 samples against a smaller output; checks cover indices
    // on both sides of outputSize.
    const int n = 2 * AudioMod::outputSize;
    vo->prepareModulation (n);
    mod->addLink (&target, 1.0f);
    mod->refreshAudioLinks();

    vo->prepareSampleModulation (n);
    as (mod).processAudio (constant (1, n, 0.5f), rate, 120.0f);
    vo->renderSampleModulation (n);

    ASSERT_EQ (vo->getNumRenderedSamples(), n);
    const auto first = vo->getRenderedSample (10);
    // The rendered value must differ from the plain value, or the equality checks below would pass
    // with no modulation at all.
    EXPECT_NE (first, target.getPlainValue()) << "modulated at all";
    // A constant input must give the same rendered value after outputSize as before it, up to the
    // last sample.
    for (const int i : { AudioMod::outputSize - 1, AudioMod::outputSize, AudioMod::outputSize + 10, n - 1 })
        EXPECT_FLOAT_EQ (vo->getRenderedSample (i), first) << i;
    mod->clearLinks();
}

TEST_F (AudioModTest, StateKeepsDepthRangeAndSource)
{
    auto a = makeFollower(), b = makeFollower();
    as (a).depthParam.setPlainValue (30.0f);
    as (a).rangeParam.setPlainValue (0.0f);
    as (a).setSourceIndex (1);
    juce::ValueTree tree ("mod");
    a->saveState (tree);
    b->loadState (tree);
    EXPECT_NEAR (as (b).depthParam.getPlainValue(), 30.0f, 1e-3f);
    EXPECT_EQ (as (b).rangeParam.getPlainValue(), 0.0f);
    EXPECT_EQ (as (b).getSourceIndex(), 1);
    // After loading, the log-mode parameter still carries the identifier "LogMode".
    EXPECT_EQ (as (b).logModeParam.getIdentifier(), juce::String ("LogMode"));
}

TEST_F (AudioModTest, MetaKnobOutputsItsPosition)
{
    // The meta position from -100 to 100 is divided by 100: 50 gives 0.5, and -100 gives -1.
    for (const auto& [meta, expected] : { std::pair { 50.0f, 0.5f }, { -100.0f, -1.0f }, { 0.0f, 0.0f }, { 100.0f, 1.0f } })
    {
        AutoMod::Ptr mod (new MetaMod());
        auto& knob = *static_cast<MetaMod*> (mod.get());
        knob.metaParam.setPlainValue (meta);
        AutoMod::ModState::Ptr stateHolder (new AutoMod::ModState());
        auto& state = *stateHolder;
        // process() is expected to fill exactly numSamples outputs, every one at the knob's
        // position.
        state.numSamples = 100;
        knob.process (&state);
        ASSERT_EQ (state.output.size(), 100);
        for (const auto v : state.output)
            ASSERT_FLOAT_EQ (v, expected) << meta;
    }
    // A meta modulator offers no editor.
    EXPECT_EQ (AutoMod::Ptr (new MetaMod())->createEditor(), nullptr);
}
