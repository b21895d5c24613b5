#include "dsp/FlangerDelay.h"

#include <cmath>

FlangerDelay::FlangerDelay()
{
    ring.clear();
    wet.clear();
}

void FlangerDelay::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    const auto blockLength = juce::jmax (1, (int) spec.maximumBlockSize);
    const auto ringLength = (int) (ringSeconds * sampleRate);

    if (wet.getNumSamples() != blockLength || wet.getNumChannels() != 2)
        wet.setSize (2, blockLength);
    if (ring.getNumSamples() != ringLength || ring.getNumChannels() != 2)
        ring.setSize (2, ringLength);

    // A fresh buffer's pages are mapped only on their first write: zeroing the ring here (rather
    // than trusting its cleared flag) keeps the audio thread's first pass free of page faults.
    ring.setNotClear();
    wet.clear();
    reset();
}

void FlangerDelay::reset() noexcept
{
    ring.clear();
    writePosition = 0.0;
    previousHalfDepth = 0.0f;
    previousFeedback = -1.0f; // none yet: the first block starts at its own values
    previousSpread = -1.0f;
}

void FlangerDelay::process (juce::AudioBuffer<float>& block, int numSamples, const float* lfo,
                            float depthMs, float feedback, float spread) noexcept
{
    numSamples = juce::jmin (numSamples, block.getNumSamples());
    if (numSamples <= 0 || ring.getNumSamples() < 4)
        return;

    if (! std::isfinite (depthMs))
        depthMs = 0.0f;
    feedback = std::isfinite (feedback) ? juce::jlimit (0.0f, maxFeedback, feedback) : 0.0f;
    spread = std::isfinite (spread) ? juce::jlimit (0.0f, 1.0f, spread) : 0.5f;

    // The longest delay the ring can serve: base + depth stays below it.
    const auto ringLength = ring.getNumSamples();
    const auto base = (float) (baseDelayMs * sampleRate / 1000.0);
    const auto maxDepth = juce::jmax (0.0f, (float) ringLength - 4.0f - base);
    const auto halfDepth = juce::jlimit (0.0f, maxDepth, depthMs * (float) sampleRate / 1000.0f) * 0.5f;

    // Feedback and spread glide from the previous block's values across this one, as the depth
    // does: stepped, they would click on a jump.
    const Glide feedbackGlide { previousFeedback < 0.0f ? feedback : previousFeedback, feedback };
    const Glide spreadGlide { previousSpread < 0.0f ? spread : previousSpread, spread };

    const auto pieceLength = wet.getNumSamples();
    for (int offset = 0; offset < numSamples; offset += pieceLength)
        processPiece (block, offset, juce::jmin (pieceLength, numSamples - offset), numSamples,
                      lfo, halfDepth, feedbackGlide, spreadGlide);

    previousHalfDepth = halfDepth;
    previousFeedback = feedback;
    previousSpread = spread;
    writePosition = std::fmod (writePosition, (double) ringLength);
}

void FlangerDelay::processPiece (juce::AudioBuffer<float>& block, int offset, int count, int blockLength,
                                 const float* lfo, float halfDepth, Glide feedback, Glide spread) noexcept
{
    const auto N = ring.getNumSamples();
    const auto base = (float) (baseDelayMs * sampleRate / 1000.0);
    const auto channels = juce::jmin (block.getNumChannels(), ring.getNumChannels());

    wet.clear (0, count);

    // A bad input sample enters the line (and leaves the effect) as silence.
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        auto* in = block.getWritePointer (c, offset);
        for (int k = 0; k < count; ++k)
            if (! std::isfinite (in[k]))
                in[k] = 0.0f;
    }

    float* lines[2] = { ring.getWritePointer (0), ring.getWritePointer (juce::jmin (1, ring.getNumChannels() - 1)) };
    float* wets[2] = { wet.getWritePointer (0), wet.getWritePointer (juce::jmin (1, wet.getNumChannels() - 1)) };
    const float* ins[2] = { block.getReadPointer (0, offset),
                            block.getReadPointer (juce::jmin (1, block.getNumChannels() - 1), offset) };

    // Positions wrap by compare and subtract: the write position stays below N plus a piece and
    // the delay below N, so one step of N is all a wrap ever takes (and the subtraction is exact).
    const auto ringLength = (double) N;
    auto writeIndex = (int) std::fmod (writePosition, ringLength);

    for (int k = 0; k < count; ++k)
    {
        const auto i = offset + k;
        const auto v = ((float) i / (float) blockLength) * (halfDepth - previousHalfDepth) + previousHalfDepth;
        auto l = lfo != nullptr ? lfo[i] : 0.0f;
        if (! std::isfinite (l))
            l = 0.0f;
        l = juce::jlimit (-1.0f, 1.0f, l); // an overshooting wave never shortens the delay below 1.5 ms

        auto r = writePosition - (double) (v + base - v * l);
        if (r >= ringLength)
            r = r < 2.0 * ringLength ? r - ringLength : std::fmod (r, ringLength);
        else if (r < 0.0)
        {
            if (r <= -ringLength)
                r = std::fmod (r, ringLength);
            if (r < 0.0)
                r += ringLength;
        }

        const auto kIndex = (int) r; // r >= 0: truncation is its floor
        const auto t = (float) (r - kIndex);
        const auto p1 = kIndex >= N ? kIndex - N : kIndex; // r may round up to N itself
        const auto p0 = p1 > 0 ? p1 - 1 : N - 1;
        const auto p2 = p1 + 1 < N ? p1 + 1 : 0;
        const auto p3 = p2 + 1 < N ? p2 + 1 : 0;
        const auto fb = feedback.at ((float) i / (float) blockLength);

        for (int c = 0; c < channels; ++c)
        {
            auto* line = lines[c];
            const auto x0 = line[p0], x1 = line[p1], x2 = line[p2], x3 = line[p3];
            const auto y = x1 + (0.5f * x2 - 0.5f * x0) * t
                           + (x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3) * t * t
                           + (1.5f * x1 - 0.5f * x0 - 1.5f * x2 + 0.5f * x3) * t * t * t;

            wets[c][k] = y;
            line[writeIndex] = y * fb + ins[c][k];
        }

        writePosition += 1.0;
        if (++writeIndex == N)
            writeIndex = 0;
    }

    // Mid/side spread of the delayed pair: spread 0.5 leaves it as it is, 0 makes it mono.
    if (wet.getNumChannels() >= 2)
    {
        auto* left = wet.getWritePointer (0);
        auto* right = wet.getWritePointer (1);
        for (int k = 0; k < count; ++k)
        {
            const auto sideGain = 2.0f * spread.at ((float) (offset + k) / (float) blockLength);
            const auto m = (left[k] + right[k]) * 0.5f;
            const auto s = (right[k] - left[k]) * 0.5f * sideGain;
            left[k] = m - s;
            right[k] = m + s;
        }
    }

    // Half dry, half delayed.
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        auto* out = block.getWritePointer (c, offset);
        juce::FloatVectorOperations::multiply (out, 0.5f, count);
        if (c < 2)
            juce::FloatVectorOperations::addWithMultiply (out, wet.getReadPointer (c), 0.5f, count);
    }
}
