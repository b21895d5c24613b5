#include "dsp/ChorusDelay.h"

#include "dsp/CopyBlockIntoRing.h"

#include <cmath>

namespace
{
/** The smallest read delay in samples (see processPiece). */
constexpr double minimumLag = 0.01;
} // namespace

ChorusDelay::ChorusDelay()
{
    wet.clear();
    for (auto& r : readers)
        r.reset (0.0f);
}

void ChorusDelay::prepare (const juce::dsp::ProcessSpec& spec, int reachSamples)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    const auto blockLength = juce::jmax (1, (int) spec.maximumBlockSize);
    const auto ringLength = juce::jmax (blockLength * 2 + 8, (int) sampleRate);

    if (wet.getNumSamples() != blockLength || wet.getNumChannels() != 2)
        wet.setSize (2, blockLength);
    const auto immediate = (int) (DelayRingMemory::immediateSeconds * sampleRate) + blockLength;
    ring.prepare (2, ringLength, immediate, juce::jmax (immediate, reachSamples + blockLength));
    if (incrementCapacity != blockLength)
    {
        increments.allocate ((size_t) blockLength, true);
        readPositions.allocate ((size_t) blockLength, true);
        readSteps.allocate ((size_t) blockLength, true);
        incrementCapacity = blockLength;
    }

    wet.clear();
    reset();
}

void ChorusDelay::reset() noexcept
{
    for (auto& r : readers)
        r.reset (0.0f);
    ring.clear();
    writePosition = 0.0;
    lastReadPosition = 0.0;
    previousDepth = 0.0f;
}

void ChorusDelay::process (juce::AudioBuffer<float>& block, int numSamples, const float* lfo,
                           float delayMs, float depth) noexcept
{
    numSamples = juce::jmin (numSamples, block.getNumSamples());
    if (numSamples <= 0 || incrementCapacity <= 0)
        return;

    // A bad input sample enters the ring, the readers' filters and the output as silence.
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        auto* x = block.getWritePointer (c);
        for (int i = 0; i < numSamples; ++i)
            x[i] = std::isfinite (x[i]) ? x[i] : 0.0f; // written for every sample: a loop on whole vectors
    }

    if (! std::isfinite (delayMs))
        delayMs = 0.0f;
    if (! std::isfinite (depth))
        depth = 0.0f;

    const auto pieceLength = incrementCapacity;
    for (int offset = 0; offset < numSamples; offset += pieceLength)
    {
        const auto count = juce::jmin (pieceLength, numSamples - offset);

        // The swing never reaches past the ring, whatever range the controls were given: the read
        // stays at least one block behind the write.
        const auto N = ring.getNumSamples();
        const auto baseDelay = juce::jmax (0.0f, delayMs * (float) sampleRate / 1000.0f);
        const auto maxDepth = juce::jmax (0.0f, (float) (N - count - 4) * 0.5f);
        const auto g = juce::jlimit (0.0f, maxDepth, juce::jlimit (0.0f, 1.0f, depth) * baseDelay);

        processPiece (block, offset, count, lfo != nullptr ? lfo + offset : nullptr, g);
    }
}

void ChorusDelay::processPiece (juce::AudioBuffer<float>& block, int offset, int count, const float* lfo,
                                float depthSamples) noexcept
{
    const auto N = ring.getNumSamples();

    // The piece into the ring at the write position.
    {
        juce::AudioBuffer<float> piece (block.getArrayOfWritePointers(), block.getNumChannels(), offset, count);
        copyBlockIntoRing (ring.forWriting(), (int) writePosition, piece, 1.0f, 1.0f);
    }

    auto start = std::fmod (lastReadPosition, (double) N);
    if (start < 0.0)
        start += N;

    // Read positions behind the samples just written, as increments for the readers. The ring
    // is circular, so each increment is the shortest way round: the write position's wrap at the
    // ring's end is a step of one sample, not a jump back over the whole ring. (Each step has a
    // loop of its own, with selects of constants, so that each runs on whole vectors.)
    auto* sweep = increments.get();
    auto* positions = readPositions.get();
    for (int i = 0; i < count; ++i)
        sweep[i] = lfo != nullptr ? lfo[i] : 0.0f;
    for (int i = 0; i < count; ++i)
    {
        // A wave may overshoot its level (a band-limited edge): the read never passes the write.
        auto l = std::isfinite (sweep[i]) ? sweep[i] : 0.0f;
        l = l < -1.0f ? -1.0f : l;
        sweep[i] = l > 1.0f ? 1.0f : l;
    }
    for (int i = 0; i < count; ++i)
    {
        // The delay is d (1 - lfo), kept a hair above 0: the readers' last walk of a block reaches
        // one ring sample beyond their position, which must already hold this block's input.
        const auto l = sweep[i];
        const auto d = ((float) i / (float) count) * (depthSamples - previousDepth) + previousDepth;
        const auto lag = juce::jmax (minimumLag, (double) d - (double) l * d);
        positions[i] = writePosition + i - lag;
    }
    const auto halfRing = N * 0.5;
    const auto turn = (double) N;
    auto* steps = readSteps.get();
    steps[0] = positions[0] - lastReadPosition;
    for (int i = 1; i < count; ++i)
        steps[i] = positions[i] - positions[i - 1];
    lastReadPosition = positions[count - 1];
    auto* turns = positions; // free from here on
    for (int i = 0; i < count; ++i)
        turns[i] = steps[i] > halfRing ? turn : (steps[i] < -halfRing ? -turn : 0.0);
    for (int i = 0; i < count; ++i)
        increments[i] = (float) (steps[i] - turns[i]);

    writePosition = std::fmod (writePosition + count, (double) N);
    lastReadPosition = std::fmod (lastReadPosition, (double) N);
    if (lastReadPosition < 0.0)
        lastReadPosition += N;

    // Both channels move alike: one walk serves the two readers.
    AntiAliasedReader::readBlockPair (readers[0], readers[1], wet.getWritePointer (0), wet.getWritePointer (1),
                                      ring.getRing().getReadPointer (0), ring.getRing().getReadPointer (1), N, start, increments.get(), count,
                                      AntiAliasedReader::TableEnds::wrap);

    previousDepth = depthSamples;

    // Dry and delayed, both at the output level, in one pass per channel.
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        auto* out = block.getWritePointer (c, offset);
        if (c < 2)
        {
            const auto* delayed = wet.getReadPointer (c);
            for (int i = 0; i < count; ++i)
                out[i] = out[i] * outputLevel + delayed[i] * outputLevel;
        }
        else
        {
            juce::FloatVectorOperations::multiply (out, outputLevel, count);
        }
    }
}
