#include "dsp/FlangerDelay.h"

#include <cmath>
#include <cstring>

FlangerDelay::FlangerDelay()
{
    wet.clear();
}

void FlangerDelay::prepare (const juce::dsp::ProcessSpec& spec, int reachSamples)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    const auto blockLength = juce::jmax (1, (int) spec.maximumBlockSize);
    const auto ringLength = (int) (ringSeconds * sampleRate);

    if (wet.getNumSamples() != blockLength || wet.getNumChannels() != 2)
        wet.setSize (2, blockLength);
    const auto immediate = (int) (DelayRingMemory::immediateSeconds * sampleRate) + blockLength;
    ring.prepare (2, ringLength, immediate, juce::jmax (immediate, reachSamples + blockLength));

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

    // A bad input sample enters the line (and leaves the effect) as silence. Written for every
    // sample, so that the loop runs on whole vectors.
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        auto* in = block.getWritePointer (c, offset);
        for (int k = 0; k < count; ++k)
            in[k] = std::isfinite (in[k]) ? in[k] : 0.0f;
    }

    auto& lineBuffer = ring.forWriting();
    float* lines[2] = { lineBuffer.getWritePointer (0), lineBuffer.getWritePointer (juce::jmin (1, ring.getNumChannels() - 1)) };
    float* wets[2] = { wet.getWritePointer (0), wet.getWritePointer (juce::jmin (1, wet.getNumChannels() - 1)) };
    const float* ins[2] = { block.getReadPointer (0, offset),
                            block.getReadPointer (juce::jmin (1, block.getNumChannels() - 1), offset) };

    // A delayed channel the block does not have stays silent.
    for (int c = channels; c < wet.getNumChannels(); ++c)
        wet.clear (c, 0, count);

    // Positions wrap by compare and subtract: the write position stays below N plus a piece and
    // the delay below N, so one step of N is all a wrap ever takes (and the subtraction is exact).
    const auto ringLength = (double) N;
    auto writeIndex = (int) std::fmod (writePosition, ringLength);

    // The piece goes in runs shorter than the shortest delay: every sample a run reads was
    // written before the run began, so a run reads all its delayed samples first and then writes
    // its input into the line, exactly as sample by sample. (The delay is never below the base
    // less a rounding; the cubic reads two samples beyond the delayed position.)
    const auto run = juce::jlimit (1, maxRun, (int) base - 4);
    float delays[maxRun], gains[maxRun], fractions[maxRun];
    int indices[maxRun];
    double positions[maxRun], wraps[maxRun];
    float taps[2][maxRun][4]; // per channel and sample, the four line samples around the delayed position
    auto position = writePosition;

    for (int done = 0; done < count; done += run)
    {
        const auto n = juce::jmin (run, count - done);

        // The LFO of the run, a missing or bad value taken as 0; an overshooting wave never
        // shortens the delay below 1.5 ms. Then the delay and the feedback gain of each sample.
        auto* sweep = fractions; // free until the positions below
        for (int j = 0; j < n; ++j)
            sweep[j] = lfo != nullptr ? lfo[offset + done + j] : 0.0f;
        for (int j = 0; j < n; ++j)
        {
            auto l = std::isfinite (sweep[j]) ? sweep[j] : 0.0f;
            l = l < -1.0f ? -1.0f : l;
            sweep[j] = l > 1.0f ? 1.0f : l;
        }
        for (int j = 0; j < n; ++j)
        {
            const auto proportion = (float) (offset + done + j) / (float) blockLength;
            const auto v = proportion * (halfDepth - previousHalfDepth) + previousHalfDepth;
            delays[j] = v + base - v * sweep[j];
            gains[j] = feedback.at (proportion);
        }

        // The delayed positions: (write position - delay) modulo the ring, exact in doubles. The
        // write position is below the ring's length here and the delay below it too, so one
        // step of the length either way is all a wrap takes.
        if (position >= ringLength)
            position -= ringLength;
        // (Three loops with selects of constants, so that each runs on whole vectors.)
        for (int j = 0; j < n; ++j)
            positions[j] = (position + (double) j) - (double) delays[j];
        for (int j = 0; j < n; ++j)
            wraps[j] = positions[j] >= ringLength ? ringLength : (positions[j] < 0.0 ? -ringLength : 0.0);
        for (int j = 0; j < n; ++j)
        {
            const auto r = positions[j] - wraps[j];
            const auto kIndex = (int) r; // r >= 0: truncation is its floor
            fractions[j] = (float) (r - (double) kIndex);
            indices[j] = kIndex >= N ? kIndex - N : kIndex; // r may round up to N itself
        }
        position += (double) n;

        // The four line samples around each delayed position, side by side.
        for (int j = 0; j < n; ++j)
        {
            const auto p1 = indices[j];
            if (p1 > 0 && p1 < N - 2)
            {
                std::memcpy (taps[0][j], lines[0] + p1 - 1, sizeof (taps[0][j]));
                if (channels > 1)
                    std::memcpy (taps[1][j], lines[1] + p1 - 1, sizeof (taps[1][j]));
                continue;
            }

            const auto p0 = p1 > 0 ? p1 - 1 : N - 1;
            const auto p2 = p1 + 1 < N ? p1 + 1 : 0;
            const auto p3 = p2 + 1 < N ? p2 + 1 : 0;
            for (int c = 0; c < channels; ++c)
            {
                const auto* line = lines[c];
                taps[c][j][0] = line[p0];
                taps[c][j][1] = line[p1];
                taps[c][j][2] = line[p2];
                taps[c][j][3] = line[p3];
            }
        }

        // The delayed samples, by four-point cubic.
        for (int c = 0; c < channels; ++c)
        {
            const auto* x = taps[c];
            auto* y = wets[c] + done;
            for (int j = 0; j < n; ++j)
            {
                const auto x0 = x[j][0], x1 = x[j][1], x2 = x[j][2], x3 = x[j][3], t = fractions[j];
                y[j] = x1 + (0.5f * x2 - 0.5f * x0) * t
                       + (x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3) * t * t
                       + (1.5f * x1 - 0.5f * x0 - 1.5f * x2 + 0.5f * x3) * t * t * t;
            }
        }

        // The run's input and feedback into the line, in at most two stretches of the ring.
        for (int c = 0; c < channels; ++c)
        {
            auto* line = lines[c];
            const auto* y = wets[c] + done;
            const auto* x = ins[c] + done;
            auto index = writeIndex;
            for (int j = 0; j < n;)
            {
                const auto stretch = juce::jmin (n - j, N - index);
                auto* dest = line + index;
                for (int q = 0; q < stretch; ++q)
                    dest[q] = y[j + q] * gains[j + q] + x[j + q];
                j += stretch;
                index = 0;
            }
        }

        writeIndex += n;
        if (writeIndex >= N)
            writeIndex -= N;
    }

    writePosition = position;

    // Mid/side spread of the delayed pair (spread 0.5 leaves it as it is, 0 makes it mono), then
    // half dry, half delayed.
    if (block.getNumChannels() == 2 && wet.getNumChannels() >= 2)
    {
        auto* outLeft = block.getWritePointer (0, offset);
        auto* outRight = block.getWritePointer (1, offset);
        const auto* left = wets[0];
        const auto* right = wets[1];
        for (int k = 0; k < count; ++k)
        {
            const auto sideGain = 2.0f * spread.at ((float) (offset + k) / (float) blockLength);
            const auto m = (left[k] + right[k]) * 0.5f;
            const auto s = (right[k] - left[k]) * 0.5f * sideGain;
            outLeft[k] = outLeft[k] * 0.5f + (m - s) * 0.5f;
            outRight[k] = outRight[k] * 0.5f + (m + s) * 0.5f;
        }
        return;
    }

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

    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        auto* out = block.getWritePointer (c, offset);
        juce::FloatVectorOperations::multiply (out, 0.5f, count);
        if (c < 2)
            juce::FloatVectorOperations::addWithMultiply (out, wet.getReadPointer (c), 0.5f, count);
    }
}
