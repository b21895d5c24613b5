// The block road's oversampler against juce::dsp::Oversampling, whose filters it runs: the same
// input must give the same bits, whatever the channel count, factor and block lengths.
#include "engine/HalfBandOversampler.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"

#include <cmath>
#include <cstring>

TEST (HalfBandOversamplerTest, GivesJuceOversamplingsOutputToTheBitAndItsLatency)
{
    struct Case
    {
        int channels, factor;
    };
    // Factors 2, 4 and 8 are 1, 2 and 3 half-band stages (log2 of the factor), over one to five
    // channels.
    for (const auto [channels, factor] : { Case { 2, 2 }, Case { 1, 2 }, Case { 3, 2 }, Case { 2, 4 }, Case { 5, 8 } })
    {
        SCOPED_TRACE (juce::String (channels) + " channels, factor " + juce::String (factor));
        constexpr int maxBlock = 96;

        // The reference uses polyphase IIR half-band filters at maximum quality, without rounding
        // the latency to whole samples.
        juce::dsp::Oversampling<float> reference ((size_t) channels, (size_t) std::log2 (factor),
                                                  juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        reference.initProcessing (maxBlock);
        HalfBandOversampler oversampler (channels, factor);
        oversampler.prepare (maxBlock);

        // Fractional latencies must agree within 1e-4 and round up to the same whole sample.
        EXPECT_NEAR (oversampler.getLatencyInSamples(), reference.getLatencyInSamples(), 1.0e-4);
        EXPECT_EQ (std::ceil (oversampler.getLatencyInSamples()), std::ceil (reference.getLatencyInSamples()));

        // Noise with loud and very quiet passages (states reach the range where they snap to 0),
        // in blocks of changing length, and a stage that changes the fast signal in between.
        juce::Random random (channels * 100 + factor);
        juce::AudioBuffer<float> input (channels, maxBlock), expected (channels, maxBlock), actual (channels, maxBlock);
        // Counts heap allocations made while processing. After prepare and initProcessing, neither
        // side may allocate.
        const quenvar::test::AllocationCounter counter;
        int differences = 0;
        for (int block = 0; block < 60; ++block)
        {
            // Resetting both sides mid-stream checks that they restart from the same state.
            if (block == 40)
            {
                reference.reset();
                oversampler.reset();
            }

            const auto n = 1 + random.nextInt (maxBlock);
            const auto level = block % 7 == 3 ? 1.0e-9f : 1.0f;
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    input.setSample (c, i, level * (random.nextFloat() * 2.0f - 1.0f));

            juce::dsp::AudioBlock<float> inputBlock (input.getArrayOfWritePointers(), (size_t) channels, (size_t) n);
            auto fast = reference.processSamplesUp (inputBlock);
            // Room for up to eight channel pointers, more than the five the largest case uses.
            const float* inputs[8] {};
            for (int c = 0; c < channels; ++c)
                inputs[c] = input.getReadPointer (c);
            oversampler.processUp (inputs, channels, n);

            for (int c = 0; c < channels; ++c)
            {
                auto* mine = oversampler.getUpsampledChannel (c);
                auto* theirs = fast.getChannelPointer ((size_t) c);
                // Any bitwise mismatch in the n·factor upsampled samples counts as one difference.
                differences += std::memcmp (mine, theirs, sizeof (float) * (size_t) (n * factor)) != 0;
                for (int i = 0; i < n * factor; ++i)
                {
                    // The same tanh is applied to both fast signals in place, so downsampling
                    // works on a signal the stage has changed.
                    mine[i] = std::tanh (3.0f * mine[i]);
                    theirs[i] = std::tanh (3.0f * theirs[i]);
                }
            }

            juce::dsp::AudioBlock<float> expectedBlock (expected.getArrayOfWritePointers(), (size_t) channels, (size_t) n);
            reference.processSamplesDown (expectedBlock);
            // Both sides downsample back to n samples per channel, and the results are compared
            // bit by bit.
            oversampler.processDown (actual.getArrayOfWritePointers(), channels, n);
            for (int c = 0; c < channels; ++c)
                differences += std::memcmp (expected.getReadPointer (c), actual.getReadPointer (c), sizeof (float) * (size_t) n) != 0;
        }
        EXPECT_EQ (differences, 0);
        EXPECT_EQ (counter.count(), 0);
    }
}
