// The signal path around a module's effect, driven on its own: no module, threads or shared data.
#include "engine/ProcessingCore.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"

#include <cmath>
#include <vector>

namespace
{
// Builds the spec the core is prepared with: host sample rate, largest host block, and channel
// count, two unless given.
juce::dsp::ProcessSpec hostSpec (double rate, int block, int channels = 2)
{
    return { rate, (juce::uint32) block, (juce::uint32) channels };
}
} // namespace

TEST (ProcessingCoreTest, OversamplingRunsTheStageAtTwiceTheRateAndPassesTheBandUnchanged)
{
    constexpr double rate = 44100.0;
    constexpr int block = 512;
    ProcessingCore core;
    core.setOversamplingFactor (2);
    // The factor is set before prepare, and the test then expects the stage to see 1024 samples
    // for each 512-sample host block, i.e. twice the host rate.
    core.prepare (hostSpec (rate, block));

    constexpr int total = 65536;
    const auto input = quenvar::test::makeSine (2, total, 1000.0, rate);
    std::vector<float> output ((size_t) total);
    juce::MidiBuffer midi;
    int stageSamples = 0;
    for (int pos = 0; pos < total; pos += block)
    {
        juce::AudioBuffer<float> buffer (2, block);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input, ch, pos, block);
        // The stage gets the oversampled work buffer, while hostSamples still reports the host's
        // 512.
        core.process (buffer, midi, [&] (juce::AudioBuffer<float>& work, juce::MidiBuffer&, int hostSamples) {
            EXPECT_EQ (hostSamples, block);
            stageSamples = work.getNumSamples();
        });
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + block, output.begin() + pos);
    }
    EXPECT_EQ (stageSamples, 2 * block);

    // Only the last 32768 of the 65536 samples are analysed, so the oversampling filters' delay
    // and settling at the start stay out of the spectrum.
    const auto spectrum = quenvar::test::magnitudeSpectrum (output.data() + total - 32768, 32768);
    // 1000 Hz at 44.1 kHz in a 32768-point transform gives 1000 * 32768 / 44100 = 743.04, so bin
    // 743. The peak is taken over bins 741 to 745 to allow for leakage into neighbouring bins.
    const auto bin = (int) std::lround (1000.0 * 32768 / rate);
    float peak = 0.0f;
    for (int k = bin - 2; k <= bin + 2; ++k)
        peak = std::max (peak, spectrum[(size_t) k]);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (peak), 0.0f, 0.1f);

    // Nothing else: no image or alias of the tone, no distortion.
    float elsewhere = 0.0f;
    // Bin 0 and bins 733 to 753 around the tone are skipped. Anything left above 1e-3, about -60
    // dB, would be an image, an alias or distortion.
    for (int k = 1; k < (int) spectrum.size(); ++k)
        if (std::abs (k - bin) > 10)
            elsewhere = std::max (elsewhere, spectrum[(size_t) k]);
    EXPECT_LT (elsewhere, 1.0e-3f);
}

TEST (ProcessingCoreTest, BlocksLargerThanPreparedRunInPreparedPiecesWithTheirMidiAndAllocateNothing)
{
    ProcessingCore core;
    // Prepared for 256-sample blocks but handed 1000, the core must cut the block into pieces of
    // 256, 256, 256 and 232 (1000 - 768).
    core.prepare (hostSpec (48000.0, 256));

    juce::AudioBuffer<float> buffer (2, 1000);
    // Each sample holds its own index, so the first sample a piece sees names that piece's start.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1000; ++i)
            buffer.setSample (ch, i, (float) i);

    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    for (int position : { 0, 255, 256, 700, 999 })
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), position);

    // Each piece sees its own samples and the events that fall inside it, at offsets from its start.
    std::vector<int> pieces, firstSamples, eventOffsets;
    const auto run = [&] {
        core.process (buffer, midi, [&] (juce::AudioBuffer<float>& work, juce::MidiBuffer& pieceMidi, int hostSamples) {
            pieces.push_back (hostSamples);
            firstSamples.push_back ((int) work.getSample (0, 0));
            for (const auto event : pieceMidi)
                eventOffsets.push_back (event.samplePosition);
            work.applyGain (2.0f);
        });
    };
    run();
    EXPECT_EQ (pieces, (std::vector<int> { 256, 256, 256, 232 }));
    EXPECT_EQ (firstSamples, (std::vector<int> { 0, 256, 512, 768 }));
    // Events at 0 and 255 fall in the first piece. 256 becomes offset 0 in the second piece, 700 -
    // 512 = 188 in the third, and 999 - 768 = 231 in the fourth.
    EXPECT_EQ (eventOffsets, (std::vector<int> { 0, 255, 0, 188, 231 }));

    // The doubling done on each piece lands back in the host buffer, so 999 becomes 1998.
    EXPECT_EQ (buffer.getSample (1, 999), 2.0f * 999.0f);
    std::vector<int> positions;
    for (const auto event : midi)
        positions.push_back (event.samplePosition);
    EXPECT_EQ (positions, (std::vector<int> { 0, 255, 256, 700, 999 }));

    // The vectors are reserved before the counter starts, so their own push_backs cannot count.
    // Only the core's work in the second run is measured.
    pieces.reserve (64);
    firstSamples.reserve (64);
    eventOffsets.reserve (64);
    pieces.clear();
    firstSamples.clear();
    eventOffsets.clear();
    const quenvar::test::AllocationCounter counter;
    run();
    EXPECT_EQ (counter.count(), 0);
}

TEST (ProcessingCoreTest, MixRampsToTheDryCopyOverFiveMillisecondsOfHostSamples)
{
    // Prepared at 44.1 kHz the ramp is 220 samples long, also when it advances at twice the rate.
    for (const int factor : { 1, 2 })
    {
        ProcessingCore core;
        core.setOversamplingFactor (factor);
        // Both factors use the same host rate. 5 ms of 44100 Hz is 220.5 samples, hence the
        // expected 220.
        core.prepare (hostSpec (44100.0, 1024));
        core.setMixLevel (1.0f);

        // Dry 1, wet 0, in blocks of 20 samples (each block ramps linearly): the output is the
        // dry share.
        std::vector<float> out;
        for (int k = 0; k < 20; ++k)
        {
            juce::AudioBuffer<float> work (2, 20);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (work.getWritePointer (ch), 1.0f, 20);
            // The dry copy is taken from all-ones samples, then the work buffer is zeroed as the
            // wet signal. Each output sample therefore equals the dry share of the mix at that
            // moment.
            core.captureDry (work);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (work.getWritePointer (ch), 0.0f, 20);
            core.applyMix (work, 20, 0.0f);
            out.insert (out.end(), work.getReadPointer (1), work.getReadPointer (1) + 20);
        }

        int reached = -1;
        for (int i = 0; i < (int) out.size() && reached < 0; ++i)
            if (out[(size_t) i] >= 1.0f - 1.0e-6f)
                reached = i;
        // The first sample at full dry share must lie within 20 samples of 220. Half way, at
        // sample 110, the share must be near 0.5, as a linear ramp gives.
        EXPECT_NEAR (reached, 220, 20) << "factor " << factor;
        EXPECT_NEAR (out[110], 0.5f, 0.05f) << "factor " << factor;
        EXPECT_FALSE (core.isMixMoving());
    }
}

TEST (ProcessingCoreTest, NonFiniteHostSamplesBecomeSilenceWhenGuarded)
{
    ProcessingCore core;
    core.setOversamplingFactor (2);
    core.setSilencesNonFiniteInput (true);
    core.prepare (hostSpec (48000.0, 64));

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (1, 20, std::numeric_limits<float>::infinity());
    core.process (buffer, midi, [] (juce::AudioBuffer<float>&, juce::MidiBuffer&, int) {});

    // Four later blocks of clean sine must come out finite and still carrying signal. With
    // oversampling at 2, filter state outlives a block, so a non-finite value let in would show up
    // here. The magnitude check shows the guard does not leave later output muted.
    for (int k = 0; k < 4; ++k)
    {
        auto next = quenvar::test::makeSine (2, 64, 1000.0, 48000.0);
        core.process (next, midi, [] (juce::AudioBuffer<float>&, juce::MidiBuffer&, int) {});
        EXPECT_TRUE (quenvar::test::allFinite (next)) << k;
        EXPECT_GT (next.getMagnitude (0, 64), 0.1f) << k;
    }
}

TEST (ProcessingCoreTest, AStageAtTheHostRateSeesEachChannelOnceEvenWhenTheHostsChannelsShareSamples)
{
    ProcessingCore core;
    core.prepare (hostSpec (96000.0, 64));
    juce::MidiBuffer midi;
    const auto addOne = [] (juce::AudioBuffer<float>& work, juce::MidiBuffer&, int) {
        for (int ch = 0; ch < work.getNumChannels(); ++ch)
            juce::FloatVectorOperations::add (work.getWritePointer (ch), 1.0f, work.getNumSamples());
    };

    // Two channels of their own come back each with the stage's work on it.
    juce::AudioBuffer<float> stereo (2, 64);
    stereo.clear();
    stereo.setSample (1, 3, 5.0f);
    core.process (stereo, midi, addOne);
    EXPECT_EQ (stereo.getSample (0, 0), 1.0f);
    EXPECT_EQ (stereo.getSample (1, 3), 6.0f);

    // A host that hands one block of samples as both channels gets the stage's work once.
    std::vector<float> samples (64, 2.0f);
    float* both[] = { samples.data(), samples.data() };
    // Both channel pointers point at the same 64 floats. Adding once per pointer would raise 2 to
    // 4, so 3 shows the shared samples were worked on once.
    juce::AudioBuffer<float> shared (both, 2, 64);
    core.process (shared, midi, addOne);
    EXPECT_EQ (samples[0], 3.0f);
    EXPECT_EQ (samples[63], 3.0f);
}
