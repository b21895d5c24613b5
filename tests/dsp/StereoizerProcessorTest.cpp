/*
 * Tests for StereoizerProcessor and its FFT module: parameter names and defaults, how the frame
 * size follows the prepared block, the FFT round trip, and how the two band edges push each other,
 * including from a host thread. Further tests cover the decimated scope feed, the widener being
 * skipped when switched off inside QuenvarProcessor, the effect of width on channel correlation,
 * seed save and restore, and bad seeds. Most tests call prepareToPlay first and then feed
 * noiseBlock buffers through processBlock. The output samples, the scope queues or the parameter
 * values are then checked.
 */
#include "dsp/QuenvarProcessor.h"
#include "dsp/StereoizerProcessor.h"
#include "tests/common/QuenvarTest.h"

#include <limits>
#include <thread>
#include <vector>

namespace
{
// Both channels carry the same uniform noise in [-0.5, 0.5), so any difference between them after
// processing comes from the widener. The caller owns the Random, so consecutive calls continue one
// seeded sequence and runs repeat exactly.
juce::AudioBuffer<float> noiseBlock (juce::Random& random, int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto v = random.nextFloat() - 0.5f;
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, v);
    }
    return buffer;
}
} // namespace

class StereoizerProcessorTest : public QuenvarTest
{
};

TEST_F (StereoizerProcessorTest, ListsItsFourParametersWithTheirStartingValues)
{
    StereoizerProcessor widener;
    EXPECT_EQ (widener.getName(), "Stereoizer");
    EXPECT_EQ (widener.descriptionNumber, 54);
    EXPECT_EQ (widener.getFftModule().getName(), "FFT Processor");
    EXPECT_EQ (widener.getFftModule().descriptionNumber, 12);
    EXPECT_EQ (widener.getFftModule().getFftSize(), 2048);

    ASSERT_EQ (widener.getNumParams(), 4);
    ASSERT_EQ (widener.getParameters().size(), 4);
    const char* names[] = { "Mix", "Width", "Min Freq", "Max Freq" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (widener.params[i]->getName (100), names[i]) << i;

    // Index 0 and getMixParam share one value object, so writing either handle changes the other.
    EXPECT_EQ (widener.params[0]->getValueObject(), widener.getMixParam().getValueObject());
    EXPECT_FLOAT_EQ (widener.params[1]->getPlainValue(), 0.5f);
    EXPECT_NEAR (widener.params[2]->getPlainValue(), 20.0f, 0.05f);
    EXPECT_NEAR (widener.params[3]->getPlainValue(), 20000.0f, 0.05f);
    EXPECT_EQ (widener.params[2]->getLabel(), "Hz");
    // Plain defaults are kept as a proportion of the full range.
    EXPECT_NEAR (20.0f + 19980.0f * widener.params[2]->getDefaultValue(), 200.0f, 0.1f);
    EXPECT_NEAR (20.0f + 19980.0f * widener.params[3]->getDefaultValue(), 8000.0f, 0.1f);
    EXPECT_FLOAT_EQ (widener.params[1]->getDefaultValue(), 0.5f);

    // Every instance draws its own phase table.
    StereoizerProcessor other;
    // Counts how many of the first 64 phase offsets match between two instances. Up to three
    // chance matches are tolerated.
    int same = 0;
    for (int i = 0; i < 64; ++i)
        same += widener.getWidener().getPhaseOffset (i) == other.getWidener().getPhaseOffset (i) ? 1 : 0;
    EXPECT_LT (same, 4);
}

TEST_F (StereoizerProcessorTest, FrameSizeFollowsThePreparedBlock)
{
    struct Case
    {
        int block;
        int frame;
    };
    // In these cases the frame is a power of two no smaller than the block and never below 512:
    // 256 gives 512 and 480 gives 512. The hop is a quarter of the frame, for example 128 for a
    // 512 frame.
    for (auto c : { Case { 256, 512 }, Case { 1024, 1024 }, Case { 480, 512 }, Case { 2048, 2048 } })
    {
        StereoizerProcessor widener;
        widener.prepareToPlay (48000.0, c.block);
        EXPECT_EQ (widener.getFftModule().getFftSize(), c.frame) << c.block;
        EXPECT_EQ (widener.getWidener().getFrameSize(), c.frame) << c.block;
        EXPECT_EQ (widener.getWidener().getHopSize(), c.frame / 4) << c.block;
    }

    // The FFT module on its own takes a tenth of a second, rounded up to a power of two.
    FFTProcessor fft;
    fft.prepareToPlay (48000.0, 256);
    // A tenth of a second at 48 kHz is 4800 samples, which rounds up to 8192.
    EXPECT_EQ (fft.getFftSize(), 8192);
}

TEST_F (StereoizerProcessorTest, FftModuleTransformsRoundTrip)
{
    FFTProcessor fft;
    // A requested size of 1000 rounds up to the next power of two, 1024.
    fft.setFftSize (1000, WindowedFft::Windowing::hann);
    ASSERT_EQ (fft.getFftSize(), 1024);

    juce::Array<float> frame, back;
    juce::Array<std::complex<float>> spectrum;
    frame.resize (1024);
    back.resize (1024);
    spectrum.resize (1024);
    for (int i = 0; i < 1024; ++i)
        frame.set (i, std::sin (0.3f * (float) i) + 0.25f);

    // With no window the DC bin is the plain sum: 0.25 * 1024 = 256, plus the sine's small
    // residue, which the tolerance of 2 absorbs.
    fft.forwardTransform (frame, spectrum, WindowedFft::Windowing::none);
    EXPECT_NEAR (spectrum[0].real(), 0.25f * 1024.0f + 0.0f, 2.0f); // DC
    // The inverse must undo the forward scaling, or back would differ from frame by a factor of
    // 1024.
    fft.inverseTransform (back, spectrum);
    for (int i = 0; i < 1024; ++i)
        ASSERT_NEAR (back[i], frame[i], 1.0e-4f) << i;

    // Windowed: a periodic Hann leaves half the DC.
    for (int i = 0; i < 1024; ++i)
        frame.set (i, 1.0f);
    // A periodic Hann window averages 0.5, so 1024 ones sum to 512 in the DC bin.
    fft.forwardTransform (frame, spectrum, WindowedFft::Windowing::hann);
    EXPECT_NEAR (spectrum[0].real(), 512.0f, 1.0e-2f);
}

TEST_F (StereoizerProcessorTest, MovingOneBandEdgePastTheOtherMovesOnlyTheOther)
{
    StereoizerProcessor widener;
    auto* minFreq = widener.params[StereoizerProcessor::minFreqIndex];
    auto* maxFreq = widener.params[StereoizerProcessor::maxFreqIndex];

    maxFreq->setNormalisedValue (0.9f, Notify::yes, 0.0);
    // At 0.5 against 0.9 the edges are 0.4 apart, so nothing moves yet. At 0.95 the minimum passes
    // the maximum, which is pushed to 0.95 + 0.1 and clamped to 1.0.
    minFreq->setNormalisedValue (0.5f, Notify::yes, 0.0);
    minFreq->setNormalisedValue (0.95f, Notify::yes, 0.0);
    EXPECT_NEAR (minFreq->getValue(), 0.95f, 1.0e-4f);
    EXPECT_NEAR (maxFreq->getValue(), 1.0f, 1.0e-4f);

    // The maximum drops to 0.05, so the minimum is pushed to 0.05 - 0.1 and clamped to 0.
    maxFreq->setNormalisedValue (0.05f, Notify::yes, 0.0);
    EXPECT_NEAR (maxFreq->getValue(), 0.05f, 1.0e-4f);
    EXPECT_NEAR (minFreq->getValue(), 0.0f, 1.0e-4f);

    // Edges already a tenth apart stay where they are.
    minFreq->setNormalisedValue (0.3f, Notify::yes, 0.0);
    maxFreq->setNormalisedValue (0.6f, Notify::yes, 0.0);
    minFreq->setNormalisedValue (0.45f, Notify::yes, 0.0);
    EXPECT_NEAR (maxFreq->getValue(), 0.6f, 1.0e-4f);
}

TEST_F (StereoizerProcessorTest, AnEdgeMovedByAHostThreadPushesTheOtherWithoutItsStateLock)
{
    // A host writes an edge on its audio thread, then tells the parameter's listeners, as the
    // VST3 client does. The other edge moves at once even while another thread holds that edge's
    // state lock (a message-thread write does, while it updates the state record), and its state
    // record follows on the message thread.
    for (const auto index : { StereoizerProcessor::minFreqIndex, StereoizerProcessor::maxFreqIndex })
    {
        StereoizerProcessor widener;
        auto* moved = widener.params[index];
        auto* other = widener.params[index == StereoizerProcessor::minFreqIndex ? StereoizerProcessor::maxFreqIndex
                                                                                : StereoizerProcessor::minFreqIndex];
        // Both edges are set 0.3 apart first, more than the tenth gap, so the setup itself pushes
        // nothing. For the minimum, moving to 0.75 pushes the maximum to 0.85. For the maximum,
        // moving to 0.25 pushes the minimum to 0.15.
        const bool raising = index == StereoizerProcessor::minFreqIndex;
        moved->setNormalisedValue (raising ? 0.2f : 0.8f, Notify::yes, 0.0);
        other->setNormalisedValue (0.5f, Notify::yes, 0.0);
        const auto target = raising ? 0.75f : 0.25f;
        const auto pushed = raising ? 0.85f : 0.15f;

        juce::WaitableEvent done;
        std::unique_ptr<std::thread> host;
        bool finishedWhileHeld = false;
        {
            // While this thread holds the other edge's state lock, a push that needed the lock
            // would block the host thread. done.wait would then time out after ten seconds and
            // leave finishedWhileHeld false.
            const juce::ScopedLock held (other->getParamStateLock());
            host = std::make_unique<std::thread> ([&] {
                moved->setValue (target);
                moved->sendValueChangedMessageToListeners (target);
                done.signal();
            });
            finishedWhileHeld = done.wait (10000);
        }
        // The join comes after the lock's scope has closed, so even a host thread that had blocked
        // can finish and the join cannot hang.
        host->join();

        EXPECT_TRUE (finishedWhileHeld) << "the host thread waited for the other edge's state lock";
        EXPECT_NEAR (moved->getValue(), target, 1.0e-4f);
        EXPECT_NEAR (other->getValue(), pushed, 1.0e-4f);
        // The state record's "value" property is updated later than the value itself, so the
        // fixture's pumpUntil keeps running until it matches the pushed value.
        EXPECT_TRUE (pumpUntil ([&] { return std::abs ((double) other->paramState.getProperty ("value") - pushed) < 1.0e-4; }))
            << other->paramState.toXmlString();
    }
}

TEST_F (StereoizerProcessorTest, ScopesGetEveryTenthSampleWithTheBlockPhase)
{
    StereoizerProcessor widener;
    widener.prepareToPlay (48000.0, 512);
    juce::Random random (3);
    juce::MidiBuffer midi;

    // The expected phases are the samples processed so far modulo ten: each 512-sample block adds
    // 2, giving 2, 4, 6, 8, 0. The push counts shift between 51 and 50 as the phase moves.
    const int expectedPhase[] = { 2, 4, 6, 8, 0 };
    const int expectedPushes[] = { 51, 51, 50, 50, 50 };
    for (int block = 0; block < 5; ++block)
    {
        // Channel 1 is measured against channel 0's count. This holds only because both queues are
        // drained at the end of every block and so start each block equal.
        const auto before = widener.getScopeQueue (0)->getNumReady();
        auto buffer = noiseBlock (random, 512);
        widener.processBlock (buffer, midi);
        EXPECT_EQ (widener.getScopeQueue (0)->getNumReady() - before, expectedPushes[block]) << block;
        EXPECT_EQ (widener.getScopeQueue (1)->getNumReady() - before, expectedPushes[block]) << block;
        EXPECT_EQ (widener.getScopePhase(), expectedPhase[block]) << block;

        // 1000 floats is more than a block's pushes, and both reads reuse the buffer because only
        // the draining matters.
        std::vector<float> drained ((size_t) 1000);
        widener.getScopeQueue (0)->read (drained.data(), widener.getScopeQueue (0)->getNumReady());
        widener.getScopeQueue (1)->read (drained.data(), widener.getScopeQueue (1)->getNumReady());
    }
}

TEST_F (StereoizerProcessorTest, SwitchedOffInTheProductIsSkippedAndFeedsNoScope)
{
    // The product skips a switched-off widener entirely: nothing reaches its scopes.
    QuenvarProcessor product;
    product.setPlayConfigDetails (2, 2, 48000.0, 480);
    product.prepareToPlay (48000.0, 480);
    auto& widener = product.getStereoizer();
    // Precondition: inside the product the widener starts switched off.
    ASSERT_EQ (widener.getEnableParam().getPlainValue(), 0.0f);
    juce::Random random (4);
    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block)
    {
        auto buffer = noiseBlock (random, 480);
        product.processBlock (buffer, midi);
        ASSERT_TRUE (quenvar::test::allFinite (buffer));
    }
    EXPECT_EQ (widener.getScopeQueue (0)->getNumReady(), 0);
    EXPECT_EQ (widener.getScopeQueue (1)->getNumReady(), 0);
}

TEST_F (StereoizerProcessorTest, WidthZeroGivesIdenticalChannelsAndWideningDecorrelates)
{
    for (float width : { 0.0f, 1.0f })
    {
        StereoizerProcessor widener;
        // Width is set before prepareToPlay, so the whole run uses it.
        widener.params[StereoizerProcessor::widthIndex]->setPlainValue (width);
        widener.prepareToPlay (48000.0, 480);
        juce::Random random (5);
        juce::MidiBuffer midi;

        double cross = 0.0, left = 0.0, right = 0.0;
        for (int block = 0; block < 200; ++block)
        {
            auto buffer = noiseBlock (random, 480);
            widener.processBlock (buffer, midi);
            ASSERT_TRUE (quenvar::test::allFinite (buffer));
            // Twenty blocks of 480 samples, 0.2 s at 48 kHz, are left out of the sums.
            if (block < 20)
                continue; // past the fade-in after preparing
            for (int i = 0; i < 480; ++i)
            {
                const double l = buffer.getSample (0, i), r = buffer.getSample (1, i);
                // At width 0 the channels must be bit-identical, not merely close.
                if (width == 0.0f)
                    ASSERT_EQ (l, r) << block << " " << i;
                cross += l * r;
                left += l * l;
                right += r * r;
            }
        }
        // Normalised cross-correlation: 1 for identical channels; at width 1 it must fall below
        // 0.5.
        const auto correlation = cross / std::sqrt (left * right);
        if (width == 0.0f)
            EXPECT_NEAR (correlation, 1.0, 1.0e-9);
        else
            EXPECT_LT (correlation, 0.5);
    }
}

namespace
{
/** Prepares the widener and plays noise through it (the same noise every time); returns both
    channels of every block. */
std::vector<float> playNoise (StereoizerProcessor& widener)
{
    // Seed 11 gives every call the same 60 blocks of 480 samples. The output holds channel 0 then
    // channel 1 for each block. releaseResources lets the next call prepare again.
    constexpr int blockSize = 480;
    widener.prepareToPlay (48000.0, blockSize);
    juce::Random random (11);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (int block = 0; block < 60; ++block)
    {
        auto buffer = noiseBlock (random, blockSize);
        widener.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
    }
    widener.releaseResources();
    return out;
}
} // namespace

TEST_F (StereoizerProcessorTest, ARestoredSeedPlaysTheSameTableAndEveryPreparePlaysTheSameSamples)
{
    StereoizerProcessor saved;
    saved.params[StereoizerProcessor::widthIndex]->setPlainValue (0.8f);
    const auto played = playNoise (saved);

    // Prepared again, the same instance plays the same samples.
    EXPECT_TRUE (played == playNoise (saved));

    // A new instance has a table of its own, and sounds different until it takes the saved
    // seed: from the state as written, or as the text a preset file holds.
    juce::ValueTree state ("Quenvar");
    saved.saveExtraState (state);
    // The seed is tried both as stored and as its text form, and either must restore the same
    // table.
    for (const auto& stored : { state.getProperty (StereoizerProcessor::seedKey), juce::var (state.getProperty (StereoizerProcessor::seedKey).toString()) })
    {
        SCOPED_TRACE (stored.toString());
        StereoizerProcessor restored;
        restored.params[StereoizerProcessor::widthIndex]->setPlainValue (0.8f);
        EXPECT_NE (restored.getSeed(), saved.getSeed());
        EXPECT_FALSE (played == playNoise (restored));

        // setProperty returns the tree, so the state is built and passed in one expression.
        restored.loadExtraState (juce::ValueTree ("Quenvar").setProperty (StereoizerProcessor::seedKey, stored, nullptr));
        EXPECT_EQ (restored.getSeed(), saved.getSeed());
        EXPECT_TRUE (played == playNoise (restored));
    }
}

TEST_F (StereoizerProcessorTest, AStateWithoutAValidSeedGivesANewOne)
{
    // Older states have no seed; damaged ones anything at all. Each gives a new seed in range.
    juce::Array<juce::var> list;
    list.add (1, 2);
    // Covers a missing property, non-numeric text, a negative value, a fraction, seedLimit itself,
    // text that overflows a double, "nan", an array and infinity.
    const juce::var damaged[] = { juce::var(), "widest", -1, 2.5, juce::var ((double) StereoizerProcessor::seedLimit), "1e400", "nan",
                                  list, juce::var (std::numeric_limits<double>::infinity()) };

    StereoizerProcessor widener;
    for (const auto& value : damaged)
    {
        SCOPED_TRACE (value.toString());
        const auto before = widener.getSeed();
        juce::ValueTree state ("Quenvar");
        // A void entry leaves the property out entirely, which models a state saved without a
        // seed.
        if (! value.isVoid())
            state.setProperty (StereoizerProcessor::seedKey, value, nullptr);
        widener.loadExtraState (state);
        // Each bad value must replace the previous seed rather than keep it, and the result must
        // lie in [0, seedLimit).
        EXPECT_NE (widener.getSeed(), before);
        EXPECT_GE (widener.getSeed(), 0);
        EXPECT_LT (widener.getSeed(), StereoizerProcessor::seedLimit);
    }

    // The largest seed is one.
    widener.loadExtraState (juce::ValueTree ("Quenvar").setProperty (StereoizerProcessor::seedKey, StereoizerProcessor::seedLimit - 1, nullptr));
    EXPECT_EQ (widener.getSeed(), StereoizerProcessor::seedLimit - 1);
}
