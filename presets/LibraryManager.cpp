#include "presets/LibraryManager.h"

#include "engine/SharedConstants.h"
#include "engine/StopThreadWithoutKilling.h"
#include "online/API_Adaptor.h"
#include "presets/LibraryReader.h"
#include "presets/PresetFiles.h"

const juce::StringArray LibraryManager::treeNames { "Samples", "Tracks", "Presets", "Packs", "AudioPacks" };

LibraryManager::LibraryManager()
    : webClient (std::make_unique<API_Adaptor>())
{
    for (auto tree : { tracks, samples, presets, packs, audioPacks })
        library.addChild (tree, 0, nullptr);

    reader = std::make_unique<LibraryReader> (*this);
    reader->startThread();
}

LibraryManager::~LibraryManager()
{
    if (! stopThreadWithoutKilling (*reader, 10000))
        reader->waitForThreadToExit (-1);
    reader.reset();
    webClient.reset();
}

juce::ValueTree LibraryManager::getPresetsTreeFor (const juce::String& moduleName)
{
    const juce::ScopedLock sl (lock);
    const auto type = moduleName.isNotEmpty() ? moduleName : juce::String ("Plugin");
    return presets.getOrCreateChildWithName (type, nullptr);
}

juce::ValueTree LibraryManager::findPresetEntry (const juce::String& moduleName, const juce::String& presetName)
{
    const juce::ScopedLock sl (lock);
    if (presetName.isEmpty())
        return {};

    for (const auto& entry : getPresetsTreeFor (moduleName))
        if (entry.getProperty ("name").toString().equalsIgnoreCase (presetName))
            return entry;
    return {};
}

juce::StringArray LibraryManager::listPackFolders (const juce::String& moduleName)
{
    juce::StringArray names;
    const auto module = toSafeFileName (moduleName);
    if (module.isEmpty())
        return names;

    for (const auto& root : { machinePresetsFolder(), userPresetsFolder() })
        for (const auto& entry : juce::RangedDirectoryIterator (root.getChildFile (module), false, "*", juce::File::findDirectories))
            names.addIfNotAlreadyThere (entry.getFile().getFileName());

    names.sort (false);
    return names;
}

juce::StringArray LibraryManager::listPresetsInPack (const juce::String& moduleName, const juce::String& pack)
{
    juce::StringArray names;
    const auto module = toSafeFileName (moduleName);
    const auto packFolder = toSafeFileName (pack);
    if (module.isEmpty() || packFolder.isEmpty())
        return names;

    for (const auto& root : { machinePresetsFolder(), userPresetsFolder() })
        for (const auto& entry : juce::RangedDirectoryIterator (root.getChildFile (module).getChildFile (packFolder), false, "*", juce::File::findFiles))
            if (entry.getFile().hasFileExtension (".fx"))
                names.addIfNotAlreadyThere (entry.getFile().getFileNameWithoutExtension());

    names.sort (false);
    return names;
}
