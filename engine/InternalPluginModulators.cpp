// The module's modulator lists, their per-block run and parameter recording.
//
// The message and load threads change the lists under their locks; the audio thread runs its own
// copies, refreshed with try-locks when a list changed, and never waits. Everything that leaves a
// list goes to the release pool first, so the audio thread never drops the last reference to a
// modulator or a state when it replaces a copy.

#include "engine/InternalPlugin.h"

#include "engine/ADSRMod.h"
#include "engine/AudioMod.h"
#include "engine/CurveMod.h"
#include "engine/EnvFollMod.h"
#include "engine/SeqMod.h"
#include "engine/MetaMod.h"
#include "engine/ThreadRole.h"
#include "engine/WaveGenMod.h"
#include "engine/MySharedData.h"

#include <cmath>

namespace
{
/** Lowers the link count of each live target of a modulator and removes its links. */
void dropLinks (AutoMod* mod)
{
    if (mod != nullptr)
        mod->clearLinks();
}
} // namespace

//==================================================================================================
// Construction of the kinds

AutoMod::Ptr InternalPlugin::createModulator (int type)
{
    switch (type)
    {
        case ModType::lfo: return new WaveGenMod();
        case ModType::env: return new EnvFollMod();
        case ModType::adsr: return new ADSRMod();
        case ModType::seq: return new SeqMod();
        case ModType::curve: return new CurveMod();
        case ModType::audio: return new AudioMod();
        default: return new AutoMod();
    }
}

bool InternalPlugin::listsMod (const AutoMod* mod, bool waitForLocks) const
{
    if (mod == nullptr)
        return false;

    for (auto* list : { &mods, &metaMods, &midiMods })
    {
        if (waitForLocks)
        {
            const juce::ScopedLock sl (list->getLock());
            if (list->contains (mod))
                return true;
        }
        else
        {
            const juce::ScopedTryLock sl (list->getLock());
            if (! sl.isLocked())
                return true;
            for (auto* listed : *list)
                if (listed == mod)
                    return true;
        }
    }
    return false;
}

bool InternalPlugin::ownsControl (const MidiParam* param)
{
    if (param == nullptr)
        return false;

    const auto* followed = param->getLinkedParam();
    const auto* valueObject = (followed != nullptr ? followed : param)->getValueObject();
    const auto sharesValue = [valueObject] (const MidiParam* p) {
        return valueObject != nullptr && p != nullptr && p->getValueObject() == valueObject;
    };

    for (const auto* p : params)
        if (sharesValue (p))
            return true;

    for (auto* strip : { &inputStrip, &outputStrip })
        for (const auto* p : strip->getParams())
            if (sharesValue (p))
                return true;

    for (auto* list : { &mods, &metaMods, &midiMods })
    {
        const juce::ScopedLock sl (list->getLock());
        for (const auto* mod : *list)
            if (mod != nullptr && (mod->ownsParam (param) || mod->ownsParam (followed)))
                return true;
    }
    return false;
}

AutoMod::ModState::Ptr InternalPlugin::newModState() const
{
    return new AutoMod::ModState (modBlockCapacity.load (std::memory_order_relaxed));
}

void InternalPlugin::retireMod (AutoMod* mod)
{
    // Switched off first: a block still running the audio thread's old copy then neither applies
    // nor publishes its links, so nothing it left on its targets survives clearLinkModulation.
    mod->enabled.store (false);
    releasePool.add (mod);
}

bool InternalPlugin::mayReleaseModulator (juce::ReferenceCountedObject& object)
{
    auto* leaving = dynamic_cast<AutoMod*> (&object);
    if (leaving == nullptr)
        return true;

    // Links of other modulators may reach this one's own controls, and the audio thread may still
    // be applying them from its copy: the controls (and the modulator) stay until every such copy
    // has been refreshed without them. A modulator that only the pool holds is no longer run.
    juce::ReferenceCountedArray<AutoMod> others;
    for (auto* list : { &mods, &metaMods, &midiMods })
    {
        const juce::ScopedLock sl (list->getLock());
        others.addArray (*list);
    }
    for (auto* held : releasePool.getHeld())
        if (auto* mod = dynamic_cast<AutoMod*> (held); mod != nullptr && held->getReferenceCount() > 2)
            others.add (mod);

    auto mayGo = true;
    for (auto* mod : others)
        if (mod != leaving && mod->releaseLinksToParamsOf (*leaving))
            mayGo = false;
    return mayGo;
}

//==================================================================================================
// List operations (message or load thread)

AutoMod* InternalPlugin::addMod (int type)
{
    if (type != ModType::blank && type != ModType::lfo && type != ModType::env && type != ModType::adsr
        && type != ModType::seq && type != ModType::curve && type != ModType::audio)
        return nullptr;

    const juce::ScopedLock sl (mods.getLock());
    const juce::ScopedLock ssl (modStates.getLock());

    if (mods.size() >= maxModsPerList)
        return nullptr;

    auto mod = createModulator (type);
    if (auto* audio = dynamic_cast<AudioMod*> (mod.get()))
        audio->setSources (getModSourceBuses());

    // States stay paired with their modulators: earlier modulators get theirs first.
    syncModStates (modStates, mods);

    mods.add (mod);
    auto state = newModState();
    mod->addState (state.get());
    modStates.insert (mods.indexOf (mod.get()), state);

    markModListsChanged (1);
    sendChangeMessage();
    return mod.get();
}

AutoMod* InternalPlugin::addMetaMod()
{
    const juce::ScopedLock sl (metaMods.getLock());
    const juce::ScopedLock ssl (metaModStates.getLock());

    if (metaMods.size() >= maxModsPerList)
        return nullptr;

    AutoMod::Ptr knob (new MetaMod());
    metaMods.add (knob);
    syncModStates (metaModStates, metaMods);

    markModListsChanged (2);
    sendChangeMessage();
    return knob.get();
}

void InternalPlugin::removeMod (int index)
{
    {
        const juce::ScopedLock sl (mods.getLock());
        const juce::ScopedLock ssl (modStates.getLock());

        if (mods.size() == 1)
        {
            auto* mod = mods.getObjectPointerUnchecked (0);
            clearLinkModulation (mod);
            mod->setType (ModType::blank);
            dropLinks (mod);
        }
        else if (juce::isPositiveAndBelow (index, mods.size()))
        {
            auto* mod = mods.getObjectPointerUnchecked (index);
            retireMod (mod);
            clearLinkModulation (mod);
            dropLinks (mod);

            if (auto* state = modStates.getObjectPointer (index))
            {
                releasePool.add (state);
                mod->removeState (state);
                modStates.remove (index);
            }
            mods.remove (index);
        }
    }

    markModListsChanged (1);
    sendChangeMessage();
}

void InternalPlugin::setModType (int index, int type)
{
    {
        const juce::ScopedLock sl (mods.getLock());
        const juce::ScopedLock ssl (modStates.getLock());

        if (! juce::isPositiveAndBelow (index, mods.size()))
            return;

        AutoMod::Ptr old (mods.getObjectPointerUnchecked (index));
        const auto newType = (type == ModType::meta || type == ModType::midi) ? ModType::blank : type;
        if (old->getType() == type)
            return;

        retireMod (old.get());
        clearLinkModulation (old.get());
        dropLinks (old.get());

        auto fresh = createModulator (newType);
        if (auto* audio = dynamic_cast<AudioMod*> (fresh.get()))
            audio->setSources (getModSourceBuses());

        mods.set (index, fresh);

        // The state moves along with the modulator at this index.
        if (auto* state = modStates.getObjectPointer (index))
        {
            old->removeState (state);
            fresh->addState (state);
        }

        // A "MIDI" request leaves a blank modulator at the end of the list, with its state.
        if (type == ModType::midi && index != mods.size() - 1)
        {
            mods.move (index, mods.size() - 1);
            if (index < modStates.size())
                modStates.move (index, juce::jmin (modStates.size(), mods.size()) - 1);
        }
    }

    markModListsChanged (1);
    sendChangeMessage();
}

void InternalPlugin::setNumMods (int count)
{
    count = juce::jlimit (0, maxModsPerList, count);

    {
        const juce::ScopedLock sl (mods.getLock());

        while (mods.size() > count)
        {
            auto* mod = mods.getObjectPointerUnchecked (mods.size() - 1);
            retireMod (mod);
            clearLinkModulation (mod);
            dropLinks (mod);
            mods.removeLast();
        }

        while (mods.size() < count)
            mods.add (AutoMod::Ptr (new AutoMod()));

        syncModStates (modStates, mods);
    }

    markModListsChanged (1);
    sendChangeMessage();
}

void InternalPlugin::syncModStates (ModStateList& states, ModList& list)
{
    const juce::ScopedLock sl (list.getLock());
    const juce::ScopedLock ssl (states.getLock());

    while (states.size() < list.size())
    {
        auto state = newModState();
        states.add (state);
        list.getObjectPointerUnchecked (states.size() - 1)->addState (state.get());
    }

    while (states.size() > list.size())
    {
        releasePool.add (states.getObjectPointerUnchecked (states.size() - 1));
        states.removeLast();
    }
}

//==================================================================================================
// Preparation

void InternalPlugin::prepareModulators (int maximumBlockSize)
{
    const auto capacity = juce::jmax ((int) AutoMod::defaultBlockCapacity, maximumBlockSize);
    modBlockCapacity.store (capacity, std::memory_order_relaxed);

    for (auto* list : { &modStates, &metaModStates, &midiModStates })
    {
        const juce::ScopedLock sl (list->getLock());
        for (auto* state : *list)
            if (state != nullptr)
                state->reserve (capacity);
    }

    // Anything added without a state gets one here, on this thread, so the audio thread never
    // has to create one.
    syncModStates (modStates, mods);
    syncModStates (metaModStates, metaMods);
    syncModStates (midiModStates, midiMods);

    // Every modulator starts over as a new one, so the same audio after any prepare is
    // modulated the same.
    for (auto* list : { &modStates, &metaModStates, &midiModStates })
    {
        const juce::ScopedLock sl (list->getLock());
        for (auto* state : *list)
            if (state != nullptr)
                state->restart();
    }
    for (auto* list : { &mods, &metaMods, &midiMods })
    {
        const juce::ScopedLock sl (list->getLock());
        for (auto* mod : *list)
            if (mod != nullptr)
                mod->restart();
    }
}

void InternalPlugin::initModulators()
{
    {
        const juce::ScopedLock sl (mods.getLock());
        mods.add (AutoMod::Ptr (new AutoMod()));
    }
    syncModStates (modStates, mods);

    for (auto* copy : { &modsCopy, &metaModsCopy, &midiModsCopy })
        copy->ensureStorageAllocated (maxModsPerList);
    for (auto* copy : { &modStatesCopy, &metaModStatesCopy, &midiModStatesCopy })
        copy->ensureStorageAllocated (maxModsPerList);

    releasePool.setReleaseCheck ([this] (juce::ReferenceCountedObject& object) { return mayReleaseModulator (object); });

    recordRequests = std::make_unique<AudioToMessageQueue<int>> (
        32, [this] (const int& index) { handleRecordRequest (index); }, AudioToMessageQueue<int>::Drain::automatic,
        [this] {
            // Requests were dropped: live mode catches up in one step; dropped recordings are lost.
            liveUpdatePending = false;
            followLiveMode();
        });
}

void InternalPlugin::handleRecordRequest (int index)
{
    if (index == liveModeRequest)
    {
        liveUpdatePending = false;
        followLiveMode();
        return;
    }

    auto* param = dynamic_cast<MidiParam*> (findRegistered (index));

    // A gesture that ended before its request arrived records nothing and shows no recording.
    if (param == nullptr || ! param->gestureHeld.load())
        return;

    startRecordingGesture (param);

    // It ended while the recording was set up: its end may have cleared the mark before it was set.
    if (! param->gestureHeld.load())
        markRecorded (param, false);
}

bool InternalPlugin::describesItselfAsInstrument() const noexcept
{
    return getTotalNumInputChannels() == 0 || wrapperType == wrapperType_Standalone;
}

float InternalPlugin::computeModInputLevel (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (describesItselfAsInstrument())
        return getHeldNoteCount() >= 1 ? 1.0f : 0.0f;

    numSamples = juce::jmin (numSamples, buffer.getNumSamples());
    if (numSamples < 1)
        return 0.0f;

    double meanSquare = 0.0;
    if (buffer.getNumChannels() >= 1 && ! buffer.hasBeenCleared())
    {
        const auto* data = buffer.getReadPointer (0);
        for (int i = 0; i < numSamples; ++i)
            meanSquare += (double) data[i] * data[i];
        meanSquare /= numSamples;
    }
    if (! std::isfinite (meanSquare))
        meanSquare = 0.0;

    // The level is the block's RMS. A block shorter than the level window would make it follow
    // the waveform itself (a low note's RMS over a few samples falls to zero twice a cycle, so
    // gates chatter and envelopes restart at small host buffers): such a block is averaged with
    // the ones before it over about the window.
    const auto rate = getSampleRate() * (isMaster ? getOversamplingFactor() : 1);
    const auto window = juce::jmax (1.0, rate * levelWindowSeconds);
    const auto share = juce::jmin (1.0, numSamples / window);
    modInputMeanSquare += share * (meanSquare - modInputMeanSquare);
    if (! std::isfinite (modInputMeanSquare) || modInputMeanSquare < 1.0e-20)
        modInputMeanSquare = 0.0;

    return (float) std::sqrt (modInputMeanSquare);
}

//==================================================================================================
// The per-block run (audio thread)

bool InternalPlugin::refreshModCopy (ModList& list, ModStateList& states, ModCopyList& copy,
                                     ModStateCopyList& stateCopy, ModTargetList& targets, int bit) noexcept
{
    if ((dirtyFlags.load (std::memory_order_acquire) & bit) == 0)
        return true;

    const juce::ScopedTryLock sl (list.getLock());
    if (! sl.isLocked())
        return false;

    const juce::ScopedTryLock ssl (states.getLock());
    if (! ssl.isLocked())
        return false;

    // Room for maxModsPerList entries was reserved in prepare, and the lists never grow beyond it,
    // so these copies never allocate. Whatever they drop is still held by the lists or the pool.
    const auto numMods = juce::jmin (list.size(), (int) maxModsPerList);
    copy.clearQuick();
    for (int i = 0; i < numMods; ++i)
        copy.add (list.getObjectPointerUnchecked (i));

    // States were paired on the message side; a modulator without one is skipped until it has one.
    const auto numStates = juce::jmin (states.size(), numMods);
    stateCopy.clearQuick();
    for (int i = 0; i < numStates; ++i)
        stateCopy.add (states.getObjectPointerUnchecked (i));

    // The targets collected from the previous copy may belong to modulators the pool now frees.
    targets.complete = false;
    targets.size = 0;

    dirtyFlags.fetch_and (~bit, std::memory_order_acq_rel);
    return true;
}

void InternalPlugin::processMods (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (! isMaster && ! runsOwnModulators)
        return;

    refreshModCopy (mods, modStates, modsCopy, modStatesCopy, modTargets, 1);
    refreshModCopy (metaMods, metaModStates, metaModsCopy, metaModStatesCopy, metaModTargets, 2);
    refreshModCopy (midiMods, midiModStates, midiModsCopy, midiModStatesCopy, midiModTargets, 4);

    // Nothing to run while the only modulator is blank and there are no meta or MIDI modulators.
    if (modsCopy.size() <= 1 && metaModsCopy.isEmpty() && midiModsCopy.isEmpty()
        && (modsCopy.isEmpty() || modsCopy.getObjectPointerUnchecked (0)->getType() == ModType::blank))
        return;

    const auto numSamples = juce::jmin (buffer.getNumSamples(), modBlockCapacity.load (std::memory_order_relaxed));

    for (int i = 0; i < metaModsCopy.size() && i < metaModStatesCopy.size(); ++i)
    {
        auto* state = metaModStatesCopy.getObjectPointerUnchecked (i);
        state->numSamples = numSamples;
        metaModsCopy.getObjectPointerUnchecked (i)->process (state);
    }

    auto inputLevel = -1.0f;
    for (int i = 0; i < modsCopy.size() && i < modStatesCopy.size(); ++i)
    {
        if (inputLevel < 0.0f)
            inputLevel = computeModInputLevel (buffer, buffer.getNumSamples());

        auto* state = modStatesCopy.getObjectPointerUnchecked (i);
        auto* mod = modsCopy.getObjectPointerUnchecked (i);
        mod->refreshAudioLinks();
        state->numSamples = numSamples;
        state->inputLevel = inputLevel;
        state->everySample = mod->audioLinksTakeEverySample();
        mod->process (state);
    }

    applyModLinks (modsCopy, modStatesCopy, numSamples, &modTargets);
    applyModLinks (metaModsCopy, metaModStatesCopy, numSamples, &metaModTargets);
    if (! midiModsCopy.isEmpty())
        applyModLinks (midiModsCopy, midiModStatesCopy, numSamples, &midiModTargets);
}

void InternalPlugin::processAudioMods (juce::AudioBuffer<float>& buffer)
{
    if (! isMaster && ! runsOwnModulators)
        return;

    auto any = false;
    for (auto* mod : modsCopy)
        any = any || mod->getType() == ModType::audio;
    if (! any)
        return;

    const auto numSamples = buffer.getNumSamples();

    for (auto* mod : modsCopy)
    {
        if (mod->getType() != ModType::audio)
            continue;

        auto* audio = static_cast<AudioMod*> (mod);
        audio->displayFresh.store (false, std::memory_order_relaxed);
        audio->refreshAudioLinks();
        audio->forEachSampleTarget ([numSamples] (ParameterValueObject& target) { target.prepareSampleModulation (numSamples); });
    }

    const auto sampleRate = getSampleRate() * (isMaster ? getOversamplingFactor() : 1);
    const auto tempo = sharedData->playHead.getBpmOr120();

    for (int i = 0; i < modsCopy.size(); ++i)
    {
        auto* mod = modsCopy.getObjectPointerUnchecked (i);
        if (mod->getType() != ModType::audio || ! mod->enabled.load (std::memory_order_relaxed))
            continue;

        auto* audio = static_cast<AudioMod*> (mod);
        if (auto* state = modStatesCopy[i].get())
            state->numSamples = numSamples;

        audio->processAudio (buffer, (float) sampleRate, (float) tempo);
        audio->forEachSampleTarget ([audio] (ParameterValueObject& target) { target.setModulationColour (audio->colour); });
    }

    for (auto* mod : modsCopy)
        if (mod->getType() == ModType::audio)
            static_cast<AudioMod*> (mod)->forEachSampleTarget ([numSamples] (ParameterValueObject& target) { target.renderSampleModulation (numSamples); });
}

void InternalPlugin::zeroIdleAudioMods (int numSamples) noexcept
{
    if (! isMaster && ! runsOwnModulators)
        return;

    for (auto* mod : modsCopy)
    {
        if (mod->getType() != ModType::audio)
            continue;

        auto* audio = static_cast<AudioMod*> (mod);
        if (audio->displayFresh.load (std::memory_order_relaxed))
            continue;

        audio->clearDisplay();
        audio->forEachSampleTarget ([numSamples] (ParameterValueObject& target) {
            target.modulationMax.store (0.0f, std::memory_order_relaxed);
            target.modulationMin.store (0.0f, std::memory_order_relaxed);
            if (target.historyIndex > 0)
                target.historyIndex = 0;
            target.prepareSampleModulation (numSamples);
        });
    }
}

void InternalPlugin::publishMetaKnobOffsets() noexcept
{
    for (auto* mod : metaModsCopy)
        if (auto* knob = dynamic_cast<MetaMod*> (mod))
        {
            settleBlockModulation (knob->metaParam);
            if (auto* valueObject = knob->metaParam.getValueObject())
                valueObject->publishModulationOffset();
        }
}

//==================================================================================================
// Recording

void InternalPlugin::startRecordingGesture (MidiParam* param)
{
    if (param == nullptr || param->isMetaParameter())
        return;

    auto* recorder = dynamic_cast<SeqMod*> (getRecordingMod (ModType::seq, param));
    if (recorder == nullptr)
        return;

    auto* target = param->getLinkedParam() != nullptr ? param->getLinkedParam() : param;

    recorder->lengthParam.setPlainValue (recordLength.getPlainValue());
    recorder->syncParam.setPlainValue (recordSync.getPlainValue());
    recorder->startRecording (target);

    // Its controls show the recording until the gesture ends (parameterGestureChanged).
    markRecorded (param, true);

    const auto link = recorder->findLinkTo (target);
    if (link >= 0)
        recorder->setLinkScalar (link, 1.0f);
    else
        recorder->addLink (target, 1.0f);
}

void InternalPlugin::markRecorded (MidiParam* param, bool on)
{
    if (param == nullptr)
        return;
    for (auto* recorded : { param, param->getLinkedParam() })
        if (recorded != nullptr && recorded->getValueObject() != nullptr)
            recorded->getValueObject()->isBeingRecorded = on;
}

AutoMod* InternalPlugin::getRecordingMod (int type, MidiParam* target)
{
    // Changing the lists allocates and takes their locks: never on the audio thread. A gesture
    // reported elsewhere is handed to the message thread, which records it there.
    if (! ThreadRole::isMessageThread())
    {
        if (target != nullptr && recordRequests != nullptr && target->getParameterIndex() >= 0)
            recordRequests->push (target->getParameterIndex());
        return nullptr;
    }

    if (target != nullptr && target->getLinkedParam() != nullptr)
        target = target->getLinkedParam();

    const juce::ScopedLock sl (mods.getLock());
    const juce::ScopedLock ssl (modStates.getLock());

    const auto sameObject = [] (const MidiParam* a, const MidiParam* b) {
        return a == b || (a != nullptr && b != nullptr && a->getValueObject() == b->getValueObject());
    };

    for (auto* mod : mods)
        if (mod->getType() == type && target != nullptr && mod->recordTarget.get() == target)
            return mod;

    for (int i = 0; i < mods.size(); ++i)
    {
        auto* mod = mods.getObjectPointerUnchecked (i);

        if (mod->getType() == ModType::blank)
        {
            setModType (i, type);
            auto* fresh = mods.getObjectPointerUnchecked (i);
            if (target != nullptr)
                fresh->addLink (target, 1.0f);
            fresh->recordTarget = target;
            return fresh;
        }

        if (mod->getType() != type)
            continue;

        auto* current = mod->recordTarget.get();
        if (current != nullptr && current != target)
            continue;

        if (target == nullptr)
            return mod;

        const auto links = mod->getLinks();
        auto anyActive = false;
        auto activeToTarget = false;
        for (const auto& link : links)
        {
            if (link.scalar == 0.0f)
                continue;
            anyActive = true;
            activeToTarget = activeToTarget || sameObject (link.target.get(), target);
        }

        if (! anyActive)
        {
            mod->recordTarget = target;
            const auto index = mod->findLinkTo (target);
            if (index >= 0)
                mod->setLinkScalar (index, 1.0f);
            else
                mod->addLink (target, 1.0f);
            return mod;
        }

        if (activeToTarget)
        {
            mod->recordTarget = target;
            return mod;
        }
    }

    auto* added = addMod (type);
    if (added != nullptr)
    {
        if (target != nullptr)
            added->addLink (target, 1.0f);
        added->recordTarget = target;
    }
    return added;
}
