// The module's host state: the state node's writer and reader, the entry points the host and the
// presets call, and how a state reaches the load thread.

#include "engine/InternalPlugin.h"

#include "engine/AudioMod.h"
#include "engine/MetaMod.h"
#include "engine/LoadStamp.h"
#include "engine/MySharedData.h"
#include "engine/PlugLoadSave.h"
#include "engine/SafeValueTreeReader.h"
#include "engine/StopThreadWithoutKilling.h"
#include "engine/StoredValues.h"
#include "presets/PresetFiles.h"

#include <array>
#include <cmath>
#include <tuple>
#include <memory>
#include <optional>

namespace
{
/** The module name whose state older versions stored under another name, and that name. */
constexpr const char* renamedModuleName = "Drovalin";
constexpr const char* renamedModuleOldNode = "Kestrimo";

/** A state node stored as text: two hexadecimal digits per byte of a binary tree stream; other
    characters are skipped. Invalid when the bytes do not hold a tree. */
juce::ValueTree decodeHexState (const juce::String& text)
{
    juce::MemoryOutputStream bytes;
    int high = -1;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto digit = juce::CharacterFunctions::getHexDigitValue (*p);
        if (digit < 0)
            continue;
        if (high < 0)
        {
            high = digit;
        }
        else
        {
            bytes.writeByte ((char) ((high << 4) | digit));
            high = -1;
        }
    }
    return SafeValueTreeReader::readFromData (bytes.getData(), bytes.getDataSize());
}

/** A count read from a state: missing, negative or not a number gives the fallback; a huge one
    is bounded by `maximum`. */
int readCount (const juce::ValueTree& tree, const juce::Identifier& key, int fallback, int maximum)
{
    const auto count = StoredValues::toNumber (tree.getProperty (key));
    if (! count.has_value() || *count < 0.0)
        return fallback;
    return (int) juce::jmin (*count, (double) maximum);
}

/** The child of that name, or an empty tree of that type when there is none (the node read is
    left as it is). */
juce::ValueTree childOrEmpty (const juce::ValueTree& node, const juce::Identifier& name)
{
    const auto child = node.getChildWithName (name);
    return child.isValid() ? child : juce::ValueTree (name);
}

/** The kind a record names: its "modType" when that is one of the known kinds, blank for any
    other number. */
int storedKind (const juce::ValueTree& record)
{
    const auto kind = StoredValues::readInt (record, "modType", ModType::blank, -1, 9);
    return juce::isPositiveAndNotGreaterThan (kind, (int) ModType::audio) ? kind : (int) ModType::blank;
}

/** The kind of an older record without "modType", from what it holds; -1 when nothing tells. */
int kindFromContent (const juce::ValueTree& record)
{
    if (record.getChildWithName ("Phase").isValid())
        return ModType::lfo;
    if (record.getChildWithName ("Attack").isValid())
        return ModType::adsr;
    if (record.getChildWithName ("Steps").isValid())
        return ModType::seq;
    if (record.hasProperty ("midiType"))
        return ModType::midi;
    return -1;
}

/** The index of the first parameter of the list that shares `object`, or -1. */
int firstIndexSharing (const juce::OwnedArray<MidiParam>& params, const ParameterValueObject* object)
{
    if (object == nullptr)
        return -1;
    for (int i = 0; i < params.size(); ++i)
        if (params[i] != nullptr && params[i]->getValueObject() == object)
            return i;
    return -1;
}

/** The module's two strips as links name them: by the strip's state child ("inNode",
    "outNode") and the parameter's identifier. Their parameters are not in the module's list, so
    a link to one (an audio modulator's only targets are the strips' "Volume") cannot be stored
    by index. */
struct StripRef
{
    const char* name;
    ChannelStrip& strip;
};

/** Names the strip parameter that owns `object` in a "link" child; false when none does. */
bool writeStripTarget (juce::ValueTree& link, const std::array<StripRef, 2>& strips, const ParameterValueObject* object)
{
    if (object == nullptr)
        return false;
    for (const auto& ref : strips)
        for (auto* param : ref.strip.getParams())
            if (param->getValueObject() == object)
            {
                link.setProperty ("strip", ref.name, nullptr);
                link.setProperty ("stripParam", param->getIdentifier(), nullptr);
                return true;
            }
    return false;
}

/** The strip parameter a "link" child names, or null. */
MidiParam* readStripTarget (const juce::ValueTree& link, const std::array<StripRef, 2>& strips)
{
    const auto stripName = StoredValues::toText (link.getProperty ("strip"));
    const auto paramName = StoredValues::toText (link.getProperty ("stripParam"));
    if (stripName.isEmpty() || paramName.isEmpty())
        return nullptr;
    for (const auto& ref : strips)
        if (stripName == ref.name)
            for (auto* param : ref.strip.getParams())
                if (param->getIdentifier() == paramName)
                    return param;
    return nullptr;
}

/** What the writer needs of one modulator, taken under its list's lock. */
struct ModSnapshot
{
    AutoMod::Ptr mod;
    juce::Array<std::pair<const ParameterValueObject*, float>> links;
};

juce::Array<ModSnapshot> snapshotList (InternalPlugin::ModList& list)
{
    juce::Array<ModSnapshot> snapshot;
    const juce::ScopedLock sl (list.getLock());
    for (auto* mod : list)
    {
        ModSnapshot entry { mod, {} };
        if (mod != nullptr)
            for (const auto& link : mod->getLinks())
                entry.links.add ({ link.target != nullptr ? link.target->getValueObject() : nullptr, link.scalar });
        snapshot.add (std::move (entry));
    }
    return snapshot;
}

void writeModList (juce::ValueTree node, InternalPlugin::ModList& list, const juce::OwnedArray<MidiParam>& params,
                   const std::array<StripRef, 2>& strips, const char* countKey, const char* recordPrefix)
{
    const auto snapshot = snapshotList (list);
    node.setProperty (countKey, snapshot.size(), nullptr);

    for (int index = 0; index < snapshot.size(); ++index)
    {
        const auto& entry = snapshot.getReference (index);
        if (entry.mod == nullptr)
            continue;

        auto record = node.getOrCreateChildWithName (recordPrefix + juce::String (index), nullptr);
        record.setProperty ("modType", entry.mod->getType(), nullptr);
        entry.mod->saveState (record);

        if (entry.links.isEmpty())
            continue;

        auto links = record.getOrCreateChildWithName ("modLinks", nullptr);
        for (const auto& [object, scalar] : entry.links)
        {
            juce::ValueTree link ("link");
            // A proxy shares its source's value object: the lowest index sharing it names the target.
            // A strip's parameter is named by strip and identifier instead (no index, so readers
            // that know only indexes skip it); any other target leaves the child empty.
            const auto paramIndex = firstIndexSharing (params, object);
            if (paramIndex >= 0)
                link.setProperty ("paramIndex", paramIndex, nullptr);
            if (paramIndex >= 0 || writeStripTarget (link, strips, object))
                link.setProperty ("scalar", (double) scalar, nullptr);
            links.appendChild (link, nullptr);
        }
    }
}

/** The state identifier as a tree type (a module whose name has no usable character gets
    "Plugin", so that a type always exists). */
juce::Identifier stateTypeOf (const InternalPlugin& module)
{
    const auto id = module.getStateIdentifier();
    return id.isNotEmpty() ? juce::Identifier (id) : juce::Identifier ("Plugin");
}

/** True when the tree holds a state the module reads: its own node, its older node or a hex
    "state". */
bool holdsStateFor (const InternalPlugin& module, const juce::ValueTree& tree)
{
    return tree.isValid()
           && (tree.getChildWithName (stateTypeOf (module)).isValid()
               || (module.getName() == renamedModuleName && tree.getChildWithName (renamedModuleOldNode).isValid())
               || tree.hasProperty ("state"));
}
} // namespace

//==================================================================================================
// Trees

bool InternalPlugin::travelsWithState (const MidiParam& param, StateScope scope) const
{
    switch (param.persistenceMode)
    {
        case PersistenceMode::stateOnly:
            return true;
        case PersistenceMode::stateAndSettings:
            // What the host sees is saved with the host's song (the product's switches of its
            // sub-effects among them); the rest only with a session.
            return scope == StateScope::withSession || getParameters().contains (const_cast<MidiParam*> (&param));
        case PersistenceMode::settingsOnly:
        default:
            return false;
    }
}

juce::ValueTree InternalPlugin::getPresetMeta() const
{
    const juce::ScopedLock sl (treeLock);
    return metaTree;
}

juce::ValueTree InternalPlugin::getLoadedState() const
{
    const juce::ScopedLock sl (treeLock);
    return loadedState;
}

juce::ValueTree InternalPlugin::getReferenceState() const
{
    const juce::ScopedLock sl (treeLock);
    return referenceState;
}

juce::ValueTree InternalPlugin::getSettingsNode() const
{
    const juce::ScopedLock sl (treeLock);
    return settingsNode;
}

void InternalPlugin::replaceMetaAsset (juce::ValueTree& meta, const juce::ValueTree& asset)
{
    // The meta tree holds one asset, first.
    for (auto old = meta.getChildWithName ("asset"); old.isValid(); old = meta.getChildWithName ("asset"))
        meta.removeChild (old, nullptr);
    meta.addChild (asset.createCopy(), 0, nullptr);
}

void InternalPlugin::mergeMetaInto (juce::ValueTree& meta, const juce::ValueTree& tree)
{
    meta.copyPropertiesFrom (tree, nullptr);
    const auto asset = tree.getChildWithName ("asset");
    if (asset.isValid())
        replaceMetaAsset (meta, asset);
    const auto state = meta.getChildWithName ("state");
    if (state.isValid())
        meta.removeChild (state, nullptr);
}

void InternalPlugin::applyDeferredMeta()
{
    const juce::ScopedTryLock loadSl (loadLock);
    if (! loadSl.isLocked())
        return;

    const juce::ScopedLock sl (treeLock);
    if (deferredMeta.isValid())
    {
        mergeMetaInto (metaTree, deferredMeta);
        deferredMeta = {};
    }
}

juce::ValueTree InternalPlugin::copyEffectiveMeta()
{
    applyDeferredMeta();

    const juce::ScopedLock sl (treeLock);
    auto meta = metaTree.createCopy();
    if (deferredMeta.isValid())
        mergeMetaInto (meta, deferredMeta);
    return meta;
}

void InternalPlugin::setPresetMeta (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;

    const juce::ScopedTryLock loadSl (loadLock);
    const juce::ScopedLock sl (treeLock);

    if (! loadSl.isLocked())
    {
        // A load holds the lock: the update waits until that load has ended or been stopped.
        if (! deferredMeta.isValid())
            deferredMeta = juce::ValueTree ("meta");
        mergeMetaInto (deferredMeta, tree);
        return;
    }

    if (deferredMeta.isValid())
    {
        mergeMetaInto (metaTree, deferredMeta);
        deferredMeta = {};
    }
    mergeMetaInto (metaTree, tree);
}

//==================================================================================================
// Writer

juce::ValueTree InternalPlugin::createStateTree()
{
    juce::ValueTree node (stateTypeOf (*this));

    // The live module is written under the load lock, so that a load that starts meanwhile
    // cannot rewrite what is being written. While a state load holds the lock, the state it
    // applies is pending and is written instead; any other job (a settings load) is short and is
    // waited for, at most a few seconds, never while holding the lock.
    juce::ValueTree pending;
    LoadStamp::Value stamp = LoadStamp::none;
    std::unique_ptr<juce::ScopedTryLock> liveLock;
    for (int waitedMs = 0;; waitedMs += 2)
    {
        {
            const juce::ScopedLock sl (treeLock);
            pending = pendingState;
            stamp = pendingStamp;
        }
        if (pending.isValid())
            break;

        liveLock = std::make_unique<juce::ScopedTryLock> (loadLock);
        if (liveLock->isLocked() || waitedMs >= 3000)
            break;
        liveLock.reset();
        juce::Thread::sleep (2);
    }

    if (pending.isValid())
    {
        // A state is on its way in: it is what the module is about to hold, complete, except for
        // the values the host has written since, which that load leaves alone.
        node.copyPropertiesAndChildrenFrom (pending, nullptr);
        for (auto* registered : getParameters())
            if (auto* param = dynamic_cast<MidiParam*> (registered); param != nullptr && param->getValueObject() != nullptr
                                                                     && param->getValueObject()->valueStamp.load() > stamp)
                param->writeState (node);
    }
    else
    {
        enableParam.writeState (node);
        for (auto* param : params)
            if (param != nullptr && travelsWithState (*param, StateScope::songOnly))
                param->writeState (node);

        inputStrip.saveState (node.getOrCreateChildWithName ("inNode", nullptr));
        outputStrip.saveState (node.getOrCreateChildWithName ("outNode", nullptr));

        const std::array<StripRef, 2> strips { { { "inNode", inputStrip }, { "outNode", outputStrip } } };
        writeModList (node, mods, params, strips, "numOfMods", "mod");
        writeModList (node, metaMods, params, strips, "numOfMetaMods", "metaMod");
        writeModList (node, midiMods, params, strips, "numOfMidiMods", "midiMod");

        saveExtraState (node);
    }
    liveLock.reset();

    const auto meta = copyEffectiveMeta();
    if (meta.hasProperty ("name"))
        node.setProperty ("loaded_preset", meta.getProperty ("name"), nullptr);

    const juce::ScopedLock sl (treeLock);
    referenceState = loadedState.createCopy();
    return node;
}

void InternalPlugin::SaveStateNode (juce::ValueTree target)
{
    if (target.isValid())
    {
        const auto node = createStateTree();
        placeStateNode (target, node, copyEffectiveMeta().getChildWithName ("asset"));
    }
}

void InternalPlugin::placeStateNode (juce::ValueTree target, const juce::ValueTree& node, const juce::ValueTree& asset)
{
    auto child = target.getOrCreateChildWithName (node.getType(), nullptr);
    child.copyPropertiesAndChildrenFrom (node, nullptr);

    if (asset.isValid())
        target.addChild (asset.createCopy(), 0, nullptr);
}

void InternalPlugin::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state ("state");
    state.copyPropertiesFrom (copyEffectiveMeta(), nullptr);
    SaveStateNode (state);
    juce::MemoryOutputStream out (destData, false);
    state.writeToStream (out);
}

//==================================================================================================
// Reader entry

void InternalPlugin::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // The host's chunk may be damaged or foreign: read with every count bounded.
    const auto tree = SafeValueTreeReader::readFromData (data, (size_t) sizeInBytes);
    setPresetMeta (tree);

    const auto node = takeStateNode (tree);
    if (! node.has_value())
        return;

    // The host reads its parameters as soon as this returns (a VST3 host at once, to show them,
    // save them or write to them): they take the state's values here, and the load thread fades
    // out and applies the rest. Whatever the host writes from now on is newer than this state.
    const auto stamp = LoadStamp::next();
    applyHostValues (*node, stamp);
    handInStateNode (*node, stamp);
}

void InternalPlugin::applyHostValues (const juce::ValueTree& node, LoadStamp::Value stamp)
{
    if (! node.isValid() || node.getNumChildren() == 0)
        return;

    const auto scope = node.getChildWithName ("session").isValid() ? StateScope::withSession : StateScope::songOnly;
    juce::Array<MidiParam*> hostParams;
    for (auto* registered : getParameters())
        if (auto* param = dynamic_cast<MidiParam*> (registered); param != nullptr && param->getValueObject() != nullptr
                                                                 && travelsWithState (*param, scope))
            hostParams.add (param);

    // Stamped first: a load that starts from here on leaves these values alone. One that runs
    // already (an earlier state, a preset, the settings, in this module or a nested one) is
    // finished first, so that none is half-way through writing one of them.
    for (auto* param : hostParams)
        param->getValueObject()->valueStamp.store (stamp);
    finishStateLoads();

    for (auto* param : hostParams)
        param->readState (node);
}

void InternalPlugin::finishStateLoads()
{
    if (loadSaveThread != nullptr)
        loadSaveThread->finishJob (PlugLoadSave::SettingsLoad::waitForIt, 3000);
    for (auto* nested : getNestedModules())
        nested->finishStateLoads();
}

bool InternalPlugin::hostHasSetValues() const
{
    for (auto* registered : getParameters())
        if (auto* param = dynamic_cast<MidiParam*> (registered); param != nullptr && param->getValueObject() != nullptr
                                                                 && param->getValueObject()->valueStamp.load() > LoadStamp::settings)
            return true;
    return false;
}

void InternalPlugin::LoadStateNode (juce::ValueTree tree)
{
    // Inside a load (a nested module's state read by its parent's load) the state is as old as
    // that load's; otherwise it is handed in now.
    const auto node = takeStateNode (tree);
    if (node.has_value())
        handInStateNode (*node, LoadStamp::current() != LoadStamp::none ? LoadStamp::current() : LoadStamp::next());
}

std::optional<juce::ValueTree> InternalPlugin::takeStateNode (juce::ValueTree tree)
{
    if (! tree.isValid())
        return std::nullopt;

    std::optional<juce::ValueTree> selected;

    if (auto child = tree.getChildWithName (stateTypeOf (*this)); child.isValid())
    {
        selected = child;
        tree.removeProperty ("state", nullptr);
    }
    else if (getName() == renamedModuleName)
    {
        if (auto old = tree.getChildWithName (renamedModuleOldNode); old.isValid())
        {
            selected = old;
            tree.removeProperty ("state", nullptr);
        }
    }

    // A hexadecimal node that does not decode is still the state handed in: it reads nothing.
    if (tree.hasProperty ("state"))
        selected = decodeHexState (StoredValues::toText (tree.getProperty ("state")));

    return selected;
}

void InternalPlugin::handInStateNode (juce::ValueTree selected, LoadStamp::Value stamp)
{
    // The preset the state names, looked up by a plain file name inside the preset folders only.
    juce::ValueTree preset;
    const auto presetName = toSafeFileName (StoredValues::toText (selected.getProperty ("loaded_preset")));
    if (presetName.isNotEmpty())
    {
        const auto file = findPresetFile (getName(), presetName);
        if (file.existsAsFile())
        {
            preset = readPresetFile (file);
            if (! preset.isValid())
                juce::Logger::writeToLog ("Preset file " + file.getFullPathName() + " could not be read; it is kept as it is.");
        }
    }

    int generation = 0;
    {
        const juce::ScopedLock sl (treeLock);
        loadedState = selected;
        referenceState = loadedState;

        if (preset.isValid())
        {
            if (preset.hasProperty ("state"))
                referenceState = decodeHexState (StoredValues::toText (preset.getProperty ("state")));
            else if (auto presetNode = preset.getChildWithName (stateTypeOf (*this)); presetNode.isValid())
                referenceState = presetNode.createCopy();

            if (deferredMeta.isValid())
            {
                mergeMetaInto (metaTree, deferredMeta);
                deferredMeta = {};
            }
            metaTree.copyPropertiesFrom (preset, nullptr);
            metaTree.removeProperty ("state", nullptr);
            const auto asset = preset.getChildWithName ("asset");
            replaceMetaAsset (metaTree, asset.isValid() ? asset : juce::ValueTree ("asset"));
        }

        pendingState = loadedState;
        pendingStamp = stamp;
        statePending = pendingState.isValid();
        generation = ++loadGeneration;
        pendingGeneration = generation;
    }

    juce::MessageManager::callAsync ([weak = juce::WeakReference<InternalPlugin> (this), generation] {
        if (auto* module = weak.get())
            module->startPendingStateLoad (generation);
    });
}

void InternalPlugin::startPendingStateLoad (int generation)
{
    // A newer state follows with its own message: only the newest is loaded.
    if (generation != loadGeneration.load() || loadSaveThread == nullptr || loadSaveThread->isClosing())
        return;

    auto& thread = *loadSaveThread;
    thread.finishJob (PlugLoadSave::SettingsLoad::waitForIt, 3000);

    if (thread.isThreadRunning())
    {
        // The previous job has not ended yet (it is never killed): try again shortly.
        juce::Timer::callAfterDelay (50, [weak = juce::WeakReference<InternalPlugin> (this), generation] {
            if (auto* module = weak.get())
                module->startPendingStateLoad (generation);
        });
        return;
    }

    {
        const juce::ScopedLock sl (treeLock);
        if (generation != pendingGeneration)
            return;
        // The thread reads its own copy: readers may add missing children as they go.
        thread.tree = pendingState.isValid() ? pendingState.createCopy() : juce::ValueTree();
        thread.generation = generation;
        thread.stamp = pendingStamp;
    }

    thread.mode = PlugLoadSave::loadStateMode;
    thread.startThread();
}

void InternalPlugin::finishStateLoad (int generation)
{
    const juce::ScopedLock sl (treeLock);
    if (generation == pendingGeneration)
    {
        pendingState = {};
        statePending = false;
    }
}

void InternalPlugin::waitForFadeOut (int stepMs)
{
    requestFadeTarget (-100.0f);
    for (int waitedMs = 0; isMaster && getFadeLevel() > -100.0f && ! isSuspended();)
    {
        waitedMs += stepMs;
        if (waitedMs > 500)
            break;
        juce::Thread::sleep (stepMs);
    }
}

void InternalPlugin::loadStateTree (juce::ValueTree tree)
{
    // A tree with no state for this module changes nothing: a running load goes on (stopping it
    // would leave a half-applied state) and the meta tree keeps what that load brought.
    if (! holdsStateFor (*this, tree))
        return;

    if (loadSaveThread != nullptr)
        loadSaveThread->finishJob (PlugLoadSave::SettingsLoad::waitForIt, 6000);

    resetPresetMeta();
    setPresetMeta (tree);

    if (isMaster)
        waitForFadeOut (10);

    LoadStateNode (tree);
}

//==================================================================================================
// Reading a state node (load thread)

bool InternalPlugin::readStateNode (juce::ValueTree node)
{
    if (! node.isValid() || node.getNumChildren() == 0)
        return true;

    const auto shouldExit = [] { return juce::Thread::currentThreadShouldExit(); };

    if (shouldExit())
        return false;

    if (! isMaster)
        enableParam.readState (node);

    const auto session = node.getChildWithName ("session");
    for (auto* param : params)
        if (param != nullptr && travelsWithState (*param, session.isValid() ? StateScope::withSession : StateScope::songOnly))
            param->readState (node);

    // A count that is missing, negative or not a number counts as missing; a huge one is bounded,
    // and the list always keeps at least one modulator.
    const auto numMods = juce::jmax (1, readCount (node, "numOfMods", 4, maxStoredMods));
    setNumMods (numMods);
    for (int i = 0; i < numMods; ++i)
    {
        if (shouldExit())
            return false;
        readModulatorRecord (i, childOrEmpty (node, "mod" + juce::String (i)));
    }

    readLegacyScalars (node);

    // Meta knobs and MIDI modulators: a state without their count keeps the module's own.
    for (auto [list, states, countKey, prefix, bit] : { std::make_tuple (&metaMods, &metaModStates, "numOfMetaMods", "metaMod", 2),
                                                        std::make_tuple (&midiMods, &midiModStates, "numOfMidiMods", "midiMod", 4) })
    {
        const auto count = readCount (node, countKey, -1, maxStoredMods);
        if (count < 0)
            continue;

        if (shouldExit())
            return false;

        const auto isMeta = list == &metaMods;
        resizeStoredList (*list, *states, count, bit, isMeta ? ModType::meta : ModType::midi);

        for (int i = 0; i < count; ++i)
        {
            if (shouldExit())
                return false;
            const auto record = childOrEmpty (node, prefix + juce::String (i));
            if (! isMeta)
                setStoredKind (*list, *states, i, record.hasProperty ("modType") ? storedKind (record) : (int) ModType::midi, bit);
            readStoredRecord (*list, i, record);
        }
    }

    if (shouldExit())
        return false;

    inputStrip.loadState (childOrEmpty (node, "inNode"));
    outputStrip.loadState (childOrEmpty (node, "outNode"));

    if (session.isValid())
        loadSession (session);

    loadExtraState (node);

    return ! shouldExit();
}

void InternalPlugin::readModulatorRecord (int index, juce::ValueTree record)
{
    if (record.hasProperty ("modType"))
    {
        // The kind first (the modulator is replaced when it differs), then its keys and links.
        setModType (index, storedKind (record));
        readStoredRecord (mods, index, record);
        return;
    }

    // An older record: a blank one when it holds nothing, else the kind its content shows, read
    // without links; a record that shows no kind leaves the modulator as it is.
    const auto kind = record.getNumChildren() == 0 ? (int) ModType::blank : kindFromContent (record);
    if (kind < 0)
        return;

    setModType (index, kind);

    AutoMod::Ptr mod;
    {
        const juce::ScopedLock sl (mods.getLock());
        mod = mods[index];
    }
    if (mod != nullptr)
        mod->loadState (record);
}

void InternalPlugin::readStoredRecord (ModList& list, int index, const juce::ValueTree& record)
{
    AutoMod::Ptr mod;
    {
        const juce::ScopedLock sl (list.getLock());
        mod = list[index];
    }

    if (mod == nullptr)
        return;

    mod->loadState (record);

    for (const auto& link : record.getChildWithName ("modLinks"))
    {
        const auto paramIndex = StoredValues::readInt (link, "paramIndex", -1, -1, params.size());
        const auto scalar = StoredValues::readFloat (link, "scalar", 0.0f);
        auto* target = juce::isPositiveAndBelow (paramIndex, params.size()) ? params[paramIndex] : nullptr;
        if (target == nullptr && ! link.hasProperty ("paramIndex"))
            target = readStripTarget (link, { { { "inNode", inputStrip }, { "outNode", outputStrip } } });
        if (target == nullptr)
            continue;

        // Through the link operation: the target counts the link and the audio thread's copy of
        // the links picks it up.
        const juce::ScopedLock sl (list.getLock());
        mod->addLink (target, juce::jlimit (-1.0f, 1.0f, scalar));
    }
}

void InternalPlugin::resizeStoredList (ModList& list, ModStateList& states, int count, int bit, int kind)
{
    {
        const juce::ScopedLock sl (list.getLock());

        while (list.size() > count)
        {
            auto* mod = list.getObjectPointerUnchecked (list.size() - 1);
            retireMod (mod);
            clearLinkModulation (mod);
            mod->clearLinks();
            list.removeLast();
        }

        while (list.size() < count)
        {
            auto mod = kind == ModType::meta ? AutoMod::Ptr (new MetaMod()) : createModulator (kind);
            mod->setType (kind);
            list.add (mod);
        }
    }

    syncModStates (states, list);
    markModListsChanged (bit);
    sendChangeMessage();
}

void InternalPlugin::setStoredKind (ModList& list, ModStateList& states, int index, int kind, int bit)
{
    {
        const juce::ScopedLock sl (list.getLock());
        const juce::ScopedLock ssl (states.getLock());

        if (! juce::isPositiveAndBelow (index, list.size()))
            return;

        AutoMod::Ptr old (list.getObjectPointerUnchecked (index));
        if (old->getType() == kind)
            return;

        retireMod (old.get());
        clearLinkModulation (old.get());
        old->clearLinks();

        auto fresh = kind == ModType::meta ? AutoMod::Ptr (new MetaMod()) : createModulator (kind);
        fresh->setType (kind);
        if (auto* audio = dynamic_cast<AudioMod*> (fresh.get()))
            audio->setSources (getModSourceBuses());
        list.set (index, fresh);

        if (auto* state = states.getObjectPointer (index))
        {
            old->removeState (state);
            fresh->addState (state);
        }
    }

    markModListsChanged (bit);
    sendChangeMessage();
}

void InternalPlugin::readLegacyScalars (juce::ValueTree node)
{
    for (auto* param : params)
    {
        if (param == nullptr)
            continue;

        const auto child = node.getChildWithName (param->getIdentifier().isNotEmpty() ? param->getIdentifier() : juce::String ("invalid"));
        if (! child.isValid() || ! child.hasProperty ("mod_scalars"))
            continue;

        juce::Array<float> scalars;
        const auto& stored = child.getProperty ("mod_scalars");
        if (const auto* array = stored.getArray())
        {
            for (const auto& v : *array)
                scalars.add (StoredValues::toFloat (v, 0.0f));
        }
        else
        {
            for (const auto& piece : juce::StringArray::fromTokens (StoredValues::toText (stored), " ", {}))
                if (piece.isNotEmpty())
                    scalars.add (StoredValues::toFloat (piece, 0.0f));
        }

        const juce::ScopedLock sl (mods.getLock());
        const auto count = juce::jmin (scalars.size(), mods.size());
        for (int j = 0; j < count; ++j)
        {
            const auto scalar = scalars[j];
            auto* mod = mods[j].get();
            if (mod == nullptr || scalar == 0.0f)
                continue;

            if (mod->findLinkTo (param) < 0)
                mod->addLink (param, juce::jlimit (-1.0f, 1.0f, scalar));
        }
    }
}
