#include "presets/LibraryManager.h"

#include "engine/StopThreadWithoutKilling.h"
#include "online/API_Adaptor.h"
#include "presets/LibraryReader.h"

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
