#include "tests/common/QuenvarTest.h"

#include "dsp/ChorusDelay.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
constexpr double fs = 48000.0;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

/** Runs the chorus over the input in blocks; lfoAt(n) gives the LFO for sample n. */
juce::AudioBuffer<float> runChorus (ChorusDelay& chorus, const juce::AudioBuffer<float>& input,
                                    const std::function<float (int)>& lfoAt, float delayMs, float depth,
                                    int blockSize = 512)
{
    juce::AudioBuffer<float> out (input);
    std::vector<float> lfo ((size_t) blockSize);
    for (int start = 0; start < out.getNumSamples(); start += blockSize)
    {
        const auto n = std::min (blockSize, out.getNumSamples() - start);
        for (int i = 0; i < n; ++i)
            lfo[(size_t) i] = lfoAt (start + i);
        juce::AudioBuffer<float> piece (out.getArrayOfWritePointers(), out.getNumChannels(), start, n);
        chorus.process (piece, n, lfo.data(), delayMs, depth);
    }
    return out;
}

/** The delayed part of an output: (out - 0.7 dry) / 0.7. */
float wetOf (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int ch, int i)
{
    return (out.getSample (ch, i) - 0.7f * in.getSample (ch, i)) / 0.7f;
}
} // namespace

TEST (ChorusDelay, DelaySwingsFrom300To900SamplesAt25msAndHalfDepth)
{
    // Delay 25 ms at 48 kHz is 1200 samples; depth 50 % swings the LFO between -0.5 and 0.5, so
    // the read position lies between 300 and 900 samples behind the write (one more for the
    // output). A slow ramp as input shows the delay: wet(n) = ramp(n - delay(n)).
    ChorusDelay chorus;
    chorus.prepare ({ fs, 512, 2 });

    const int total = 48000;
    juce::AudioBuffer<float> ramp (2, total);
    for (int i = 0; i < total; ++i)
        for (int ch = 0; ch < 2; ++ch)
            ramp.setSample (ch, i, (float) i * 1.0e-3f);

    const auto lfo = [] (int n) { return (float) (0.5 * std::sin (twoPi * 2.0 * n / fs)); };
    const auto out = runChorus (chorus, ramp, lfo, 25.0f, 0.5f);

    double lowest = 1.0e9, highest = -1.0e9;
    for (int i = 4000; i < total; ++i)
    {
        const auto delay = (double) i - wetOf (out, ramp, 0, i) * 1.0e3;
        lowest = std::min (lowest, delay);
        highest = std::max (highest, delay);

        const auto expected = 1.0 + 600.0 * (1.0 - lfo (i - 1));
        ASSERT_NEAR (delay, expected, 1.0) << i;
        ASSERT_NEAR (wetOf (out, ramp, 0, i), wetOf (out, ramp, 1, i), 1.0e-6f) << "channels modulated alike";
    }
    EXPECT_NEAR (lowest, 301.0, 1.0);
    EXPECT_NEAR (highest, 901.0, 1.0);
}

TEST (ChorusDelay, DepthZeroIsTheInputOneSampleLate)
{
    ChorusDelay chorus;
    chorus.prepare ({ fs, 256, 2 });

    const auto input = quenvar::test::makeSine (2, 4096, 500.0, fs);
    const auto out = runChorus (
        chorus, input, [] (int) { return 0.0f; }, 25.0f, 0.0f, 256);

    for (int i = 100; i < 4096; ++i)
        ASSERT_NEAR (wetOf (out, input, 0, i), input.getSample (0, i - 1), 0.02f) << i; // plus the low-passes' lag
}

TEST (ChorusDelay, NoClickWhereTheWritePositionWraps)
{
    // The ring is one second long: the write position wraps at samples 48000 and 96000. A 3 kHz
    // tone read at a steady delay must come out as the same tone across the wraps, and a
    // modulated one must stay as smooth as its own curvature allows.
    const int total = 48000 * 2 + 4000;
    const auto input = quenvar::test::makeSine (2, total, 3000.0, fs);

    {
        ChorusDelay chorus;
        chorus.prepare ({ fs, 512, 2 });
        const auto out = runChorus (
            chorus, input, [] (int) { return 0.0f; }, 25.0f, 0.5f);
        constexpr int period = 16; // samples of one 3 kHz cycle
        for (int i = 2000; i < total; ++i)
            ASSERT_NEAR (wetOf (out, input, 0, i), wetOf (out, input, 0, i - period), 1.0e-3f) << i;
        // 600 behind the write position, one more for the output (and a fraction for the low-passes).
        EXPECT_NEAR (wetOf (out, input, 0, 5000), input.getSample (0, 5000 - 601), 0.1f);
    }
    {
        ChorusDelay chorus;
        chorus.prepare ({ fs, 512, 2 });
        const auto out = runChorus (
            chorus, input, [] (int n) { return (float) (0.5 * std::sin (twoPi * 0.25 * n / fs)); },
            25.0f, 0.5f);
        const auto w = twoPi * 3000.0 / fs;
        const auto bound = (float) (w * w * 1.3); // the wet tone's second difference, with room for the swing
        for (int i = 2000; i < total; ++i)
        {
            const auto curvature = wetOf (out, input, 0, i) - 2.0f * wetOf (out, input, 0, i - 1) + wetOf (out, input, 0, i - 2);
            ASSERT_LT (std::abs (curvature), bound) << i;
        }
    }
}

TEST (ChorusDelay, AtFullDepthTheReadNeverReachesRingNotYetWritten)
{
    // Depth 100 %: at the LFO's peak the delay d (1 - lfo) comes down to nothing, and a wave that
    // overshoots its level (a band-limited edge, 1.09) would push the read past the write. The
    // ring's unwritten part holds audio a second old; a tone that does not repeat within the ring
    // (201.3 Hz) shows any read of it as a jump far beyond the tone's own curvature.
    const int total = 48000 * 3;
    const auto input = quenvar::test::makeSine (2, total, 201.3, fs);
    for (const double amplitude : { 1.0, 1.09 })
    {
        ChorusDelay chorus;
        chorus.prepare ({ fs, 64, 2 });
        const auto lfo = [amplitude] (int n) { return (float) (amplitude * std::sin (twoPi * 0.1 * n / fs)); };
        const auto out = runChorus (chorus, input, lfo, 25.0f, 1.0f, 64);

        const auto w = twoPi * 201.3 / fs;
        float worst = 0.0f;
        for (int i = 2000; i < total; ++i)
            worst = std::max (worst, std::abs (wetOf (out, input, 0, i) - 2.0f * wetOf (out, input, 0, i - 1)
                                               + wetOf (out, input, 0, i - 2)));
        EXPECT_LT (worst, (float) (w * w * 1.3)) << "amplitude " << amplitude;
    }
}

TEST (ChorusDelay, ANonFiniteInputSampleIsSilenceAndLeavesNoTrace)
{
    const int total = 24000;
    auto input = quenvar::test::makeSine (2, total, 440.0, fs);
    auto reference = input;
    input.setSample (0, 1000, std::numeric_limits<float>::quiet_NaN());
    input.setSample (1, 1500, -std::numeric_limits<float>::infinity());
    reference.setSample (0, 1000, 0.0f);
    reference.setSample (1, 1500, 0.0f);

    const auto lfo = [] (int n) { return (float) (0.5 * std::sin (twoPi * 1.0 * n / fs)); };
    ChorusDelay a, b;
    a.prepare ({ fs, 512, 2 });
    b.prepare ({ fs, 512, 2 });
    const auto out = runChorus (a, input, lfo, 25.0f, 0.5f);
    const auto expected = runChorus (b, reference, lfo, 25.0f, 0.5f);

    EXPECT_TRUE (quenvar::test::allFinite (out));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < total; ++i)
            ASSERT_EQ (out.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;
}

TEST (ChorusDelay, ADepthChangeRampsAcrossTheBlockAndStaysInsideTheRing)
{
    ChorusDelay chorus;
    chorus.prepare ({ fs, 512, 2 });
    juce::AudioBuffer<float> ramp (2, 512 * 8);
    for (int i = 0; i < ramp.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            ramp.setSample (ch, i, (float) i * 1.0e-3f);

    // Depth 0 for eight blocks, then 100 % with the LFO at -1: the delay ramps from 0 to 2 × 1200
    // samples across block 9 and holds. A far longer delay than the ring allows is held inside it.
    const auto out = runChorus (
        chorus, ramp, [] (int) { return -1.0f; }, 25.0f, 0.0f, 512 * 8);
    juce::ignoreUnused (out);

    juce::AudioBuffer<float> tail (2, 512 * 4);
    for (int i = 0; i < tail.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            tail.setSample (ch, i, (float) (512 * 8 + i) * 1.0e-3f);
    const auto after = runChorus (
        chorus, tail, [] (int) { return -1.0f; }, 25.0f, 1.0f, 512);

    for (int i = 1024; i < 2048; i += 64)
        EXPECT_NEAR ((double) (512 * 8 + i) - wetOf (after, tail, 0, i) * 1.0e3, 2401.0, 1.0) << i;

    ChorusDelay huge;
    huge.prepare ({ fs, 512, 2 });
    const auto input = quenvar::test::makeSine (2, 48000 * 2, 200.0, fs);
    const auto wide = runChorus (
        huge, input, [] (int n) { return (float) std::sin (twoPi * 3.0 * n / fs); }, 5000.0f, 1.0f);
    EXPECT_TRUE (quenvar::test::allFinite (wide));
}
