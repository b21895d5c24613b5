/*
 * Checks the channel strip's gain stage on buffers of ones, so each output sample equals the gain
 * applied to it. The cases cover volume and pan on the first two channels, the 20 ms mute ramp,
 * the scope feed that sends every Nth sample to a queue per channel, and blocks longer than the
 * strip's gain buffer. Every case runs against shared data prepared for 44.1 kHz and blocks of
 * 512. Most settle the strip first, so that gain smoothing has finished before samples are read.
 */
#include "engine/ChannelStrip.h"
#include "engine/MySharedData.h"
#include "tests/common/QuenvarTest.h"

namespace
{
juce::AudioBuffer<float> ones (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, numSamples);
    return buffer;
}

/** Runs enough unity blocks through the strip for its gain to settle (more than 20 ms). */
void settle (ChannelStrip& strip)
{
    // 4 × 1024 = 4096 samples, about 93 ms at 44.1 kHz, well past the 882-sample ramp.
    for (int i = 0; i < 4; ++i)
    {
        auto block = ones (2, 1024);
        strip.process (block);
    }
}
} // namespace

class ChannelStripTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        shared = getSharedData();
        // Every strip in these tests runs at this rate, so 20 ms is 882 samples.
        shared->setPreparedRate (44100.0f, 512);
    }

    void TearDown() override
    {
        // Releases this fixture's hold on the shared data before the base tear-down runs.
        shared.reset();
        QuenvarTest::TearDown();
    }

    std::shared_ptr<MySharedData> shared;
};

TEST_F (ChannelStripTest, PanAndVolumeTable)
{
    struct Case
    {
        float volumeDb;
        float pan;
        float left;
        float right;
    };
    // The side panned towards stays at unity and the other scales linearly, so pan 50 gives a left
    // gain of 1 − 50 / 100 = 0.5. A volume of 6 dB is 10^(6/20) = 1.9953, halved to 0.9976 on the
    // right at pan -50, and -80 dB is 1e-4.
    const Case cases[] = {
        { 0.0f, 0.0f, 1.0f, 1.0f },    // centre leaves both at unity
        { 0.0f, -100.0f, 1.0f, 0.0f }, // fully left silences the right
        { 0.0f, 100.0f, 0.0f, 1.0f },
        { 0.0f, 50.0f, 0.5f, 1.0f },
        { -80.0f, 0.0f, 1.0e-4f, 1.0e-4f },
        { 6.0f, -50.0f, 1.9952623f, 0.9976312f },
    };

    for (const auto& c : cases)
    {
        ChannelStrip strip ("in");
        strip.volume.setPlainValue (c.volumeDb);
        strip.pan.setPlainValue (c.pan);
        settle (strip);

        // The third channel checks that the strip leaves channels beyond the second alone.
        auto block = ones (3, 64);
        strip.process (block);
        EXPECT_NEAR (block.getSample (0, 63), c.left, 1e-5f) << c.volumeDb << " dB, pan " << c.pan;
        EXPECT_NEAR (block.getSample (1, 63), c.right, 1e-5f) << c.volumeDb << " dB, pan " << c.pan;
        EXPECT_EQ (block.getSample (2, 63), 1.0f) << "channels past the second pass unchanged";
    }
}

TEST_F (ChannelStripTest, MuteRampsWithin20ms)
{
    ChannelStrip strip ("out");
    settle (strip);

    strip.mute.setPlainValue (1.0f);
    auto down = ones (2, 1024);
    strip.process (down);
    // The ramp is linear over 882 samples: index 440 is the 441st step, giving 1 − 441 / 882 =
    // 0.5, and the gain reaches 0 by index 881.
    EXPECT_NEAR (down.getSample (0, 440), 1.0f - 441.0f / 882.0f, 1e-3f);
    EXPECT_NEAR (down.getSample (0, 881), 0.0f, 1e-4f);
    EXPECT_EQ (down.getSample (1, 1000), 0.0f);

    // Back up to unity over 882 samples at 44.1 kHz.
    strip.mute.setPlainValue (0.0f);
    auto up = ones (2, 1024);
    strip.process (up);
    EXPECT_LT (up.getSample (0, 870), 1.0f);
    EXPECT_NEAR (up.getSample (0, 881), 1.0f, 1e-4f);
    EXPECT_EQ (up.getSample (1, 1000), 1.0f);
}

TEST_F (ChannelStripTest, ScopeFeedEveryIntervalAcrossChannelsAndBlocks)
{
    ChannelStrip strip ("out");
    strip.setScopeInterval (176);
    auto left = strip.getScopeQueue (0);
    auto right = strip.getScopeQueue (1);
    EXPECT_EQ (left.get(), strip.getScopeQueue (0).get()) << "later requests return the same queue";
    // Each scope queue holds 256 values.
    EXPECT_EQ (left->fifo.getTotalSize(), 256);

    // One counter runs through channel 0, then channel 1, and on across blocks.
    for (int i = 0; i < 10; ++i)
    {
        auto block = ones (2, 100);
        strip.process (block);
    }
    // 10 blocks × 2 channels × 100 samples = 2000 samples through one shared counter, which at an
    // interval of 176 gives 2000 / 176 = 11 values over both queues.
    EXPECT_EQ (left->getNumReady() + right->getNumReady(), 2000 / 176);

    // A mono buffer leaves the right channel's state and queue alone.
    const auto rightBefore = right->getNumReady();
    strip.pan.setPlainValue (100.0f);
    for (int i = 0; i < 10; ++i)
    {
        auto block = ones (1, 512);
        strip.process (block);
    }
    EXPECT_EQ (right->getNumReady(), rightBefore);
    // Only channel 0 is processed, and pan 100 pulls its gain below 1, while channel 1's slew
    // state stays at unity.
    EXPECT_FLOAT_EQ (strip.getSlewState (1), 1.0f);
    EXPECT_LT (strip.getSlewState (0), 1.0f);
}

TEST_F (ChannelStripTest, BlocksLongerThanTheGainBufferAreProcessedWhole)
{
    ChannelStrip strip ("in");
    strip.volume.setPlainValue (-6.0f);
    // Three whole gain-buffer lengths plus 17 samples, checked past the first length on channel 1
    // and at the very last sample, for 10^(-6/20) ≈ 0.501.
    auto block = ones (2, 3 * ChannelStrip::maxBlock + 17);
    strip.process (block);
    const auto expected = std::pow (10.0f, -6.0f / 20.0f);
    EXPECT_NEAR (block.getSample (0, block.getNumSamples() - 1), expected, 1e-5f);
    EXPECT_NEAR (block.getSample (1, ChannelStrip::maxBlock + 5), expected, 1e-5f);
}
