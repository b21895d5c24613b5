// The block road of the effect module: preparation, the per-block handler, MIDI, mix, fade,
// limiter, oversampling and the end-of-block publishing of parameter modulation.

#include "engine/InternalPlugin.h"

#include "engine/MySharedData.h"

#include <cmath>

namespace
{
/** Most channels a block is handled with (the buses allow 2; hosts may add more). */
constexpr int maxWorkChannels = 32;

/** Room for MIDI events so that ordinary blocks never grow a MIDI buffer. */
constexpr size_t midiReserveBytes = 16384;

float decibelsToGain (float dB) noexcept
{
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB / 20.0f);
}

/** Turns non-finite samples of the host's block into silence, so that none reaches a filter's
    state (one NaN would otherwise keep the oversampler and the effect silent or NaN for good). */
void silenceNonFinite (float* const* channels, int numChannels, int start, int numSamples) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        for (auto* s = channels[c] + start, *end = s + numSamples; s != end; ++s)
            if (! std::isfinite (*s))
                *s = 0.0f;
}
} // namespace

//==================================================================================================
void InternalPlugin::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const juce::ScopedLock sl (getCallbackLock());

    maximumBlockSize = juce::jmax (1, maximumBlockSize);

    if (isMaster && sampleRate < (double) oversamplingThreshold)
        oversamplingFactor = juce::jmax (oversamplingFactor, 2);

    const auto factor = isMaster ? oversamplingFactor : 1;
    const auto effectiveRate = sampleRate * factor;
    const auto effectiveBlock = maximumBlockSize * factor;

    const auto interval = juce::jmax (1, juce::roundToInt (effectiveRate * 0.002));
    inputStrip.setScopeInterval (interval);
    outputStrip.setScopeInterval (interval);

    lastSampleRate = (float) sampleRate;

    const auto numChannels = juce::jlimit (2, maxWorkChannels, juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels()));
    if (workBuffer.getNumChannels() != numChannels || workBuffer.getNumSamples() != 4 * maximumBlockSize)
        workBuffer.setSize (numChannels, 4 * maximumBlockSize);

    setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);

    fadeLevel.reset ((int) std::floor (effectiveRate * 0.05));
    fadeLevel.setCurrentAndTargetValue (-100.0f);
    fadeLevelCopy.store (-100.0f, std::memory_order_relaxed);

    if (dryBuffer.getNumChannels() != numChannels || dryBuffer.getNumSamples() != 2 * effectiveBlock)
        dryBuffer.setSize (numChannels, 2 * effectiveBlock);

    // A fresh buffer's pages are mapped only on their first write, so both are written here: the
    // audio thread then never takes a page fault in them, whatever block size the host sends.
    for (auto* buffer : { &workBuffer, &dryBuffer })
    {
        buffer->setNotClear();
        buffer->clear();
    }

    mixLevel.reset ((int) std::floor (sampleRate * 0.005));
    mixLevel.setCurrentAndTargetValue (mixParam.getPlainValue() / 100.0f);

    if (isMaster)
    {
        // Built for every channel the host's buffers carry, so blocks never make the audio
        // thread rebuild it.
        if (oversamplingFactor > 1)
            reinitOversampling (juce::jmax (1, getTotalNumInputChannels(), getTotalNumOutputChannels()), maximumBlockSize);

        if (juce::PluginHostType().isBitwigStudio())
            MidiParam::reportGesturesDirectly = false;

        sharedData->setPreparedRate ((float) effectiveRate, effectiveBlock);
    }

    preparedHostBlock = maximumBlockSize;

    for (auto* midiBuffer : { &midiCopy, &effectMidi, &chunkMidi, &outputMidi })
        midiBuffer->ensureSize (midiReserveBytes);

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* valueObject = getValueObject (i))
            valueObject->prepareModulation (effectiveBlock);

    for (auto* param : { &inputStrip.volume, &outputStrip.volume })
        param->getValueObject()->prepareModulation (effectiveBlock);

    prepareEffect (effectiveRate, effectiveBlock);

    keyboardState.reset();

    if (loadDefaultPreset && postedActions != nullptr)
        postedActions->push (PostedAction::loadDefaultPreset);
}

void InternalPlugin::reinitOversampling (int numChannels, int blockSize)
{
    oversamplingFactor = juce::jmax (2, oversamplingFactor);
    numChannels = juce::jlimit (1, maxWorkChannels, numChannels);

    auto stages = 0;
    for (auto f = oversamplingFactor; f > 1; f >>= 1)
        ++stages;

    auto fresh = std::make_unique<juce::dsp::Oversampling<float>> (
        (size_t) numChannels, (size_t) stages,
        juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    fresh->initProcessing ((size_t) juce::jmax (1, blockSize));

    oversampler = std::move (fresh);
    oversamplerChannels = numChannels;
}

//==================================================================================================
void InternalPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (sharedData->noAudioProcessing.load (std::memory_order_relaxed))
    {
        midi.clear();
        buffer.clear();
        return;
    }

    if (getSampleRate() <= 0.0 || preparedHostBlock <= 0)
        return;

    const juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();

    keyboardState.processNextMidiBuffer (midi, 0, numSamples, true);

    for (const auto event : midi)
    {
        const auto* data = event.data;
        if (event.numBytes < 3)
            continue;
        const auto status = data[0] & 0xf0;
        if (status == 0x90 && data[2] != 0)
            heldNotes.fetch_add (1, std::memory_order_relaxed);
        else if (status == 0x80 || status == 0x90)
            heldNotes.fetch_sub (1, std::memory_order_relaxed);
    }

    if (numSamples <= preparedHostBlock)
    {
        processChunk (buffer, midi, 0, numSamples);
        return;
    }

    // A block larger than prepared runs in prepared-size pieces, so no buffer is outgrown.
    outputMidi.clear();
    for (int start = 0; start < numSamples; start += preparedHostBlock)
    {
        const auto length = juce::jmin (preparedHostBlock, numSamples - start);
        chunkMidi.clear();
        chunkMidi.addEvents (midi, start, length, -start);
        processChunk (buffer, chunkMidi, start, length);
        outputMidi.addEvents (chunkMidi, 0, length, start);
    }

    // Copied back rather than swapped: a swap would hand the host's smaller storage to the
    // reserved buffers, and a later block would have to grow them on this thread.
    midi.clear();
    midi.addEvents (outputMidi, 0, -1, 0);
}

void InternalPlugin::processChunk (juce::AudioBuffer<float>& hostBuffer, juce::MidiBuffer& midi, int start, int numSamples)
{
    if (numSamples <= 0)
        return;

    const auto oversampling = isMaster && oversamplingFactor != 1 && oversampler != nullptr && hostBuffer.getNumChannels() > 0;

    // The oversampler was built in prepareToPlay for every channel the host's buffers carry; it
    // is never rebuilt here (that would allocate on the audio thread). Channels beyond those it
    // was built for are silenced.
    const auto hostChannels = juce::jmin (maxWorkChannels, hostBuffer.getNumChannels(),
                                          oversampling ? oversamplerChannels : maxWorkChannels);

    if (isMaster && ! hostBuffer.hasBeenCleared())
        silenceNonFinite (hostBuffer.getArrayOfWritePointers(), hostChannels, start, numSamples);

    juce::AudioBuffer<float>* work = &workBuffer;
    juce::dsp::AudioBlock<float> hostBlock (hostBuffer.getArrayOfWritePointers(), (size_t) hostChannels,
                                            (size_t) start, (size_t) numSamples);

    if (oversampling)
    {
        for (int c = hostChannels; c < hostBuffer.getNumChannels(); ++c)
            hostBuffer.clear (c, start, numSamples);

        upsampledBlock = oversampler->processSamplesUp (hostBlock);

        float* channels[maxWorkChannels] {};
        for (int c = 0; c < hostChannels; ++c)
            channels[c] = upsampledBlock.getChannelPointer ((size_t) c);
        upsampledView.setDataToReferTo (channels, hostChannels, (int) upsampledBlock.getNumSamples());
        work = &upsampledView;
    }
    else
    {
        workBuffer.setSize (hostChannels, numSamples, false, false, true);
        if (hostBuffer.hasBeenCleared())
            workBuffer.clear();
        else
            for (int c = 0; c < hostChannels; ++c)
                workBuffer.copyFrom (c, 0, hostBuffer, c, start, numSamples);
    }

    const auto workSamples = work->getNumSamples();
    if (workSamples == 0)
        return;

    inputStrip.process (*work);

    if (isMaster)
    {
        if (auto* head = getPlayHead())
        {
            if (wrapperType == wrapperType_Standalone || ! followHostTransport)
                sharedData->playHead.advance (numSamples, (float) getSampleRate());
            else
                sharedData->playHead.syncFrom (head);
        }
    }

    effectMidi.clear();
    effectMidi.addEvents (midi, 0, -1, 0);

    processMidi (*work, midi);

    dryBuffer.setSize (work->getNumChannels(), workSamples, false, false, true);
    if (work->hasBeenCleared())
        dryBuffer.clear();
    else
        for (int c = 0; c < work->getNumChannels(); ++c)
            dryBuffer.copyFrom (c, 0, *work, c, 0, workSamples);

    const auto requested = fadeRequest.exchange (noFadeRequest, std::memory_order_relaxed);
    if (requested != noFadeRequest)
        fadeLevel.setTargetValue (requested);

    if (isBusyLoading())
    {
        fadeLevel.setTargetValue (-100.0f);
    }
    else
    {
        fadeLevel.setTargetValue (0.0f);
        processMods (*work, midi);
        processAudioMods (*work);
        effectMidi.clear();
        effectMidi.addEvents (midi, 0, -1, 0);
        processEffect (*work, effectMidi);
        zeroIdleAudioMods (workSamples);
    }

    if (isMaster && ! isLoadingOrSaving() && dryBuffer.getNumChannels() > 0)
        applyMixTo (*work, workSamples);

    applyFade (*work, workSamples);

    if (isMaster || runsOwnModulators)
    {
        const auto single = modsCopy.size() == 1 && modsCopy.getUnchecked (0)->getType() != ModType::blank;
        if (modsCopy.size() > 1 || single || ! metaModsCopy.isEmpty() || ! midiModsCopy.isEmpty())
        {
            publishBlockModulation (modsCopy);
            publishBlockModulation (metaModsCopy);
            publishBlockModulation (midiModsCopy);
        }
    }

    if (isMaster)
    {
        publishOffsets();
        limiter.process (*work);
        updateOutputMidi (midi, effectMidi, workSamples);
    }

    outputStrip.process (*work);

    if (oversampling)
    {
        hostBlock.clear();
        oversampler->processSamplesDown (hostBlock);
    }
    else
    {
        const auto workChannels = work->getNumChannels();
        for (int c = 0; c < hostChannels && workChannels > 0; ++c)
            hostBuffer.copyFrom (c, start, *work, juce::jmin (c % 2, workChannels - 1), 0, numSamples);
    }
}

//==================================================================================================
// MIDI

float InternalPlugin::midiLevelFor (const juce::MidiBuffer& midi, float level) noexcept
{
    if (midi.isEmpty())
    {
        if (level > 0.0f)
        {
            level *= 0.9f;
            if (level < 0.1f)
                level = 0.0f;
        }
        return level;
    }

    float v = 0.0f;
    for (const auto event : midi)
    {
        const auto* d = event.data;
        if (event.numBytes < 2)
            continue;

        switch (d[0] & 0xf0)
        {
            case 0x90: if (event.numBytes >= 3) v = (float) d[2] / 127.0f; break;
            case 0xb0: if (event.numBytes >= 3) v = (float) d[2] / 127.0f; break;
            case 0xe0: if (event.numBytes >= 3) v = (float) (d[1] | (d[2] << 7)) / 16129.0f; break;
            case 0xa0: if (event.numBytes >= 3) v = (float) d[2] / 127.0f; break;
            default: break;
        }
    }

    level = v > level ? v : level * 0.9f + v * 0.1f;
    return level < 0.05f ? 0.0f : level;
}

void InternalPlugin::processMidi (juce::AudioBuffer<float>&, juce::MidiBuffer& midi)
{
    midiCopy.clear();
    midiCopy.addEvents (midi, 0, -1, 0);

    outputStrip.handleMidi (midiCopy);

    midiInputLevel.store (midiLevelFor (midi, midiInputLevel.load (std::memory_order_relaxed)), std::memory_order_relaxed);

    if (midi.isEmpty())
        return;

    if (isMaster)
    {
        for (const auto event : midi)
        {
            const auto* d = event.data;

            if (event.numBytes >= 2 && (d[0] & 0xf0) == 0xc0)
            {
                const auto p = (int) d[1];
                const auto q = lastProgram;

                if (q >= 0 && q < p && p <= q + 10)
                    postProgramStep (true);
                else if (q >= 0 && q - 10 <= p && p < q)
                    postProgramStep (false);

                lastProgram = p;
            }

            if (event.numBytes <= 3)
                sharedData->getRecentMidi().push (event.getMessage());
        }
    }

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* param = params[i])
            param->handleMidi (midiCopy, {}, param->getValue());
}

void InternalPlugin::postProgramStep (bool next) noexcept
{
    if (postedActions != nullptr)
        postedActions->push (next ? PostedAction::nextPreset : PostedAction::previousPreset);
}

void InternalPlugin::updateOutputMidi (juce::MidiBuffer& hostMidi, const juce::MidiBuffer& fromEffect, int numSamples)
{
    hostMidi.clear();
    hostMidi.addEvents (fromEffect, 0, numSamples, 0);
    midiOutputLevel.store (midiLevelFor (hostMidi, midiOutputLevel.load (std::memory_order_relaxed)), std::memory_order_relaxed);
}

//==================================================================================================
// Mix and fade

void InternalPlugin::applyMix (juce::AudioBuffer<float>& buffer) noexcept
{
    if (isLoadingOrSaving() || dryBuffer.getNumChannels() == 0)
        return;

    applyMixTo (buffer, buffer.getNumSamples());
}

void InternalPlugin::applyMixTo (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const auto w = enableParam.getPlainValue() == 0.0f ? 0.0f : mixParam.getPlainValue() / 100.0f;

    // Fully wet with nothing moving: the effect's output stands as it is.
    if (w == 1.0f && ! mixLevel.isSmoothing() && mixLevel.getCurrentValue() == 1.0f)
        return;

    numSamples = juce::jmin (numSamples, dryBuffer.getNumSamples());
    const auto numChannels = juce::jmin (buffer.getNumChannels(), dryBuffer.getNumChannels());

    mixLevel.setTargetValue (w);
    const auto s = mixLevel.getCurrentValue();
    const auto e = mixLevel.skip (numSamples);

    for (int c = 0; c < numChannels; ++c)
    {
        buffer.applyGainRamp (c, 0, numSamples, s, e);
        buffer.addFromWithRamp (c, 0, dryBuffer.getReadPointer (c), numSamples, 1.0f - s, 1.0f - e);
    }
}

void InternalPlugin::applyFade (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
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

void InternalPlugin::requestFadeTarget (float targetDb) noexcept
{
    fadeRequest.store (targetDb, std::memory_order_relaxed);
}

//==================================================================================================
// Modulation publishing

void InternalPlugin::publishBlockModulation (const ModCopyList& list) noexcept
{
    // Each target's block sum is taken once per call, however many links reach it.
    constexpr int maxTracked = 512;
    const ParameterValueObject* seen[maxTracked];
    int numSeen = 0;

    for (auto* mod : list)
    {
        if (mod == nullptr || ! mod->enabled.load (std::memory_order_relaxed))
            continue;

        const auto type = mod->getType();
        if (type == ModType::blank || type == ModType::audio)
            continue;

        for (const auto& link : mod->links)
        {
            if (link.scalar == 0.0f)
                continue;

            auto* param = link.target.get();
            if (param == nullptr)
                continue;

            auto* valueObject = param->getValueObject();
            if (valueObject == nullptr)
                continue;

            if (std::find (seen, seen + numSeen, valueObject) != seen + numSeen)
                continue;
            if (numSeen < maxTracked)
                seen[numSeen++] = valueObject;

            // A modulator that produced a non-finite value modulates nothing this block.
            auto sum = valueObject->blockModulationSum.exchange (0.0f, std::memory_order_relaxed);
            if (! std::isfinite (sum))
                sum = 0.0f;

            if (param->takesBlockModulation)
                valueObject->modulationOffset.store (sum, std::memory_order_relaxed);

            if (sum != 0.0f)
            {
                const auto normalised = juce::jlimit (0.0f, 1.0f, valueObject->normalisedValue.load (std::memory_order_relaxed) + sum);
                valueObject->setPlainValue (param->getNormalisableRange().convertFrom0to1 (normalised), false);
            }
        }
    }
}

void InternalPlugin::clearLinkModulation (AutoMod* mod) noexcept
{
    if (mod == nullptr || mod->getType() == ModType::blank)
        return;

    for (const auto& link : mod->links)
    {
        if (auto* param = link.target.get())
        {
            if (auto* valueObject = param->getValueObject())
            {
                valueObject->blockModulationSum.store (0.0f);
                valueObject->publishedModulationOffset.store (0.0f);
                valueObject->modulationOffset.store (0.0f);

                if (mod->getType() == ModType::audio)
                    valueObject->resetModulation();
            }
        }
    }
}

void InternalPlugin::publishOffsets() noexcept
{
    for (int i = 0; i < getNumParams(); ++i)
        if (auto* valueObject = getValueObject (i))
            valueObject->publishModulationOffset();
}
