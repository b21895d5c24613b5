// The block road of the effect module: preparation, the per-block handler, MIDI, mix, fade,
// limiter, oversampling and the end-of-block publishing of parameter modulation.

#include "engine/InternalPlugin.h"

#include "engine/MySharedData.h"
#include "engine/ThreadRole.h"

#include <cmath>

namespace
{
/** Room for MIDI events so that ordinary blocks never grow a MIDI buffer. */
constexpr size_t midiReserveBytes = 16384;
} // namespace

//==================================================================================================
void InternalPlugin::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // Holding the callback lock keeps a block from running while the core, strips, buffers and
    // modulation storage are rebuilt below.
    const juce::ScopedLock sl (getCallbackLock());

    // A host that passes 0 or a negative size still gets a one-sample block, so no size derived
    // below is zero.
    maximumBlockSize = juce::jmax (1, maximumBlockSize);

    // Below the threshold the master forces at least 2x oversampling, and jmax keeps any higher
    // factor already set: factor 1 becomes 2, factor 4 stays 4.
    if (isMaster && sampleRate < (double) oversamplingThreshold)
        core.setOversamplingFactor (juce::jmax (core.getOversamplingFactor(), 2));

    // Only the master runs oversampled; other modules use factor 1, so their effective rate and
    // block equal the host's. Example: 48000 Hz, 512 samples, factor 2 gives 96000 Hz and 1024
    // samples.
    const auto factor = isMaster ? core.getOversamplingFactor() : 1;
    const auto effectiveRate = sampleRate * factor;
    const auto effectiveBlock = maximumBlockSize * factor;

    // The scope interval is 2 ms of effective samples, at least 1: 96000 * 0.002 = 192 samples.
    const auto interval = juce::jmax (1, juce::roundToInt (effectiveRate * 0.002));
    inputStrip.setScopeInterval (interval);
    outputStrip.setScopeInterval (interval);

    // The host rate is kept here, not the oversampled one.
    lastSampleRate = (float) sampleRate;

    setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);

    core.setSilencesNonFiniteInput (isMaster);
    // The core is prepared at the host rate and block; its channel count is the larger of input
    // and output, at least 1.
    core.prepare ({ sampleRate, (juce::uint32) maximumBlockSize,
                    (juce::uint32) juce::jmax (1, getTotalNumInputChannels(), getTotalNumOutputChannels()) });
    // currentWetShare gives 0 when the enable parameter is 0 or the host bypasses.
    core.setMixLevel (currentWetShare()); // a module prepared while switched off starts dry

    // The limiter and the strips' gains start as new, so the same audio after any prepare
    // comes out the same.
    limiter.reset();
    inputStrip.reset();
    outputStrip.reset();

    if (isMaster)
    {
        // The host does not change within a process; asking reads the program's path each time.
        static const bool hostIsBitwig = juce::PluginHostType().isBitwigStudio();
        // reportGesturesDirectly is shared by every MidiParam, and it is only ever switched off
        // here.
        if (hostIsBitwig)
            MidiParam::reportGesturesDirectly = false;

        // The shared data gets the effective rate and block, the same sizes the modulation and
        // effect preparation below use.
        sharedData->setPreparedRate ((float) effectiveRate, effectiveBlock);
    }

    // Reserving both copies here keeps the addEvents calls in processPiece and processMidi from
    // allocating in ordinary blocks.
    for (auto* midiBuffer : { &midiCopy, &effectMidi })
        midiBuffer->ensureSize (midiReserveBytes);

    // Modulation storage is sized for the effective block because modulation runs on the
    // oversampled work buffer; the two strip volumes are prepared separately just after.
    for (int i = 0; i < getNumParams(); ++i)
        if (auto* valueObject = getValueObject (i))
            valueObject->prepareModulation (effectiveBlock);

    for (auto* param : { &inputStrip.volume, &outputStrip.volume })
        param->getValueObject()->prepareModulation (effectiveBlock);

    prepareModulators (effectiveBlock);
    prepareEffect (effectiveRate, effectiveBlock);

    keyboardState.reset();

    // The default preset is posted as an action rather than loaded inside prepare, and nothing is
    // posted without an action queue.
    if (loadDefaultPreset && postedActions != nullptr)
        postedActions->push (PostedAction::loadDefaultPreset);
}

void InternalPlugin::reset()
{
    // Only the core is reset; the limiter and strips keep their state until the next prepare.
    core.reset();
}

void InternalPlugin::reinitOversampling (int numChannels, int maxBlockSize)
{
    core.rebuildOversampler (numChannels, maxBlockSize);
}

//==================================================================================================
void InternalPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // From here on the thread's checks never ask the message manager (whose answer locks).
    ThreadRole::noteBlockRoad();

    // With audio processing switched off the block leaves as silence with no MIDI, and nothing
    // below runs: held notes are not counted and the play head does not move.
    if (sharedData->noAudioProcessing.load (std::memory_order_relaxed))
    {
        midi.clear();
        buffer.clear();
        return;
    }

    // Before prepare, or without a rate, the buffer and MIDI pass through untouched, unlike the
    // silencing above.
    if (getSampleRate() <= 0.0 || ! core.isPrepared())
        return;

    const juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();

    // The true flag adds events played into keyboardState from elsewhere to this block's MIDI, so
    // they are counted below and reach the effect.
    keyboardState.processNextMidiBuffer (midi, 0, numSamples, true);

    for (const auto event : midi)
    {
        const auto* data = event.data;
        // Shorter messages cannot be notes; a note-on with velocity 0 is treated as a note-off.
        if (event.numBytes < 3)
            continue;
        const auto status = data[0] & 0xf0;
        if (status == 0x90 && data[2] != 0)
        {
            heldNotes.fetch_add (1, std::memory_order_relaxed);
        }
        else if (status == 0x80 || status == 0x90)
        {
            // A note-off whose note-on came before playing started is not counted: below zero
            // the next held note would read as none.
            auto held = heldNotes.load (std::memory_order_relaxed);
            // The count is lowered only while above zero; a failed weak exchange reloads held and
            // retries. Example: held 1 and two note-offs give 0, then stay at 0.
            while (held > 0 && ! heldNotes.compare_exchange_weak (held, held - 1, std::memory_order_relaxed))
            {
            }
        }
    }

    // The core runs processPiece on its work buffer, which may be oversampled, passing how many
    // host-rate samples that piece covers.
    core.process (buffer, midi, [this] (juce::AudioBuffer<float>& work, juce::MidiBuffer& pieceMidi, int hostSamples) { processPiece (work, pieceMidi, hostSamples); });
}

void InternalPlugin::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // While the flag is set currentWetShare returns 0, so a host-bypassed block still runs the
    // whole road but mixes fully dry; it is cleared so the next normal block is wet again.
    bypassedByHost = true;
    processBlock (buffer, midi);
    bypassedByHost = false;
}

void InternalPlugin::processPiece (juce::AudioBuffer<float>& work, juce::MidiBuffer& midi, int hostSamples)
{
    const auto workSamples = work.getNumSamples();

    // The input strip acts before the dry capture, so the dry signal already carries the input
    // gain.
    inputStrip.process (work);

    if (isMaster)
    {
        if (auto* head = getPlayHead())
        {
            // The play head advances by itself when standalone or not following the host,
            // otherwise it copies the host's position; it moves by hostSamples so oversampling
            // does not speed it up.
            if (wrapperType == wrapperType_Standalone || ! followHostTransport)
                sharedData->playHead.advance (hostSamples, (float) getSampleRate());
            else
                sharedData->playHead.syncFrom (head);
        }
    }

    // This copy is what leaves as output MIDI when loading skips the effect below.
    effectMidi.clear();
    effectMidi.addEvents (midi, 0, -1, 0);

    processMidi (work, midi);

    // Dry is captured after MIDI handling and before mods and effect, so the mix blends
    // unmodulated, unprocessed audio.
    core.captureDry (work);
    core.applyFadeRequest();

    // While loading, the fade heads to -100 and mods and effect are skipped; otherwise it heads
    // back to 0.
    if (isBusyLoading())
    {
        core.setFadeTarget (-100.0f);
    }
    else
    {
        core.setFadeTarget (0.0f);
        processMods (work, midi);
        processAudioMods (work);
        // effectMidi is refilled because processMods takes the MIDI by reference, so the effect
        // gets it as processMods left it.
        effectMidi.clear();
        effectMidi.addEvents (midi, 0, -1, 0);
        processEffect (work, effectMidi);
        zeroIdleAudioMods (workSamples);
    }

    // The mix is skipped while loading or saving and when the core holds no dry channels.
    if (isMaster && ! isLoadingOrSaving() && core.getDryBuffer().getNumChannels() > 0)
        core.applyMix (work, workSamples, currentWetShare());

    // The fade comes after the mix, so it scales the mixed signal.
    core.applyFade (work, workSamples);

    if (isMaster || runsOwnModulators)
    {
        // publishTarget and settleBlockModulation compare against this counter to tell this
        // block's publishing from earlier blocks'.
        ++modulationBlock;
        // A list holding only one blank modulator counts as none: with no meta or MIDI mods
        // nothing is published, though publishOffsets still settles.
        const auto single = modsCopy.size() == 1 && modsCopy.getUnchecked (0)->getType() != ModType::blank;
        if (modsCopy.size() > 1 || single || ! metaModsCopy.isEmpty() || ! midiModsCopy.isEmpty())
        {
            publishBlockModulation (modsCopy, modTargets);
            publishBlockModulation (metaModsCopy, metaModTargets);
            publishBlockModulation (midiModsCopy, midiModTargets);
        }
    }

    if (isMaster)
    {
        // publishOffsets runs before the limiter, and the host MIDI is then replaced with the
        // effect's.
        publishOffsets();
        limiter.process (work);
        updateOutputMidi (midi, effectMidi, workSamples);
    }

    // The output strip comes after the limiter, so its gain is not limited.
    outputStrip.process (work);
}

//==================================================================================================
// MIDI

float InternalPlugin::midiLevelFor (const juce::MidiBuffer& midi, float level) noexcept
{
    // With no MIDI the level decays by 0.9 per block and drops to 0 below 0.1: from 1.0 it reaches
    // 0 after 22 blocks, since 0.9^22 is about 0.098.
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

    // v ends as the value of the last matching event in the block.
    float v = 0.0f;
    for (const auto event : midi)
    {
        const auto* d = event.data;
        if (event.numBytes < 2)
            continue;

        switch (d[0] & 0xf0)
        {
            case 0x90:
                if (event.numBytes >= 3)
                    v = (float) d[2] / 127.0f;
                break;
            case 0xb0:
                if (event.numBytes >= 3)
                    v = (float) d[2] / 127.0f;
                break;
            case 0xe0:
                // Pitch bend joins the low byte d[1] and high byte d[2]; the centre 0x00, 0x40
                // gives 8192 / 16129, about 0.508.
                if (event.numBytes >= 3)
                    v = (float) (d[1] | (d[2] << 7)) / 16129.0f;
                break;
            case 0xa0:
                if (event.numBytes >= 3)
                    v = (float) d[2] / 127.0f;
                break;
            default: break;
        }
    }

    // A higher value is taken at once; otherwise the level moves 10% toward v: level 0.8, v 0.5
    // gives 0.72 + 0.05 = 0.77.
    level = v > level ? v : level * 0.9f + v * 0.1f;
    return level < 0.05f ? 0.0f : level;
}

void InternalPlugin::processMidi (juce::AudioBuffer<float>&, juce::MidiBuffer& midi)
{
    // The output strip and every parameter read this copy, not the host's buffer.
    midiCopy.clear();
    midiCopy.addEvents (midi, 0, -1, 0);

    outputStrip.handleMidi (midiCopy);

    // The level is updated even for an empty block, so it decays.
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

                // A program change up to 10 above the last posts next, up to 10 below posts
                // previous; a repeat, a larger jump or the first change is only recorded. Example:
                // last 5 with 8 gives next, 0 gives previous, 20 nothing.
                if (q >= 0 && q < p && p <= q + 10)
                    postProgramStep (ProgramStep::next);
                else if (q >= 0 && q - 10 <= p && p < q)
                    postProgramStep (ProgramStep::previous);

                lastProgram = p;
            }

            // Only messages of at most three bytes are kept as recent MIDI, which leaves out
            // longer system-exclusive data.
            if (event.numBytes <= 3)
                sharedData->getRecentMidi().push (event.getMessage());
        }
    }

    // Each parameter reads the copy together with its current value.
    for (int i = 0; i < getNumParams(); ++i)
        if (auto* param = params[i])
            param->handleMidi (midiCopy, {}, param->getValue());
}

void InternalPlugin::postProgramStep (ProgramStep step) noexcept
{
    // Without an action queue the step is dropped.
    if (postedActions != nullptr)
        postedActions->push (step == ProgramStep::next ? PostedAction::nextPreset : PostedAction::previousPreset);
}

void InternalPlugin::updateOutputMidi (juce::MidiBuffer& hostMidi, const juce::MidiBuffer& fromEffect, int numSamples)
{
    hostMidi.clear();
    // Only effect events inside the first numSamples samples are copied; later ones are dropped.
    hostMidi.addEvents (fromEffect, 0, numSamples, 0);
    midiOutputLevel.store (midiLevelFor (hostMidi, midiOutputLevel.load (std::memory_order_relaxed)), std::memory_order_relaxed);
}

//==================================================================================================
// Mix and fade

void InternalPlugin::applyMix (juce::AudioBuffer<float>& buffer) noexcept
{
    // The same conditions as the mix inside processPiece.
    if (isLoadingOrSaving() || core.getDryBuffer().getNumChannels() == 0)
        return;

    core.applyMix (buffer, buffer.getNumSamples(), currentWetShare());
}

float InternalPlugin::currentWetShare() noexcept
{
    // Example: mix 75 gives 0.75; enable at 0 or host bypass gives 0.
    return bypassedByHost || enableParam.getPlainValue() == 0.0f ? 0.0f : mixParam.getPlainValue() / 100.0f;
}

//==================================================================================================
// Modulation publishing

void InternalPlugin::publishTarget (MidiParam& param, ParameterValueObject& valueObject) noexcept
{
    // Each target's block sum is taken once per block, however many links of however many lists
    // reach it: a later list would otherwise find the sum taken and publish 0 over it.
    if (valueObject.blockModulationPublisher == this && valueObject.blockModulationBlock == modulationBlock)
        return;
    // The mark is set before reading the sum, so any further visit in this block returns early.
    valueObject.blockModulationPublisher = this;
    valueObject.blockModulationBlock = modulationBlock;

    // A modulator that produced a non-finite value modulates nothing this block.
    auto sum = valueObject.blockModulationSum.exchange (0.0f, std::memory_order_relaxed);
    if (! std::isfinite (sum))
        sum = 0.0f;

    // Only parameters taking block modulation store the offset, but every reached parameter's
    // plain value is updated below.
    if (param.takesBlockModulation)
        valueObject.modulationOffset.store (sum, std::memory_order_relaxed);

    if (sum != 0.0f)
    {
        // The sum is added to the normalised value and clamped: 0.9 + 0.3 gives 1.0.
        const auto normalised = juce::jlimit (0.0f, 1.0f, valueObject.normalisedValue.load (std::memory_order_relaxed) + sum);
        valueObject.setPlainValue (valueObject.plainFromPublishedProportion (normalised), Notify::no);
        valueObject.carriesBlockModulation = true;
    }
    else if (valueObject.carriesBlockModulation)
    {
        // Modulation that came back to 0 leaves the parameter's own value, not its last modulated one.
        param.restoreUnmodulatedValue();
        valueObject.carriesBlockModulation = false;
    }
}

void InternalPlugin::publishBlockModulation (const ModCopyList& list, const ModTargetList& targets) noexcept
{
    // Without a complete target list, publishing falls back to walking each modulator's links.
    if (! targets.complete)
    {
        publishBlockModulation (list);
        return;
    }

    for (int i = 0; i < targets.size; ++i)
    {
        // The target may have gone since the links were applied: it is reached through its link again.
        auto* param = targets.entries[(size_t) i].link->target.get();
        if (param == nullptr)
            continue;

        if (auto* valueObject = param->getValueObject())
            publishTarget (*param, *valueObject);
    }
}

void InternalPlugin::publishBlockModulation (const ModCopyList& list) noexcept
{
    // Each target's block sum is taken once per block, however many links of however many lists
    // reach it: a later list would otherwise find the sum taken and publish 0 over it.
    for (auto* mod : list)
    {
        if (mod == nullptr || ! mod->enabled.load (std::memory_order_relaxed))
            continue;

        const auto type = mod->getType();
        if (type == ModType::blank || type == ModType::audio)
            continue;

        // The audio thread's own copy of the links: the message side may be changing them.
        const auto* links = mod->getAudioLinks();
        for (int l = 0; l < mod->getNumAudioLinks(); ++l)
        {
            const auto& link = links[l];
            // A link with scalar 0 leaves its target unreached this block, so
            // settleBlockModulation can restore it.
            if (link.scalar == 0.0f)
                continue;

            auto* param = link.target.get();
            if (param == nullptr)
                continue;

            auto* valueObject = param->getValueObject();
            if (valueObject == nullptr)
                continue;

            publishTarget (*param, *valueObject);
        }
    }
}

void InternalPlugin::settleBlockModulation (MidiParam& param) noexcept
{
    auto* valueObject = param.getValueObject();
    // Nothing happens unless the value still carries this module's modulation and was not
    // published in this block.
    if (valueObject == nullptr || ! valueObject->carriesBlockModulation
        || valueObject->blockModulationPublisher != this || valueObject->blockModulationBlock == modulationBlock)
        return;

    // Modulated by this module until now, and reached by no live link this block (the link went,
    // its scalar became 0, its modulator was switched off, removed or cleared).
    param.restoreUnmodulatedValue();
    valueObject->carriesBlockModulation = false;
}

void InternalPlugin::clearLinkModulation (AutoMod* mod) noexcept
{
    if (mod == nullptr || mod->getType() == ModType::blank)
        return;

    // These are the links themselves, not the audio copy, so they are read under their lock; all
    // three offsets are zeroed, and audio modulators also reset the value's modulation.
    const juce::ScopedLock sl (mod->getLinksLock());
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
    // The five fixed parameters are settled after the parameter list, then every value publishes
    // its offset, and meta knobs come last.
    for (auto* param : params)
        if (param != nullptr)
            settleBlockModulation (*param);
    for (auto* param : { &enableParam, &mixParam, &liveParam, &inputStrip.volume, &outputStrip.volume })
        settleBlockModulation (*param);

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* valueObject = getValueObject (i))
            valueObject->publishModulationOffset();

    publishMetaKnobOffsets();
}
