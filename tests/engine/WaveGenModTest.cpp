// The LFO modulator, measured on its output blocks.
#include "dsp/WaveGenerator.h"
#include "engine/MySharedData.h"
#include "engine/WaveGenMod.h"
#include "tests/common/QuenvarTest.h"

#include <cmath>
#include <cstring>

namespace
{
// Sample rate given to the shared data in SetUp; measuredHz uses it to turn sample counts into
// hertz.
constexpr float rate = 48000.0f;

/** Runs the LFO for a number of samples in blocks and returns its output. */
std::vector<float> run (WaveGenMod& lfo, AutoMod::ModState& state, int total, int blockSize = 4800)
{
    std::vector<float> out;
    while ((int) out.size() < total)
    {
        // The same state goes into every call, so each block continues the last one. The last
        // block is cut to what is left: 10000 samples in 4800-sample blocks run as 4800, 4800 and
        // 400.
        state.numSamples = juce::jmin (blockSize, total - (int) out.size());
        lfo.process (&state);
        // Only the first numSamples values of the output belong to this block.
        out.insert (out.end(), state.output.begin(), state.output.begin() + state.numSamples);
    }
    return out;
}

/** Rising zero crossings per second of a bipolar signal. */
double measuredHz (const std::vector<float>& x)
{
    // Hertz come from the whole cycles between the first and last rising crossing, so partial
    // cycles at either end do not bias the result.
    int crossings = 0, first = -1, last = -1;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            ++crossings;
            if (first < 0)
                first = (int) i;
            last = (int) i;
        }
    // At 48000: crossings at samples 100, 24100 and 48100 give 2 cycles over 48000 samples, so 2
    // Hz. Fewer than two crossings give 0.
    return crossings < 2 ? 0.0 : (crossings - 1) * (double) rate / (last - first);
}

// Share of the samples strictly above zero; a sample at exactly zero counts as not above.
float fractionAboveZero (const std::vector<float>& x)
{
    int above = 0;
    for (const auto v : x)
        above += v > 0.0f ? 1 : 0;
    return (float) above / (float) x.size();
}
} // namespace

class WaveGenModTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        // The rate test changes the expected hertz only through this play head's tempo.
        shared = getSharedData();
        shared->setPreparedRate (rate, 512);
        shared->playHead.setBpm (120.0f);
    }

    std::shared_ptr<MySharedData> shared;
};

TEST_F (WaveGenModTest, RatesInHertzAndInMeasures)
{
    struct Case
    {
        const char* what;
        bool measures;
        float value;
        double bpm;
        double expectedHz;
    };
    // In 4/4 at 120 bpm a measure is 4 beats of 0.5 s, so 2 s, which is 0.5 Hz. A quarter measure
    // at 90 bpm is one beat of 0.667 s, which is 1.5 Hz.
    const Case cases[] = {
        { "2 Hz", false, 2.0f, 120.0, 2.0 },
        { "7.5 Hz", false, 7.5f, 120.0, 7.5 },
        { "1 measure at 120 bpm in 4/4", true, 1.0f, 120.0, 0.5 },
        { "half a measure at 120 bpm", true, 0.5f, 120.0, 1.0 },
        { "1/4 measure at 90 bpm", true, 0.25f, 90.0, 1.5 },
    };

    for (const auto& c : cases)
    {
        shared->playHead.setBpm ((float) c.bpm);
        AutoMod::Ptr mod (new WaveGenMod());
        auto& lfo = *static_cast<WaveGenMod*> (mod.get());
        if (c.measures)
            lfo.freqParam.setQIndex (3);
        lfo.freqParam.setPlainValue (c.value);
        lfo.ampParam.setPlainValue (100.0f);

        EXPECT_NEAR (lfo.getRateHz(), c.expectedHz, 1e-4) << c.what;
        AutoMod::ModState::Ptr stateHolder (new AutoMod::ModState());
        auto& state = *stateHolder;
        // At least four seconds and four cycles: at 0.5 Hz the run lasts 8 s, 384000 samples.
        const auto out = run (lfo, state, (int) (rate * juce::jmax (4.0, 4.0 / c.expectedHz)));
        EXPECT_NEAR (measuredHz (out), c.expectedHz, c.expectedHz * 0.01) << c.what;
        // At Amp 100 % the bipolar output peaks at ±0.5.
        EXPECT_NEAR (*std::max_element (out.begin(), out.end()), 0.5f, 0.02f) << c.what;
        EXPECT_NEAR (*std::min_element (out.begin(), out.end()), -0.5f, 0.02f) << c.what;
    }
}

TEST_F (WaveGenModTest, UnipolarRunsFromZeroToAmp)
{
    AutoMod::Ptr mod (new WaveGenMod());
    auto& lfo = *static_cast<WaveGenMod*> (mod.get());
    // Range 0 gives unipolar output: at Amp 80 % the output must run from 0 up to 0.8.
    lfo.rangeParam.setPlainValue (0.0f);
    lfo.ampParam.setPlainValue (80.0f);
    AutoMod::ModState::Ptr stateHolder (new AutoMod::ModState());
    auto& state = *stateHolder;
    const auto out = run (lfo, state, (int) rate * 2);
    EXPECT_NEAR (*std::min_element (out.begin(), out.end()), 0.0f, 0.01f);
    EXPECT_NEAR (*std::max_element (out.begin(), out.end()), 0.8f, 0.01f);
}

TEST_F (WaveGenModTest, PhaseHalfTurnInvertsAndSyncRestartsEachBlockAtThePhase)
{
    AutoMod::Ptr a (new WaveGenMod()), b (new WaveGenMod());
    auto& straight = *static_cast<WaveGenMod*> (a.get());
    auto& shifted = *static_cast<WaveGenMod*> (b.get());
    shifted.phaseParam.setPlainValue (180.0f);

    AutoMod::ModState::Ptr saHolder (new AutoMod::ModState()), sbHolder (new AutoMod::ModState());
    auto& sa = *saHolder;
    auto& sb = *sbHolder;
    const auto x = run (straight, sa, 9600);
    const auto y = run (shifted, sb, 9600);
    // A step of 97 samples lands on many different phases of both runs.
    for (size_t i = 0; i < x.size(); i += 97)
        EXPECT_NEAR (x[i], -y[i], 2e-3f) << i;

    // Locked to a transport standing at 0: every block starts at the phase offset.
    shifted.syncParam.setPlainValue (1.0f);
    shifted.phaseParam.setPlainValue (90.0f);
    AutoMod::ModState::Ptr syncedHolder (new AutoMod::ModState());
    auto& synced = *syncedHolder;
    // Each run is one 480-sample block on the same state, so two equal blocks show that the phase
    // does not carry over while synced.
    const auto first = run (shifted, synced, 480, 480);
    const auto second = run (shifted, synced, 480, 480);
    EXPECT_NEAR (first[0], 0.25f, 2e-3f) << "sin (90°) × 0.5 × Amp 50 %";
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_FLOAT_EQ (first[i], second[i]) << i;
}

TEST_F (WaveGenModTest, SkewBendsTheCycle)
{
    // At skew 0 about half the cycle is above zero; +100 raises that share to between 0.65 and
    // 0.90, and -100 lowers it to between 0.10 and 0.35.
    for (const auto& [skew, low, high] : { std::tuple { 0.0f, 0.48f, 0.52f }, { 100.0f, 0.65f, 0.90f }, { -100.0f, 0.10f, 0.35f } })
    {
        AutoMod::Ptr mod (new WaveGenMod());
        auto& lfo = *static_cast<WaveGenMod*> (mod.get());
        lfo.skewParam.setPlainValue (skew);
        AutoMod::ModState::Ptr stateHolder (new AutoMod::ModState());
        auto& state = *stateHolder;
        const auto out = run (lfo, state, (int) rate * 2);
        const auto fraction = fractionAboveZero (out);
        EXPECT_GT (fraction, low) << skew;
        EXPECT_LT (fraction, high) << skew;
    }
}

TEST_F (WaveGenModTest, StateRoundTrip)
{
    AutoMod::Ptr a (new WaveGenMod()), b (new WaveGenMod());
    auto& from = *static_cast<WaveGenMod*> (a.get());
    auto& to = *static_cast<WaveGenMod*> (b.get());
    from.freqParam.setPlainValue (3.0f);
    from.ampParam.setPlainValue (70.0f);
    from.phaseParam.setPlainValue (-45.0f);
    from.offsetParam.setPlainValue (0.25f);
    from.getGenerator()->setWaveType (3);

    juce::ValueTree tree ("mod0");
    // The plain values must come back within 1e-3, and the wave type exactly.
    from.saveState (tree);
    to.loadState (tree);
    EXPECT_NEAR (to.freqParam.getPlainValue(), 3.0f, 1e-3f);
    EXPECT_NEAR (to.ampParam.getPlainValue(), 70.0f, 1e-3f);
    EXPECT_NEAR (to.phaseParam.getPlainValue(), -45.0f, 1e-3f);
    EXPECT_NEAR (to.offsetParam.getPlainValue(), 0.25f, 1e-3f);
    EXPECT_EQ (to.getGenerator()->getWaveType(), 3);
}

TEST_F (WaveGenModTest, ABlockWithoutPerSampleTargetsEndsOnTheSameValueAndPhase)
{
    // Where only the block's last value is heard, the LFO computes that value alone: it must
    // match the full run bit for bit, block after block, for rates in hertz and synced, slow
    // and fast (the phase crosses every binade below 2pi and wraps many times).
    for (const auto sampleRate : { 48000.0f, 44100.0f, 96000.0f, 192000.0f })
    for (const auto synced : { false, true })
        for (const auto hz : { 7.3f, 0.013f, 0.3f, 1.1f, 2.3f, 47.0f, 333.0f })
    {
        shared->setPreparedRate (sampleRate, 512);
        WaveGenMod full, lastOnly;
        for (auto* lfo : { &full, &lastOnly })
        {
            lfo->freqParam.setPlainValue (hz);
            lfo->ampParam.setPlainValue (80.0f);
            lfo->phaseParam.setPlainValue (33.0f);
            lfo->syncParam.setPlainValue (synced ? 1.0f : 0.0f);
        }
        AutoMod::ModState a, b;
        // This state asks for the block's last value only; the other state computes every sample.
        b.everySample = false;

        // Odd sizes such as 1 and 37 mix with long runs of 1024 and 4096. At 0.013 Hz the phase
        // stays small; at 333 Hz it wraps about seven times in 1024 samples at 48000.
        for (const auto blockSize : { 512, 1, 2048, 37, 4096, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 4096, 4096, 4096, 4096 })
        {
            a.numSamples = b.numSamples = blockSize;
            full.process (&a);
            lastOnly.process (&b);
            ASSERT_EQ (a.output.size(), b.output.size());
            // memcmp compares bits, so a difference only in the sign of zero or in the last bit
            // fails.
            EXPECT_EQ (std::memcmp (&a.output.getReference (blockSize - 1), &b.output.getReference (blockSize - 1), sizeof (float)), 0)
                << blockSize << (synced ? " synced " : " ") << hz << " Hz at " << sampleRate;
            // The phase must match as well, or the next block would start from a different point.
            EXPECT_EQ (std::memcmp (&a.phase, &b.phase, sizeof (float)), 0) << blockSize;
        }
    }
}
