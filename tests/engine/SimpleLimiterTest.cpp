#include "engine/SimpleLimiter.h"
#include "tests/common/QuenvarTest.h"

namespace
{
/** The limiter as the effect module sets it up. */
void configureLikeModule (SimpleLimiter& limiter)
{
    limiter.setThreshold (0.0f);
    limiter.setAttack (44.1f);
    limiter.setRelease (4410.0f);
}

/** Runs a stereo constant-level signal with a burst at 2.0 (+6 dB) through the limiter and
    returns the gain applied to every sample. */
std::vector<float> gainsForBurst (int burstStart, int burstLength, int total, int blockSize)
{
    SimpleLimiter limiter;
    configureLikeModule (limiter);

    std::vector<float> gains;
    juce::AudioBuffer<float> block (2, blockSize);
    for (int start = 0; start < total; start += blockSize)
    {
        const auto n = juce::jmin (blockSize, total - start);
        block.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            const auto t = start + i;
            const auto v = (t >= burstStart && t < burstStart + burstLength) ? 2.0f : 0.25f;
            block.setSample (0, i, v);
            block.setSample (1, i, -v);
        }
        limiter.process (block);
        for (int i = 0; i < n; ++i)
        {
            const auto t = start + i;
            const auto in = (t >= burstStart && t < burstStart + burstLength) ? 2.0f : 0.25f;
            gains.push_back (block.getSample (0, i) / in);
        }
    }
    return gains;
}
} // namespace

TEST (SimpleLimiter, ModuleSettings)
{
    SimpleLimiter limiter;
    EXPECT_EQ (limiter.getHoldLength(), 50);
    configureLikeModule (limiter);
    EXPECT_EQ (limiter.getHoldLength(), 22);
    EXPECT_FLOAT_EQ (limiter.getThreshold(), 0.0f);
}

TEST (SimpleLimiter, QuietSignalIsUntouched)
{
    const auto gains = gainsForBurst (0, 0, 5000, 512);
    for (auto g : gains)
        ASSERT_FLOAT_EQ (g, 1.0f);
}

TEST (SimpleLimiter, BurstIsPulledToThresholdThenHeldThenReleased)
{
    // Block sizes must not matter: the limiter keeps its ramp across blocks.
    for (const int blockSize : { 1, 64, 4096 })
    {
        // The held peak is re-read every 22 samples; a burst of 14 * 22 + 1 samples is last
        // re-read on its final sample, so the hold runs a full 21 samples past its end.
        constexpr int onset = 1000, length = 14 * 22 + 1;
        const auto gains = gainsForBurst (onset, length, 8000, blockSize);

        // Attack: a linear ramp from 1 to 0.5 over 44 samples, starting at the burst's first sample.
        EXPECT_LT (gains[onset], 1.0f);
        EXPECT_NEAR (gains[onset + 21], 1.0f - 0.5f * 22.0f / 44.0f, 1e-4f) << blockSize;
        EXPECT_NEAR (gains[onset + 43], 0.5f, 1e-5f) << blockSize;
        for (int t = onset + 44; t < onset + length; ++t)
            ASSERT_NEAR (gains[(size_t) t], 0.5f, 1e-5f) << "output above the threshold at " << t;

        // Hold: the gain stays down while the held peak lasts (22 samples after the burst).
        const auto end = onset + length;
        for (int t = end; t < end + 21; ++t)
            ASSERT_NEAR (gains[(size_t) t], 0.5f, 1e-5f) << t;

        // Release: a linear ramp back to unity over 4410 samples.
        const auto releaseStart = end + 21;
        EXPECT_NEAR (gains[(size_t) (releaseStart + 2205)], 0.75f, 2e-3f) << blockSize;
        EXPECT_LT (gains[(size_t) (releaseStart + 4400)], 1.0f);
        EXPECT_NEAR (gains[(size_t) (releaseStart + 4412)], 1.0f, 1e-5f) << blockSize;
    }
}

TEST (SimpleLimiter, SingleSpikeStartsAttackAndReleasesAfterHold)
{
    const auto gains = gainsForBurst (100, 1, 6000, 256);
    EXPECT_LT (gains[100], 1.0f);
    // Falling while the spike is held, for 22 samples.
    EXPECT_LT (gains[121], gains[110]);
    // Then rising slowly (release ramp) and back at unity after 4410 more samples.
    EXPECT_GT (gains[200], gains[123]);
    EXPECT_LT (gains[200], 1.0f);
    EXPECT_NEAR (gains[100 + 23 + 4410], 1.0f, 1e-5f);
}

TEST (SimpleLimiter, EmptyAndChannelLessBuffersAreSafe)
{
    SimpleLimiter limiter;
    configureLikeModule (limiter);
    juce::AudioBuffer<float> none (0, 64);
    limiter.process (none);
    juce::AudioBuffer<float> empty (2, 0);
    limiter.process (empty);
    EXPECT_FLOAT_EQ (limiter.getCurrentGain(), 1.0f);
}

TEST (SimpleLimiter, NonFiniteSamplesLeaveAsSilenceWithoutMovingTheGain)
{
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
    {
        SimpleLimiter limiter;
        configureLikeModule (limiter);

        juce::AudioBuffer<float> block (2, 256);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.25f, 256);
        block.setSample (0, 10, bad);

        limiter.process (block);

        EXPECT_EQ (block.getSample (0, 10), 0.0f) << bad;
        EXPECT_EQ (block.getSample (1, 10), 0.25f) << bad;
        for (int i = 11; i < 256; ++i)
            ASSERT_EQ (block.getSample (0, i), 0.25f) << bad << " at " << i;
        EXPECT_EQ (limiter.getCurrentGain(), 1.0f);
    }
}
