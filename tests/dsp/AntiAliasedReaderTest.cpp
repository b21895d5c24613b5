#include "tests/common/QuenvarTest.h"

#include "dsp/AntiAliasedReader.h"
#include "dsp/CopyBlockIntoRing.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

std::vector<float> sineTable (int length, double cyclesPerSample)
{
    std::vector<float> t ((size_t) length);
    for (int i = 0; i < length; ++i)
        t[(size_t) i] = (float) std::sin (twoPi * cyclesPerSample * i);
    return t;
}

/** Reads numOut samples at a constant speed in blocks of blockSize, chaining start positions
    as an owner does. */
std::vector<float> readConstant (AntiAliasedReader& reader, const std::vector<float>& table, float start,
                                 float speed, int numOut, int blockSize, AntiAliasedReader::TableEnds ends)
{
    std::vector<float> out ((size_t) numOut);
    std::vector<float> speeds ((size_t) blockSize, speed);
    double pos = start;
    for (int done = 0; done < numOut; done += blockSize)
    {
        const auto n = std::min (blockSize, numOut - done);
        pos += reader.readBlock (out.data() + done, table.data(), (int) table.size(), pos,
                                 speeds.data(), n, ends);
        if (ends == AntiAliasedReader::TableEnds::wrap)
            pos = std::fmod (pos, (double) table.size());
    }
    return out;
}

float rms (const float* x, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += (double) x[i] * x[i];
    return (float) std::sqrt (s / n);
}
} // namespace

TEST (AntiAliasedReader, CutoffFollowsTheSlowerOfTheTwoRates)
{
    struct Case
    {
        float speed;
        float hz;
    };
    const Case cases[] = {
        { 1.0f, 21600.0f }, // 0.5 clamps to 0.45
        { 0.0f, 1200.0f },  // holding still: the floor of 0.025
        { 0.5f, 12000.0f },
        { 2.0f, 12000.0f },
        { 4.0f, 6000.0f },
        { 0.1f, 2400.0f },
        { 20.0f, 1200.0f },
        { 500.0f, 1200.0f },
    };

    for (const auto& c : cases)
    {
        EXPECT_NEAR (antiAliasCutoffHz (c.speed), c.hz, 0.5f) << "speed " << c.speed;

        AntiAliasedReader reader;
        std::vector<float> table (64, 0.0f), out (8);
        std::vector<float> speeds (8, c.speed);
        reader.readBlock (out.data(), table.data(), 64, 10.0f, speeds.data(), 8, AntiAliasedReader::TableEnds::wrap);
        EXPECT_NEAR (reader.getCutoffHz(), c.hz, 0.5f) << "speed " << c.speed;
    }
}

TEST (AntiAliasedReader, AtSpeedOneTheTableComesThroughWithTheCutoffAt21600Hz)
{
    // Two second-order low-passes in series are each 3 dB down at their cut-off: a table sine
    // at 21600 Hz (of the 48 kHz reference) comes out at half its level, a low one unchanged.
    for (const auto& [cycles, expectedPeak, tolerance] : { std::tuple { 0.45, 0.5f, 0.04f },
                                                           std::tuple { 0.02, 1.0f, 0.02f } })
    {
        const auto table = sineTable (8192, cycles);
        AntiAliasedReader reader;
        const auto out = readConstant (reader, table, 0.0f, 1.0f, 4096, 256, AntiAliasedReader::TableEnds::wrap);

        float peak = 0.0f;
        for (int i = 2048; i < 4096; ++i)
            peak = std::max (peak, std::abs (out[(size_t) i]));
        EXPECT_NEAR (peak, expectedPeak, tolerance) << cycles << " cycles per sample";
    }
}

TEST (AntiAliasedReader, SpeedZeroHoldsTheInterpolatedValueBehind1200HzLowPasses)
{
    std::vector<float> table (256);
    for (int i = 0; i < 256; ++i)
        table[(size_t) i] = (float) i * 0.01f;

    AntiAliasedReader reader;
    std::vector<float> out (400);
    std::vector<float> speeds (400, 0.0f);
    reader.readBlock (out.data(), table.data(), 256, 100.25f, speeds.data(), 400, AntiAliasedReader::TableEnds::wrap);

    EXPECT_NEAR (reader.getCutoffHz(), 1200.0f, 0.5f);
    EXPECT_LT (out[0], 0.2f);                 // the filters start from rest...
    EXPECT_NEAR (out[399], 1.0025f, 1.0e-3f); // ...and settle on table[100] + 0.25 of the step
}

TEST (AntiAliasedReader, PathAndRetuneThresholds)
{
    EXPECT_FALSE (isFastReadSpeed (1.0f));
    EXPECT_FALSE (isFastReadSpeed (1.0001f));
    EXPECT_TRUE (isFastReadSpeed (1.00011f));

    // Retuning: a move from 1.0 to 1.009 keeps the tuning, to 1.02 retunes.
    struct Case
    {
        float next;
        bool retunes;
    };
    for (const auto& c : { Case { 1.009f, false }, Case { 1.02f, true }, Case { 0.995f, false }, Case { 0.98f, true } })
    {
        AntiAliasedReader reader;
        reader.setSpeed (1.0f);
        EXPECT_DOUBLE_EQ (reader.getTunedSpeed(), 1.0);
        reader.setSpeed (c.next);
        EXPECT_EQ (reader.getTunedSpeed() != 1.0, c.retunes) << c.next;
    }

    // Small speeds: 5 % of the mean decides.
    AntiAliasedReader reader;
    reader.setSpeed (0.1f);
    reader.setSpeed (0.104f);
    EXPECT_DOUBLE_EQ (reader.getTunedSpeed(), (double) 0.1f);
    reader.setSpeed (0.106f);
    EXPECT_DOUBLE_EQ (reader.getTunedSpeed(), (double) 0.106f);
}

TEST (AntiAliasedReader, CrossingThePathThresholdDoesNotClick)
{
    // A slow sine read at a speed that flips between the two cases every few samples: the
    // change of case may shift the output by the filters' lag, never by more than one sample's
    // worth of the sine's own movement.
    const auto table = sineTable (4096, 0.005);
    AntiAliasedReader reader;
    std::vector<float> speeds (2048), out (2048);
    for (size_t i = 0; i < speeds.size(); ++i)
        speeds[i] = (i / 7) % 2 == 0 ? 1.0f : 1.00011f;
    reader.readBlock (out.data(), table.data(), 4096, 0.0f, speeds.data(), 2048, AntiAliasedReader::TableEnds::wrap);

    float maxStep = 0.0f;
    for (size_t i = 200; i < out.size(); ++i)
        maxStep = std::max (maxStep, std::abs (out[i] - out[i - 1]));
    EXPECT_LT (maxStep, (float) (twoPi * 0.005 * 2.0));
}

TEST (AntiAliasedReader, AChorusSweepThroughSpeedOneStaysSmooth)
{
    // A chorus's read speed swings slowly about 1, taking the fast case on one side of 1.0001
    // and the slow case on the other. A 2.4 kHz tone (0.05 cycles per sample) read that way must
    // stay as smooth as the tone itself: its second difference never much above (2 pi 0.05)^2.
    // A case change that mixes filtered and unfiltered points shows as a jump of the filters'
    // lag times the tone's slope, many times that bound.
    const auto table = sineTable (32768, 0.05);
    for (const double centre : { 1.0, 1.0001 })
    {
        AntiAliasedReader reader;
        std::vector<float> speeds (8192), out (8192);
        for (size_t i = 0; i < speeds.size(); ++i)
            speeds[i] = (float) (centre + 0.01 * std::sin (twoPi * (double) i / 4096.0));
        reader.readBlock (out.data(), table.data(), 32768, 100.0f, speeds.data(), 4096, AntiAliasedReader::TableEnds::wrap);
        reader.readBlock (out.data() + 4096, table.data(), 32768, 100.0 + 4096.0 * centre, speeds.data() + 4096, 4096, AntiAliasedReader::TableEnds::wrap);

        const auto w = twoPi * 0.05;
        float worst = 0.0f;
        for (size_t i = 64; i < out.size(); ++i)
            worst = std::max (worst, std::abs (out[i] - 2.0f * out[i - 1] + out[i - 2]));
        EXPECT_LT (worst, (float) (w * w * 1.2)) << "centre " << centre;
    }
}

TEST (AntiAliasedReader, FastReadsFilterEveryPassedSampleSoNothingAliases)
{
    // At speed 4 the output's Nyquist is 0.125 cycles per table sample. A table sine at 0.27
    // would alias to 0.08 cycles per output sample, below any output-side filter, so only the
    // catch-up walk over every passed sample can remove it. A sine at 0.05 must pass.
    const auto passes = sineTable (32768, 0.05);
    const auto aliases = sineTable (32768, 0.27);

    AntiAliasedReader a, b;
    const auto outPass = readConstant (a, passes, 0.0f, 4.0f, 4096, 512, AntiAliasedReader::TableEnds::wrap);
    const auto outAlias = readConstant (b, aliases, 0.0f, 4.0f, 4096, 512, AntiAliasedReader::TableEnds::wrap);

    EXPECT_GT (rms (outPass.data() + 1024, 3072), 0.65f);
    EXPECT_LT (rms (outAlias.data() + 1024, 3072), 0.06f);

    // A pattern at the table's Nyquist read at speed 3 would come out as full-scale ±1 without
    // the walk.
    std::vector<float> nyquist (4096);
    for (size_t i = 0; i < nyquist.size(); ++i)
        nyquist[i] = (i % 2 == 0) ? 1.0f : -1.0f;
    AntiAliasedReader c;
    const auto outNyquist = readConstant (c, nyquist, 0.0f, 3.0f, 1024, 128, AntiAliasedReader::TableEnds::wrap);
    for (size_t i = 64; i < outNyquist.size(); ++i)
        ASSERT_LT (std::abs (outNyquist[i]), 0.05f) << i;
}

TEST (AntiAliasedReader, CatchUpAfterASpeedJumpWalksTheWholeDistance)
{
    // A block that jumps 600 samples ahead in one output sample lands on filtered data: the
    // walk passes over every sample (a Nyquist pattern stays suppressed), and the position the
    // next read continues from is where the speeds say it is.
    std::vector<float> table (4096);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = ((i % 2 == 0) ? 0.5f : -0.5f) + (float) std::sin (twoPi * 0.001 * (double) i);

    AntiAliasedReader reader;
    std::vector<float> speeds (256, 1.5f), out (256);
    speeds[100] = 600.0f;
    const auto moved = reader.readBlock (out.data(), table.data(), 4096, 0.0f, speeds.data(), 256, AntiAliasedReader::TableEnds::wrap);
    EXPECT_NEAR (moved, 255 * 1.5 + 600.0, 1.0e-9);

    for (size_t i = 102; i < out.size(); ++i)
    {
        const auto pos = 1.5 * (double) (i - 1) + 600.0;
        const auto slow = std::sin (twoPi * 0.001 * pos);
        // Filtered data lag the position by a few samples at most; the Nyquist part is gone.
        EXPECT_NEAR (out[i], slow, 0.08) << i;
    }
}

TEST (AntiAliasedReader, ReadingInBlocksEqualsReadingInOneGo)
{
    // The reader carries its filtered points from block to block, so splitting a read changes
    // nothing (no block-rate artefact), in the fast case as in the slow one.
    const auto table = sineTable (8192, 0.031);
    for (const float speed : { 0.75f, 1.0f, 1.5f, 2.25f, -1.5f })
    {
        AntiAliasedReader whole, split;
        const auto a = readConstant (whole, table, 4000.0f, speed, 2048, 2048, AntiAliasedReader::TableEnds::wrap);
        const auto b = readConstant (split, table, 4000.0f, speed, 2048, 64, AntiAliasedReader::TableEnds::wrap);
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_NEAR (a[i], b[i], 1.0e-6f) << "speed " << speed << " sample " << i;
    }
}

TEST (AntiAliasedReader, WrapInterpolatesAcrossTheRingsEnd)
{
    std::vector<float> table (100, 0.0f);
    table[99] = 1.0f;
    table[0] = 3.0f;

    AntiAliasedReader reader;
    std::vector<float> speeds (600, 0.0f), out (600);
    reader.readBlock (out.data(), table.data(), 100, 99.5f, speeds.data(), 600, AntiAliasedReader::TableEnds::wrap);
    EXPECT_NEAR (out.back(), 2.0f, 1.0e-3f);

    // Without wrap the same position clamps to the last sample.
    AntiAliasedReader clamped;
    clamped.readBlock (out.data(), table.data(), 100, 99.5f, speeds.data(), 600, AntiAliasedReader::TableEnds::clamp);
    EXPECT_NEAR (out.back(), 1.0f, 1.0e-3f);

    // A ring holding whole cycles reads straight across its end without a jump.
    const auto ring = sineTable (1000, 0.005);
    AntiAliasedReader across;
    const auto o = readConstant (across, ring, 900.0f, 1.0f, 400, 37, AntiAliasedReader::TableEnds::wrap);
    for (size_t i = 51; i < o.size(); ++i)
        ASSERT_LT (std::abs (o[i] - o[i - 1]), (float) (twoPi * 0.005 * 1.1)) << i;
}

TEST (AntiAliasedReader, ADirectionChangeStartsFromTheTableAtThePosition)
{
    std::vector<float> table (1024);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = (float) i;

    for (const float speed : { 1.0f, 2.0f }) // the slow and the fast case
    {
        AntiAliasedReader reader;
        std::vector<float> speeds (300), out (300);
        for (size_t i = 0; i < speeds.size(); ++i)
            speeds[i] = i < 150 ? speed : -speed;
        reader.readBlock (out.data(), table.data(), 1024, 100.0f, speeds.data(), 300, AntiAliasedReader::TableEnds::wrap);

        // Forward then back along a ramp: the output turns round and comes back down to where
        // it started, following the table, without a jump.
        EXPECT_NEAR (out[149], 100.0f + 149.0f * speed, 1.5f * speed) << speed;
        // (Walking backwards, the output trails the position by the filters' lag plus about one
        // table sample, since it interpolates between the last two samples the walk reached.)
        EXPECT_NEAR (out[299], 100.0f + speed, 2.0f * speed) << speed;
        for (size_t i = 40; i < out.size(); ++i) // after the filters' rise from rest
            ASSERT_LT (std::abs (out[i] - out[i - 1]), 1.5f * speed + 0.5f) << speed << " at " << i;
    }
}

TEST (AntiAliasedReader, ABadSampleOrSpeedNeverPoisonsTheReader)
{
    auto table = sineTable (2048, 0.01);
    table[300] = std::numeric_limits<float>::quiet_NaN();

    AntiAliasedReader reader;
    std::vector<float> speeds (1024, 1.0f), out (1024);
    speeds[10] = std::numeric_limits<float>::infinity();
    reader.readBlock (out.data(), table.data(), 2048, 0.0f, speeds.data(), 1024, AntiAliasedReader::TableEnds::wrap);

    for (auto v : out)
        ASSERT_TRUE (std::isfinite (v));
    // Well past the bad sample the output is the sine again.
    EXPECT_NEAR (out[1000], table[999], 0.1f);
}

TEST (CopyBlockIntoRing, SplitsAtTheRingsEndWithOneRampAcrossTheWrap)
{
    juce::AudioBuffer<float> ring (2, 2048), block (2, 512);
    ring.clear();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            block.setSample (c, i, 1.0f);

    copyBlockIntoRing (ring, 1800, block, 0.0f, 1.0f);

    EXPECT_FALSE (ring.hasBeenCleared());
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_FLOAT_EQ (ring.getSample (c, 1799), 0.0f);
        EXPECT_FLOAT_EQ (ring.getSample (c, 1800), 0.0f);
        EXPECT_NEAR (ring.getSample (c, 2047), 247.0f / 512.0f, 1.0e-6f);
        EXPECT_NEAR (ring.getSample (c, 0), 248.0f / 512.0f, 1.0e-6f); // first sample of the second part
        EXPECT_NEAR (ring.getSample (c, 263), 511.0f / 512.0f, 1.0e-6f);
        EXPECT_FLOAT_EQ (ring.getSample (c, 264), 0.0f);
    }

    // 248 written at the end, 264 at the start, nothing else touched.
    int written = 0;
    for (int i = 0; i < 2048; ++i)
        written += ring.getSample (0, i) != 0.0f ? 1 : 0;
    EXPECT_EQ (written, 511); // every sample but the one at gain 0
}

TEST (CopyBlockIntoRing, ReplacesContentReducesTheIndexAndSkipsMissingChannels)
{
    juce::AudioBuffer<float> ring (2, 100), block (1, 10);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 100; ++i)
            ring.setSample (c, i, 5.0f);
    for (int i = 0; i < 10; ++i)
        block.setSample (0, i, (float) i);

    copyBlockIntoRing (ring, 195, block, 1.0f, 1.0f); // 195 is index 95

    for (int i = 0; i < 10; ++i)
        EXPECT_FLOAT_EQ (ring.getSample (0, (95 + i) % 100), (float) i);
    EXPECT_FLOAT_EQ (ring.getSample (0, 94), 5.0f);
    EXPECT_FLOAT_EQ (ring.getSample (0, 5), 5.0f);
    EXPECT_FLOAT_EQ (ring.getSample (1, 95), 5.0f); // the block has one channel only
}

TEST (AntiAliasedReader, PairedReadGivesWhatTwoSeparateReadsGive)
{
    // The two channels of one ring read together must come out exactly as read one by one,
    // whatever the speeds do: slow, fast, reversing, holding still, across the ring's end, with a
    // non-finite speed in between; in blocks that continue each other and one that jumps.
    constexpr int length = 3000;
    const auto left = sineTable (length, 0.013), right = sineTable (length, 0.031);

    std::vector<float> speeds;
    for (int i = 0; i < 900; ++i)
        speeds.push_back (1.0f + 0.9f * (float) std::sin (i * 0.01)); // slow and fast, forward
    for (int i = 0; i < 300; ++i)
        speeds.push_back (-2.5f + (float) (i % 7) * 0.5f); // backwards and reversing
    speeds.push_back (std::numeric_limits<float>::quiet_NaN());
    for (int i = 0; i < 300; ++i)
        speeds.push_back (i % 50 < 10 ? 0.0f : 3.7f); // holding still, then fast

    for (bool wrap : { true, false })
    {
        const auto ends = wrap ? AntiAliasedReader::TableEnds::wrap : AntiAliasedReader::TableEnds::clamp;
        AntiAliasedReader single[2], paired[2];
        std::vector<float> expected[2], actual[2];
        for (int c = 0; c < 2; ++c)
        {
            expected[c].resize (speeds.size());
            actual[c].resize (speeds.size());
        }

        double start = length - 400.5;
        for (size_t done = 0; done < speeds.size();)
        {
            const auto n = (int) std::min<size_t> (257, speeds.size() - done);
            const auto from = done == 4 * 257 ? 17.25 : start; // one block starts elsewhere

            single[0].readBlock (expected[0].data() + done, left.data(), length, from, speeds.data() + done, n, ends);
            const auto moved = single[1].readBlock (expected[1].data() + done, right.data(), length, from,
                                                    speeds.data() + done, n, ends);
            const auto movedPair = AntiAliasedReader::readBlockPair (paired[0], paired[1], actual[0].data() + done,
                                                                     actual[1].data() + done, left.data(), right.data(),
                                                                     length, from, speeds.data() + done, n, ends);
            EXPECT_EQ (moved, movedPair);
            start = wrap ? std::fmod (from + moved + length, (double) length) : from + moved;
            done += (size_t) n;
        }

        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < speeds.size(); ++i)
                ASSERT_EQ (expected[c][i], actual[c][i]) << "wrap " << wrap << " channel " << c << " sample " << i;
        EXPECT_EQ (single[0].getCutoffHz(), paired[0].getCutoffHz());
        EXPECT_EQ (single[1].getCutoffHz(), paired[1].getCutoffHz());
    }
}
