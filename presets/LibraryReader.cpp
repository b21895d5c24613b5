#include "presets/LibraryReader.h"

#include "engine/SafeValueTreeReader.h"
#include "engine/SharedConstants.h"
#include "engine/StopThreadWithoutKilling.h"
#include "presets/LibraryManager.h"

#include <atomic>
#include <map>

namespace
{
std::atomic<bool> heldForTesting { false };

void removeCheckedServer (juce::ValueTree tree)
{
    tree.removeProperty ("checkedServer", nullptr);
    for (auto child : tree)
        removeCheckedServer (child);
}

/** The properties that tell two entries of a tree apart, in the order they are tried. */
juce::StringArray keysOf (const juce::String& treeName)
{
    if (treeName == "Presets")
        return { "name" };
    if (treeName == "Samples" || treeName == "Tracks")
        return { "path", "id" };
    return { "id", "name" };
}

void fillMissingProperties (juce::ValueTree live, const juce::ValueTree& stored)
{
    for (int i = 0; i < stored.getNumProperties(); ++i)
    {
        const auto name = stored.getPropertyName (i);
        if (! live.hasProperty (name))
            live.setProperty (name, stored.getProperty (name), nullptr);
    }
}

/** Merges stored entries into a live list: an entry already there keeps its values, takes the
    keys it lacks and the kinds of children it has none of; the others are inserted before the
    live-only entries, in file order. */
void mergeEntries (juce::ValueTree live, const juce::ValueTree& stored, const juce::StringArray& keys)
{
    fillMissingProperties (live, stored);

    std::map<juce::String, juce::ValueTree> index;
    const auto keyTexts = [&keys] (const juce::ValueTree& entry) {
        juce::StringArray texts;
        for (const auto& key : keys)
            if (const auto value = entry.getProperty (key).toString(); value.isNotEmpty())
                texts.add (key + "=" + value);
        return texts;
    };
    for (const auto& entry : live)
        for (const auto& text : keyTexts (entry))
            index.emplace (text, entry);

    int position = 0;
    for (const auto& entry : stored)
    {
        juce::ValueTree match;
        for (const auto& text : keyTexts (entry))
            if (const auto found = index.find (text); found != index.end())
            {
                match = found->second;
                break;
            }

        if (match.isValid())
        {
            fillMissingProperties (match, entry);
            for (const auto& child : entry)
                if (! match.getChildWithName (child.getType()).isValid())
                    match.appendChild (child.createCopy(), nullptr);
            continue;
        }

        auto copy = entry.createCopy();
        live.addChild (copy, position++, nullptr);
        for (const auto& text : keyTexts (copy))
            index.emplace (text, copy);
    }
}

/** "Presets" and "Packs" hold one list per module (typed by its name); the others are lists. */
void mergeTree (juce::ValueTree live, const juce::ValueTree& stored, const juce::String& treeName)
{
    const auto keys = keysOf (treeName);
    if (treeName != "Presets" && treeName != "Packs")
    {
        mergeEntries (live, stored, keys);
        return;
    }

    fillMissingProperties (live, stored);
    for (const auto& moduleList : stored)
    {
        auto liveList = live.getChildWithName (moduleList.getType());
        if (liveList.isValid())
            mergeEntries (liveList, moduleList, keys);
        else
            live.appendChild (moduleList.createCopy(), nullptr);
    }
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

void LibraryReader::setHeldForTesting (bool held)
{
    heldForTesting = held;
}

void LibraryReader::run()
{
    while (heldForTesting && ! threadShouldExit())
        wait (5);

    bool complete = true;
    {
        const juce::ScopedLock sl (library.getLock());

        for (const auto& name : LibraryManager::treeNames)
        {
            if (threadShouldExit())
            {
                complete = false;
                break;
            }

            const auto file = libraryFolder().getChildFile (name);
            auto live = library.getLibraryTree().getChildWithName (name);

            if (! file.exists())
            {
                library.takenIn.add (name);
                continue;
            }

            const auto stored = file.existsAsFile() ? SafeValueTreeReader::readFromFile (file) : juce::ValueTree();
            if (stored.isValid())
            {
                mergeTree (live, stored, name);
                library.takenIn.add (name);
                continue;
            }

            // A damaged file is kept for the user, aside, and its tree is written anew at
            // shut-down; one that cannot be moved stays, and then nothing overwrites it.
            if (library.keepDamagedFile (file))
                library.takenIn.add (name);
        }

        removeCheckedServer (library.packs);
        removeCheckedServer (library.audioPacks);
    }

    if (! complete)
        return;

    library.loaded = true;
    library.sendChangeMessage();
}
