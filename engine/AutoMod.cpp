/*
 * Implements the blank modulator base and the code every kind shares. ModState holds one block of
 * output in storage reserved up front, so the audio thread's resizes never allocate. The
 * constructor sets up a per-instance colour and the three base controls. Display values pass from
 * the audio thread through a try-locked current state, a lock-free queue and atomics that editors
 * read. Link edits run on the message or load thread under linksLock and bump linksVersion;
 * refreshAudioLinks copies them into a fixed audio-side array under a try-lock, and applyModLinks
 * adds each enabled modulator's scaled output into its targets once per block.
 */
#include "engine/AutoMod.h"

#include <cmath>

#include "editor/BlankModUI.h"
#include "engine/MySharedData.h"
#include "ui/StyleSheet.h"

namespace
{
/** Counts the modulators constructed in the process; each one's hue is 0.1 further round. */
std::atomic<int> modulatorCount { 0 };

juce::NormalisableRange<float> unitRange() { return { 0.0f, 1.0f }; }

// An L-shaped stroke down the left edge and along the bottom of a 16 by 20 box, with a plus sign
// drawn inside it.
juce::Path plusIcon()
{
    juce::Path p;
    p.startNewSubPath (0, 0);
    p.lineTo (0, 20);
    p.lineTo (16, 20);
    p.startNewSubPath (6, 8);
    p.lineTo (14, 8);
    p.startNewSubPath (10, 4);
    p.lineTo (10, 12);
    return p;
}

// A vertical stroke with a horizontal midline, a plus sign above the midline and a minus stroke
// below it.
juce::Path plusMinusIcon()
{
    juce::Path p;
    p.startNewSubPath (0, 0);
    p.lineTo (0, 20);
    p.startNewSubPath (0, 10);
    p.lineTo (16, 10);
    p.startNewSubPath (7, 3);
    p.lineTo (13, 3);
    p.startNewSubPath (10, 0);
    p.lineTo (10, 6);
    p.startNewSubPath (6, 16);
    p.lineTo (14, 16);
    return p;
}
} // namespace

juce::String ModType::getDisplayName (int type)
{
    static const char* const names[] = { "MOD", "LFO", "ENV", "ADSR", "SEQ", "META", "CURVE", "MIDI", "AUDIO" };
    // The table has 9 entries, one per kind 0..8, so any other value (for example -1 or 9) falls
    // back to "MOD".
    return juce::isPositiveAndBelow (type, 9) ? names[type] : "MOD";
}

AutoMod::ModState::ModState (int initialCapacity)
{
    // The floor is defaultBlockCapacity, so ModState (100) still reserves 8192 values and blocks
    // up to that length never allocate.
    reserve (juce::jmax ((int) defaultBlockCapacity, initialCapacity));
}

void AutoMod::ModState::restart() noexcept
{
    // clearQuick keeps the allocated storage, so capacity still describes room that exists after a
    // restart.
    output.clearQuick();
    numSamples = 0;
    sampleCounter = 0;
    inputLevel = 0.0f;
    // Stored atomically because the editor reads this value from another thread.
    displayPhase.store (0.0f, std::memory_order_relaxed);
    phase = 0.0f;
    lastTarget = 0.0f;
    holdCounter = 0.0f;
    stage = 0;
    stageTime = 0.0f;
    gateActive = false;
    releaseStartLevel = 0.0f;
}

void AutoMod::ModState::reserve (int newCapacity)
{
    // Never shrinks, so capacity only ever records room that has actually been reserved.
    if (newCapacity > capacity)
    {
        output.ensureStorageAllocated (newCapacity);
        capacity = newCapacity;
    }
}

int AutoMod::ModState::resizeOutput (int n) noexcept
{
    // Clamping to capacity is what keeps this allocation-free. With capacity 8192, a request for
    // 10000 gives 8192 and a negative request gives 0, so callers must use the returned length.
    n = juce::jlimit (0, capacity, n);
    const auto old = output.size();
    output.resize (n);
    // Only the slots exposed by growth are zeroed; values already in the block are kept.
    for (int i = old; i < n; ++i)
        output.setUnchecked (i, 0.0f);
    return n;
}

void AutoMod::ModState::setLastOutput (float value) noexcept
{
    // An empty output gains one value so getLastOutput returns it; with no capacity the value is
    // dropped.
    if (output.isEmpty())
    {
        if (capacity > 0)
            output.add (value);
    }
    else
    {
        // Only the final slot changes; earlier samples of the block stay as they are.
        output.setUnchecked (output.size() - 1, value);
    }
}

//==================================================================================================
AutoMod::AutoMod()
    : displayQueue (new LockFreeQueue (100)),
      sharedData (getSharedData()),
      syncParam ("Sync", unitRange()),
      rangeParam ("Range", unitRange()),
      loopModeParam ("Loop Mode", unitRange())
{
    // Pre-increment makes the first modulator rotate by 0.1. withRotatedHue wraps, so the eleventh
    // (1.1) gets the same hue as the first.
    const auto n = (float) ++modulatorCount;
    auto* style = sharedData != nullptr ? sharedData->getStyleSheet() : nullptr;
    // Without the process's sheet (a validation host installs none) the default seed's outline:
    // never the framework's default look-and-feel, which a modulator built on a host's thread
    // would bring up the framework's desktop with, and which holds no colour of this id.
    const auto base = style != nullptr ? style->findColour (StyleColourIds::outlineColourId)
                                       : StyleSheet::makePalette (StyleSheet::defaultSeedColour())[5];
    // Saturation, brightness and alpha are fixed, so modulators built from the same base colour
    // differ only in hue.
    colour = base.withSaturation (0.9f).withAlpha (1.0f).withBrightness (0.9f).withRotatedHue (0.1f * n);

    for (auto* param : { &syncParam, &rangeParam, &loopModeParam })
        param->getValueObject()->setQIndex (6);
    // Registering them lets releaseLinksToParamsOf find links from other modulators that reach
    // these controls.
    addOwnParams ({ &syncParam, &rangeParam, &loopModeParam });

    // With the 0..1 range, plain and normalised values coincide: Sync starts at 0, while Range and
    // Loop Mode start at 1.
    syncParam.setDefaultValue (0.0f, ValueScale::normalised);
    syncParam.setPlainValue (0.0f);
    rangeParam.setDefaultValue (1.0f, ValueScale::normalised);
    rangeParam.setPlainValue (1.0f);
    loopModeParam.setDefaultValue (1.0f, ValueScale::normalised);
    loopModeParam.setPlainValue (1.0f);

    if (style != nullptr)
    {
        syncParam.getValueObject()->setIconPath (style->cycleIcon.getPath());
        syncParam.getValueObject()->setSecondaryIconPath (style->cycleIcon.getPath());
    }
    // These icons are built locally, so Range gets them even when no style sheet exists; Sync's
    // icons need one.
    rangeParam.getValueObject()->setIconPath (plusIcon());
    rangeParam.getValueObject()->setSecondaryIconPath (plusMinusIcon());
    // Two-state controls that the editors draw as their icons.
    syncParam.getValueObject()->isSwitchParam = true;
    rangeParam.getValueObject()->isSwitchParam = true;
    syncParam.getValueObject()->setColour (juce::Colour (0xFF40C0FFu), SecondFill::fullColour);
    rangeParam.getValueObject()->setColour (juce::Colour (0xFFFFB040u), SecondFill::fullColour);
}

AutoMod::~AutoMod()
{
    // clearLinks lowers each target's linkCount first. Clearing the master reference then makes
    // every WeakReference to this modulator read null, including the one captured by listenTo's
    // posted call.
    clearLinks();
    masterReference.clear();
}

void AutoMod::configureParam (MidiParam& param, const juce::String& units, float start, float end, float skew)
{
    // The interval of 0 makes range set 0 continuous. The units are set even when the parameter
    // has no value object.
    if (auto* valueObject = param.getValueObject())
        valueObject->setRangeSet (0, juce::NormalisableRange<float> (start, end, 0.0f, skew));
    param.setUnits (units);
}

void AutoMod::listenTo (std::initializer_list<juce::ChangeBroadcaster*> broadcasters, juce::ChangeListener* listener)
{
    // On the message thread the listener is added at once; any other thread posts the registration
    // to the message thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        for (auto* b : broadcasters)
            b->addChangeListener (listener);
        return;
    }

    // The pointers are copied because the initializer_list's storage ends when this call returns.
    juce::Array<juce::ChangeBroadcaster*> list;
    for (auto* b : broadcasters)
        list.add (b);

    // The broadcasters and the listener are parts of this modulator, so they live as long as it.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<AutoMod> (this), list, listener] {
        // A posted call that runs after the modulator is gone does nothing.
        if (weak.get() != nullptr)
            for (auto* b : list)
                b->addChangeListener (listener);
    });
}

void AutoMod::createOwnDisplayState()
{
    // The state is created outside the lock; only the swap of currentState is guarded, so
    // getCurrentState sees either the old pointer or the new one.
    ownState = new ModState();
    const juce::ScopedLock sl (lock);
    currentState = ownState;
}

void AutoMod::addOwnParams (std::initializer_list<MidiParam*> params)
{
    for (auto* param : params)
        ownParams.addIfNotAlreadyThere (param);
}

bool AutoMod::ownsParam (const MidiParam* param) const noexcept
{
    return param != nullptr && ownParams.contains (param);
}

void AutoMod::trigger (ModState* state, Restart from)
{
    // Try-lock keeps the audio thread from waiting. When the lock is busy the current state stays
    // as it was, but the kind's trigger still runs.
    if (state != nullptr && state != currentState.get())
    {
        const juce::ScopedTryLock sl (lock);
        if (sl.isLocked())
            currentState = state;
    }
    trigger (from);
}

void AutoMod::trigger (Restart) {}

void AutoMod::process (ModState*) {}

void AutoMod::loadState (juce::ValueTree)
{
    // Loading always starts from no links, uncounting any that existed, so the kind's own loading
    // can add links to a clean list.
    clearLinks();
}

void AutoMod::saveState (juce::ValueTree) {}

juce::Component* AutoMod::createEditor()
{
    return new BlankModUI (this);
}

void AutoMod::setType (int newType)
{
    // exchange returns the previous kind, so calling setType (2) twice sends only one change
    // message.
    if (type.exchange (newType) != newType)
        sendChangeMessage();
}

void AutoMod::addState (ModState* state)
{
    const juce::ScopedLock sl (lock);
    // Adding a state twice is ignored.
    states.addIfNotAlreadyThere (state);
}

void AutoMod::removeState (ModState* state)
{
    const juce::ScopedLock sl (lock);
    states.removeObject (state);
}

AutoMod::ModState::Ptr AutoMod::getCurrentState() const
{
    const juce::ScopedLock sl (lock);
    // Returns a new reference taken under the lock, so the state outlives a later replacement for
    // as long as the caller holds it.
    return currentState;
}

void AutoMod::pushDisplayValue (ModState* state) noexcept
{
    if (state == nullptr)
        return;

    const juce::ScopedTryLock sl (lock);
    // When the lock is busy, no state is registered, or this is not a display state, the block's
    // value never reaches the display.
    if (! sl.isLocked() || states.isEmpty() || ! state->isDisplayState)
        return;

    // The previous current state is held elsewhere too (a list, the release pool or ownState),
    // so replacing it never destroys it here.
    if (currentState.get() != state)
        currentState = state;

    displayQueue->pushSample (state->getLastOutput());
    publishDisplayValues (*state);
}

void AutoMod::publishDisplayValues (const ModState& state) noexcept
{
    // Relaxed and independent: a reader may see lastOutput and rawLevel from different blocks.
    display.lastOutput.store (state.getLastOutput(), std::memory_order_relaxed);
    display.rawLevel.store (state.inputLevel, std::memory_order_relaxed);
}

std::array<float, AutoMod::outputHistorySize> AutoMod::readOutputHistory()
{
    // The ring is sized lazily on the first call and filled with 70 zeros.
    if (outputHistory.size() != outputHistorySize)
    {
        outputHistory.clearQuick();
        outputHistory.insertMultiple (0, 0.0f, outputHistorySize);
        outputHistoryWrite = 0;
    }

    if (displayQueue->fifo.getNumReady() > 2)
        outputHistoryWrite = (outputHistoryWrite + displayQueue->readIntoRing (outputHistory, outputHistoryWrite)) % outputHistorySize;

    std::array<float, outputHistorySize> history {};
    // The write index is the next slot to overwrite, so it holds the oldest value. With index 5,
    // history[0] is ring[5] and history[69] is ring[4].
    for (int i = 0; i < outputHistorySize; ++i)
        history[(size_t) i] = outputHistory.getUnchecked ((outputHistoryWrite + i) % outputHistorySize);
    return history;
}

juce::String AutoMod::getDisplayName() const
{
    return name.isNotEmpty() ? name : ModType::getDisplayName (getType());
}

juce::Path AutoMod::getTypeIcon() const
{
    // With no style sheet the icon is an empty path.
    if (auto* style = sharedData != nullptr ? sharedData->getStyleSheet() : nullptr)
        return style->getModTypeIconPath (getType());
    return {};
}

//==================================================================================================
// Links

void AutoMod::uncount (const ModLink& link) noexcept
{
    if (auto* param = link.target.get())
        if (auto* valueObject = param->getValueObject())
        {
            auto count = valueObject->linkCount.load();
            // Decrements only while the count is positive, so an extra uncount never drives it
            // below 0. compare_exchange_weak reloads count when it fails.
            while (count > 0 && ! valueObject->linkCount.compare_exchange_weak (count, count - 1))
            {
            }
        }
}

void AutoMod::addLink (MidiParam* target, float scalar)
{
    if (target == nullptr)
        return;

    // The target's modulation buffers exist before any block can reach it through this link.
    if (auto* valueObject = target->getValueObject())
        valueObject->ensureModulationBuffers();

    const juce::ScopedLock sl (linksLock);
    // The copies are allocated here, on the message or load thread, so the audio thread never
    // allocates them.
    if (audioLinkCopies == nullptr)
        audioLinkCopies = std::make_unique<AudioLinkCopies>();
    links.add ({ target, scalar });
    // Counted only when a value object exists, which matches uncount's own check.
    if (auto* valueObject = target->getValueObject())
        valueObject->linkCount.fetch_add (1);
    linksChanged();
}

void AutoMod::removeLink (int index)
{
    const juce::ScopedLock sl (linksLock);
    if (! juce::isPositiveAndBelow (index, links.size()))
        return;

    // The link is uncounted before removal, while its target reference is still available.
    uncount (links.getReference (index));
    links.remove (index);
    linksChanged();
}

void AutoMod::clearLinks()
{
    const juce::ScopedLock sl (linksLock);
    // An empty list returns without linksChanged, so linksVersion stays the same.
    if (links.isEmpty())
        return;

    for (const auto& link : links)
        uncount (link);
    links.clear();
    linksChanged();
}

void AutoMod::setLinkScalar (int index, float scalar)
{
    const juce::ScopedLock sl (linksLock);
    // An out-of-range index or a NaN or infinite scalar leaves the links unchanged.
    if (! juce::isPositiveAndBelow (index, links.size()) || ! std::isfinite (scalar))
        return;

    links.getReference (index).scalar = scalar;
    linksChanged();
}

int AutoMod::findLinkTo (const MidiParam* target) const
{
    if (target == nullptr)
        return -1;

    const juce::ScopedLock sl (linksLock);
    for (int i = 0; i < links.size(); ++i)
        if (auto* param = links.getReference (i).target.get())
            if (param == target || (param->getValueObject() != nullptr && param->getValueObject() == target->getValueObject()))
                return i;
    return -1;
}

juce::Array<ModLink> AutoMod::getLinks() const
{
    const juce::ScopedLock sl (linksLock);
    return links;
}

int AutoMod::getNumLinks() const
{
    const juce::ScopedLock sl (linksLock);
    return links.size();
}

bool AutoMod::releaseLinksToParamsOf (const AutoMod& other)
{
    const juce::ScopedLock sl (linksLock);

    auto removed = false;
    // Walks backwards so that removing entry i shifts no entry not yet visited.
    for (int i = links.size(); --i >= 0;)
    {
        if (other.ownsParam (links.getReference (i).target.get()))
        {
            uncount (links.getReference (i));
            links.remove (i);
            removed = true;
        }
    }
    if (removed)
        linksChanged();

    // The audio thread changes its copy only under this lock, and parameters go only on this
    // thread, so the copy can be read here.
    for (int i = 0; i < numAudioLinks; ++i)
        if (other.ownsParam (audioLinks[i].target.get()))
            return true;
    return false;
}

void AutoMod::linksChanged() noexcept
{
    // The release store pairs with the acquire load in refreshAudioLinks.
    linksVersion.fetch_add (1, std::memory_order_release);

    // The audio thread refreshes its copy only under the links lock, so nothing it holds is
    // among these.
    for (int i = 0; i < numReplacedAudioLinks; ++i)
        audioLinkCopies->replaced[(size_t) i] = {};
    numReplacedAudioLinks = 0;
}

void AutoMod::refreshAudioLinks() noexcept
{
    const auto version = linksVersion.load (std::memory_order_acquire);
    // An unchanged version returns before touching the lock.
    if (version == audioLinksVersion)
        return;

    const juce::ScopedTryLock sl (linksLock);
    // A busy lock keeps the previous copy. The version still differs, so the next block tries
    // again.
    if (! sl.isLocked())
        return;

    // The previous copy's references move out unreleased (moving a reference never counts it
    // down). There is room for them unless no link operation ran since the last refresh, and a
    // refresh only follows one; otherwise the previous copy stays until there is.
    if (numReplacedAudioLinks + numAudioLinks > maxAudioLinks)
        return;

    // Without the copies no link was ever added, so there is nothing to copy.
    auto* copies = audioLinkCopies.get();
    if (copies == nullptr)
    {
        // The version is taken even with no copies, so later blocks stop retrying.
        audioLinksVersion = version;
        return;
    }

    for (int i = 0; i < numAudioLinks; ++i)
        copies->replaced[(size_t) numReplacedAudioLinks++] = std::move (copies->live[(size_t) i]);

    // Links beyond maxAudioLinks are not copied: with 130 links, only the first 128 apply.
    const auto n = juce::jmin ((int) maxAudioLinks, links.size());
    auto takeSamples = false;
    for (int i = 0; i < n; ++i)
    {
        const auto& link = links.getReference (i);
        copies->live[(size_t) i] = link;
        if (auto* param = link.target.get())
            if (auto* valueObject = param->getValueObject())
                takeSamples = takeSamples || (link.scalar != 0.0f && valueObject->hasSampleModulation());
    }
    // The pointer and count are set only after the array has been filled.
    audioLinks = copies->live.data();
    numAudioLinks = n;
    audioLinksTakeSamples = takeSamples;
    audioLinksVersion = version;
}

//==================================================================================================
// Transport and rate

float AutoMod::getSampleRate() const noexcept
{
    return sharedData != nullptr ? sharedData->getSampleRate() : 0.0f;
}

double AutoMod::getBpm() const noexcept
{
    if (sharedData == nullptr)
        return 120.0;
    const auto bpm = sharedData->playHead.getBpmOr120();
    // A non-positive, NaN or infinite tempo falls back to 120.
    return bpm > 0.0 && std::isfinite (bpm) ? bpm : 120.0;
}

int AutoMod::getTimeSigNumerator() const noexcept
{
    if (sharedData == nullptr)
        return 4;
    const auto n = sharedData->playHead.getTimeSigNumerator();
    return n > 0 ? n : 4;
}

double AutoMod::getPpqPosition() const noexcept
{
    if (sharedData == nullptr)
        return 0.0;
    const auto position = sharedData->playHead.getPosition();
    if (! position.hasValue())
        return 0.0;
    const auto ppq = position->getPpqPosition();
    // A missing or non-finite position reads as 0.
    return ppq.hasValue() && std::isfinite (*ppq) ? *ppq : 0.0;
}

//==================================================================================================
// Link application

void applyModLinks (const juce::ReferenceCountedArray<AutoMod>& mods,
                    const juce::ReferenceCountedArray<AutoMod::ModState>& states, int numSamples,
                    ModTargetList* targets) noexcept
{
    if (targets != nullptr)
    {
        // The list is rebuilt on every call and stays complete unless it overflows.
        targets->size = 0;
        targets->complete = true;
    }

    // Notes a target the first time a link reaches its value object.
    const auto collect = [targets] (const ModLink& link, const ParameterValueObject* valueObject) noexcept {
        if (targets == nullptr || ! targets->complete)
            return;

        // A linear search by value object, so two parameters that share a value object give one
        // entry, recorded for the first link.
        for (int t = 0; t < targets->size; ++t)
            if (targets->entries[(size_t) t].valueObject == valueObject)
                return;

        if (targets->size < ModTargetList::capacity)
            targets->entries[(size_t) targets->size++] = { &link, valueObject };
        else
            targets->complete = false;
    };

    for (int i = 0; i < mods.size(); ++i)
    {
        auto* mod = mods.getObjectPointerUnchecked (i);
        if (mod == nullptr || ! mod->enabled.load (std::memory_order_relaxed))
            continue;

        const auto type = mod->getType();
        // Blank and audio modulators are neither applied nor collected here.
        if (type == ModType::blank || type == ModType::audio)
            continue;

        mod->refreshAudioLinks();
        const auto* links = mod->getAudioLinks();
        // ReferenceCountedArray's operator[] returns null for an index beyond the states, so such
        // a modulator is treated as having no state.
        auto* state = states[i].get();

        if (state == nullptr)
        {
            // Nothing to add, but the publishing still visits these targets.
            for (int l = 0; l < mod->getNumAudioLinks(); ++l)
                if (links[l].scalar != 0.0f)
                    if (auto* param = links[l].target.get())
                        if (auto* valueObject = param->getValueObject())
                            collect (links[l], valueObject);
            continue;
        }

        // A modulator that wrote less than the block contributes zeros for the rest.
        const auto available = state->output.size() >= numSamples ? numSamples : state->resizeOutput (numSamples);
        const auto last = state->getLastOutput();
        // Per-sample values are used only when the state computed every sample and covers the
        // whole block.
        const auto perSample = state->everySample && available >= numSamples;

        for (int l = 0; l < mod->getNumAudioLinks(); ++l)
        {
            const auto& link = links[l];
            if (link.scalar == 0.0f)
                continue;

            auto* param = link.target.get();
            if (param == nullptr)
                continue;

            auto* valueObject = param->getValueObject();
            if (valueObject == nullptr)
                continue;

            collect (link, valueObject);

            if (perSample && param->takesBlockModulation.load (std::memory_order_relaxed))
                valueObject->addToModulationBuffer (state->output.getRawDataPointer(),
                                                    juce::jmin (numSamples, AutoMod::defaultBlockCapacity), link.scalar);

            const auto h = last * link.scalar;
            // With last 1 and scalar 0.5, h is 0.5 and the colour moves 20% toward the
            // modulator's. The colour is set outright once |h| reaches 2.5.
            const auto proportion = std::abs (h) * 0.4f;
            if (proportion > 0.0f)
                param->setColour (proportion >= 1.0f ? mod->colour : param->getColour().interpolatedWith (mod->colour, proportion));

            // Accumulates h from every link reaching this value object in the block; nothing here
            // resets the sum.
            valueObject->blockModulationSum.store (valueObject->blockModulationSum.load (std::memory_order_relaxed) + h,
                                                   std::memory_order_relaxed);
        }
    }
}
