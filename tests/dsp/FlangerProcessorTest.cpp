/*
 * Tests the flanger module: its parameter list and the LFO parameters it shares, where an impulse
 * lands for a known LFO value, the feedback gain, state round trips that must narrow ranges again,
 * recovery from non-finite input, a delay ring that keeps its prepared length, blocks that
 * allocate nothing, and the editor layout. Most audio tests follow one order: set parameters, call
 * prepareToPlay, run settle, then process one block and read the result from the same buffer,
 * since processBlock works in place. One test changes the shared play head and sets it back at its
 * end.
 */
#include "tests/common/QuenvarTest.h"
#include "tests/dsp/BlockAllocations.h"

#include "dsp/FlangerProcessor.h"
#include "editor/AP_Editor.h"
#include "editor/FlangerUI.h"
#include "engine/MySharedData.h"
#include "tests/dsp/FakeHostTransport.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// The sample figures in the comments below (72, 120 and 192 samples, a ring of 2 × fs) are worked
// out at this rate.
constexpr double fs = 48000.0;

class FlangerProcessorTest : public QuenvarTest
{
protected:
    /** Runs blocks of silence until the module's own fade-in and the LFO's ramps are done. */
    static void settle (FlangerProcessor& flanger, int blockSize = 480)
    {
        juce::AudioBuffer<float> silence (2, blockSize);
        juce::MidiBuffer midi;
        // The loop stops once at least fs × 0.15 = 7200 samples have run. That is 15 blocks of
        // 480, 8 blocks of 1024 (8192 samples) or 15 blocks of 512 (7680 samples).
        for (int done = 0; done < (int) (fs * 0.15); done += blockSize)
        {
            // processBlock writes its output into this buffer. Without the clear, each pass would
            // feed the previous block's wet signal back in instead of silence.
            silence.clear();
            flanger.processBlock (silence, midi);
        }
    }
};
} // namespace

TEST_F (FlangerProcessorTest, ParametersAsListed)
{
    FlangerProcessor flanger;
    EXPECT_EQ (flanger.getName(), "Flanger");
    EXPECT_EQ (flanger.descriptionNumber, 8);
    EXPECT_FLOAT_EQ (flanger.getEnableParam().getPlainValue(), 1.0f);
    // Both counts must be 8 because the loop below indexes params[0] to params[7] without a bounds
    // check.
    ASSERT_EQ (flanger.getNumParams(), 8);
    ASSERT_EQ (flanger.getParameters().size(), 8);

    // Each row holds a parameter's expected name, unit label, full range and plain value. A value
    // of -1 marks a value that is checked another way.
    struct Row
    {
        const char* shown;
        const char* units;
        float lo, hi, value;
    };
    const Row rows[] = {
        { "Mix", "%", 0.0f, 100.0f, 100.0f },
        { "Depth", "ms", 0.1f, 20.0f, 5.0f },
        { "Feedback", "%", 0.0f, 50.0f, 5.0f },
        { "Freq", "Hz", 0.1f, 10.0f, -1.0f },
        { "Warp", "%", -100.0f, 100.0f, 0.0f },
        { "Tear", "", 0.0f, 24.0f, 0.0f },
        { "Tone", "%", 0.0f, 100.0f, 0.0f },
        { "Spread", "%", 0.0f, 200.0f, 150.0f },
    };
    for (int i = 0; i < 8; ++i)
    {
        auto* p = flanger.params[i];
        EXPECT_EQ (p->getDisplayName(), rows[i].shown) << i;
        EXPECT_EQ (p->getLabel(), rows[i].units) << i;
        EXPECT_NEAR (p->getMaxRange().start, rows[i].lo, 1.0e-5f) << i;
        EXPECT_NEAR (p->getMaxRange().end, rows[i].hi, 1.0e-4f) << i;
        // Only Freq's row is skipped (index 3, value -1). Its default is checked below as a
        // normalised 0.1 instead of a plain value.
        if (rows[i].value >= 0.0f || i != 3)
            EXPECT_NEAR (p->getPlainValue(), rows[i].value, 1.0e-3f) << i;
    }

    // Proxies share their sources' values.
    auto& lfo = flanger.getLfo();
    // Matching value objects mean entries 0 and 3 to 6 are proxies. Setting them on the flanger
    // moves the mix parameter or the LFO parameter at the same time.
    EXPECT_EQ (flanger.params[0]->getValueObject(), flanger.getMixParam().getValueObject());
    EXPECT_EQ (flanger.params[3]->getValueObject(), lfo.params[WaveGenProcessor::freqIndex]->getValueObject());
    EXPECT_EQ (flanger.params[4]->getValueObject(), lfo.params[WaveGenProcessor::warpIndex]->getValueObject());
    EXPECT_EQ (flanger.params[5]->getValueObject(), lfo.params[WaveGenProcessor::toneIndex]->getValueObject());
    EXPECT_EQ (flanger.params[6]->getValueObject(), lfo.params[WaveGenProcessor::toneDepthIndex]->getValueObject());
    EXPECT_NEAR (flanger.params[3]->getValue(), 0.1f, 1.0e-6f);
    EXPECT_NEAR (flanger.params[7]->getDefaultValue(), 0.5f, 1.0e-6f);

    // The LFO's level is held at full scale over 0 .. 1 without units.
    auto* amp = lfo.params[WaveGenProcessor::ampIndex];
    EXPECT_FLOAT_EQ (amp->getPlainValue(), 1.0f);
    EXPECT_FLOAT_EQ (amp->getMaxRange().end, 1.0f);
    EXPECT_EQ (amp->getLabel(), "");
    // The LFO generator is expected to start at wave type 0 and to be mono.
    EXPECT_EQ (lfo.getGenerator()->getWaveType(), 0);
    EXPECT_FALSE (lfo.getGenerator()->isStereo());
}

TEST_F (FlangerProcessorTest, ImpulseArrivesWhereTheLfoPutsTheDelay)
{
    // Depth 5 ms at 48 kHz: the delay is 1.5 ms (72 samples) + 120 × (1 - lfo). Feedback 0,
    // "Mix" 100: half the dry impulse at once, half of it at the delay.
    FlangerProcessor flanger;
    // Feedback 0 leaves a single echo, so the centroid below measures one delay. Freq 0.1 Hz is
    // the bottom of its range and keeps the LFO nearly still across the block.
    flanger.params[FlangerProcessor::feedbackIndex]->setPlainValue (0.0f);
    flanger.params[FlangerProcessor::freqIndex]->setPlainValue (0.1f);
    flanger.prepareToPlay (fs, 480);
    settle (flanger);

    juce::AudioBuffer<float> block (2, 480);
    block.clear();
    block.setSample (0, 0, 1.0f);
    block.setSample (1, 0, 1.0f);
    juce::MidiBuffer midi;
    flanger.processBlock (block, midi);
    // The LFO's value at sample 190 stands for its value at the echo. With the LFO near 0, the
    // delay is 72 + 120 = 192 samples.
    const auto lfoNow = flanger.getLfo().getWorkBuffer().getSample (0, 190);

    EXPECT_NEAR (block.getSample (0, 0), 0.5f, 1.0e-4f);
    // weight sums every wet sample after sample 0, and centre sums each one times its index.
    // centre / weight is the echo's centroid, which finds a fractional delay even when
    // interpolation spreads the echo over neighbouring samples. For example, 0.25 at 191 and 0.25
    // at 192 give a weight of 0.5 and a centroid of 191.5.
    double weight = 0.0, centre = 0.0;
    for (int i = 1; i < 480; ++i)
    {
        weight += block.getSample (0, i);
        centre += block.getSample (0, i) * (double) i;
    }
    EXPECT_NEAR (weight, 0.5, 1.0e-3);
    EXPECT_NEAR (centre / weight, 72.0 + 120.0 * (1.0 - lfoNow), 0.05);
    // A bound of 0.2 on |lfo| keeps the expected delay between 72 + 120 × 0.8 = 168 and 72 + 120 ×
    // 1.2 = 216 samples, well inside the block.
    EXPECT_LT (std::abs (lfoNow), 0.2f); // near the LFO's zero, as set up
}

TEST_F (FlangerProcessorTest, FeedbackReturnsTheEchoAtItsGain)
{
    FlangerProcessor flanger;
    // 50% is the top of Feedback's listed range. Each pass around the ring should return at half
    // the weight of the one before.
    flanger.params[FlangerProcessor::feedbackIndex]->setPlainValue (50.0f);
    flanger.params[FlangerProcessor::freqIndex]->setPlainValue (0.1f);
    // A 1024-sample block holds the dry sample and the first two echoes in one buffer.
    flanger.prepareToPlay (fs, 1024);
    settle (flanger, 1024);

    juce::AudioBuffer<float> block (2, 1024);
    block.clear();
    block.setSample (0, 0, 1.0f);
    block.setSample (1, 0, 1.0f);
    juce::MidiBuffer midi;
    flanger.processBlock (block, midi);

    // First echo near 185 samples, the second near twice that at half its weight.
    double first = 0.0, second = 0.0;
    // The windows split at 280, between the first echo near 185 and the second near 370, so each
    // window sums one whole echo. The first echo should carry 0.5, and the ratio of the two should
    // equal the feedback gain.
    for (int i = 100; i < 280; ++i)
        first += block.getSample (0, i);
    for (int i = 280; i < 460; ++i)
        second += block.getSample (0, i);
    EXPECT_NEAR (first, 0.5, 0.01);
    EXPECT_NEAR (second / first, 0.5, 0.01);
}

TEST_F (FlangerProcessorTest, StateLoadRestoresTheFeedbackAndLevelRanges)
{
    FlangerProcessor flanger;
    // Both ranges are widened past their limits (Feedback past 50, the LFO level past 1), so the
    // load below must narrow them again.
    flanger.params[FlangerProcessor::feedbackIndex]->setRange (0.0f, 100.0f);
    flanger.getLfo().params[WaveGenProcessor::ampIndex]->setRange (0.0f, 100.0f);

    juce::ValueTree state ("state");
    flanger.saveExtraState (state);
    // The LFO's parameters travel as a child tree named "WaveGenProcessor" inside the flanger's
    // state.
    EXPECT_TRUE (state.getChildWithName ("WaveGenProcessor").isValid());
    flanger.loadExtraState (state);

    // The maximum and the current range of Feedback must both be back at 50, even though the saved
    // state held 0 to 100.
    EXPECT_FLOAT_EQ (flanger.params[FlangerProcessor::feedbackIndex]->getMaxRange().end, 50.0f);
    EXPECT_FLOAT_EQ (flanger.params[FlangerProcessor::feedbackIndex]->getCurrentRange().end, 50.0f);
    EXPECT_FLOAT_EQ (flanger.getLfo().params[WaveGenProcessor::ampIndex]->getMaxRange().end, 1.0f);
}

TEST_F (FlangerProcessorTest, ANanInputSampleThenCleanAudioGivesCleanOutput)
{
    FlangerProcessor flanger;
    // Feedback 50 keeps whatever enters the ring circulating. A non-finite value that got into the
    // ring would come back in later blocks.
    flanger.params[FlangerProcessor::feedbackIndex]->setPlainValue (50.0f);
    flanger.prepareToPlay (fs, 512);
    settle (flanger, 512);

    juce::MidiBuffer midi;
    auto block = quenvar::test::makeSine (2, 512, 440.0, fs);
    // A NaN on the left channel at sample 100 and an infinity on the right at sample 7 test both
    // channels at different positions.
    block.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    block.setSample (1, 7, std::numeric_limits<float>::infinity());
    flanger.processBlock (block, midi);
    EXPECT_TRUE (quenvar::test::allFinite (block));

    float level = 0.0f;
    // Forty clean blocks are 20480 samples, many trips around the feedback path. Each block must
    // stay finite, and level keeps the channel-0 peak of the last one.
    for (int k = 0; k < 40; ++k)
    {
        auto clean = quenvar::test::makeSine (2, 512, 440.0, fs);
        flanger.processBlock (clean, midi);
        ASSERT_TRUE (quenvar::test::allFinite (clean)) << k;
        level = clean.getMagnitude (0, 512);
    }
    EXPECT_GT (level, 0.3f); // still sounding, not silenced
}

TEST_F (FlangerProcessorTest, TheRingNeverGrowsWithTheBarLength)
{
    // The slowest tempo and widest bar the transport can report: the ring stays as prepared.
    auto shared = getSharedData();
    quenvar::test::FakeHostTransport host;
    // 5 bpm in 20/4 gives a bar of 20 beats × 12 s = 240 s, which is 11,520,000 samples at 48 kHz.
    host.info.setBpm (5.0);
    host.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 20, 4 });
    host.info.setIsPlaying (true);
    shared->playHead.syncFrom (&host);

    FlangerProcessor flanger;
    flanger.params[FlangerProcessor::depthIndex]->setPlainValue (20.0f);
    flanger.prepareToPlay (fs, 512);
    const auto length = flanger.getDelay().getRingLength();
    // With Depth at its listed maximum of 20 ms, the ring is prepared at 2 × fs = 96000 samples.
    EXPECT_EQ (length, (int) (2 * fs));

    juce::MidiBuffer midi;
    // Twenty blocks run under the long bar, and processBlock must not resize the ring.
    for (int k = 0; k < 20; ++k)
    {
        auto block = quenvar::test::makeSine (2, 512, 300.0, fs);
        flanger.processBlock (block, midi);
        ASSERT_TRUE (quenvar::test::allFinite (block));
    }
    EXPECT_EQ (flanger.getDelay().getRingLength(), length);

    // An ordinary 120 bpm, 4/4 transport is put back on the shared play head, which is reached
    // through getSharedData rather than owned by this test.
    host.info.setBpm (120.0);
    host.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    shared->playHead.syncFrom (&host);
}

TEST_F (FlangerProcessorTest, ADepthRangeWidenedByAStoredStateIsHeldToTheRing)
{
    // A state stores each parameter's full range, and nothing narrows "Depth" again on load: a
    // state can ask for a sweep of seconds. The ring, sized once at preparation, is not grown;
    // the sweep is held inside it, and an impulse comes back no later than the ring's length.
    FlangerProcessor flanger;
    auto* depth = flanger.params[FlangerProcessor::depthIndex];
    // The maximum and current ranges are both widened, as a stored state can do. 10000 ms is
    // 480,000 samples at 48 kHz.
    depth->setRange (0.1f, 10000.0f);
    depth->setCurrentRange (0.1f, 10000.0f);
    depth->setPlainValue (10000.0f);
    flanger.params[FlangerProcessor::feedbackIndex]->setPlainValue (0.0f);
    flanger.prepareToPlay (fs, 512);
    const auto length = flanger.getDelay().getRingLength();
    settle (flanger, 512);

    juce::MidiBuffer midi;
    int lastEcho = -1;
    // The run lasts the ring's length plus one more second, so an echo that came later than the
    // ring allows would still be caught.
    const int total = length + 48000;
    for (int start = 0; start < total; start += 512)
    {
        juce::AudioBuffer<float> block (2, 512);
        block.clear();
        // The impulse goes only on the left channel, at absolute sample 0.
        if (start == 0)
            block.setSample (0, 0, 1.0f);
        flanger.processBlock (block, midi);
        ASSERT_TRUE (quenvar::test::allFinite (block));
        for (int i = 0; i < 512; ++i)
            if (start + i > 0 && std::abs (block.getSample (0, i)) > 1.0e-3f)
                lastEcho = start + i;
    }
    EXPECT_EQ (flanger.getDelay().getRingLength(), length);
    EXPECT_GT (lastEcho, 0);
    EXPECT_LT (lastEcho, length);
}

TEST_F (FlangerProcessorTest, ProcessBlockAllocatesNothingAfterItsFirstBlock)
{
    FlangerProcessor flanger;
    flanger.prepareToPlay (fs, 512);
    EXPECT_EQ (quenvar::test::countBlockAllocations (flanger, 512, fs), 0);
}

TEST_F (FlangerProcessorTest, EditorWrapsItsPanelAt600By300)
{
    FlangerProcessor flanger;
    // createEditor is expected to return an AP_Editor shell that wraps a FlangerUI panel. The
    // unique_ptr owns the shell.
    std::unique_ptr<juce::AudioProcessorEditor> editor (flanger.createEditor());
    auto* shell = dynamic_cast<AP_Editor*> (editor.get());
    ASSERT_NE (shell, nullptr);
    auto* panel = dynamic_cast<FlangerUI*> (shell->getPanel());
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getWidth(), 600);
    EXPECT_EQ (panel->getHeight(), 300);
    // The wave graph draws the flanger's own LFO generator and is bound to Freq on its x axis and
    // Depth on its y axis.
    EXPECT_EQ (panel->getWaveGraph().getGenerator(), flanger.getLfoGenerator());
    EXPECT_EQ (panel->getWaveGraph().xParam.get(), flanger.params[FlangerProcessor::freqIndex]);
    EXPECT_EQ (panel->getWaveGraph().yParam.get(), flanger.params[FlangerProcessor::depthIndex]);
}
