/*
 * Runs the module's preset search on its own thread, doing whatever `mode` was set to before the
 * start. On a master module, the timer starts the library scan once the library has loaded. The
 * scan fills library entries that lack an "id" from their preset files, tidies the index, sets
 * `done` and notifies the module. The folder pass lists the module's machine and user preset
 * folders into the preset list, then makes the library's index the module's presets tree. Where
 * both locks are held, the module's preset lock is taken before the library lock.
 */
#include "presets/PresetSearcher.h"

#include "engine/LocalFiles.h"
#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "engine/StopThreadWithoutKilling.h"
#include "presets/LibraryManager.h"
#include "presets/PresetFiles.h"

#include <set>

InternalPlugin::PresetSearcher::PresetSearcher (InternalPlugin& module)
    : juce::Thread ("Preset Searching"),
      sharedData (getSharedData()),
      owner (&module)
{
}

InternalPlugin::PresetSearcher::~PresetSearcher()
{
    stopTimer();
    // If the thread has not ended within 1000 ms, it is waited for without limit rather than
    // killed, so the destructor returns only after `run` has finished.
    if (! stopThreadWithoutKilling (*this, 1000))
        waitForThreadToExit (-1);
}

LibraryManager* InternalPlugin::PresetSearcher::getLibrary() const
{
    return sharedData != nullptr ? sharedData->getLibraryManager() : nullptr;
}

void InternalPlugin::PresetSearcher::run()
{
    switch (mode.load())
    {
        case folderPass: scanPresetFolders(); break;
        case libraryScan: checkLibraryPresets(); break;
        default: break;
    }
}

void InternalPlugin::PresetSearcher::timerCallback()
{
    auto* module = owner.get();
    // A non-master module or a finished scan stops the timer for good; the checks below only
    // postpone the start to the next tick.
    if (module == nullptr || ! module->isMasterProcessor() || done)
    {
        stopTimer();
        return;
    }

    // The scan reads the library's index, so it waits for the library's files.
    auto* library = getLibrary();
    // If the thread is already busy (a folder pass, say), starting it again would do nothing, so
    // the scan waits for a later tick.
    if (library == nullptr || ! library->isLoaded() || isThreadRunning())
        return;

    mode = libraryScan;
    startThread (juce::Thread::Priority::low);
}

//==================================================================================================
// Folder pass

void InternalPlugin::PresetSearcher::scanPresetFolders()
{
    auto* module = owner.get();
    auto* library = getLibrary();
    if (module == nullptr || library == nullptr)
        return;

    const auto name = module->getName();
    auto tree = library->getPresetsTreeFor (name);
    if (threadShouldExit() || ! tree.isValid())
        return;

    const auto root = userPresetsFolder();
    // A plain file standing where the user presets folder belongs is removed so the folder can be
    // created.
    if (root.existsAsFile())
        root.deleteFile();
    root.createDirectory();

    const auto folderName = toSafeFileName (name);
    // A module name with no safe form has no folder to scan, but the tree step below still runs.
    if (folderName.isNotEmpty())
    {
        // `scanFolder` adds a name only if the list lacks it (ignoring case), so a preset in both
        // folders is listed once.
        scanFolder (machinePresetsFolder().getChildFile (folderName));
        scanFolder (root.getChildFile (folderName));
    }
    if (threadShouldExit())
        return;

    {
        const juce::ScopedLock presetSl (module->presetLock);
        // Example: the old tree holds "A" and "B" and the library's holds "B"; a copy of "A" joins
        // the library's tree, which then becomes the module's tree.
        if (module->presetsTree != tree)
        {
            // Entries the module's own index gathered before (server records) join the library's.
            const juce::ScopedLock librarySl (library->getLock());
            for (const auto& entry : module->presetsTree)
            {
                const auto entryName = entry.getProperty ("name").toString();
                if (entryName.isNotEmpty() && ! tree.getChildWithProperty ("name", entryName).isValid())
                    tree.appendChild (entry.createCopy(), nullptr);
            }
            module->presetsTree = tree;
        }
        // Sorted ignoring case.
        module->presetList.sort (true);
    }

    // Reset so that a thread started without a new mode does nothing.
    mode = idle;
}

void InternalPlugin::PresetSearcher::scanFolder (const juce::File& folder)
{
    auto* module = owner.get();
    if (module == nullptr)
        return;

    // Links are followed, each real folder once.
    forEachFileBelow (folder, "*.fx", [this, module] (const juce::File& file) {
        if (threadShouldExit())
            return false;
        if (! file.existsAsFile())
            return true;

        const auto stem = file.getFileNameWithoutExtension();
        const auto display = toDisplayName (stem);
        if (display.isEmpty())
            return true;

        // Example: "deep_bass.fx" gives "Deep Bass" and is moved to "Deep Bass.fx" if that file
        // does not exist; otherwise the file keeps its name, but "Deep Bass" is still listed.
        if (stem != display)
        {
            const auto renamed = toSafeFileName (display);
            const auto target = renamed.isNotEmpty() ? file.getSiblingFile (renamed + ".fx") : juce::File();
            if (target != juce::File() && ! target.exists())
                file.moveFileTo (target);
        }

        const juce::ScopedLock sl (module->presetLock);
        if (! module->presetList.contains (display, true))
            module->presetList.add (display);
        return true;
    });
}

//==================================================================================================
// Library scan

void InternalPlugin::PresetSearcher::checkLibraryPresets()
{
    auto* module = owner.get();
    auto* library = getLibrary();
    if (done || module == nullptr || library == nullptr || ! library->isLoaded())
        return;

    juce::Array<juce::ValueTree> unknown;
    {
        // The entries are gathered under the lock and filled outside it, since filling reads
        // preset files; they are handles into the library's tree, so the fills land there.
        const juce::ScopedLock sl (library->getLock());
        for (const auto& entry : library->getPresetsTreeFor (module->getName()))
            if (! entry.hasProperty ("id"))
                unknown.add (entry);
    }

    for (const auto& entry : unknown)
    {
        if (threadShouldExit())
            return;
        fillLibraryEntry (entry);
    }
    if (threadShouldExit())
        return;

    tidyLibraryPresets();
    if (threadShouldExit())
        return;

    // This is reached only by a scan that was not stopped; a stopped scan leaves `done` false, so
    // the timer starts it again later.
    done = true;
    module->sendChangeMessage();
}

void InternalPlugin::PresetSearcher::fillLibraryEntry (juce::ValueTree entry)
{
    auto* module = owner.get();
    auto* library = getLibrary();
    if (module == nullptr || library == nullptr)
        return;

    juce::String name;
    {
        const juce::ScopedLock sl (library->getLock());
        name = entry.getProperty ("name").toString();
    }
    if (name.isEmpty())
        return;

    const auto file = findPresetFile (module->getName(), name);
    if (! file.existsAsFile())
        return;
    auto record = module->readPresetFile (file);
    if (! record.isValid())
        return;
    // The pack is the name of the folder holding the file.
    record.setProperty ("pack", file.getParentDirectory().getFileName(), nullptr);

    {
        const juce::ScopedLock sl (library->getLock());
        entry.removeProperty ("state", nullptr);
        for (int i = 0; i < record.getNumProperties(); ++i)
        {
            if (threadShouldExit())
                return;
            const auto key = record.getPropertyName (i);
            // Only keys the entry lacks are copied, so the entry's own values win, and "state" is
            // never taken from the file.
            if (key.toString() != "state" && ! entry.hasProperty (key))
                entry.setProperty (key, record.getProperty (key), nullptr);
        }
        if (! entry.getChildWithName ("asset").isValid())
            entry.appendChild (juce::ValueTree ("asset"), nullptr);
    }

    // The asset joins the library's samples; it is another preset's asset, never the loaded
    // preset's.
    const auto asset = record.getChildWithName ("asset");
    if (asset.isValid())
        library->addAssetToSamples (asset.createCopy());
}

void InternalPlugin::PresetSearcher::tidyLibraryPresets()
{
    auto* module = owner.get();
    auto* library = getLibrary();
    if (module == nullptr || library == nullptr)
        return;

    const auto moduleName = module->getName();
    const juce::ScopedLock sl (library->getLock());
    auto tree = library->getPresetsTreeFor (moduleName);
    std::set<juce::String> seen;

    // Walking backwards keeps the indices of unvisited children valid across removals, and makes
    // the last entry of each name and pack the one kept: with equal entries at 2 and 5, 5 is seen
    // first and 2 is removed.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        if (threadShouldExit())
            return;

        auto entry = tree.getChild (i);
        const auto display = toDisplayName (entry.getProperty ("name").toString());
        if (display.isEmpty())
        {
            tree.removeChild (i, nullptr);
            continue;
        }

        entry.removeProperty ("state", nullptr);

        const auto pack = entry.getProperty ("pack").toString();
        if (pack.equalsIgnoreCase (moduleName) || (! entry.hasProperty ("id") && ! entry.hasProperty ("path")))
        {
            tree.removeChild (i, nullptr);
            continue;
        }

        if (! seen.insert (display + pack).second)
            tree.removeChild (i, nullptr);
    }
}
