#pragma once

#include <JuceHeader.h>

#include "engine/InternalPlugin.h"

#include <atomic>
#include <memory>

class LibraryManager;

/** The module's preset search thread "Preset Searching": keeps the module's preset index in step
    with the preset folders and the content library.

    A master module runs its library scan once, soon after construction (a 400 ms timer starts it
    once the library has loaded its files, then stops for good; a module that is not the master
    stops it at the first tick). The folder pass (InternalPlugin::rescanPresetFolders) walks the
    machine's and then the user's preset folder of the module, gives files their display names
    and fills the module's preset list, and makes the library's index of the module the module's
    presets tree. Each step checks for a stop between files or entries.

    Locks: the module's preset lock for the preset list and tree handle, the library lock for the
    library's entries, never one inside the other except in that order. Owned by the module,
    which stops it (3000 ms) and deletes it at destruction. */
class InternalPlugin::PresetSearcher : public juce::Thread,
                                       public juce::Timer
{
public:
    /** An idle searcher for the module. Its 400 ms timer starts when the module becomes the master
        (startTimer): only a master scans, and each timer started wakes the framework's timer
        thread while a host creates the instance. */
    explicit PresetSearcher (InternalPlugin& module);

    /** Stops the timer and the thread (1000 ms, then waits for it to end; never killed). */
    ~PresetSearcher() override;

    /** Performs the current mode once. */
    void run() override;

    /** Starts the library scan on the master once the library is loaded; stops itself otherwise. */
    void timerCallback() override;

    /** What the next run does. */
    enum Mode : int
    {
        folderPass = 1,  ///< brings the preset list in step with the preset folders
        libraryScan = 2, ///< fills and tidies the library's index of the module's presets
        idle = 3
    };

    /** The mode of the next run; set before starting. */
    std::atomic<int> mode { idle };

    /** Set once the library scan has run. */
    std::atomic<bool> done { false };

    /** The current search (text and filters), empty at construction. */
    juce::ValueTree searchRecord { "search" };

    /** The folder pass: the preset files of the module's folders into the preset list, the
        library's index as the module's presets tree. Searcher thread. */
    void scanPresetFolders();

    /** Renames a preset file to its display name (unless that name is taken beside it) and adds
        the name to the preset list, for each "*.fx" file below a folder (links followed, never
        round a loop). */
    void scanFolder (const juce::File& folder);

    /** The library scan: fills the entries without "id" from their files, then tidies. */
    void checkLibraryPresets();

    /** Fills a library entry's missing keys from its preset file ("pack" = the file's folder). */
    void fillLibraryEntry (juce::ValueTree entry);

    /** Removes entries without a display name, of the module's own name as pack, without "id"
        and "path", and all but the last of each name and pack. */
    void tidyLibraryPresets();

private:
    [[nodiscard]] LibraryManager* getLibrary() const;

    std::shared_ptr<MySharedData> sharedData;
    juce::WeakReference<InternalPlugin> owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSearcher)
};
