/*
 * Tests the LFO module WaveGenProcessor from parameter layout through audio output: how the "Freq"
 * units become a rate, phase alignment to the host transport, the display queue, the generator
 * settings driven by parameters, saved state, the graph binding and allocation-free blocks. SetUp
 * syncs the shared play head from a fake host transport, and tests change the host and sync again
 * to move tempo or start playback. run feeds the processor cleared blocks and gathers channel 0,
 * and measuredRate checks rates from its zero crossings. Tests pump the message thread before
 * checking values that are set from there.
 */
#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"
#include "tests/dsp/BlockAllocations.h"

#include "dsp/BarsToHz.h"
#include "dsp/WaveGenProcessor.h"
#include "engine/MessageThreadDrain.h"
#include "engine/MySharedData.h"
#include "tests/dsp/FakeHostTransport.h"
#include "ui/WaveGeneratorGraph.h"

#include <cmath>
#include <thread>
#include <vector>

namespace
{
// Double precision keeps the expected phase increments, in radians per sample, exact enough for
// the 1e-3 tolerances below.
constexpr double twoPi = juce::MathConstants<double>::twoPi;

using quenvar::test::FakeHostTransport;

class WaveGenProcessorTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        // The fixture keeps its own reference so that later host changes can be synced into the
        // same play head that the processors read.
        shared = getSharedData();
        // A stopped 120 bpm 4/4 transport, so only the tests that start it see a start.
        host.info.setBpm (120.0);
        host.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        host.info.setIsPlaying (false);
        // syncFrom copies the host's current info, so every later change to host.info needs
        // another sync before processors see it.
        shared->playHead.syncFrom (&host);
    }

    void TearDown() override
    {
        // Leaves the shared play head playing at 120 bpm before this test drops its reference to
        // the shared data.
        host.info.setIsPlaying (true);
        host.info.setBpm (120.0);
        shared->playHead.syncFrom (&host);
        shared.reset();
        QuenvarTest::TearDown();
    }

    /** Runs the module for numSamples in blocks; returns channel 0 of its output. */
    static std::vector<float> run (WaveGenProcessor& lfo, int numSamples, int blockSize = 512)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        // numSamples is rounded up to whole blocks: 12000 at 512 runs 24 blocks, or 12288 samples,
        // and the resize below trims the tail.
        for (int done = 0; done < numSamples; done += blockSize)
        {
            // Each block starts from silence, so the output depends only on the processor and not
            // on the previous block.
            block.clear();
            lfo.processBlock (block, midi);
            out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize);
        }
        out.resize ((size_t) numSamples);
        return out;
    }

    /** Frequency (Hz) from the upward zero crossings of a signal, interpolated. */
    static double measuredRate (const std::vector<float>& x, int from, double fs)
    {
        // -1 marks "no crossing yet"; every real crossing time is at least from, which is never
        // negative.
        double first = -1.0, last = -1.0;
        int crossings = 0;
        for (size_t i = (size_t) from + 1; i < x.size(); ++i)
        {
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                // Linear interpolation between i - 1 and i: x[i-1] = -0.2 and x[i] = 0.6 put the
                // crossing 0.2 / 0.8 = 0.25 samples after i - 1.
                const auto t = (double) (i - 1) + x[i - 1] / (double) (x[i - 1] - x[i]);
                if (first < 0.0)
                    first = t;
                last = t;
                ++crossings;
            }
        }
        // crossings - 1 whole cycles span last - first samples: 5 crossings 4000 samples apart at
        // 8 kHz give 4 * 8000 / 4000 = 8 Hz. Fewer than two crossings give 0.
        return crossings < 2 ? 0.0 : (crossings - 1) * fs / (last - first);
    }

    std::shared_ptr<MySharedData> shared;
    FakeHostTransport host;
};
} // namespace

TEST_F (WaveGenProcessorTest, ParametersAsListed)
{
    WaveGenProcessor lfo;
    EXPECT_EQ (lfo.getName(), "LFO");
    EXPECT_EQ (lfo.descriptionNumber, 9);
    EXPECT_FALSE (lfo.loadDefaultPreset);
    EXPECT_EQ (lfo.createEditor(), nullptr);
    EXPECT_EQ (lfo.createEffectComponent(), nullptr);
    EXPECT_FLOAT_EQ (lfo.getEnableParam().getPlainValue(), 1.0f);

    // ASSERT stops the test before the loop below indexes seven parameters that might not exist.
    ASSERT_EQ (lfo.getNumParams(), 7);
    struct Row
    {
        const char* id;
        const char* shown;
        const char* units;
        float lo, hi, initial;
        bool whole;
    };
    // Each row gives identifier, display name, label, full range, initial plain value and whether
    // the value is whole; identifiers and shown names differ for "Warp"/"Skew", "Tone"/"Tear" and
    // "ToneDepth"/"Tone".
    const Row rows[] = {
        { "Freq", "Freq", "meas", 0.0f, 1.0f, 0.25f, false },
        { "Amp", "Amp", "%", 0.0f, 100.0f, 100.0f, false },
        { "Warp", "Skew", "%", -100.0f, 100.0f, 0.0f, false },
        { "Phase", "Phase", "\xc2\xb0", -180.0f, 180.0f, 0.0f, true },
        { "Tone", "Tear", "", 0.0f, 24.0f, 0.0f, true },
        { "ToneDepth", "Tone", "%", 0.0f, 100.0f, 0.0f, true },
        { "PitchOffset", "Pitch Offset", "semis", -24.0f, 24.0f, 0.0f, true },
    };
    for (int i = 0; i < 7; ++i)
    {
        auto* p = lfo.params[i];
        EXPECT_EQ (p->getIdentifier(), rows[i].id) << i;
        EXPECT_EQ (p->getDisplayName(), juce::String::fromUTF8 (rows[i].shown)) << i;
        EXPECT_EQ (p->getLabel(), juce::String::fromUTF8 (rows[i].units)) << i;
        EXPECT_FLOAT_EQ (p->getMaxRange().start, rows[i].lo) << i;
        EXPECT_FLOAT_EQ (p->getMaxRange().end, rows[i].hi) << i;
        EXPECT_NEAR (p->getPlainValue(), rows[i].initial, 1.0e-4f) << i;
        EXPECT_EQ (p->getValueObject()->isInteger(), rows[i].whole) << i;
    }

    // "Freq": current range 1/64 .. 1 with a quarter bar at mid-travel.
    EXPECT_FLOAT_EQ (lfo.params[0]->getCurrentRange().start, 1.0f / 64.0f);
    // The range is skewed, so half of the normalised travel gives a quarter bar rather than the
    // linear midpoint 0.5.
    EXPECT_NEAR (lfo.params[0]->getNormalisableRange().convertFrom0to1 (0.5f), 0.25f, 1.0e-4f);
    // Amp's default value is expected to be 0.9, while its plain value starts at 100.
    EXPECT_NEAR (lfo.params[1]->getDefaultValue(), 0.9f, 1.0e-6f);
}

TEST_F (WaveGenProcessorTest, RateTableMeasuredOnTheOutput)
{
    EXPECT_DOUBLE_EQ (barsToHz (0.001, 120.0, 4.0), 1.0 / 256.0);
    // A tempo and beat count of zero give the same 2 Hz as a quarter bar at 120 bpm in 4/4.
    EXPECT_DOUBLE_EQ (barsToHz (0.25, 0.0, 0.0), 2.0);
    EXPECT_DOUBLE_EQ (barsToHz (1.0, 90.0, 3.0), 0.5);

    constexpr double fs = 8000.0;
    struct Case
    {
        const char* units;
        float lo, hi, value;
        double hz;
    };
    const Case cases[] = {
        { "meas", 0.0f, 1.0f, 0.25f, 2.0 }, // 120 / 240 / 0.25
        { "meas", 0.0f, 1.0f, 1.0f, 0.5 },
        { "Hz", 0.0f, 100.0f, 37.0f, 37.0 },
        { "Hz", 0.0f, 50000.0f, 50000.0f, 20000.0 }, // clamped (rate only; above Nyquist here)
        { "Hz", 0.0f, 10.0f, 0.0f, 0.001 },          // raised to the floor
        { "semis", -24.0f, 24.0f, 9.0f, 440.0 },     // note 69
        { "semis", 0.0f, 48.0f, 9.0f, 13.75 },       // note 9
        { "sec", 0.0f, 10.0f, 0.5f, 2.0 },           // a period of half a second
        { "ms", 0.0f, 1000.0f, 200.0f, 5.0 },
    };

    for (const auto& c : cases)
    {
        WaveGenProcessor lfo;
        auto* freq = lfo.params[0];
        freq->setUnits (c.units);
        freq->setRange (c.lo, c.hi);
        freq->setPlainValue (c.value);
        lfo.prepareToPlay (fs, 512);

        // Slow rates get 5 s: at 0.5 Hz that is about 2.5 cycles, enough for two upward crossings.
        const auto seconds = c.hz < 1.0 ? 5.0 : 1.5;
        const auto out = run (lfo, (int) (fs * seconds));
        // The target rate is checked for every case, including those whose output cannot be
        // measured.
        EXPECT_NEAR (lfo.getTargetRateHz(), c.hz, c.hz * 1.0e-4) << c.units << " " << c.value;
        // Below 0.4 Hz, 4.9 s of output may hold fewer than the two crossings measuredRate needs;
        // at or above fs / 2 = 4 kHz the clamped 20 kHz output would alias.
        if (c.hz >= 0.4 && c.hz < fs / 2)
            EXPECT_NEAR (measuredRate (out, (int) (fs * 0.1), fs), c.hz, c.hz * 0.01) << c.units << " " << c.value;
    }
}

TEST_F (WaveGenProcessorTest, UnknownRateUnitsPlayHalfABarAndGoBackToMeasures)
{
    // Units the rate does not know play half a bar (1 Hz at 120 bpm in 4/4); the message thread
    // then puts "Freq" back to measures at mid-travel. The block itself allocates nothing.
    WaveGenProcessor lfo;
    auto* freq = lfo.params[WaveGenProcessor::freqIndex];
    freq->setUnits ("beats");
    lfo.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    // A new counter per block counts only what processBlock allocates, not the buffer or loop
    // setup.
    std::int64_t allocations = 0;
    for (int k = 0; k < 4; ++k)
    {
        const quenvar::test::AllocationCounter counter;
        lfo.processBlock (block, midi);
        allocations += counter.count();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_NEAR (lfo.getTargetRateHz(), 1.0, 1.0e-9);

    // The switch back to measures happens on the message thread, so it is polled for while pumping
    // rather than expected right after the blocks.
    EXPECT_TRUE (pumpUntil ([freq] { return freq->getUnits() == "meas"; }, 2000));
    // getValue is normalised: 0.5 on the skewed range is a quarter bar.
    EXPECT_NEAR (freq->getValue(), 0.5f, 1.0e-6f);
}

TEST_F (WaveGenProcessorTest, UnitsChangedWithoutAValueChangeReachTheRateAndAnIdleGeneratorCostsNothing)
{
    // A state load or a range set changes the units of "Freq" and keeps its value: the next
    // blocks ask the message thread to read the units again. Until something changes, the
    // generators ask for nothing, so idle ones never wake the message thread.
    juce::SharedResourcePointer<MessageThreadDrain> drain;
    // Eight untouched processors exist while wake-ups are counted; none of them may add a wake-up.
    std::vector<std::unique_ptr<WaveGenProcessor>> idle;
    for (int i = 0; i < 8; ++i)
        idle.push_back (std::make_unique<WaveGenProcessor>());
    WaveGenProcessor lfo;
    auto* freq = lfo.params[WaveGenProcessor::freqIndex];
    freq->setPlainValue (0.25f);
    lfo.prepareToPlay (8000.0, 256);
    (void) run (lfo, 2560, 256);
    EXPECT_NEAR (lfo.getTargetRateHz(), 2.0, 1.0e-6); // a quarter bar at 120 bpm

    const auto before = drain->getNumWakeUps();
    pumpFor (700);
    EXPECT_EQ (drain->getNumWakeUps(), before);

    // Only the units change; the plain value 0.25 stays, which read in Hz is the 0.25 Hz expected
    // below.
    freq->getValueObject()->setUnits ("Hz");
    EXPECT_TRUE (pumpUntil ([&] {
        // Each poll renders one block on a separate thread, and pumpUntil pumps the message thread
        // between polls so the re-read of the units can run.
        std::thread audio ([&] { (void) run (lfo, 256, 256); });
        audio.join();
        return std::abs (lfo.getTargetRateHz() - 0.25) < 1.0e-6;
    },
                            2000))
        << lfo.getTargetRateHz();
}

TEST_F (WaveGenProcessorTest, MeasuresFollowTheTempo)
{
    host.info.setBpm (90.0);
    host.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 4 });
    shared->playHead.syncFrom (&host);

    WaveGenProcessor lfo;
    lfo.params[0]->setPlainValue (0.25f);
    lfo.prepareToPlay (8000.0, 256);
    const auto out = run (lfo, 16000, 256);
    EXPECT_NEAR (lfo.getTargetRateHz(), 2.0, 1.0e-6); // 90 / 180 / 0.25
    EXPECT_NEAR (measuredRate (out, 800, 8000.0), 2.0, 0.02);
}

TEST_F (WaveGenProcessorTest, StartingTheTransportAlignsThePhase)
{
    // "Freq" 2 Hz in measures; the transport starts at 1.25 s: 2.5 cycles in, phase pi.
    constexpr double fs = 48000.0;
    WaveGenProcessor lfo;
    lfo.params[0]->setPlainValue (0.25f);
    lfo.prepareToPlay (fs, 480);
    (void) run (lfo, 48000, 480); // rate and level ramps done, transport stopped

    host.info.setIsPlaying (true);
    host.info.setTimeInSeconds (1.25);
    // After a second of stopped transport this sync is the start that the processor aligns to.
    shared->playHead.syncFrom (&host);

    const auto out = run (lfo, 480, 480);
    // 2 Hz at 48 kHz is 2π · 2 / 48000, about 2.6e-4 rad per sample.
    const auto inc = twoPi * 2.0 / fs;
    // Every 37th sample is checked; output sample k is expected at phase π + (k + 1) increments,
    // one step past the aligned phase.
    for (int k = 0; k < 480; k += 37)
        EXPECT_NEAR (out[(size_t) k], std::sin (juce::MathConstants<double>::pi + (k + 1) * inc), 1.0e-3) << k;

    // In Hz the phase runs on untouched.
    WaveGenProcessor free;
    free.params[0]->setUnits ("Hz");
    free.params[0]->setRange (0.0f, 10.0f);
    free.params[0]->setPlainValue (2.0f);
    host.info.setIsPlaying (false);
    shared->playHead.syncFrom (&host);
    free.prepareToPlay (fs, 480);
    (void) run (free, 4800, 480);
    const auto before = free.getRenderer().getPhase();
    host.info.setIsPlaying (true);
    shared->playHead.syncFrom (&host);
    (void) run (free, 480, 480);
    // 480 samples at 2 Hz advance the phase by 0.04π, about 0.126 rad, wrapped to 2π, exactly as
    // if the transport had not started.
    EXPECT_NEAR (free.getRenderer().getPhase(), std::fmod (before + 480 * twoPi * 2.0 / fs, twoPi), 1.0e-3);
}

TEST_F (WaveGenProcessorTest, DisplayQueueGetsElevenSamplesPerBlockAt48k)
{
    WaveGenProcessor lfo;
    lfo.prepareToPlay (48000.0, 512);
    // One displayed sample every 48 samples at 48 kHz.
    EXPECT_EQ (lfo.getRenderer().getDisplayStep(), 48);
    lfo.displayQueue->read (nullptr, 0);
    const auto out = run (lfo, 512);
    // 512 samples with a step of 48 give displayed samples at 0, 48, …, 480, which is 11.
    ASSERT_EQ (lfo.displayQueue->getNumReady(), 11);
    std::vector<float> shown (11);
    lfo.displayQueue->read (shown.data(), 11);
    for (int k = 0; k < 11; ++k)
        EXPECT_FLOAT_EQ (shown[(size_t) k], -lfo.getWorkBuffer().getSample (0, k * 48)) << k;
}

TEST_F (WaveGenProcessorTest, ToneAndPitchOffsetSetTheRatioAbsolutely)
{
    WaveGenProcessor lfo;
    auto& gen = *lfo.getGenerator();
    auto* tone = lfo.params[WaveGenProcessor::toneIndex];
    auto* offset = lfo.params[WaveGenProcessor::pitchOffsetIndex];

    tone->setPlainValue (12.0f);
    pumpFor (20);
    // Twelve semitones of "Tone" is one octave, so a ratio of 2, and hard sync is on.
    EXPECT_NEAR (gen.getToneRatio(), 2.0f, 1.0e-5f);
    EXPECT_TRUE (gen.isHardSync());

    // A sweep of the offset from 0 to 12 ends one octave above "Tone", whatever the path.
    for (int s = 0; s <= 12; ++s)
    {
        offset->setPlainValue ((float) s);
        pumpFor (5);
    }
    // 12 semitones of "Tone" plus 12 of offset is 24, a ratio of 4.
    EXPECT_NEAR (gen.getToneRatio(), 4.0f, 1.0e-4f);
    offset->setPlainValue (-12.0f);
    pumpFor (20);
    // 12 - 12 = 0 semitones, a ratio of 1.
    EXPECT_NEAR (gen.getToneRatio(), 1.0f, 1.0e-5f);

    // "Tone Depth" drives the generator's overtone depth while rendering.
    lfo.params[WaveGenProcessor::toneDepthIndex]->setPlainValue (100.0f);
    lfo.prepareToPlay (48000.0, 256);
    (void) run (lfo, 256, 256);
    // With "Tone Depth" at 100 %, rendering is expected to leave the overtone depth at 0.
    EXPECT_FLOAT_EQ (gen.getBlepOvertoneDepth(), 0.0f);

    // "Warp" and "Phase" reach the generator.
    lfo.params[WaveGenProcessor::warpIndex]->setPlainValue (50.0f);
    lfo.params[WaveGenProcessor::phaseIndex]->setPlainValue (90.0f);
    pumpFor (20);
    // "Warp" 50 % is a skew of 0.5; "Phase" 90° is π / 2 rad.
    EXPECT_FLOAT_EQ (gen.getSkew(), 0.5f);
    EXPECT_NEAR (gen.getPhaseAngleTarget(), juce::MathConstants<float>::halfPi, 1.0e-5f);
}

TEST_F (WaveGenProcessorTest, StateKeepsTheGeneratorKeys)
{
    WaveGenProcessor a, b;
    a.getGenerator()->setWaveType (3);
    a.getGenerator()->setSkew (-0.25f);
    juce::ValueTree state ("state");
    a.saveExtraState (state);
    // State is written into a child named after the processor, and loadExtraState is given the
    // parent tree.
    ASSERT_TRUE (state.getChildWithName ("WaveGenProcessor").isValid());
    b.loadExtraState (state);
    EXPECT_EQ (b.getGenerator()->getWaveType(), 3);
    EXPECT_FLOAT_EQ (b.getGenerator()->getSkew(), -0.25f);
}

TEST_F (WaveGenProcessorTest, GraphIsBoundToFreqAmpAndTheDisplayQueue)
{
    WaveGenProcessor lfo;
    std::unique_ptr<WaveGeneratorGraph> graph (lfo.createWaveGraph());
    // The graph's x axis is bound to "Freq" and its y axis to "Amp".
    EXPECT_EQ (graph->xParam.get(), lfo.params[0]);
    EXPECT_EQ (graph->yParam.get(), lfo.params[1]);
    EXPECT_EQ (graph->queue.get(), lfo.displayQueue.get());
    EXPECT_EQ (graph->getGenerator(), lfo.getGenerator());

    // The chooser and the generator follow each other.
    graph->getWaveBox().setSelectedIndex (4);
    // The chooser's change reaches the generator only once the message thread runs, so it is
    // polled for.
    EXPECT_TRUE (pumpUntil ([&] { return lfo.getGenerator()->getWaveType() == 4; }, 2000));
}

TEST_F (WaveGenProcessorTest, ProcessBlockAllocatesNothingAfterItsFirstBlock)
{
    WaveGenProcessor lfo;
    // "Tone" and "Tone Depth" are set away from zero so the counted block runs with them active.
    lfo.params[WaveGenProcessor::toneIndex]->setPlainValue (7.0f);
    lfo.params[WaveGenProcessor::toneDepthIndex]->setPlainValue (50.0f);
    lfo.prepareToPlay (48000.0, 512);
    // prepareToPlay comes first, so countBlockAllocations expects zero.
    EXPECT_EQ (quenvar::test::countBlockAllocations (lfo, 512, 48000.0), 0);
}
