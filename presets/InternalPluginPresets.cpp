// The preset operations of the effect module: loading by name, next and previous, favourites,
// reading, writing and importing preset files, the content rescanner and the web results.

#include "engine/InternalPlugin.h"

#include "engine/CurrentEffectScope.h"
#include "engine/MySharedData.h"
#include "engine/PlugLoadSave.h"
#include "engine/SafeXmlReader.h"
#include "engine/SharedConstants.h"
#include "engine/StopThreadWithoutKilling.h"
#include "engine/TreeFileWriter.h"
#include "presets/LibraryManager.h"
#include "presets/PresetFiles.h"
#include "presets/PresetSearcher.h"
#include "presets/Preset_Scanner.h"


namespace
{
int indexIgnoringCase (const juce::StringArray& list, const juce::String& name)
{
    return name.isEmpty() ? -1 : list.indexOf (name, true);
}

bool holdsState (const juce::ValueTree& state)
{
    return state.isValid() && (state.getNumProperties() > 0 || state.getNumChildren() > 0);
}

void deleteTextBelow (juce::XmlElement& xml)
{
    xml.deleteAllTextElements();
    for (auto* child : xml.getChildIterator())
        deleteTextBelow (*child);
}

/** The tree of a preset's document element. Text between elements, which no preset holds and a
    tree cannot, is left out. */
juce::ValueTree presetTreeFromXml (juce::XmlElement& xml)
{
    deleteTextBelow (xml);
    return juce::ValueTree::fromXml (xml);
}

/** Stands in for the library's lock where no library exists (a validation host). */
juce::CriticalSection noLibraryLock;
} // namespace

juce::CriticalSection& InternalPlugin::getLibraryLock() const noexcept
{
    auto* library = sharedData->getLibraryManager();
    return library != nullptr ? library->getLock() : noLibraryLock;
}

juce::String InternalPlugin::presetEntryPack (const juce::String& name)
{
    const juce::ScopedLock sl (presetLock);
    const auto entry = getPresetEntry (name);
    const juce::ScopedLock librarySl (getLibraryLock());
    return entry.getProperty ("pack").toString();
}

//==================================================================================================
// Loading

void InternalPlugin::loadPreset (const juce::String& requestedName, IfAlreadyLoaded ifLoaded)
{
    const CurrentEffectScope scope (this);

    presetAskedFor = true;
    const auto name = toDisplayName (requestedName);
    // Found by its display form first, then by the spelling it was saved under ("deepBass.fx").
    const auto file = findPresetFile (getName(), requestedName);

    const auto loaded = getLoadedPresetName();
    if (ifLoaded == IfAlreadyLoaded::skip && (loaded.equalsIgnoreCase (name) || (loaded.isNotEmpty() && loaded.equalsIgnoreCase (requestedName.trim()))))
        return;

    pendingDownloadName = name;

    // Only this preset's own download counts: where there is no local file yet, the file its
    // download is written to.
    const auto awaited = file.existsAsFile() ? file : presetDownloadTarget (getName(), presetEntryPack (name), name);
    if (awaited != juce::File() && webClient.isDownloading (awaited))
        return;

    if (! file.existsAsFile())
    {
        requestPresetDownload (name);
        return;
    }

    auto tree = readPresetFile (file);
    if (! tree.isValid())
    {
        juce::Logger::writeToLog ("Preset file " + file.getFullPathName() + " could not be read; it is kept as it is.");
        return;
    }

    if (ifLoaded == IfAlreadyLoaded::reload)
        setLastRequestedDownload ({});

    checkPresetVersion (name, tree);

    if (isMaster)
        waitForFadeOut (10);

    const juce::ScopedLock sl (presetLock);

    // Starting from an empty meta tree, properties and the asset of an earlier preset never
    // linger (two loads leave one "asset"). The load thread applies the state; a load still
    // running there is superseded by this newer one, and the meta waits for it to stop.
    resetPresetMeta();
    setPresetMeta (tree);
    applyPresetInfo (tree, PresetRecordSource::file);
    LoadStateNode (tree);

    if (holdsState (getLoadedState()))
    {
        fallbackName = {};
        // Next and previous step from this preset, whoever loaded it (the browser, a favourite,
        // the presets box) and not from the one last selected by position.
        const auto list = getPresetList();
        if (! list[currentPresetIndex].equalsIgnoreCase (name))
            currentPresetIndex = indexIgnoringCase (list, name);
        tree.removeProperty ("state", nullptr);
        applyPresetInfo (tree, PresetRecordSource::file);
        sendChangeMessage();
    }
    else
    {
        // The file holds no state for this module.
        fallbackName = name;
        currentPresetIndex = indexIgnoringCase (presetList, name);
        resetPresetMeta();
    }
}

void InternalPlugin::checkPresetVersion (const juce::String& name, const juce::ValueTree& preset)
{
    // The library's entry of the preset being loaded (not of the one loaded before it).
    auto* library = sharedData->getLibraryManager();
    if (library == nullptr)
        return;

    const auto entry = library->findPresetEntry (getName(), name);
    if (! entry.isValid())
        return;

    const auto known = (double) entry.getProperty ("product_version", -1.0);
    const auto inFile = (double) preset.getProperty ("product_version", -1.0);
    if (known > inFile)
        requestPresetDownload (name);
}

juce::String InternalPlugin::getLoadedPresetName() const
{
    const juce::ScopedLock sl (treeLock);
    const auto name = metaTree.getProperty ("name").toString();
    if (name.isNotEmpty())
        return name;
    const auto pending = deferredMeta.getProperty ("name").toString();
    return pending.isNotEmpty() ? pending : loadedState.getProperty ("loaded_preset").toString();
}

void InternalPlugin::resetPresetMeta()
{
    const juce::ScopedLock sl (treeLock);
    metaTree.removeListener (this);
    loadedState.removeListener (this);
    metaTree = juce::ValueTree ("meta");
    loadedState = juce::ValueTree ("state");
    deferredMeta = {};
    metaTree.addListener (this);
    loadedState.addListener (this);
}

juce::String InternalPlugin::getPresetDisplayName()
{
    return getLoadedPresetName();
}

juce::String InternalPlugin::getPresetVersionText()
{
    const auto meta = getPresetMeta();
    return meta.getProperty ("plugin_version").toString() + " "
           + meta.getChildWithName ("asset").getProperty ("plugin_version", 0).toString();
}

//==================================================================================================
// The preset list, stepping and favourites

juce::StringArray InternalPlugin::getPresetList() const
{
    const juce::ScopedLock sl (presetLock);
    return presetList;
}

void InternalPlugin::setPresetList (const juce::StringArray& names)
{
    const juce::ScopedLock sl (presetLock);
    presetList = names;
    presetList.sort (false);
}

juce::ValueTree InternalPlugin::getPresetsTree() const
{
    const juce::ScopedLock sl (presetLock);
    return presetsTree;
}

void InternalPlugin::selectPreset (int index)
{
    const auto list = getPresetList();
    if (! juce::isPositiveAndBelow (index, list.size()))
        return;

    currentPresetIndex = index;
    loadPreset (list[index], IfAlreadyLoaded::reload);
}

void InternalPlugin::nextPreset()
{
    stepPreset (1);
}

void InternalPlugin::previousPreset()
{
    stepPreset (-1);
}

void InternalPlugin::stepPreset (int direction)
{
    // A copy: the searcher may replace the list while the files are looked for.
    const auto list = getPresetList();
    const auto count = list.size();
    if (count == 0)
        return;

    auto position = currentPresetIndex;
    if (position < 0)
        position = indexIgnoringCase (list, getLoadedPresetName());
    if (position < 0 && fallbackName.isNotEmpty())
        position = indexIgnoringCase (list, fallbackName);

    // An unknown position (-1) starts at the first entry going forward and at the second-to-last
    // going back.
    const auto wrap = [count] (int i) { return ((i % count) + count) % count; };
    const auto start = wrap (position + direction);

    for (int step = 0; step < count; ++step)
    {
        const auto index = wrap (start + direction * step);
        if (findPresetFile (getName(), list[index]).existsAsFile())
        {
            currentPresetIndex = index;
            loadPreset (list[index], IfAlreadyLoaded::reload);
            return;
        }
    }
}

juce::String InternalPlugin::getFavourite (int slot) const
{
    const juce::ScopedLock sl (presetLock);
    return juce::isPositiveAndBelow (slot, favourites.size()) ? favourites[slot] : juce::String();
}

void InternalPlugin::setFavourite (int slot, const juce::String& name)
{
    if (! juce::isPositiveAndBelow (slot, numFavourites))
        return;

    const juce::ScopedLock sl (presetLock);
    while (favourites.size() <= slot)
        favourites.add ({});
    favourites.set (slot, name);
}

//==================================================================================================
// Reload, delete, rescan, packs

void InternalPlugin::reloadCurrentPreset()
{
    const auto name = getLoadedPresetName();
    if (name.isEmpty())
        return;

    // The local file stays: the preset is loaded from it again, and a fresh copy is asked of the
    // web service, which replaces the file only once it has arrived complete.
    const auto hasLocalFile = findPresetFile (getName(), name).existsAsFile();
    resetPresetMeta();
    loadPreset (name, IfAlreadyLoaded::reload);
    if (hasLocalFile)
        requestPresetDownload (toDisplayName (name));
}

void InternalPlugin::deletePreset (const juce::String& name)
{
    const auto file = findPresetFile (getName(), name);
    if (file.existsAsFile() && (file.isAChildOf (userPresetsFolder()) || file.isAChildOf (machinePresetsFolder())))
        file.deleteFile();

    rescanPresetFolders();
}

void InternalPlugin::rescanPresetFolders()
{
    if (! isMaster || presetSearcher == nullptr || presetSearcher->isThreadRunning())
        return;

    presetSearcher->mode = PresetSearcher::folderPass;
    presetSearcher->startThread (juce::Thread::Priority::normal);
}

juce::StringArray InternalPlugin::getPackNames() const
{
    return LibraryManager::listPackFolders (getName());
}

juce::StringArray InternalPlugin::getPresetNamesInPack (const juce::String& pack) const
{
    return LibraryManager::listPresetsInPack (getName(), pack);
}

juce::ValueTree InternalPlugin::getPacksTree()
{
    juce::StringArray packNames;
    {
        const juce::ScopedLock sl (presetLock);
        const juce::ScopedLock librarySl (getLibraryLock());
        for (const auto& entry : presetsTree)
            packNames.addIfNotAlreadyThere (entry.getProperty ("pack").toString());
    }

    // The library's lookups may ask the web service: no lock of this module is held meanwhile.
    if (auto* library = sharedData->getLibraryManager())
    {
        for (const auto& pack : packNames)
        {
            auto entry = library->getPackEntry (getName(), pack);
            const juce::ScopedLock sl (library->getLock());
            if (entry.isValid())
                entry.getOrCreateChildWithName ("presets", nullptr);
        }
    }

    const juce::ScopedLock sl (presetLock);
    return packsTree;
}

//==================================================================================================
// Preset files

juce::ValueTree InternalPlugin::readPresetFile (const juce::File& file)
{
    // A file that does not parse is reported by the caller and kept, never deleted. Preset files
    // come from other people: read from memory with a size cap, never with a document type, and
    // never nested deeper than a preset is.
    const auto xml = SafeXmlReader::readFile (file);
    if (xml == nullptr || xml->getNumAttributes() == 0)
        return {};
    return presetTreeFromXml (*xml);
}

juce::ValueTree InternalPlugin::getPresetEntry (const juce::String& requestedName)
{
    const juce::ScopedLock sl (presetLock);

    auto name = toDisplayName (requestedName);
    const auto loaded = getLoadedPresetName();
    if (loaded.equalsIgnoreCase (name) && loaded != name)
        name = toDisplayName (loaded);

    const juce::ScopedLock librarySl (getLibraryLock());
    for (auto entry : presetsTree)
        if (entry.getProperty ("name").toString() == name)
            return entry;

    juce::ValueTree entry ("Preset");
    entry.setProperty ("name", name, nullptr);
    presetsTree.appendChild (entry, nullptr);
    return entry;
}

juce::File InternalPlugin::findUserPresetFile (const juce::String& presetName) const
{
    const auto module = toSafeFileName (getName());
    const auto name = toSafeFileName (presetName);
    if (module.isEmpty() || name.isEmpty())
        return {};

    const auto found = findFilesNamed (userPresetsFolder().getChildFile (module), name + ".fx");
    return found.isEmpty() ? juce::File() : found.getFirst();
}

bool InternalPlugin::savePreset (juce::File* writtenFile)
{
    return savePreset (getPresetMeta(), IfPresetReplaced::skip, writtenFile);
}

bool InternalPlugin::savePreset (juce::ValueTree description, IfPresetReplaced ifReplaced, juce::File* writtenFile)
{
    if (isBusyLoading() || ! description.isValid())
        return false;

    // The preset the module holds as the sound is taken: a load that comes between swaps in a
    // meta tree of its own, which tells that the sound taken may be that load's.
    const auto heldMeta = getPresetMeta();
    if (ifReplaced == IfPresetReplaced::skip && heldMeta != description)
        return false;

    // What needs the settings lock (developer mode) and the load lock (the state) is done before
    // the preset lock is taken: both come before it in the lock order.
    const auto developerMode = sharedData->isDeveloperMode();
    auto node = createStateTree();

    const juce::ScopedLock sl (presetLock);
    const auto ownMeta = getPresetMeta() == description;
    if (ifReplaced == IfPresetReplaced::skip && ! ownMeta)
        return false;

    // A meta update kept back by a load that has ended by now is part of what is saved.
    applyDeferredMeta();
    {
        const juce::ScopedLock treeSl (treeLock);
        description.setProperty ("product_name", getName(), nullptr);
        description.setProperty ("product_version", juce::String (getVersion(), 2), nullptr);
        if (! description.getChildWithName ("asset").isValid())
            description.appendChild (juce::ValueTree ("asset"), nullptr);
    }
    const auto meta = ownMeta ? copyEffectiveMeta() : description.createCopy();

    juce::ValueTree preset ("Preset");
    for (int i = 0; i < meta.getNumProperties(); ++i)
    {
        const auto property = meta.getPropertyName (i);
        const auto& value = meta.getProperty (property);
        if (property.toString() != "state" && ! value.isObject())
            preset.setProperty (property, value, nullptr);
    }

    auto name = preset.getProperty ("name").toString();
    if (name.isEmpty())
        name = preset.getProperty ("preset_name").toString();
    if (name.isEmpty())
        return false;
    preset.setProperty ("preset_name", name, nullptr);

    // The sound is this preset's from now on, whatever was loaded when it was taken.
    node.setProperty ("loaded_preset", name, nullptr);
    placeStateNode (preset, node, meta.getChildWithName ("asset"));

    juce::String pack ("User");
    if (developerMode)
    {
        pack = toSafeFileName (preset.getProperty ("pack").toString());
        if (pack.isEmpty())
            pack = "Core";
    }

    const auto target = presetFileIn (userPresetsFolder(), getName(), pack, name);
    if (target == juce::File())
        return false;

    const auto dump = userDesktopFolder().getChildFile ("vt_debug_recursive.txt");
    if (dump.getParentDirectory().isDirectory())
    {
        dump.deleteFile();
        writeTreeDump (preset, dump, 0);
    }

    // The new file takes the place of the old one only once it is complete; a failed write keeps
    // the old file and every other copy.
    if (! writePresetFile (target, preset))
    {
        juce::Logger::writeToLog ("Preset could not be written: " + target.getFullPathName());
        return false;
    }

    // A preset name is unique across the packs of a module: its copies elsewhere (in other packs
    // or loose in the module's folder) go now that the new file is in place. A path that leads
    // to the file just written through a link is that file, not a copy.
    const auto moduleFolder = userPresetsFolder().getChildFile (toSafeFileName (getName()));
    for (const auto& copy : findFilesNamed (moduleFolder, target.getFileName()))
        if (copy != target && ! isSameRealFile (copy, target))
            copy.deleteFile();

    {
        const juce::ScopedLock treeSl (treeLock);
        referenceState = loadedState.createCopy();

        // The module now holds the preset just written, unless a load has come since its sound
        // was taken.
        if (! ownMeta && metaTree == heldMeta)
        {
            metaTree.removeListener (this);
            metaTree = description;
            deferredMeta = {};
            metaTree.addListener (this);
        }
    }
    if (writtenFile != nullptr)
        *writtenFile = target;
    sendChangeMessage();
    return true;
}

void InternalPlugin::importPresetFile (const juce::File& file)
{
    const auto xml = SafeXmlReader::readFile (file);
    if (xml == nullptr)
    {
        const juce::ScopedLock sl (presetLock);
        const juce::ScopedLock librarySl (getLibraryLock());
        const auto stem = file.getFileNameWithoutExtension();
        for (int i = presetsTree.getNumChildren(); --i >= 0;)
            if (presetsTree.getChild (i).getProperty ("name").toString() == stem)
                presetsTree.removeChild (i, nullptr);
        return;
    }

    if (xml->getNumAttributes() == 0)
        return;

    const auto tree = presetTreeFromXml (*xml);
    if (tree.getNumProperties() == 0)
        return;

    auto name = tree.getProperty ("name").toString();
    if (name.isEmpty())
        name = file.getFileNameWithoutExtension();

    {
        const juce::ScopedLock sl (presetLock);
        auto entry = getPresetEntry (name);
        const juce::ScopedLock librarySl (getLibraryLock());
        entry.copyPropertiesAndChildrenFrom (tree, nullptr);
    }

    // A file loose in the module's folder moves into its pack's folder.
    const auto moduleFolder = userPresetsFolder().getChildFile (toSafeFileName (getName()));
    if (file.getParentDirectory() == moduleFolder)
    {
        auto pack = toSafeFileName (tree.getProperty ("pack").toString());
        if (pack.isEmpty())
            pack = "User";

        const auto target = moduleFolder.getChildFile (pack).getChildFile (file.getFileName());
        if (target.isAChildOf (moduleFolder) && target.getParentDirectory().createDirectory())
            file.moveFileTo (target);
    }

    const juce::ScopedLock sl (presetLock);
    const auto display = toDisplayName (name);
    if (! presetList.contains (display, true))
        presetList.add (display);
    presetList.sort (false);
}

//==================================================================================================
// Content rescanner

void InternalPlugin::startContentRescan (int mode)
{
    if (contentRescanner == nullptr)
    {
        contentRescanner = std::make_unique<Preset_Scanner> (*this);

        // A new list of clips that failed starts with every rescanner.
        const auto brokenClips = Preset_Scanner::brokenClipListFile();
        if (brokenClips.getParentDirectory().isDirectory())
            TreeFileWriter::writeBytes (brokenClips, nullptr, 0);
    }

    // The running mode stops first; its web calls give up at once rather than at their time-outs.
    if (contentRescanner->isThreadRunning())
    {
        contentRescanner->abandonWebCalls();
        stopThreadWithoutKilling (*contentRescanner, 10000);
    }
    if (contentRescanner->isThreadRunning())
        return;
    contentRescanner->allowWebCalls();

    contentRescanner->mode = mode;
    contentRescanner->startThread (juce::Thread::Priority::low);
}

