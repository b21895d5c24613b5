/*
 * Exercises the spectral widener by building noise or sine signals, running them through a fresh
 * widener in host-sized blocks, and measuring the output. runWidener always seeds the phase table
 * with 1234, so a test can build a second widener with that seed and read the same angles to
 * predict the correlation. CrossSpectra averages Hann-windowed, half-overlapping frames of two
 * signals into auto-spectra xx and yy and a cross-spectrum xy. Level ratios and correlations taken
 * from these sums are then checked per band against the widener's width and its band edges.
 */
#include "dsp/SpectralWidener.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"

#include <cmath>
#include <complex>
#include <vector>

namespace
{
// The sample rate for every prepare call and for CrossSpectra::bin's Hz-to-bin conversion; both
// must agree for the band checks to land on the right bins.
constexpr double fs = 48000.0;

struct Stereo
{
    std::vector<float> left, right;
};

/** Whether the two channels of test noise carry the same signal. */
enum class NoiseChannels
{
    identical,
    independent
};

// Samples are uniform in [-0.5, 0.5) and repeat for the same seed. Independent mode draws left and
// right in turn, so its left channel matches identical-mode noise of the same seed only at sample
// 0.
Stereo noise (int n, int seed, NoiseChannels channels = NoiseChannels::identical)
{
    juce::Random random (seed);
    Stereo s { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    for (int i = 0; i < n; ++i)
    {
        s.left[(size_t) i] = random.nextFloat() - 0.5f;
        s.right[(size_t) i] = channels == NoiseChannels::identical ? s.left[(size_t) i] : random.nextFloat() - 0.5f;
    }
    return s;
}

/** Runs a whole signal through a fresh widener (fixed phase table) in blocks taken in turn from
    blockSizes; the frame size is chosen for maxBlock. */
Stereo runWidener (const Stereo& in, const SpectralWidener::Settings& settings,
                   const std::vector<int>& blockSizes, int maxBlock, int* latency = nullptr)
{
    // The frame size goes on the FFT before the widener is built around it and prepared.
    WindowedFft fft;
    fft.setSize (SpectralWidener::frameSizeForBlock (maxBlock));
    // Seed 1234 fixes the phase table; CorrelationFallsWithWidth builds a reference with the same
    // seed to read the same angles.
    SpectralWidener widener (fft, 1234);
    // Every run uses this same spec, whatever maxBlock is; only the FFT size follows maxBlock.
    widener.prepare ({ fs, 512, 2 });
    if (latency != nullptr)
        *latency = widener.getLatencySamples();

    // Processing happens in place on a copy, so the caller's input stays intact for comparison.
    Stereo out = in;
    const int total = (int) in.left.size();
    size_t next = 0;
    for (int pos = 0; pos < total;)
    {
        // Block sizes are taken cyclically and the last one is clipped. For example, {37, 512, 3,
        // 200} repeats 37, 512, 3, 200, 37… and the final block takes whatever remains of the
        // signal.
        const int n = std::min (blockSizes[next++ % blockSizes.size()], total - pos);
        widener.process (out.left.data() + pos, out.right.data() + pos, n, settings);
        pos += n;
    }
    return out;
}

/** Welch-averaged auto- and cross-spectra of two signals (Hann, half overlap). */
struct CrossSpectra
{
    int size;
    std::vector<double> xx, yy;
    std::vector<std::complex<double>> xy;

    // Order 10 gives 1024-point frames, and only bins below Nyquist are kept. Frames start every
    // size/2 samples, a tail shorter than one frame is dropped, and a signal shorter than size
    // leaves all sums at zero.
    CrossSpectra (const float* x, const float* y, int n, int order = 10)
        : size (1 << order), xx ((size_t) size / 2, 0.0), yy ((size_t) size / 2, 0.0), xy ((size_t) size / 2, 0.0)
    {
        juce::dsp::FFT fft (order);
        std::vector<std::complex<float>> a (size), b (size), fa (size), fb (size);
        for (int start = 0; start + size <= n; start += size / 2)
        {
            for (int i = 0; i < size; ++i)
            {
                const float w = WindowedFft::hann (i, size);
                a[(size_t) i] = x[start + i] * w;
                b[(size_t) i] = y[start + i] * w;
            }
            // Forward complex FFT of real input; the imaginary parts are never set and stay zero
            // from construction.
            fft.perform (a.data(), fa.data(), false);
            fft.perform (b.data(), fb.data(), false);
            for (int k = 0; k < size / 2; ++k)
            {
                const std::complex<double> ca (fa[(size_t) k]), cb (fb[(size_t) k]);
                // The sums are not divided by the frame count; every use takes ratios or the
                // normalised cross term, where the count cancels.
                xx[(size_t) k] += std::norm (ca);
                yy[(size_t) k] += std::norm (cb);
                xy[(size_t) k] += ca * std::conj (cb);
            }
        }
    }

    // Rounds to the nearest bin. For example, 1000 Hz at size 1024 gives 1000·1024/48000 ≈ 21.3,
    // which is bin 21.
    [[nodiscard]] int bin (double hz) const { return (int) std::lround (hz * size / fs); }

    /** Mean over [fromHz, toHz] of the normalised real cross-spectrum: the correlation of the
        two channels per frequency (1 identical, 0 unrelated). */
    [[nodiscard]] double correlation (double fromHz, double toHz) const
    {
        double sum = 0.0;
        int count = 0;
        // Both ends are inclusive. For example, 1200..3800 Hz at size 1024 spans bins 26 to 81,
        // which is 56 bins averaged.
        for (int k = bin (fromHz); k <= bin (toHz); ++k, ++count)
            sum += xy[(size_t) k].real() / std::sqrt (xx[(size_t) k] * yy[(size_t) k]);
        return sum / count;
    }
};

double maxAbsDifference (const float* a, const float* b, int n)
{
    double worst = 0.0;
    for (int i = 0; i < n; ++i)
        worst = std::max (worst, (double) std::abs (a[i] - b[i]));
    return worst;
}
} // namespace

// The frame is at least 512, is otherwise the block rounded up to a power of two, and is capped at
// the FFT's maximum. So 441 gives 512 and 1025 gives 2048.
TEST (SpectralWidener, FrameSizeFollowsTheBlockWithinLimits)
{
    const std::pair<int, int> cases[] = { { 1, 512 }, { 256, 512 }, { 441, 512 }, { 1024, 1024 }, { 1025, 2048 }, { 4096, 4096 }, { 1 << 20, WindowedFft::maximumSize } };
    for (auto [block, expected] : cases)
        EXPECT_EQ (SpectralWidener::frameSizeForBlock (block), expected) << "block " << block;
}

TEST (SpectralWidener, WidthZeroPassesTheMonoSumAtUnityForAnyBlockSize)
{
    // Independent channels make the mono sum differ from either input channel, so the test sees a
    // true sum and not a copy.
    const auto in = noise (48000, 7, NoiseChannels::independent);
    for (const std::vector<int>& blocks : { std::vector<int> { 512 }, { 441 }, { 480 }, { 1 }, { 37, 512, 3, 200 } })
    {
        int latency = 0;
        // Width zero with a 200–8000 Hz band; the expected result is both channels equal to the
        // delayed mono sum.
        const auto out = runWidener (in, { 0.0f, 200.0f, 8000.0f }, blocks, 512, &latency);
        ASSERT_EQ (latency, 512);

        double worst = 0.0;
        for (int i = 0; i < (int) in.left.size(); ++i)
        {
            // The expected output is the input delayed by the latency and averaged across
            // channels, with silence before the latency has elapsed.
            const float mono = i >= latency ? (in.left[(size_t) (i - latency)] + in.right[(size_t) (i - latency)]) * 0.5f : 0.0f;
            worst = std::max ({ worst, (double) std::abs (out.left[(size_t) i] - mono),
                                (double) std::abs (out.right[(size_t) i] - mono) });
        }
        EXPECT_LT (worst, 1.0e-5) << "first block " << blocks.front();
    }
}

TEST (SpectralWidener, HostBlocksOf441And480GiveTheSameContinuousOutput)
{
    const auto in = noise (96000, 3);
    const SpectralWidener::Settings wide { 0.8f, 200.0f, 8000.0f };
    // One-sample blocks serve as the reference: any host block pattern must reproduce them to
    // within 1e-6.
    const auto reference = runWidener (in, wide, { 1 }, 512);

    for (int block : { 441, 480 })
    {
        const auto out = runWidener (in, wide, { block }, 512);
        EXPECT_LT (maxAbsDifference (out.left.data(), reference.left.data(), 96000), 1.0e-6) << block;
        EXPECT_LT (maxAbsDifference (out.right.data(), reference.right.data(), 96000), 1.0e-6) << block;
    }

    // A steady sine stays a steady sine: no step larger than the sine's own slope allows.
    const auto sine = quenvar::test::makeSine (2, 96000, 1000.0, fs);
    Stereo s { std::vector<float> (sine.getReadPointer (0), sine.getReadPointer (0) + 96000),
               std::vector<float> (sine.getReadPointer (1), sine.getReadPointer (1) + 96000) };
    for (int block : { 441, 480 })
    {
        const auto out = runWidener (s, wide, { block }, 512);
        // 2π·1000/48000 ≈ 0.131 is the largest per-sample step of a peak-1 sine at 1 kHz; 10% is
        // allowed on top. The check starts at sample 2048, after the start-up.
        const double slope = juce::MathConstants<double>::twoPi * 1000.0 / fs;
        for (const auto* channel : { &out.left, &out.right })
            for (int i = 2048; i < 96000; ++i)
                ASSERT_LT (std::abs ((*channel)[(size_t) i] - (*channel)[(size_t) i - 1]), slope * 1.1)
                    << "block " << block << " sample " << i;
    }
}

TEST (SpectralWidener, BothChannelsCarryTheSameMagnitudePerBin)
{
    // Every frame gives both channels the same magnitude in every bin. Outside the band the
    // resynthesised channels are the same signal; inside it, neighbouring bins rotated by
    // unrelated angles partly cancel in the overlap-add, so the right channel's level dips at
    // some frequencies: bounded here on average so that a change of that trade-off shows.
    constexpr int n = 48000 * 8;
    const auto in = noise (n, 11);
    // Each width is paired with the largest mean right-channel level loss inside the band that it
    // may show.
    const std::pair<float, double> widthAndMaxMeanLossDb[] = { { 0.1f, 0.3 }, { 0.5f, 2.5 }, { 1.0f, 3.5 } };
    for (auto [width, maxMeanLossDb] : widthAndMaxMeanLossDb)
    {
        // maxBlock 2048 selects a 2048-point frame. Skipping the first 8192 samples leaves out the
        // start-up transient.
        const auto out = runWidener (in, { width, 1000.0f, 4000.0f }, { 512 }, 2048);
        const CrossSpectra spectra (out.left.data() + 8192, out.right.data() + 8192, n - 8192);

        auto levelDb = [&] (int k) { return 10.0 * std::log10 (spectra.yy[(size_t) k] / spectra.xx[(size_t) k]); };
        double worstOutside = 0.0;
        // A 100 Hz margin either side of the 1000–4000 Hz band keeps the band's edge bins out of
        // the outside check.
        for (int k = spectra.bin (40.0); k < spectra.bin (20000.0); ++k)
            if (k < spectra.bin (900.0) || k > spectra.bin (4100.0))
                worstOutside = std::max (worstOutside, std::abs (levelDb (k)));
        EXPECT_LT (worstOutside, 0.1) << "width " << width;

        double left = 0.0, right = 0.0;
        // Power is summed over the inner band before the ratio is taken, so single dips average
        // out. The right channel may not gain more than 0.1 dB or lose the pair's allowed amount.
        for (int k = spectra.bin (1100.0); k <= spectra.bin (3900.0); ++k)
        {
            left += spectra.xx[(size_t) k];
            right += spectra.yy[(size_t) k];
        }
        const double meanDb = 10.0 * std::log10 (right / left);
        EXPECT_LE (meanDb, 0.1) << "width " << width;
        EXPECT_GT (meanDb, -maxMeanLossDb) << "width " << width;
    }
}

TEST (SpectralWidener, CorrelationFallsWithWidthInsideTheBandAndStaysOutside)
{
    constexpr int n = 48000 * 6;
    constexpr int frameSize = 2048;
    const auto in = noise (n, 5);

    WindowedFft fft;
    // This widener is never prepared; only its phase table is read.
    const SpectralWidener reference (fft, 1234); // same table as runWidener's
    // Starts above any possible correlation, so the first width passes the falling check.
    double previousInside = 2.0;
    for (float width : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
    {
        const auto out = runWidener (in, { width, 1000.0f, 4000.0f }, { 512 }, frameSize);
        const CrossSpectra spectra (out.left.data() + 8192, out.right.data() + 8192, n - 8192);

        // The correlation that bins rotated by width x their random angle keep on average.
        double expected = 0.0;
        int bins = 0;
        // At a 2048-point frame the bins run from ceil(51.2) = 52 to floor(162.1) = 162, which is
        // 111 bins. Width 0 gives an expected value of 1.
        for (int i = (int) std::ceil (1200.0 * frameSize / fs); i <= (int) (3800.0 * frameSize / fs); ++i, ++bins)
            expected += std::cos (width * reference.getPhaseOffset (i));
        expected /= bins;

        const double inside = spectra.correlation (1200.0, 3800.0);
        // The overlap-add favours bins whose neighbours turned alike, so the measured value sits
        // a little above the plain average of the rotations.
        EXPECT_GT (inside, expected - 0.05) << "width " << width;
        EXPECT_LT (inside, expected + 0.2) << "width " << width;
        // The inside correlation must fall strictly as width grows.
        EXPECT_LT (inside, previousInside) << "width " << width;
        previousInside = inside;

        EXPECT_GT (spectra.correlation (100.0, 800.0), 0.999) << "width " << width;
        EXPECT_GT (spectra.correlation (5000.0, 20000.0), 0.999) << "width " << width;
    }
    // After the loop this holds the width-1 correlation.
    EXPECT_LT (previousInside, 0.2);
}

TEST (SpectralWidener, DelayedDryMixAtHalfDoesNotCombFilter)
{
    constexpr int n = 48000 * 4;
    const auto in = noise (n, 9);
    for (int block : { 480, 512 })
    {
        WindowedFft fft;
        fft.setSize (SpectralWidener::frameSizeForBlock (512));
        SpectralWidener widener (fft, 2);
        widener.prepare ({ fs, 512, 2 });
        const int latency = widener.getLatencySamples();

        // wet goes through process, delayedDry through delayDry block by block in step with it,
        // and plainDry stays untouched as the control.
        auto wet = in, delayedDry = in, plainDry = in;
        for (int pos = 0; pos < n; pos += block)
        {
            const int len = std::min (block, n - pos);
            float* dry[2] = { delayedDry.left.data() + pos, delayedDry.right.data() + pos };
            widener.delayDry (dry, 2, len);
            widener.process (wet.left.data() + pos, wet.right.data() + pos, len, { 0.8f, 1000.0f, 4000.0f });
        }

        // Level of a 50 % mix against the input it lags, per frequency, worst over a range.
        auto worstDeviationDb = [&] (const std::vector<float>& wetChannel, const std::vector<float>& dry,
                                     double fromHz, double toHz) {
            std::vector<float> mix ((size_t) n);
            for (int i = 0; i < n; ++i)
                mix[(size_t) i] = 0.5f * wetChannel[(size_t) i] + 0.5f * dry[(size_t) i];
            // Order 12 gives 4096-point frames, fine enough to resolve comb notches. Reading the
            // input from 8192 − latency needs the latency to be at most 8192.
            const CrossSpectra spectra (mix.data() + 8192, in.left.data() + 8192 - latency, n - 8192, 12);
            double worst = 0.0;
            for (int k = spectra.bin (fromHz); k < spectra.bin (toHz); ++k)
                worst = std::max (worst, std::abs (10.0 * std::log10 (spectra.xx[(size_t) k] / spectra.yy[(size_t) k])));
            return worst;
        };

        // The left channel keeps every phase and the right one keeps those outside the band:
        // with the dry path delayed the mix there is a pure delay of the input.
        EXPECT_LT (worstDeviationDb (wet.left, delayedDry.left, 40.0, 20000.0), 0.05) << "block " << block;
        EXPECT_LT (worstDeviationDb (wet.right, delayedDry.right, 40.0, 800.0), 0.05) << "block " << block;
        EXPECT_LT (worstDeviationDb (wet.right, delayedDry.right, 5000.0, 20000.0), 0.05) << "block " << block;
        // The control pairs delayed wet with undelayed dry, whose comb must exceed 10 dB; it shows
        // the measure can detect the fault.
        EXPECT_GT (worstDeviationDb (wet.left, plainDry.left, 40.0, 20000.0), 10.0)
            << "the measure must see the comb of an undelayed dry path";
    }
}

TEST (SpectralWidener, DriftPhaseWrapsAndProcessingAllocatesNothing)
{
    WindowedFft fft;
    // A 512 frame with 480-sample blocks, so block and frame boundaries do not line up.
    fft.setSize (512);
    SpectralWidener widener (fft, 4);
    widener.prepare ({ fs, 512, 2 });

    // 640000 samples, which is 5000 × 128: the test counts one frame per 128 samples.
    auto in = noise (128 * 5000, 1);
    {
        // Only process runs under the counter; prepare has already allocated.
        quenvar::test::AllocationCounter counter;
        for (int pos = 0; pos < (int) in.left.size(); pos += 480)
            widener.process (in.left.data() + pos, in.right.data() + pos,
                             std::min (480, (int) in.left.size() - pos), { 1.0f, 20.0f, 20000.0f });
        EXPECT_EQ (counter.count(), 0);
    }
    // 5000 frames advanced it by 10 radians: it wrapped once.
    EXPECT_GE (widener.getDriftPhase(), 0.0f);
    EXPECT_LT (widener.getDriftPhase(), juce::MathConstants<float>::twoPi);
    // 5000 frames at 0.002 rad each make 10 rad, which wraps once to about 3.717.
    EXPECT_NEAR (widener.getDriftPhase(), std::fmod (5000.0 * 0.002, juce::MathConstants<double>::twoPi), 1.0e-3);
}

TEST (SpectralWidener, NonFiniteInputBecomesSilence)
{
    auto in = noise (8192, 2);
    // NaN and infinity go into different channels at different times, so each path is hit
    // separately.
    in.left[100] = std::numeric_limits<float>::quiet_NaN();
    in.right[2000] = std::numeric_limits<float>::infinity();
    // Width 1 across 20–20000 Hz sends almost the whole spectrum through the rotation.
    const auto out = runWidener (in, { 1.0f, 20.0f, 20000.0f }, { 441 }, 512);
    for (int i = 0; i < 8192; ++i)
        ASSERT_TRUE (std::isfinite (out.left[(size_t) i]) && std::isfinite (out.right[(size_t) i])) << i;
}

TEST (SpectralWidener, PhaseTableIsUniformInMinusPiToPi)
{
    WindowedFft fft;
    SpectralWidener widener (fft, 8);
    double sum = 0.0;
    // Every entry must lie in [-π, π) and the mean must be within 0.1 of zero.
    for (int i = 0; i < SpectralWidener::phaseTableSize; ++i)
    {
        const float p = widener.getPhaseOffset (i);
        ASSERT_GE (p, -juce::MathConstants<float>::pi);
        ASSERT_LT (p, juce::MathConstants<float>::pi);
        sum += p;
    }
    EXPECT_NEAR (sum / SpectralWidener::phaseTableSize, 0.0, 0.1);
}
