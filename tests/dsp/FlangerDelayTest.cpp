#include "tests/common/QuenvarTest.h"

#include "dsp/FlangerDelay.h"

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace
{
constexpr double fs = 48000.0;

/** Runs a flanger over a stereo signal in blocks with a constant LFO value. */
juce::AudioBuffer<float> runFlanger (FlangerDelay& flanger, const juce::AudioBuffer<float>& input, float lfoValue,
                                     float depthMs, float feedback, float spread, int blockSize = 512)
{
    juce::AudioBuffer<float> out (input);
    std::vector<float> lfo ((size_t) blockSize, lfoValue);
    for (int start = 0; start < out.getNumSamples(); start += blockSize)
    {
        const auto n = std::min (blockSize, out.getNumSamples() - start);
        juce::AudioBuffer<float> piece (out.getArrayOfWritePointers(), out.getNumChannels(), start, n);
        flanger.process (piece, n, lfo.data(), depthMs, feedback, spread);
    }
    return out;
}

/** A flanger prepared at 48 kHz that has already run one silent block at the given depth and
    spread, so they no longer ramp. */
void primed (FlangerDelay& flanger, float depthMs, float spread = 0.5f)
{
    flanger.prepare ({ fs, 512, 2 });
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    std::vector<float> lfo (512, 0.0f);
    flanger.process (silence, 512, lfo.data(), depthMs, 0.0f, spread);
}

/** Transfer function estimate |Sxy / Sxx| over Hann-windowed frames of 2^order samples. */
std::vector<float> measuredResponse (const float* x, const float* y, int numSamples, int order)
{
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<std::complex<double>> sxy ((size_t) size / 2 + 1), sxx ((size_t) size / 2 + 1);
    std::vector<std::complex<float>> xin ((size_t) size), xout ((size_t) size), yin ((size_t) size), yout ((size_t) size);

    for (int start = 0; start + size <= numSamples; start += size / 2)
    {
        for (int i = 0; i < size; ++i)
        {
            const auto w = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / size));
            xin[(size_t) i] = { x[start + i] * w, 0.0f };
            yin[(size_t) i] = { y[start + i] * w, 0.0f };
        }
        fft.perform (xin.data(), xout.data(), false);
        fft.perform (yin.data(), yout.data(), false);
        for (size_t k = 0; k < sxy.size(); ++k)
        {
            const std::complex<double> X (xout[k].real(), xout[k].imag()), Y (yout[k].real(), yout[k].imag());
            sxy[k] += std::conj (X) * Y;
            sxx[k] += std::conj (X) * X;
        }
    }

    std::vector<float> h (sxy.size());
    for (size_t k = 0; k < h.size(); ++k)
        h[k] = (float) std::abs (sxy[k] / sxx[k]);
    return h;
}
} // namespace

TEST (FlangerDelay, ImpulseArrivesAtTheDelayTheLfoSets)
{
    // Depth 5 ms at 48 kHz: 1.5 ms (72 samples) at lfo 1, 72 + 120 at lfo 0, 72 + 240 at lfo -1.
    // A wave that overshoots its level (a band-limited edge, 1.09) stays within the sweep.
    struct Case
    {
        float lfo;
        int delay;
    };
    for (const auto& c : { Case { 0.0f, 192 }, Case { 1.0f, 72 }, Case { -1.0f, 312 },
                           Case { 1.09f, 72 }, Case { -1.09f, 312 } })
    {
        FlangerDelay flanger;
        primed (flanger, 5.0f);

        juce::AudioBuffer<float> impulse (2, 2048);
        impulse.clear();
        impulse.setSample (0, 0, 1.0f);
        impulse.setSample (1, 0, 1.0f);
        const auto out = runFlanger (flanger, impulse, c.lfo, 5.0f, 0.0f, 0.5f);

        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_FLOAT_EQ (out.getSample (ch, 0), 0.5f); // the dry half
            EXPECT_NEAR (out.getSample (ch, c.delay), 0.5f, 1.0e-4f) << "lfo " << c.lfo;
            float elsewhere = 0.0f;
            for (int i = 1; i < out.getNumSamples(); ++i)
                if (std::abs (i - c.delay) > 1)
                    elsewhere = std::max (elsewhere, std::abs (out.getSample (ch, i)));
            EXPECT_LT (elsewhere, 1.0e-3f) << "lfo " << c.lfo;
        }
    }
}

TEST (FlangerDelay, WidestDepthSweepsFrom72To1032Samples)
{
    // A rising ramp as input shows the delay directly: wet(n) = ramp(n - delay(n)). The four-point
    // cubic reproduces a straight line exactly.
    for (const auto& [lfoValue, delay] : { std::pair { 1.0f, 72.0 }, std::pair { -1.0f, 1032.0 } })
    {
        FlangerDelay flanger;
        primed (flanger, 20.0f);
        juce::AudioBuffer<float> ramp (2, 4096);
        for (int i = 0; i < 4096; ++i)
            for (int ch = 0; ch < 2; ++ch)
                ramp.setSample (ch, i, (float) i * 1.0e-3f);

        const auto out = runFlanger (flanger, ramp, lfoValue, 20.0f, 0.0f, 0.5f);
        for (int i = 2000; i < 4096; i += 97)
        {
            const auto wetPart = 2.0f * out.getSample (0, i) - ramp.getSample (0, i);
            EXPECT_NEAR ((float) i - wetPart * 1.0e3f, delay, 0.05) << i;
        }
    }
}

TEST (FlangerDelay, ADepthChangeRampsTheDelayAcrossTheNextBlock)
{
    FlangerDelay flanger;
    primed (flanger, 2.0f); // lfo 0: delay 72 + 48

    juce::AudioBuffer<float> ramp (2, 1024);
    for (int i = 0; i < 1024; ++i)
        for (int ch = 0; ch < 2; ++ch)
            ramp.setSample (ch, i, (float) (512 + i) * 1.0e-3f); // continues the primed block's time line

    // Block 1 moves to depth 10 ms (delay 72 + 240); block 2 holds it.
    juce::AudioBuffer<float> out (ramp);
    std::vector<float> lfo (512, 0.0f);
    juce::AudioBuffer<float> first (out.getArrayOfWritePointers(), 2, 0, 512);
    juce::AudioBuffer<float> second (out.getArrayOfWritePointers(), 2, 512, 512);
    flanger.process (first, 512, lfo.data(), 10.0f, 0.0f, 0.5f);
    flanger.process (second, 512, lfo.data(), 10.0f, 0.0f, 0.5f);

    // (The first 312 samples of the ramp's wet part come from the silent priming block.)
    for (int i = 320; i < 1024; i += 16)
    {
        const auto wetPart = 2.0f * out.getSample (0, i) - ramp.getSample (0, i);
        const auto delay = (double) (512 + i) - wetPart * 1.0e3;
        const auto expected = i < 512 ? 120.0 + (312.0 - 120.0) * i / 512.0 : 312.0;
        EXPECT_NEAR (delay, expected, 0.1) << i;
    }
}

TEST (FlangerDelay, NotchesAndPeaksFollowTheFeedback)
{
    // With the delay fixed at M = 256 samples (lfo 0, depth 2 × 184 samples), the flanger is
    // 0.5 (1 + (1 - fb) z^-M) / (1 - fb z^-M): notches at (k + 1/2) fs / M of depth
    // 0.5 fb / (1 + fb), peaks at k fs / M of height 0.5 (2 - fb) / (1 - fb).
    constexpr int M = 256;
    constexpr float depthMs = (float) ((M - 72) * 2 * 1000.0 / fs);
    constexpr int order = 14;
    constexpr int binsPerCycle = (1 << order) / M; // 64

    juce::Random random (1234);
    juce::AudioBuffer<float> noise (2, 48000 * 4);
    for (int i = 0; i < noise.getNumSamples(); ++i)
    {
        const auto v = random.nextFloat() * 2.0f - 1.0f;
        noise.setSample (0, i, v);
        noise.setSample (1, i, v);
    }

    for (const float fb : { 0.0f, 0.25f, 0.5f })
    {
        FlangerDelay flanger;
        primed (flanger, depthMs);
        const auto out = runFlanger (flanger, noise, 0.0f, depthMs, fb, 0.5f);
        const auto h = measuredResponse (noise.getReadPointer (0), out.getReadPointer (0), noise.getNumSamples(), order);

        const auto notchLevel = 0.5f * fb / (1.0f + fb);
        const auto peakLevel = 0.5f * (2.0f - fb) / (1.0f - fb);
        for (int k = 1; k < 40; ++k)
        {
            const auto notchBin = (size_t) (k * binsPerCycle + binsPerCycle / 2);
            const auto peakBin = (size_t) (k * binsPerCycle);

            // The notch is the lowest point between its neighbouring peaks.
            size_t lowest = peakBin;
            for (auto b = peakBin; b < peakBin + binsPerCycle; ++b)
                if (h[b] < h[lowest])
                    lowest = b;
            EXPECT_NEAR ((double) lowest, (double) notchBin, 1.0) << "fb " << fb << " notch " << k;

            EXPECT_NEAR (h[notchBin], notchLevel, 0.02f + 0.1f * notchLevel) << "fb " << fb << " notch " << k;
            EXPECT_NEAR (h[peakBin], peakLevel, 0.05f * peakLevel) << "fb " << fb << " peak " << k;
        }
    }
}

TEST (FlangerDelay, SpreadScalesTheSideOfTheDelayedPair)
{
    // Left impulse only: the delayed pair is (1, 0), mid 0.5, side -0.5 before the spread.
    struct Case
    {
        float spread;
        float left;
        float right;
    };
    for (const auto& c : { Case { 0.5f, 1.0f, 0.0f }, Case { 0.0f, 0.5f, 0.5f }, Case { 1.0f, 1.5f, -0.5f } })
    {
        FlangerDelay flanger;
        primed (flanger, 5.0f, c.spread);
        juce::AudioBuffer<float> impulse (2, 1024);
        impulse.clear();
        impulse.setSample (0, 0, 1.0f);
        const auto out = runFlanger (flanger, impulse, 0.0f, 5.0f, 0.0f, c.spread);
        EXPECT_NEAR (out.getSample (0, 192), 0.5f * c.left, 1.0e-4f) << c.spread;
        EXPECT_NEAR (out.getSample (1, 192), 0.5f * c.right, 1.0e-4f) << c.spread;
    }
}

TEST (FlangerDelay, FeedbackAndSpreadJumpsGlideAcrossTheBlock)
{
    // A steady 500 Hz tone, then "Feedback" jumps from 0 to 50 % and "Spread" from 0 to 200 %
    // between two blocks. Stepped at the block boundary the fed-back and side signals would jump
    // by a quarter of the tone; gliding across the next block the output stays as smooth as the
    // tone itself (amplitude at most 1.5 here).
    const int total = 8192;
    auto input = quenvar::test::makeSine (2, total, 500.0, fs);
    for (int i = 0; i < total; ++i)
        input.setSample (1, i, 0.5f * input.getSample (1, i)); // a side signal for the spread

    FlangerDelay flanger;
    primed (flanger, 5.0f);
    juce::AudioBuffer<float> out (input);
    std::vector<float> lfo (512, 0.0f);
    for (int start = 0; start < total; start += 512)
    {
        const bool after = start >= 4096;
        juce::AudioBuffer<float> piece (out.getArrayOfWritePointers(), 2, start, 512);
        flanger.process (piece, 512, lfo.data(), 5.0f, after ? 0.5f : 0.0f, after ? 1.0f : 0.0f);
    }

    const auto w = juce::MathConstants<double>::twoPi * 500.0 / fs;
    for (int ch = 0; ch < 2; ++ch)
    {
        float worst = 0.0f;
        for (int i = 1024; i < total; ++i)
            worst = std::max (worst, std::abs (out.getSample (ch, i) - 2.0f * out.getSample (ch, i - 1)
                                               + out.getSample (ch, i - 2)));
        EXPECT_LT (worst, (float) (w * w * 1.5 * 1.2)) << "channel " << ch;
    }
}

TEST (FlangerDelay, ANonFiniteInputSampleIsSilenceAndLeavesNoTrace)
{
    auto input = quenvar::test::makeSine (2, 48000, 440.0, fs);
    auto reference = input;
    input.setSample (0, 1000, std::numeric_limits<float>::quiet_NaN());
    input.setSample (1, 2000, std::numeric_limits<float>::infinity());
    reference.setSample (0, 1000, 0.0f);
    reference.setSample (1, 2000, 0.0f);

    FlangerDelay a, b;
    primed (a, 5.0f);
    primed (b, 5.0f);
    const auto out = runFlanger (a, input, 0.3f, 5.0f, 0.5f, 0.5f);
    const auto expected = runFlanger (b, reference, 0.3f, 5.0f, 0.5f, 0.5f);

    EXPECT_TRUE (quenvar::test::allFinite (out));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;
}

TEST (FlangerDelay, LongBlocksArePiecedWithoutGrowingAnything)
{
    FlangerDelay small, large;
    small.prepare ({ fs, 64, 2 });
    large.prepare ({ fs, 4096, 2 });
    const auto ringLength = small.getRingLength();
    EXPECT_GE (ringLength, (int) (2 * fs));

    const auto input = quenvar::test::makeSine (2, 3000, 1000.0, fs);
    std::vector<float> lfo (3000);
    for (size_t i = 0; i < lfo.size(); ++i)
        lfo[i] = (float) std::sin (0.002 * (double) i);

    juce::AudioBuffer<float> a (input), b (input);
    small.process (a, 3000, lfo.data(), 12.0f, 0.4f, 0.7f);
    large.process (b, 3000, lfo.data(), 12.0f, 0.4f, 0.7f);

    EXPECT_EQ (small.getRingLength(), ringLength);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 3000; ++i)
            ASSERT_NEAR (a.getSample (ch, i), b.getSample (ch, i), 1.0e-6f) << i;
}
