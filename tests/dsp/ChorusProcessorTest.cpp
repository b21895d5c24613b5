/*
 * Tests for the chorus module. They cover its five listed parameters and their ranges, and the
 * delay sweep it applies to a ramp input. They also check that the stereo switch reaches its LFO,
 * that state loading restores percent units for the depth, that output recovers after non-finite
 * input, that processing does not allocate, and that the editor shows the LFO's wave graph. Each
 * test builds its own ChorusProcessor, and the audio tests call prepareToPlay at fs before any
 * processBlock.
 */
#include "tests/common/QuenvarTest.h"
#include "tests/dsp/BlockAllocations.h"

#include "dsp/ChorusProcessor.h"
#include "editor/AP_Editor.h"
#include "editor/ChorusUI.h"
#include "ui/WaveGeneratorGraph.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr double fs = 48000.0;

class ChorusProcessorTest : public QuenvarTest
{
};
} // namespace

TEST_F (ChorusProcessorTest, ParametersAsListed)
{
    ChorusProcessor chorus;
    EXPECT_EQ (chorus.getName(), "Chorus");
    EXPECT_EQ (chorus.descriptionNumber, 15);
    ASSERT_EQ (chorus.getNumParams(), 5);
    ASSERT_EQ (chorus.getParameters().size(), 5);

    const char* shown[] = { "Mix", "Freq", "Delay", "Depth", "Stereo" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (chorus.params[i]->getDisplayName(), shown[i]) << i;

    auto* freq = chorus.params[ChorusProcessor::freqIndex];
    EXPECT_EQ (freq->getLabel(), "meas"); // switched to its beat range
    EXPECT_FLOAT_EQ (freq->getMaxRange().start, 0.125f);
    EXPECT_FLOAT_EQ (freq->getMaxRange().end, 2.0f);
    // Normalised 0.5 gives 0.5 measure rather than the linear midpoint 0.125 + 0.5 × 1.875 =
    // 1.0625, so the range is skewed toward its short end.
    EXPECT_NEAR (freq->getNormalisableRange().convertFrom0to1 (0.5f), 0.5f, 1.0e-4f);
    // At 120 bpm in 4/4 a bar lasts 2 s, so the default 0.25 bar is a 0.5 s cycle, the 2 Hz used
    // by the sweep test below.
    EXPECT_NEAR (freq->getPlainValue(), 0.25f, 1.0e-4f);

    auto* delay = chorus.params[ChorusProcessor::delayIndex];
    EXPECT_EQ (delay->getLabel(), "ms");
    EXPECT_FLOAT_EQ (delay->getMaxRange().start, 10.0f);
    EXPECT_FLOAT_EQ (delay->getMaxRange().end, 40.0f);
    EXPECT_NEAR (delay->getPlainValue(), 25.0f, 1.0e-4f);

    auto* depth = chorus.params[ChorusProcessor::depthIndex];
    EXPECT_EQ (depth->getLabel(), "%");
    EXPECT_NEAR (depth->getPlainValue(), 50.0f, 1.0e-3f);
    // Depth and the LFO's amplitude share one value object, so moving either moves both.
    EXPECT_EQ (depth->getValueObject(), chorus.getLfo().params[WaveGenProcessor::ampIndex]->getValueObject());

    auto* stereo = chorus.params[ChorusProcessor::stereoIndex];
    EXPECT_FLOAT_EQ (stereo->getPlainValue(), 0.0f);
    EXPECT_TRUE (stereo->isBoolean());
    EXPECT_EQ (stereo->buttonMode, ButtonMode::toggle);
    EXPECT_TRUE (chorus.getLfo().getGenerator()->isStereo());
}

TEST_F (ChorusProcessorTest, DelaySwingsBetween300And900SamplesBehind)
{
    // 48 kHz, "Delay" 25 ms, "Depth" 50 %: the LFO (0.25 bar at 120 bpm, 2 Hz) swings between
    // -0.5 and 0.5 and the read position between 300 and 900 samples behind the write (one
    // more for the output). A rising ramp as input shows the delay directly.
    ChorusProcessor chorus;
    chorus.prepareToPlay (fs, 480);

    const int total = 48000 * 2;
    juce::AudioBuffer<float> block (2, 480);
    juce::MidiBuffer midi;
    double lowest = 1.0e9, highest = -1.0e9;
    for (int start = 0; start < total; start += 480)
    {
        for (int i = 0; i < 480; ++i)
            for (int c = 0; c < 2; ++c)
                block.setSample (c, i, (float) (start + i) * 1.0e-3f);
        chorus.processBlock (block, midi);

        if (start < 12000) // level ramps and fade-in
            continue;
        for (int i = 0; i < 480; ++i)
        {
            // Subtracting the dry part (0.7 × input) and dividing by 0.7 leaves the delayed ramp
            // value read from the ring.
            const auto wetLeft = (block.getSample (0, i) - 0.7f * (float) (start + i) * 1.0e-3f) / 0.7f;
            const auto wetRight = (block.getSample (1, i) - 0.7f * (float) (start + i) * 1.0e-3f) / 0.7f;
            ASSERT_NEAR (wetLeft, wetRight, 1.0e-4f) << "both channels modulated alike";
            // The ramp holds index × 1e-3, so wet × 1000 is the index it came from. A wet value of
            // 20.0 at index 20901, for example, gives a delay of 901.
            const auto d = (double) (start + i) - wetLeft * 1.0e3;
            lowest = std::min (lowest, d);
            highest = std::max (highest, d);
        }
    }
    EXPECT_NEAR (lowest, 301.0, 2.0);
    EXPECT_NEAR (highest, 901.0, 2.0);
    // One second of ring at 48 kHz.
    EXPECT_EQ (chorus.getDelayBufferLength(), 48000);
    // 25 ms × 48000 = 1200 samples.
    EXPECT_NEAR (chorus.getDelaySamples(), 1200.0f, 0.1f);
}

// A switched-off chorus is mixed out and then skipped by the module that owns it (the product's
// tests show it); its own processing does not look at the switch.
TEST_F (ChorusProcessorTest, StereoSwitchSetsTheLfoFlag)
{
    ChorusProcessor chorus;
    auto* stereo = chorus.params[ChorusProcessor::stereoIndex];
    // The value is normalised, and 0 and 1 are the switch's two states.
    stereo->setValueNotifyingHost (0.0f);
    EXPECT_FALSE (chorus.getLfo().getGenerator()->isStereo());
    stereo->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (chorus.getLfo().getGenerator()->isStereo());
}

TEST_F (ChorusProcessorTest, StateLoadShowsDepthInPercentAgain)
{
    ChorusProcessor chorus;
    auto* depth = chorus.params[ChorusProcessor::depthIndex];
    // Depth is put into dB units and a -60 to 0 range first, so that the checks below can only
    // pass if loadExtraState puts back percent over 0 to 100 instead of keeping what was set.
    depth->setUnits ("dB");
    depth->setRange (-60.0f, 0.0f);

    juce::ValueTree state ("state");
    chorus.saveExtraState (state);
    chorus.loadExtraState (state);
    EXPECT_EQ (depth->getLabel(), "%");
    EXPECT_FLOAT_EQ (depth->getMaxRange().start, 0.0f);
    EXPECT_FLOAT_EQ (depth->getMaxRange().end, 100.0f);
    EXPECT_FLOAT_EQ (depth->getCurrentRange().end, 100.0f);
}

TEST_F (ChorusProcessorTest, ANanInputSampleThenCleanAudioGivesCleanOutput)
{
    ChorusProcessor chorus;
    chorus.prepareToPlay (fs, 512);
    juce::MidiBuffer midi;
    for (int k = 0; k < 10; ++k) // past the module's fade-in, whose dry side is the raw input
    {
        auto lead = quenvar::test::makeSine (2, 512, 440.0, fs);
        chorus.processBlock (lead, midi);
    }

    auto block = quenvar::test::makeSine (2, 512, 440.0, fs);
    // A NaN on the left at sample 3 and a negative infinity on the right at sample 300. The
    // allFinite check below requires that neither reaches the output.
    block.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
    block.setSample (1, 300, -std::numeric_limits<float>::infinity());
    chorus.processBlock (block, midi);
    EXPECT_TRUE (quenvar::test::allFinite (block));

    float level = 0.0f;
    for (int k = 0; k < 200; ++k) // past the delay and the one-second ring
    {
        auto clean = quenvar::test::makeSine (2, 512, 440.0, fs);
        chorus.processBlock (clean, midi);
        ASSERT_TRUE (quenvar::test::allFinite (clean)) << k;
        // Only the last block's peak is kept. The check after the loop shows the chorus still
        // passes signal rather than staying silent after the bad samples.
        level = clean.getMagnitude (0, 512);
    }
    EXPECT_GT (level, 0.5f);
}

TEST_F (ChorusProcessorTest, ProcessBlockAllocatesNothingAfterItsFirstBlock)
{
    ChorusProcessor chorus;
    chorus.prepareToPlay (fs, 512);
    // The helper's count runs 512-sample blocks at fs on the prepared chorus and must find no
    // allocation.
    EXPECT_EQ (quenvar::test::countBlockAllocations (chorus, 512, fs), 0);
}

TEST_F (ChorusProcessorTest, EditorShowsTheLfoGraph)
{
    ChorusProcessor chorus;
    std::unique_ptr<juce::AudioProcessorEditor> editor (chorus.createEditor());
    // The editor is owned by the unique_ptr. It must be an AP_Editor shell wrapping a ChorusUI
    // panel.
    auto* shell = dynamic_cast<AP_Editor*> (editor.get());
    ASSERT_NE (shell, nullptr);
    auto* panel = dynamic_cast<ChorusUI*> (shell->getPanel());
    ASSERT_NE (panel, nullptr);
    ASSERT_NE (panel->getWaveGraph(), nullptr);
    // The pointers are compared, so the graph has to draw the chorus LFO's own generator and read
    // its display queue, not copies of them.
    EXPECT_EQ (panel->getWaveGraph()->getGenerator(), chorus.getLfo().getGenerator());
    EXPECT_EQ (panel->getWaveGraph()->queue.get(), chorus.getLfo().displayQueue.get());
}
