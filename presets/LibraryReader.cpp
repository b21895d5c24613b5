#include "presets/LibraryReader.h"

#include "engine/SafeValueTreeReader.h"
#include "engine/SharedConstants.h"
#include "engine/StopThreadWithoutKilling.h"
#include "presets/LibraryManager.h"

namespace
{
void removeCheckedServer (juce::ValueTree tree)
{
    tree.removeProperty ("checkedServer", nullptr);
    for (auto child : tree)
        removeCheckedServer (child);
}
} // namespace

LibraryReader::LibraryReader (LibraryManager& owner)
    : juce::Thread ("Library Reader"), library (owner)
{
}

LibraryReader::~LibraryReader()
{
    if (! stopThreadWithoutKilling (*this, 2000))
        waitForThreadToExit (-1);
}

void LibraryReader::run()
{
    {
        const juce::ScopedLock sl (library.getLock());

        for (const auto& name : LibraryManager::treeNames)
        {
            if (threadShouldExit())
                return;

            const auto file = libraryFolder().getChildFile (name);
            if (! file.existsAsFile())
                continue;

            // A damaged file is reported and kept, never deleted.
            const auto stored = SafeValueTreeReader::readFromFile (file);
            if (! stored.isValid())
            {
                DBG ("Library file could not be read: " << file.getFullPathName());
                continue;
            }

            library.getLibraryTree().getChildWithName (name).copyPropertiesAndChildrenFrom (stored, nullptr);
        }

        removeCheckedServer (library.packs);
        removeCheckedServer (library.audioPacks);
    }

    library.loaded = true;
    library.sendChangeMessage();
}
