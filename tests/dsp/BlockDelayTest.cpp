#include "tests/common/QuenvarTest.h"

#include "dsp/BlockDelay.h"

namespace
{
/** Where an impulse at sample 0 of the first of several blocks comes out, per channel (-1 when
    it does not), and whether anything else leaves the delay non-silent. */
struct ImpulseRun
{
    int left = -1, right = -1;
    bool strayOutput = false;
};

ImpulseRun runImpulse (BlockDelay& delay, int blockSize, int totalSamples)
{
    ImpulseRun run;
    juce::AudioBuffer<float> block (2, blockSize);
    for (int start = 0; start < totalSamples; start += blockSize)
    {
        block.clear();
        if (start == 0)
        {
            block.setSample (0, 0, 1.0f);
            block.setSample (1, 0, -1.0f);
        }
        delay.process (block.getArrayOfWritePointers(), 2, blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            const auto l = block.getSample (0, i), r = block.getSample (1, i);
            if (l == 1.0f && run.left < 0)
                run.left = start + i;
            else if (l != 0.0f)
                run.strayOutput = true;

            if (r == -1.0f && run.right < 0)
                run.right = start + i;
            else if (r != 0.0f)
                run.strayOutput = true;
        }
    }
    return run;
}
} // namespace

TEST (BlockDelay, ImpulseComesOutAfterThePreparedDelayOnBothChannels)
{
    const struct
    {
        int delay, block;
    } cases[] = { { 1, 64 }, { 511, 64 }, { 512, 512 }, { 1536, 512 }, { 3000, 7 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.delay) + " samples in blocks of " + juce::String (c.block));
        BlockDelay delay;
        delay.setDelaySamples (c.delay);
        delay.prepare ({ 48000.0, (juce::uint32) c.block, 2 });
        EXPECT_EQ (delay.getDelaySamples(), c.delay);

        const auto run = runImpulse (delay, c.block, c.delay + 4 * c.block);
        EXPECT_EQ (run.left, c.delay);
        EXPECT_EQ (run.right, c.delay);
        EXPECT_FALSE (run.strayOutput);
    }
}

TEST (BlockDelay, NewDelayWaitsForTheNextPrepare)
{
    // The ring is sized at prepare: a delay asked for between prepares must not change what
    // the running ring wraps at (a longer one would read and write beyond it).
    BlockDelay delay;
    delay.setDelaySamples (100);
    delay.prepare ({ 48000.0, 64, 2 });
    delay.setDelaySamples (5000);
    EXPECT_EQ (delay.getDelaySamples(), 100);
    EXPECT_EQ (runImpulse (delay, 64, 1024).left, 100);

    delay.prepare ({ 48000.0, 64, 2 });
    EXPECT_EQ (runImpulse (delay, 64, 6000).left, 5000);
}

TEST (BlockDelay, ResetSilencesWhatIsInFlight)
{
    BlockDelay delay;
    delay.setDelaySamples (256);
    delay.prepare ({ 48000.0, 64, 2 });

    juce::AudioBuffer<float> block (2, 64);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            block.setSample (ch, i, 0.5f);
    delay.process (block.getArrayOfWritePointers(), 2, 64);

    delay.reset();
    float peak = 0.0f;
    for (int start = 0; start < 512; start += 64)
    {
        block.clear();
        delay.process (block.getArrayOfWritePointers(), 2, 64);
        peak = juce::jmax (peak, block.getMagnitude (0, 64));
    }
    EXPECT_EQ (peak, 0.0f);
}
