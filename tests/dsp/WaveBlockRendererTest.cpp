#include "tests/common/QuenvarTest.h"

#include "dsp/WaveBlockRenderer.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

class WaveBlockRendererTest : public QuenvarTest
{
protected:
    /** A renderer prepared at fs and already running at the given rate (no rate ramp). */
    void start (double fs, double hz)
    {
        renderer.setIncrementTarget ((float) (twoPi * hz / fs));
        renderer.prepare ({ fs, 512, 2 });
    }

    /** Renders total samples in blocks of blockSize; returns channel 0 (channel 1 must match). */
    std::vector<float> render (int total, int blockSize, const WaveBlockRenderer::Settings& settings)
    {
        std::vector<float> out ((size_t) total), right ((size_t) total);
        for (int startSample = 0; startSample < total; startSample += blockSize)
        {
            const auto n = std::min (blockSize, total - startSample);
            renderer.render (out.data() + startSample, right.data() + startSample, n, settings, generator, nullptr);
        }
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ (out[i], right[i]);
        return out;
    }

    /** Largest spectrum magnitude away from the multiples of a bin spacing (±guard bins),
        relative to the largest magnitude at one of them, in dB. */
    static float worstOffHarmonicDb (const std::vector<float>& x, int harmonicSpacingBins, int guard)
    {
        const auto spectrum = quenvar::test::magnitudeSpectrum (x.data(), (int) x.size());
        float onHarmonic = 0.0f, offHarmonic = 0.0f;
        for (size_t b = 1; b < spectrum.size(); ++b)
        {
            const auto distance = (int) b % harmonicSpacingBins;
            const auto near = std::min (distance, harmonicSpacingBins - distance) <= guard;
            (near ? onHarmonic : offHarmonic) = std::max (near ? onHarmonic : offHarmonic, spectrum[b]);
        }
        return juce::Decibels::gainToDecibels (offHarmonic / onHarmonic, -200.0f);
    }

    WaveGenerator generator;
    WaveBlockRenderer renderer;
};
} // namespace

TEST_F (WaveBlockRendererTest, WithoutHardSyncItIsThePlainWaveAtTheLevel)
{
    start (48000.0, 750.0);
    const auto out = render (32768, 512, { 0.5f, 0.0f, 0.0f, 50.0f });

    // Skip the level's rise from 0 (50 ms), then a clean 750 Hz sine at 0.5.
    const std::vector<float> steady (out.begin() + 4096, out.end());
    float peak = 0.0f;
    for (auto v : steady)
        peak = std::max (peak, std::abs (v));
    EXPECT_NEAR (peak, 0.5f, 0.005f);
    EXPECT_LT (worstOffHarmonicDb ({ steady.begin(), steady.begin() + 16384 }, 256, 3), -60.0f);
    for (const auto& c : renderer.getCorrections())
        EXPECT_TRUE (c.isFree());
}

TEST_F (WaveBlockRendererTest, HardSyncSpectrumHasNoBlockRateComponent)
{
    // The master runs at a rate whose cycle is a whole number of samples, so everything the
    // synced wave holds lies on the multiples of that rate; anything tied to the block boundaries
    // (a correction fired at block starts, or resets corrected in some blocks and not in others)
    // adds lines elsewhere. Slow and fast masters, blocks shorter and longer than a cycle.
    struct Case
    {
        int cycle;
        int blockSize;
        float tone;
        float depth;
    };
    const auto fifth = (float) (12.0 * std::log2 (1.5));
    for (const auto& c : { Case { 512, 400, fifth, 50.0f }, Case { 512, 400, 5.0f, 100.0f },
                           Case { 64, 500, fifth, 50.0f }, Case { 64, 1024, 7.0f, 70.0f },
                           Case { 128, 300, 3.0f, 0.0f } })
    {
        WaveGenerator gen;
        WaveBlockRenderer r;
        r.setIncrementTarget ((float) (twoPi / c.cycle));
        r.prepare ({ 48000.0, 512, 2 });

        const int total = 48000 + 32768;
        std::vector<float> out ((size_t) total), right ((size_t) total);
        for (int s0 = 0; s0 < total; s0 += c.blockSize)
        {
            const auto n = std::min (c.blockSize, total - s0);
            r.render (out.data() + s0, right.data() + s0, n, { 1.0f, 0.0f, c.tone, c.depth }, gen, nullptr);
        }
        const std::vector<float> steady (out.begin() + 48000, out.end());
        EXPECT_LT (worstOffHarmonicDb (steady, 32768 / c.cycle, 4), -60.0f)
            << "cycle " << c.cycle << " block " << c.blockSize << " tone " << c.tone << " depth " << c.depth;
    }
}

TEST_F (WaveBlockRendererTest, AnOctaveSyncOfASineIsASeamlessSineAnOctaveUp)
{
    // At exactly twice the master's rate the slave's reset and its own wrap are both seamless for
    // a sine: no step belongs there, and none may be added.
    start (48000.0, 750.0);
    const auto out = render (48000 + 32768, 512, { 1.0f, 0.0f, 12.0f, 50.0f });
    const std::vector<float> steady (out.begin() + 48000, out.end());

    const auto spectrum = quenvar::test::magnitudeSpectrum (steady.data(), (int) steady.size());
    const auto octave = spectrum[1024]; // 1500 Hz
    float others = 0.0f;
    for (size_t b = 1; b < spectrum.size(); ++b)
        if (b < 1016 || b > 1032)
            others = std::max (others, spectrum[b]);
    EXPECT_GT (octave, 0.4f);
    EXPECT_LT (juce::Decibels::gainToDecibels (others / octave), -60.0f);
}

TEST_F (WaveBlockRendererTest, ARealJumpBetweenBlocksIsSoftenedUnderHardSync)
{
    // The shape changes between blocks (warp): under hard sync the next block starts from where
    // the last one ended and glides to the new wave; without hard sync it jumps.
    for (const bool sync : { true, false })
    {
        WaveGenerator gen;
        WaveBlockRenderer r;
        r.setIncrementTarget ((float) (twoPi * 100.0 / 48000.0));
        r.prepare ({ 48000.0, 512, 2 });
        const WaveBlockRenderer::Settings settings { 1.0f, 0.0f, sync ? 7.0f : 0.0f, 100.0f };

        std::vector<float> a (4000), b (4000);
        for (int k = 0; k < 10; ++k)
            r.render (a.data(), b.data(), 4000, settings, gen, nullptr);
        const auto last = a.back();

        gen.setSkew (0.9f);
        r.render (a.data(), b.data(), 64, settings, gen, nullptr);
        const auto jump = std::abs (a[0] - last);
        if (sync)
            EXPECT_LT (jump, 0.05f);
        else
            EXPECT_GT (jump, 0.05f);
    }
}

TEST_F (WaveBlockRendererTest, TurningHardSyncOffGlidesFromTheSlaveToTheMaster)
{
    // "Tone" going to 0 between blocks hands the output from the synced slave back to the
    // master, whose wave is elsewhere in its cycle: that jump is softened like any other, and
    // corrections still running fade out instead of freezing until sync comes back.
    const auto slope = (float) (twoPi * 100.0 / 48000.0); // the sine's largest step per sample
    int checked = 0;
    for (int blocks = 3; blocks < 40 && checked < 5; ++blocks)
    {
        WaveGenerator gen;
        WaveBlockRenderer r;
        r.setIncrementTarget ((float) (twoPi * 100.0 / 48000.0));
        r.prepare ({ 48000.0, 512, 2 });

        std::vector<float> a (1000), b (1000);
        for (int k = 0; k < blocks; ++k)
            r.render (a.data(), b.data(), 1000, { 1.0f, 0.0f, 7.0f, 50.0f }, gen, nullptr);
        const auto last = a.back();
        const auto masterNext = (float) std::sin ((double) r.getPhase() + twoPi * 100.0 / 48000.0);
        if (std::abs (masterNext - last) < 0.5f)
            continue; // the two waves happen to be close here: nothing to show
        ++checked;

        // The jump is spread over many samples (the correction curve at this rate and depth).
        const auto naiveJump = std::abs (masterNext - last);
        r.render (a.data(), b.data(), 1000, { 1.0f, 0.0f, 0.0f, 50.0f }, gen, nullptr);
        EXPECT_LT (std::abs (a[0] - last), 2.0f * slope) << blocks;
        for (size_t i = 1; i < a.size(); ++i)
            ASSERT_LT (std::abs (a[i] - a[i - 1]), 0.2f * naiveJump + slope) << blocks << " at " << i;

        // Long after, only the master's plain wave is left.
        for (int k = 0; k < 5; ++k)
            r.render (a.data(), b.data(), 1000, { 1.0f, 0.0f, 0.0f, 50.0f }, gen, nullptr);
        for (const auto& c : r.getCorrections())
            EXPECT_TRUE (c.isFree()) << blocks;
    }
    EXPECT_EQ (checked, 5);
}

TEST_F (WaveBlockRendererTest, CorrectionsMergeAndReplaceBySmallerDelay)
{
    renderer.addBlepCorrection (10.0, 0.25f, 0.25f, 0.0f, 0.0f, 3.0f);
    renderer.addBlepCorrection (10.0005, 0.5f, 0.5f, 0.0f, 0.0f, 5.0f);
    EXPECT_FLOAT_EQ (renderer.getCorrections()[0].stepL, 0.75f); // merged, level kept
    EXPECT_FLOAT_EQ (renderer.getCorrections()[0].level, 3.0f);
    EXPECT_TRUE (renderer.getCorrections()[1].isFree());

    renderer.addBlepCorrection (20.0, 1.0f, 1.0f, 0.0f, 0.0f, 3.0f);
    renderer.addBlepCorrection (30.0, 2.0f, 2.0f, 0.0f, 0.0f, 3.0f); // both busy: delay 10 goes
    EXPECT_DOUBLE_EQ (renderer.getCorrections()[0].delay, 30.0);
    EXPECT_DOUBLE_EQ (renderer.getCorrections()[1].delay, 20.0);
}

TEST_F (WaveBlockRendererTest, CorrectionLengthFollowsTheRate)
{
    // 440 Hz: 44 curve entries per sample, so a level-0 correction (89 entries) lasts 2 samples
    // and one at tone depth 0 (level 6, 5750 entries) about 131; at 1 Hz a level-5 correction
    // (2875 entries) lasts about 28,740 samples. Every level is mixed, however long its curve.
    struct Case
    {
        double hz;
        float level;
        int minSamples;
        int maxSamples;
    };
    for (const auto& c : { Case { 440.0, 0.0f, 2, 2 }, Case { 440.0, WaveBlockRenderer::correctionLevel (0.0f), 128, 132 },
                           Case { 1.0, 5.0f, 28700, 28760 } })
    {
        WaveBlockRenderer r;
        r.setIncrementTarget ((float) (twoPi * c.hz / 48000.0));
        r.prepare ({ 48000.0, 512, 2 });
        std::vector<float> a (512), b (512);
        r.render (a.data(), b.data(), 512, { 0.0f, 0.0f, 0.0f, 0.0f }, generator, nullptr);
        EXPECT_NEAR (r.getCorrectionStep(), c.hz / 10.0, c.hz * 1.0e-4);

        r.addBlepCorrection (0.0, 1.0f, 1.0f, 0.0f, 0.0f, c.level);
        std::vector<float> x (40000, 0.0f);
        r.mixBlepCorrections (x.data(), x.data(), (int) x.size());
        int lastNonZero = -1;
        for (int i = 0; i < (int) x.size(); ++i)
            if (x[(size_t) i] != 0.0f)
                lastNonZero = i;
        EXPECT_GE (lastNonZero + 1, c.minSamples) << c.hz;
        EXPECT_LE (lastNonZero + 1, c.maxSamples) << c.hz;
        EXPECT_NEAR (x[0], 2.0f, 0.2f); // the residual starts at the full step (both weights into one channel)
        EXPECT_TRUE (r.getCorrections()[0].isFree());
    }
}

TEST_F (WaveBlockRendererTest, DisplayFeedTakesEveryStepthSampleNegated)
{
    EXPECT_EQ (WaveBlockRenderer::displayStepFor (48000.0), 48);
    EXPECT_EQ (WaveBlockRenderer::displayStepFor (1500.0), 1);
    EXPECT_EQ (WaveBlockRenderer::displayStepFor (400.0), 1);

    start (48000.0, 100.0);
    LockFreeQueue::Ptr queue (new LockFreeQueue());
    queue->setSize (1024);
    std::vector<float> a (512), b (512);
    renderer.render (a.data(), b.data(), 512, { 1.0f, 0.0f, 0.0f, 0.0f }, generator, queue.get());

    ASSERT_EQ (queue->getNumReady(), 11);
    std::vector<float> shown (11);
    queue->read (shown.data(), 11);
    for (int k = 0; k < 11; ++k)
        EXPECT_FLOAT_EQ (shown[(size_t) k], -a[(size_t) k * 48]);
}

TEST_F (WaveBlockRendererTest, LevelRisesOnceAfterConstruction)
{
    // The first block ramps the level up from 0 over 50 ms; a later prepare does not ramp again.
    start (48000.0, 1000.0);
    std::vector<float> a (4800), b (4800);
    renderer.render (a.data(), b.data(), 4800, { 1.0f, 0.0f, 0.0f, 0.0f }, generator, nullptr);
    float early = 0.0f, late = 0.0f;
    for (int i = 0; i < 480; ++i)
        early = std::max (early, std::abs (a[(size_t) i]));
    for (int i = 2400; i < 4800; ++i)
        late = std::max (late, std::abs (a[(size_t) i]));
    EXPECT_LT (early, 0.25f);
    EXPECT_NEAR (late, 1.0f, 0.01f);

    renderer.prepare ({ 48000.0, 512, 2 });
    renderer.render (a.data(), b.data(), 480, { 1.0f, 0.0f, 0.0f, 0.0f }, generator, nullptr);
    early = 0.0f;
    for (int i = 0; i < 480; ++i)
        early = std::max (early, std::abs (a[(size_t) i]));
    EXPECT_GT (early, 0.99f);
}

TEST_F (WaveBlockRendererTest, SlowRatesKeepTheirSpeedAllRoundTheCycle)
{
    // A slow LFO at the oversampled rate advances its phase by a few millionths of a radian per
    // sample. The phase must keep those steps whole in every part of the cycle: the output's
    // quarter cycles (sine from phase 0) last a quarter period each, to 0.1 %.
    struct Case
    {
        double fs, hz;
    };
    for (const auto& c : { Case { 96000.0, 0.05 }, Case { 48000.0, 0.02 } })
    {
        WaveGenerator gen;
        WaveBlockRenderer r;
        r.setIncrementTarget ((float) (twoPi * c.hz / c.fs));
        r.prepare ({ c.fs, 512, 2 });

        // The phase when each quarter of the cycle is passed, counted in samples.
        const auto period = c.fs / c.hz;
        std::vector<float> a (4096), b (4096);
        double done = 0.0, last = 0.0;
        int quarter = 1;
        while (quarter <= 4 && done < period * 1.1)
        {
            r.render (a.data(), b.data(), 4096, { 1.0f, 0.0f, 0.0f, 50.0f }, gen, nullptr);
            done += 4096.0;
            const auto phase = (double) r.getPhase();
            const bool passed = quarter < 4 ? phase >= quarter * twoPi / 4.0 : phase < last;
            if (passed)
            {
                EXPECT_NEAR (done / (period * quarter / 4.0), 1.0, 0.001 + 4096.0 / (period * quarter / 4.0))
                    << "quarter " << quarter << " at " << c.hz << " Hz, " << c.fs << " Hz";
                ++quarter;
            }
            last = phase;
        }
        EXPECT_EQ (quarter, 5) << c.hz << " Hz";
    }
}

TEST_F (WaveBlockRendererTest, RampingBlocksGiveTheSameBitsOnEitherRoad)
{
    // Two outputs that are one buffer take the sample-by-sample road, two apart the block-wise
    // one: rate, phase offset and level ramping together (and a ramp ending inside a block) must
    // come out the same to the bit on both.
    WaveBlockRenderer apart, shared;
    for (auto* r : { &apart, &shared })
    {
        r->setIncrementTarget ((float) (twoPi * 220.0 / 48000.0));
        r->prepare ({ 48000.0, 512, 2 });
        r->setIncrementTarget ((float) (twoPi * 3000.0 / 48000.0));
    }

    std::vector<float> left (512), right (512), both (512);
    int differences = 0;
    for (int block = 0; block < 12; ++block)
    {
        const WaveBlockRenderer::Settings settings { block < 6 ? 0.8f : 0.3f, block < 4 ? 0.0f : 170.0f, 0.0f, 50.0f };
        const auto n = block % 3 == 0 ? 512 : 301;
        apart.render (left.data(), right.data(), n, settings, generator, nullptr);
        shared.render (both.data(), both.data(), n, settings, generator, nullptr);
        differences += std::memcmp (right.data(), both.data(), sizeof (float) * (size_t) n) != 0;
    }
    EXPECT_EQ (differences, 0);
}
