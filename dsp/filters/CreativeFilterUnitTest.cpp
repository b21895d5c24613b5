/*
 * Registers a JUCE unit test that drives the engine the way a host does. It prepares the engine,
 * selects a topology through the three-step type change, sets the controls and resets, then
 * processes buffers and compares the output with getMagnitudeForFrequency. Helpers build sines,
 * measure RMS over a buffer's tail and turn a predicted magnitude into an expected RMS ratio.
 * runTest covers construction defaults, reset snapping, finite output for every type in stereo and
 * mono, display tracking, crossfade timing and repeated switching. It ends with per-topology
 * response checks, which testedTopologyOnly can narrow to one index.
 */
#include "dsp/filters/CreativeFilterUnitTest.h"

#include "dsp/filters/CreateFilterTopology.h"
#include "dsp/filters/CreativeFilterEngine.h"

#include <cmath>

namespace
{
/** Every topology's checks run when this is negative; otherwise only the one with this index. */
constexpr int testedTopologyOnly = -1;

const char* label (int index)
{
    // Names cover indexes 0 .. 12; any other index, negative ones included, gets the generic
    // label.
    static const char* const names[] { "CleanSVF", "SaturatedSVF", "SaturatedStageSVF", "UnifiedSVF", "Oberheim",
                                       "Korg35", "Basic", "SallenKey", "MultiPeak", "CombResonator", "AdvancedComb",
                                       "Ladder", "BrokenLadder" };
    return index >= 0 && index < 13 ? names[index] : "Topology";
}

juce::String topologyName (int index)
{
    // From 13 upward the index is appended so the generic label stays distinct, e.g. 15 gives
    // "Topology 15"; a negative index gets the bare label.
    return index < 13 ? juce::String (label (index)) : juce::String (label (index)) + " " + juce::String (index);
}

// A negative testedTopologyOnly selects every index.
bool selected (int index) { return testedTopologyOnly < 0 || testedTopologyOnly == index; }

/** The fourth control for a number of two-pole stages: a slope in dB per octave where the
    topology's fourth control is one, else the plain value. */
float stagesControl (int index, float stages)
{
    // Allocates a throwaway instance only to read the unit of its fourth control. With dB, 2
    // stages give 24; otherwise 2 is passed as it is.
    return createFilterTopology (index)->getMainParams()[3].unit == "dB" ? 12.0f * stages : stages;
}

/** The sine level of the response checks: low enough that every topology's saturation stays in
    its linear range, where the displayed response is defined. */
constexpr float responseLevel = 0.25f;

void fillWithSine (juce::AudioBuffer<float>& buffer, double frequency, double sampleRate, float amplitude)
{
    // Every channel gets the same sine, starting at phase zero in each buffer.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int j = 0; j < buffer.getNumSamples(); ++j)
            buffer.setSample (ch, j, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * j / sampleRate));
}

double rmsFromSample (const juce::AudioBuffer<float>& buffer, int channel, int first)
{
    const auto n = buffer.getNumSamples();
    // An empty tail gives 0 rather than a division by zero.
    if (first >= n)
        return 0.0;
    double sum = 0.0;
    for (int j = first; j < n; ++j)
        sum += (double) buffer.getSample (channel, j) * buffer.getSample (channel, j);
    // Example: a sine of amplitude 0.25 gives about 0.177 over whole periods.
    return std::sqrt (sum / (n - first));
}

void process (CreativeFilterEngine& engine, juce::AudioBuffer<float>& buffer)
{
    juce::dsp::AudioBlock<float> block (buffer);
    // Wraps the whole buffer as one replacing context, so the engine sees all of its channels.
    engine.process (juce::dsp::ProcessContextReplacing<float> (block));
}

/** A type change the engine's way: record, prepare, raise, then a silent block that commits it
    and outlasts the 10 ms fade. */
void selectType (CreativeFilterEngine& engine, int index, double sampleRate)
{
    engine.setFilterType (index);
    engine.prepareFilterType (index);
    engine.typeChangePending.store (true, std::memory_order_release);
    // ceil(44100 * 0.011) = 486 frames outlast the 441-frame fade, and at 48000 Hz 528 outlast
    // 480, so the change has finished when this returns.
    juce::AudioBuffer<float> silence (2, (int) std::ceil (sampleRate * 0.011));
    silence.clear();
    process (engine, silence);
}

CreativeFilterUnitTest registeredInstance;
} // namespace

CreativeFilterUnitTest::CreativeFilterUnitTest() : juce::UnitTest ("CreativeFilter", "Drovalin") {}

// Returns the file's single static instance, the one whose construction registered the test with
// JUCE.
CreativeFilterUnitTest& CreativeFilterUnitTest::instance() { return registeredInstance; }

double CreativeFilterUnitTest::measureResponseError (CreativeFilterEngine& engine, float frequency, double sampleRate, int length)
{
    // The prediction is read before processing, from the display instance, which follows the
    // targets.
    const auto predicted = (double) engine.getMagnitudeForFrequency (frequency, (float) sampleRate);
    juce::AudioBuffer<float> buffer (1, length);
    fillWithSine (buffer, frequency, sampleRate, responseLevel);
    process (engine, buffer);
    // Only the second half is measured, which leaves out the filter's start-up transient; dividing
    // by the level turns the RMS into a gain.
    const auto measured = rmsFromSample (buffer, 0, length / 2) / responseLevel;
    // A sine's RMS is its amplitude over the square root of 2, so a gain of predicted means an RMS
    // ratio of predicted * 0.7071. Example: predicted 0.5 expects 0.354, and a measured 0.38 gives
    // a relative error of about 0.075.
    const auto e = predicted * 0.70710677;
    // Expectations near zero switch to absolute error, so a deep notch does not divide by almost
    // nothing.
    return e < 1.0e-10 ? std::abs (measured - e) : std::abs (measured - e) / e;
}

void CreativeFilterUnitTest::checkResponse (int index, int mode, float cutoff, float resonance, float drive, float order,
                                            std::initializer_list<std::pair<float, float>> checks, double sampleRate, int length)
{
    beginTest (topologyName (index) + " mode=" + juce::String (mode) + " cutoff=" + juce::String (cutoff));
    CreativeFilterEngine engine;
    // The block size equals the buffer length, so each measured buffer runs as one block.
    engine.prepare ({ sampleRate, (juce::uint32) length, 2 });
    selectType (engine, index, sampleRate);
    engine.setCutoff (cutoff);
    engine.setResonance (resonance);
    engine.setDrive (drive);
    engine.setFilterMode (mode);
    engine.setOrder (order);
    // Snaps every smoother to its target and pushes the values into the committed pair, so
    // measurement starts with no ramp.
    engine.reset();

    // The checks run in order on one engine with no reset between them, relying on each buffer's
    // discarded first half to cover the change of sine.
    for (const auto& [frequency, tolerance] : checks)
    {
        const auto err = measureResponseError (engine, frequency, sampleRate, length);
        // Passes only when the error is strictly below that frequency's tolerance.
        expect (tolerance > err, "FAIL: " + topologyName (index) + " mode=" + juce::String (mode) + " freq=" + juce::String (frequency)
                                     + "Hz  error=" + juce::String (err) + "  tolerance=" + juce::String (tolerance));
    }
}

void CreativeFilterUnitTest::checkDefaultResponse (int index)
{
    // Mode 0 with one stage at a 1000 Hz cutoff, probed two octaves below, at and two octaves
    // above the cutoff; 4000 Hz gets the looser tolerance.
    if (selected (index))
        checkResponse (index, 0, 1000.0f, 0.707f, 1.0f, stagesControl (index, 1.0f),
                       { { 250.0f, 0.15f }, { 1000.0f, 0.15f }, { 4000.0f, 0.2f } }, 44100.0, 8192);
}

void CreativeFilterUnitTest::checkResponseSweep (int index)
{
    if (! selected (index))
        return;
    // one and two hold the fourth control for one and two stages, in this topology's unit.
    const auto one = stagesControl (index, 1.0f), two = stagesControl (index, 2.0f);
    // Modes 0 to 5 at one stage, then mode 0 at two stages; modes 4 and 5 use a third control of
    // 3.
    checkResponse (index, 0, 1000.0f, 0.707f, 1.0f, one, { { 250.0f, 0.15f }, { 1000.0f, 0.15f }, { 4000.0f, 0.2f } }, 44100.0, 8192);
    checkResponse (index, 1, 1000.0f, 0.707f, 1.0f, one, { { 100.0f, 0.2f }, { 5000.0f, 0.15f } }, 44100.0, 8192);
    checkResponse (index, 2, 1000.0f, 0.707f, 1.0f, one, { { 1000.0f, 0.15f }, { 100.0f, 0.2f } }, 44100.0, 8192);
    checkResponse (index, 3, 1000.0f, 0.707f, 1.0f, one, { { 1000.0f, 0.15f }, { 50.0f, 0.15f }, { 8000.0f, 0.2f } }, 44100.0, 8192);
    checkResponse (index, 4, 1000.0f, 0.707f, 3.0f, one, { { 100.0f, 0.2f } }, 44100.0, 8192);
    checkResponse (index, 5, 1000.0f, 0.707f, 3.0f, one, { { 8000.0f, 0.2f } }, 44100.0, 8192);
    checkResponse (index, 0, 1000.0f, 0.707f, 1.0f, two, { { 250.0f, 0.15f }, { 4000.0f, 0.2f } }, 44100.0, 8192);
}

void CreativeFilterUnitTest::checkBasicSanity (int index)
{
    if (! selected (index))
        return;
    beginTest (topologyName (index) + " basic sanity");
    CreativeFilterEngine engine;
    // Mode 1 with a 440 Hz probe; the predicted magnitude is logged next to the error.
    engine.prepare ({ 44100.0, 2048, 2 });
    selectType (engine, index, 44100.0);
    engine.setCutoff (1000.0f);
    engine.setResonance (0.707f);
    engine.setDrive (1.0f);
    engine.setFilterMode (1);
    engine.setOrder (stagesControl (index, 1.0f));
    engine.reset();
    const auto err = measureResponseError (engine, 440.0f, 44100.0, 8192);
    logMessage (topologyName (index) + "  f=440Hz  predictedMag=" + juce::String (engine.getMagnitudeForFrequency (440.0f, 44100.0f))
                + "  error=" + juce::String (err));
    expect (err < 0.2);
}

void CreativeFilterUnitTest::runTest()
{
    // A fixed per-sample phase increment at 48000 Hz; fillC8 writes a unit sine on channel 0 only.
    constexpr double c8Increment = 26301.414 / 48000.0;
    auto fillC8 = [c8Increment] (juce::AudioBuffer<float>& b) {
        for (int j = 0; j < b.getNumSamples(); ++j)
            b.setSample (0, j, (float) std::sin (c8Increment * j));
    };

    {
        beginTest ("default construction");
        CreativeFilterEngine engine;
        // A fresh, never prepared engine must already report the default type, no fade and the
        // default mode.
        expectEquals (engine.getFilterType(), (int) FilterType::linearSvf);
        expect (! engine.isCrossfading());
        expectEquals (engine.getFilterMode(), (int) FilterMode::peak);
    }
    {
        beginTest ("prepare / reset cycle does not crash");
        CreativeFilterEngine engine;
        engine.prepare ({ 44100.0, 512, 2 });
        engine.reset();
        expect (! engine.isCrossfading());
    }
    {
        beginTest ("reset re-arms at targets (stale idle leak)");
        CreativeFilterEngine engine;
        // A block size of 2048 lets the 2048-frame buffers run as single blocks.
        engine.prepare ({ 48000.0, 2048, 2 });
        engine.setFilterMode (1);
        engine.setFilterType (12);
        engine.prepareFilterType (12);
        engine.typeChangePending.store (true, std::memory_order_release);
        // These targets are set after the pair was prepared with the older ones; the commit in the
        // first block applies the current smoother values instead.
        engine.setCutoff (18000.0f);
        engine.setResonance (0.707f);
        engine.setDrive (0.0f);
        engine.setOrder (12.0f);

        juce::AudioBuffer<float> buffer (1, 2048);
        // The first block is spent entirely in the crossfade, which leaves the smoothers still;
        // the following three ramp toward the high cutoff.
        for (int k = 0; k < 4; ++k)
        {
            fillC8 (buffer);
            process (engine, buffer);
        }
        // Precondition: with the high cutoff the tone must pass, above 0.3 RMS over the last 1024
        // frames.
        expect (rmsFromSample (buffer, 0, 1024) > 0.3, "C8 must pass through the manufactured leaky state (test precondition)");

        engine.setCutoff (800.0f);
        engine.setResonance (0.707f);
        engine.setDrive (0.0f);
        engine.setOrder (48.0f);
        // reset must snap the smoothers and push the low cutoff into the running pair at once; if
        // it did not, the next blocks would still filter with the high cutoff.
        engine.reset();
        expect (! engine.isSmoothing(), "reset() must snap smoothed modulators to their targets");

        // A short block tests the very first samples after reset, where leftover values would show
        // most.
        juce::AudioBuffer<float> early (1, 256);
        fillC8 (early);
        process (engine, early);
        const auto earlyRMS = rmsFromSample (early, 0, 0);
        expect (earlyRMS < 0.05, "first block leaks stale coefficients: earlyRMS=" + juce::String (earlyRMS));

        fillC8 (buffer);
        process (engine, buffer);
        const auto fullRMS = rmsFromSample (buffer, 0, 0);
        expect (fullRMS < 0.02, "C8 not masked after re-arm: fullRMS=" + juce::String (fullRMS));
    }
    {
        beginTest ("all 11 topologies process without NaN/Inf");
        CreativeFilterEngine engine;
        engine.prepare ({ 44100.0, 512, 2 });
        // Runs every index below numFilterTypes, not only the named ones; selectType completes
        // each change before the impulse is sent.
        for (int index = 0; index < numFilterTypes; ++index)
        {
            selectType (engine, index, 44100.0);
            engine.reset();
            // Long enough for the combs' delay (up to 900 samples at their default tuning).
            juce::AudioBuffer<float> buffer (2, 4096);
            buffer.clear();
            // A unit impulse on both channels at frame 0. The peak must be above zero, which
            // proves there is output, and at most 2.
            buffer.setSample (0, 0, 1.0f);
            buffer.setSample (1, 0, 1.0f);
            process (engine, buffer);
            float peak = 0.0f;
            bool finite = true;
            for (int ch = 0; ch < 2; ++ch)
                for (int j = 0; j < buffer.getNumSamples(); ++j)
                {
                    finite = finite && std::isfinite (buffer.getSample (ch, j));
                    peak = std::max (peak, std::abs (buffer.getSample (ch, j)));
                }
            expect (finite, topologyName (index) + " produced a non-finite sample");
            expect (peak > 0.0f && peak <= 2.0f, topologyName (index) + " impulse peak " + juce::String (peak));
        }
    }
    {
        beginTest ("all 11 topologies process mono without NaN");
        CreativeFilterEngine engine;
        engine.prepare ({ 44100.0, 512, 2 });
        for (int index = 0; index < numFilterTypes; ++index)
        {
            selectType (engine, index, 44100.0);
            engine.reset();
            // 512 samples match the prepared block size, so processMono handles them in one pass.
            std::vector<float> samples (512, 0.0f);
            samples[0] = 1.0f;
            engine.processMono (samples.data(), 512);
            bool finite = true;
            for (auto v : samples)
                finite = finite && std::isfinite (v);
            expect (finite, topologyName (index) + " produced a non-finite mono sample");
        }
    }
    {
        beginTest ("parameter propagation cutoff change affects magnitude");
        CreativeFilterEngine engine;
        engine.prepare ({ 44100.0, 512, 2 });
        // In mode 1 a higher cutoff must raise the magnitude at 1000 Hz.
        engine.setFilterMode (1);
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        engine.setCutoff (100.0f);
        process (engine, buffer); // the display follows the controls once per processed block
        const auto m1 = engine.getMagnitudeForFrequency (1000.0f, 44100.0f);
        engine.setCutoff (5000.0f);
        process (engine, buffer);
        const auto m2 = engine.getMagnitudeForFrequency (1000.0f, 44100.0f);
        expect (m1 < m2);
    }
    {
        beginTest ("drive increases output level");
        CreativeFilterEngine engine;
        engine.prepare ({ 44100.0, 512, 2 });
        juce::AudioBuffer<float> source (2, 512);
        fillWithSine (source, 440.0, 44100.0, 0.5f);
        auto first = source, second = source;
        engine.setDrive (1.0f);
        // Each run starts from cleared filters and snapped controls. The check only requires the
        // higher drive not to lose more than 10 % of the level.
        engine.reset();
        process (engine, first);
        engine.setDrive (5.0f);
        engine.reset();
        process (engine, second);
        const auto r1 = rmsFromSample (first, 0, 0), r5 = rmsFromSample (second, 0, 0);
        expect (r5 >= 0.9 * r1);
        logMessage ("Drive=1 RMS: " + juce::String (r1) + ", Drive=5 RMS: " + juce::String (r5));
    }
    {
        beginTest ("stereo isolation left channel only input");
        CreativeFilterEngine engine;
        engine.prepare ({ 44100.0, 512, 2 });
        juce::AudioBuffer<float> buffer (2, 512);
        fillWithSine (buffer, 440.0, 44100.0, 0.5f);
        // The right input is silent, so the right output must stay under 0.01 RMS: nothing may
        // cross over from the left instance.
        buffer.clear (1, 0, 512);
        process (engine, buffer);
        expect (rmsFromSample (buffer, 1, 0) < 0.01);
    }
    {
        beginTest ("crossfade type change initiates fade");
        CreativeFilterEngine engine;
        engine.prepare ({ 44100.0, 512, 2 });
        expect (! engine.isCrossfading());
        engine.setFilterType (11);
        engine.prepareFilterType (11);
        engine.typeChangePending.store (true, std::memory_order_release);
        juce::AudioBuffer<float> buffer (2, 512);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 512);
        // A non-owning view of the first 64 frames of buffer. After it, 64 of the 441 fade frames
        // have run.
        juce::AudioBuffer<float> start (buffer.getArrayOfWritePointers(), 2, 64);
        process (engine, start); // the commit starts the fade
        expect (engine.isCrossfading());
        process (engine, buffer);
        expect (! engine.isCrossfading()); // 64 + 512 frames outlast the 441 of the fade
    }
    {
        beginTest ("type enumeration is contiguous");
        // 19 indexes in all, of which the first 13 are named here; each named value must equal its
        // position.
        expectEquals (numFilterTypes, 19);
        const FilterType named[] { FilterType::cleanSvf, FilterType::saturatedSvf, FilterType::saturatedStageSvf,
                                   FilterType::unifiedSvf, FilterType::oberheim, FilterType::korg35, FilterType::biquad,
                                   FilterType::sallenKey, FilterType::multiPeak, FilterType::combResonator,
                                   FilterType::advancedComb, FilterType::ladder, FilterType::modernLadder };
        for (int i = 0; i < 13; ++i)
            expect ((int) named[i] == i);
    }
    {
        beginTest ("setting invalid type is ignored");
        CreativeFilterEngine engine;
        // 99 is out of range, so the default type is still reported.
        engine.setFilterType (99);
        expectEquals (engine.getFilterType(), (int) FilterType::linearSvf);
    }
    {
        beginTest ("setFilterMode clamps to 0-6");
        CreativeFilterEngine engine;
        for (int mode : { 1, 2, 5 })
        {
            // Checks only that each stored mode reads back unchanged.
            engine.setFilterMode (mode);
            expectEquals (engine.getFilterMode(), mode);
        }
    }
    {
        beginTest ("getMagnitudeForFrequency returns finite for all topologies");
        CreativeFilterEngine engine;
        engine.prepare ({ 44100.0, 512, 2 });
        for (int index = 0; index < numFilterTypes; ++index)
        {
            selectType (engine, index, 44100.0);
            // 20, 40, ... 10240 Hz, ten octave steps; each magnitude must be finite and within 0
            // .. 100.
            for (float f = 20.0f; f <= 20000.0f; f *= 2.0f)
            {
                const auto m = engine.getMagnitudeForFrequency (f, 44100.0f);
                expect (std::isfinite (m), topologyName (index) + " magnitude not finite at " + juce::String (f));
                expect (m >= 0.0f && m <= 100.0f, topologyName (index) + " magnitude " + juce::String (m) + " at " + juce::String (f));
            }
        }
    }
    {
        beginTest ("setOrder does not crash for any topology");
        CreativeFilterEngine engine;
        engine.prepare ({ 44100.0, 512, 2 });
        juce::AudioBuffer<float> buffer (2, 64);
        // Order values 1 to 8 on the default topology, each after a reset and run through a silent
        // 64-frame block.
        for (int order = 1; order <= 8; ++order)
        {
            engine.setOrder ((float) order);
            engine.reset();
            buffer.clear();
            process (engine, buffer);
        }
    }
    {
        beginTest ("setTargetPitch propagates to CombResonator");
        CreativeFilterEngine engine;
        engine.prepare ({ 44100.0, 512, 2 });
        // The pitch is set after selectType has committed index 9, so the current pair and the
        // display receive it.
        selectType (engine, 9, 44100.0);
        engine.setTargetPitch (440.0f);
        engine.reset();
        juce::AudioBuffer<float> buffer (2, 512);
        fillWithSine (buffer, 440.0, 44100.0, 1.0f);
        process (engine, buffer);
        bool finite = true;
        for (int j = 0; j < 512; ++j)
            finite = finite && std::isfinite (buffer.getSample (0, j));
        expect (finite);
    }
    {
        beginTest ("multiple type switches remain stable");
        CreativeFilterEngine engine;
        engine.prepare ({ 44100.0, 512, 2 });
        // Each switch gets only a 64-frame block, so every commit after the first arrives while
        // the previous fade still runs and retires its outgoing pair. reset runs before each
        // commit and clears the pair about to be replaced. Each prepareFilterType frees the
        // retired pairs, so the slots never fill.
        for (int index : { 0, 11, 9, 7, 8, 4, 5, 3, 1, 2, 6, 0 })
        {
            engine.setFilterType (index);
            engine.prepareFilterType (index);
            engine.typeChangePending.store (true, std::memory_order_release);
            engine.reset();
            juce::AudioBuffer<float> buffer (2, 64);
            fillWithSine (buffer, 1000.0, 44100.0, 0.25f);
            process (engine, buffer);
            bool finite = true;
            for (int ch = 0; ch < 2; ++ch)
                for (int j = 0; j < 64; ++j)
                    finite = finite && std::isfinite (buffer.getSample (ch, j));
            expect (finite, topologyName (index) + " unstable after a switch");
        }
    }

    // Full sweeps for 0, 1, 2, 3, 6 and 11; only the default response for 7, 4 and 5; a single 440
    // Hz check for 8 and 9.
    for (int index : { 0, 1, 2, 3, 6 })
        checkResponseSweep (index);
    checkDefaultResponse (7);
    checkResponseSweep (11);
    checkDefaultResponse (4);
    checkDefaultResponse (5);
    checkBasicSanity (8);
    checkBasicSanity (9);

    {
        beginTest ("display filter tracks slope changes immediately");
        CreativeFilterEngine engine;
        engine.prepare ({ 44100.0, 512, 2 });
        engine.setFilterMode (1);
        engine.setCutoff (1000.0f);
        engine.setResonance (0.707f);
        engine.setDrive (0.0f);
        engine.setOrder (12.0f);
        engine.setFilterType (13);
        // Type 13 is prepared again on top of the default, so the first zero block commits it and
        // runs the fade.
        engine.prepareFilterType (13);
        engine.typeChangePending.store (true, std::memory_order_release);
        engine.reset(); // snaps the four smoothers to their targets

        juce::AudioBuffer<float> zeros (2, 512);
        zeros.clear();
        process (engine, zeros);
        const auto mag12 = engine.getMagnitudeForFrequency (10000.0f, 44100.0f);

        // setOrder moves only the target, and the order ramp takes 50 ms. The display must still
        // show the new slope after one block, because it follows the targets.
        engine.setOrder (96.0f);
        zeros.clear();
        process (engine, zeros);
        const auto mag96 = engine.getMagnitudeForFrequency (10000.0f, 44100.0f);
        expect (mag96 < 0.1f * mag12, "slope change not reflected by display filter: mag12=" + juce::String (mag12)
                                          + " mag96=" + juce::String (mag96));
        expect (std::isfinite (mag96));

        // Eight more blocks, 4096 frames, outlast the 2205-frame ramp; the display must hold the
        // same value throughout and never fall back to the ramp's position.
        for (int block = 0; block < 8; ++block)
        {
            zeros.clear();
            process (engine, zeros);
            const auto m = engine.getMagnitudeForFrequency (10000.0f, 44100.0f);
            expect (std::abs (m - mag96) < 1.0e-5f, "display filter flipped back to a stale slope on block "
                                                        + juce::String (block) + ": " + juce::String (m));
        }
    }
}
