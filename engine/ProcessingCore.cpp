#include "engine/ProcessingCore.h"

#include <cmath>

namespace
{
/** Room for MIDI events so that ordinary blocks never grow a MIDI buffer. */
constexpr size_t midiReserveBytes = 16384;

float decibelsToGain (float dB) noexcept
{
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB / 20.0f);
}

/** Turns non-finite samples into silence and holds absurd ones to a bound, so that none drives a
    filter's state to infinity (one such sample would otherwise keep the oversampler and the
    effect silent or NaN for good). */
void guardSamples (float* const* channels, int numChannels, int start, int numSamples) noexcept
{
    constexpr auto bound = ProcessingCore::maxInputMagnitude;
    for (int c = 0; c < numChannels; ++c)
    {
        auto* const samples = channels[c] + start;

        // Almost every block holds nothing to mend: one branch-free pass (vectorised) finds out,
        // and only a block that needs it is walked sample by sample.
        int outside = 0;
        for (int i = 0; i < numSamples; ++i)
            outside |= ! (std::abs (samples[i]) <= bound) ? 1 : 0;
        if (outside == 0)
            continue;

        for (auto *s = samples, *end = s + numSamples; s != end; ++s)
            if (! std::isfinite (*s))
                *s = 0.0f;
            else if (std::abs (*s) > bound)
                *s = *s > 0.0f ? bound : -bound;
    }
}

/** Whether the first two channels of a buffer share samples within [start, start + numSamples). */
bool channelsOverlap (const juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept
{
    if (buffer.getNumChannels() < 2)
        return false;
    const auto* a = buffer.getReadPointer (0, start);
    const auto* b = buffer.getReadPointer (1, start);
    return a < b + numSamples && b < a + numSamples;
}
} // namespace

ProcessingCore::ProcessingCore() = default;
ProcessingCore::~ProcessingCore() = default;

void ProcessingCore::setOversamplingFactor (int factor) noexcept
{
    oversamplingFactor = juce::jmax (1, factor);
}

void ProcessingCore::prepare (const juce::dsp::ProcessSpec& spec)
{
    const auto hostBlock = juce::jmax (1, (int) spec.maximumBlockSize);
    const auto hostChannels = juce::jmax (1, (int) spec.numChannels);
    const auto effectiveRate = spec.sampleRate * oversamplingFactor;
    const auto effectiveBlock = hostBlock * oversamplingFactor;

    workChannels = juce::jlimit (2, maxChannels, hostChannels);
    if (workBuffer.getNumChannels() != workChannels || workBuffer.getNumSamples() != 4 * hostBlock)
        workBuffer.setSize (workChannels, 4 * hostBlock);

    fadeLevel.reset ((int) std::floor (effectiveRate * 0.05));
    fadeLevel.setCurrentAndTargetValue (-100.0f);
    fadeLevelCopy.store (-100.0f, std::memory_order_relaxed);

    if (dryBuffer.getNumChannels() != workChannels || dryBuffer.getNumSamples() != 2 * effectiveBlock)
        dryBuffer.setSize (workChannels, 2 * effectiveBlock);

    // A fresh buffer's pages are mapped only on their first write, so both are written here: the
    // audio thread then never takes a page fault in them, whatever block size the host sends.
    for (auto* buffer : { &workBuffer, &dryBuffer })
    {
        buffer->setNotClear();
        buffer->clear();
    }

    // The mix ramp counts host samples (5 ms), also where it advances at the effective rate.
    mixLevel.reset ((int) std::floor (spec.sampleRate * 0.005));

    // Built for every channel the host's buffers carry, so blocks never make the audio thread
    // rebuild it.
    if (oversamplingFactor > 1)
        rebuildOversampler (hostChannels, hostBlock);

    preparedHostBlock = hostBlock;

    for (auto* midiBuffer : { &chunkMidi, &outputMidi })
        midiBuffer->ensureSize (midiReserveBytes);
}

int ProcessingCore::oversamplingLatency (int factor)
{
    if (factor <= 1)
        return 0;
    return (int) std::ceil (HalfBandOversampler (1, factor).getLatencyInSamples());
}

void ProcessingCore::rebuildOversampler (int numChannels, int blockSize)
{
    oversamplingFactor = juce::jmax (2, oversamplingFactor);
    numChannels = juce::jlimit (1, maxChannels, numChannels);

    auto fresh = std::make_unique<HalfBandOversampler> (numChannels, oversamplingFactor);
    fresh->prepare (juce::jmax (1, blockSize));

    oversampler = std::move (fresh);
    oversamplerChannels = numChannels;
}

void ProcessingCore::reset() noexcept
{
    dryBuffer.clear();
    if (oversampler != nullptr)
        oversampler->reset();
}

//==================================================================================================
juce::AudioBuffer<float>* ProcessingCore::enter (juce::AudioBuffer<float>& hostBuffer, int start, int numSamples) noexcept
{
    if (numSamples <= 0)
        return nullptr;

    oversamplingThisPiece = oversamplingFactor != 1 && oversampler != nullptr && hostBuffer.getNumChannels() > 0;

    // The oversampler was built in prepare for every channel the host's buffers carry; it is
    // never rebuilt here (that would allocate on the audio thread). Channels beyond those it was
    // built for are silenced.
    hostChannelsThisPiece = juce::jmin (maxChannels, hostBuffer.getNumChannels(),
                                        oversamplingThisPiece ? oversamplerChannels : maxChannels);

    if (silencesNonFiniteInput && ! hostBuffer.hasBeenCleared())
        guardSamples (hostBuffer.getArrayOfWritePointers(), hostChannelsThisPiece, start, numSamples);

    if (oversamplingThisPiece)
    {
        for (int c = hostChannelsThisPiece; c < hostBuffer.getNumChannels(); ++c)
            hostBuffer.clear (c, start, numSamples);

        const float* input[maxChannels] {};
        for (int c = 0; c < hostChannelsThisPiece; ++c)
            input[c] = hostBuffer.getReadPointer (c, start);
        oversampler->processUp (input, hostChannelsThisPiece, numSamples);

        float* channels[maxChannels] {};
        for (int c = 0; c < hostChannelsThisPiece; ++c)
            channels[c] = oversampler->getUpsampledChannel (c);
        upsampledView.setDataToReferTo (channels, hostChannelsThisPiece, numSamples * oversamplingFactor);
        pieceWork = &upsampledView;
    }
    else if (hostChannelsThisPiece <= 2 && ! hostBuffer.hasBeenCleared() && ! channelsOverlap (hostBuffer, start, numSamples))
    {
        // One or two channels at the host's rate come back channel for channel: the stage works
        // on the host's samples where they are, with nothing copied either way.
        float* channels[2] {};
        for (int c = 0; c < hostChannelsThisPiece; ++c)
            channels[c] = hostBuffer.getWritePointer (c, start);
        hostView.setDataToReferTo (channels, hostChannelsThisPiece, numSamples);
        pieceWork = &hostView;
    }
    else
    {
        workBuffer.setSize (hostChannelsThisPiece, numSamples, false, false, true);
        if (hostBuffer.hasBeenCleared())
            workBuffer.clear();
        else
            for (int c = 0; c < hostChannelsThisPiece; ++c)
                workBuffer.copyFrom (c, 0, hostBuffer, c, start, numSamples);
        pieceWork = &workBuffer;
    }

    return pieceWork->getNumSamples() > 0 ? pieceWork : nullptr;
}

void ProcessingCore::leave (juce::AudioBuffer<float>& hostBuffer, int start, int numSamples) noexcept
{
    if (silencesNonFiniteInput && ! pieceWork->hasBeenCleared())
        guardSamples (pieceWork->getArrayOfWritePointers(), pieceWork->getNumChannels(), 0, pieceWork->getNumSamples());

    if (oversamplingThisPiece)
    {
        float* output[maxChannels] {};
        for (int c = 0; c < hostChannelsThisPiece; ++c)
            output[c] = hostBuffer.getWritePointer (c, start);
        oversampler->processDown (output, hostChannelsThisPiece, numSamples);
    }
    else
    {
        const auto workChannelsNow = pieceWork->getNumChannels();
        for (int c = 0; c < hostChannelsThisPiece && workChannelsNow > 0; ++c)
        {
            const auto from = juce::jmin (c % 2, workChannelsNow - 1);
            if (pieceWork->getReadPointer (from) != hostBuffer.getReadPointer (c, start))
                hostBuffer.copyFrom (c, start, *pieceWork, from, 0, numSamples);
        }
    }
}

//==================================================================================================
void ProcessingCore::captureDry (const juce::AudioBuffer<float>& source) noexcept
{
    const auto numSamples = source.getNumSamples();
    dryBuffer.setSize (source.getNumChannels(), numSamples, false, false, true);
    if (source.hasBeenCleared())
        dryBuffer.clear();
    else
        for (int c = 0; c < source.getNumChannels(); ++c)
            dryBuffer.copyFrom (c, 0, source, c, 0, numSamples);
}

void ProcessingCore::applyMix (juce::AudioBuffer<float>& buffer, int numSamples, float wetShare) noexcept
{
    // Fully wet with nothing moving: the effect's output stands as it is.
    if (wetShare == 1.0f && ! mixLevel.isSmoothing() && mixLevel.getCurrentValue() == 1.0f)
        return;

    numSamples = juce::jmin (numSamples, dryBuffer.getNumSamples());
    const auto numChannels = juce::jmin (buffer.getNumChannels(), dryBuffer.getNumChannels());

    mixLevel.setTargetValue (wetShare);
    const auto s = mixLevel.getCurrentValue();
    const auto e = mixLevel.skip (numSamples);

    // A moving mix (a modulated "Mix" moves every block): both ramps in one pass, wet then dry
    // per sample with the same gain steps as the two ramps below, so the result is the same.
    if (s != e && 1.0f - s != 1.0f - e && numSamples > 0 && ! buffer.hasBeenCleared())
    {
        const auto wetStep = (e - s) / (float) numSamples;
        const auto dryStep = ((1.0f - e) - (1.0f - s)) / (float) numSamples;
        auto c = 0;
        if (numChannels >= 2 && buffer.getReadPointer (0) != buffer.getReadPointer (1))
        {
            // A stereo pair shares one walk of the two gains.
            auto* d0 = buffer.getWritePointer (0);
            auto* d1 = buffer.getWritePointer (1);
            const auto* dry0 = dryBuffer.getReadPointer (0);
            const auto* dry1 = dryBuffer.getReadPointer (1);
            auto wet = s;
            auto dryGain = 1.0f - s;
            for (int i = 0; i < numSamples; ++i)
            {
                const auto w0 = d0[i] * wet;
                const auto w1 = d1[i] * wet;
                d0[i] = w0 + dryGain * dry0[i];
                d1[i] = w1 + dryGain * dry1[i];
                wet += wetStep;
                dryGain += dryStep;
            }
            c = 2;
        }
        for (; c < numChannels; ++c)
        {
            auto* d = buffer.getWritePointer (c);
            const auto* dry = dryBuffer.getReadPointer (c);
            auto wet = s;
            auto dryGain = 1.0f - s;
            for (int i = 0; i < numSamples; ++i)
            {
                const auto w = d[i] * wet;
                d[i] = w + dryGain * dry[i];
                wet += wetStep;
                dryGain += dryStep;
            }
        }
        return;
    }

    for (int c = 0; c < numChannels; ++c)
    {
        buffer.applyGainRamp (c, 0, numSamples, s, e);
        buffer.addFromWithRamp (c, 0, dryBuffer.getReadPointer (c), numSamples, 1.0f - s, 1.0f - e);
    }
}

void ProcessingCore::applyFadeRequest() noexcept
{
    const auto requested = fadeRequest.exchange (noFadeRequest, std::memory_order_relaxed);
    if (requested != noFadeRequest)
        fadeLevel.setTargetValue (requested);
}

void ProcessingCore::applyFade (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const auto b = decibelsToGain (fadeLevel.getCurrentValue());
    const auto c = decibelsToGain (fadeLevel.skip (numSamples));
    fadeLevelCopy.store (fadeLevel.getCurrentValue(), std::memory_order_relaxed);

    if (b == 1.0f && c == 1.0f)
        return;

    numSamples = juce::jmin (numSamples, dryBuffer.getNumSamples());
    const auto numChannels = juce::jmin (buffer.getNumChannels(), dryBuffer.getNumChannels());

    for (int ch = 0; ch < numChannels; ++ch)
    {
        buffer.applyGainRamp (ch, 0, numSamples, b, c);
        buffer.addFromWithRamp (ch, 0, dryBuffer.getReadPointer (ch), numSamples, 1.0f - b, 1.0f - c);
    }
}
