#pragma once

#include <JuceHeader.h>

#include <memory>

class API_Adaptor;
class LibraryReader;

/** The content library of the module: samples, tracks, the preset index of every module and
    the packs the web service offers, held as five trees under one library tree.

    It builds its trees and its web client and starts its "Library Reader" thread, which loads
    the library files. Created once by the shared data. */
class LibraryManager : public juce::ChangeBroadcaster
{
public:
    /** Builds the trees and the web client and starts the reader. */
    LibraryManager();

    /** Stops the reader (asking it to exit, waiting up to 10000 ms and then until it ends; it is
        never killed). */
    ~LibraryManager() override;

    /** The library tree "Library" with the children "AudioPacks", "Packs", "Presets", "Samples"
        and "Tracks". Read and changed under getLock(). */
    [[nodiscard]] juce::ValueTree getLibraryTree() const { return library; }

    /** The lock that guards the library trees. */
    [[nodiscard]] juce::CriticalSection& getLock() noexcept { return lock; }

    /** True once the reader has loaded the library files. Any thread. */
    [[nodiscard]] bool isLoaded() const noexcept { return loaded.load(); }

    /** The library's own web client. */
    [[nodiscard]] API_Adaptor& getWebClient() noexcept { return *webClient; }

    /** Under the library lock, the "Presets" child typed by the module name (created when
        missing): the index of the module's presets. Any thread. */
    [[nodiscard]] juce::ValueTree getPresetsTreeFor (const juce::String& moduleName);

    /** Under the library lock, the module's preset entry whose "name" equals the preset name
        (ignoring case); invalid when none. Any thread. */
    [[nodiscard]] juce::ValueTree findPresetEntry (const juce::String& moduleName, const juce::String& presetName);

    /** The names of the pack folders of a module: the sub-folders of "<machine presets
        root>/<module>" and then "<user presets root>/<module>", without duplicates, sorted
        (plain, case-sensitive order). Any thread. */
    [[nodiscard]] static juce::StringArray listPackFolders (const juce::String& moduleName);

    /** The preset names (file names without ".fx") directly in "<root>/<module>/<pack>" of the
        machine and then the user presets root, without duplicates, sorted (plain,
        case-sensitive order). Any thread. */
    [[nodiscard]] static juce::StringArray listPresetsInPack (const juce::String& moduleName, const juce::String& pack);

    /** Names of the five library trees, in the order the reader loads them. */
    static const juce::StringArray treeNames;

private:
    friend class LibraryReader;

    juce::CriticalSection lock;
    juce::ValueTree library { "Library" };
    juce::ValueTree samples { "Samples" }, tracks { "Tracks" }, presets { "Presets" },
        packs { "Packs" }, audioPacks { "AudioPacks" };
    juce::ValueTree searchResults { "searchResults" };
    std::atomic<bool> loaded { false };

    std::unique_ptr<API_Adaptor> webClient;
    std::unique_ptr<LibraryReader> reader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryManager)
};
