#pragma once

#include "engine/SharedConstants.h"
#include "presets/LibraryManager.h"
#include "presets/LibraryReader.h"
#include "ui/DisplayWindow.h"

#include <JuceHeader.h>

#include <algorithm>
#include <vector>

namespace quenvar::test
{
/** Writes a tree as a binary tree file (as the library does), its folder created. */
inline bool writeTreeFile (const juce::File& file, const juce::ValueTree& tree)
{
    file.getParentDirectory().createDirectory();
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return file.replaceWithData (out.getData(), out.getDataSize());
}

/** The bytes of a file (empty when it cannot be read). */
inline juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

/** A tree file of the library folder as read back; invalid when missing or damaged. */
inline juce::ValueTree readLibraryFile (const juce::String& name)
{
    juce::FileInputStream in (libraryFolder().getChildFile (name));
    return in.openedOk() ? juce::ValueTree::readFromStream (in) : juce::ValueTree();
}

/** Holds every library reader that starts before it was let go (released at the latest when the
    hold goes). */
struct ReaderHold
{
    ReaderHold() { LibraryReader::setHeldForTesting (true); }
    ~ReaderHold() { release(); }
    void release() { LibraryReader::setHeldForTesting (false); }
};

/** The live on-screen notices, each by a pointer that turns null when the notice goes (so a new
    notice at a freed address never counts as an old one). Message thread. */
using NoticeSet = std::vector<juce::Component::SafePointer<DisplayWindow>>;

inline NoticeSet liveNotices()
{
    NoticeSet notices;
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* w = dynamic_cast<DisplayWindow*> (juce::Desktop::getInstance().getComponent (i)))
            notices.emplace_back (w);
    return notices;
}

/** True when a notice with that text is on screen that was not among `before`. Message thread. */
inline bool hasNewNotice (const NoticeSet& before, const juce::String& text)
{
    for (const auto& w : liveNotices())
    {
        const auto known = std::any_of (before.begin(), before.end(), [&w] (const auto& old) { return old != nullptr && old == w; });
        if (! known && w->getText() == text)
            return true;
    }
    return false;
}

/** Notes the text of every notice that comes on screen while the message loop runs (a notice
    stays about two seconds, far longer than the 10 ms between looks), so a notice shown while a
    test waits for something else is not missed. Message thread. */
struct NoticeRecorder : private juce::Timer
{
    NoticeRecorder() : before (liveNotices()) { startTimer (10); }
    ~NoticeRecorder() override { stopTimer(); }

    /** True once a new notice with that text has been on screen. */
    bool saw (const juce::String& text)
    {
        timerCallback();
        return seen.contains (text);
    }

private:
    void timerCallback() override
    {
        for (const auto& w : liveNotices())
            if (! seen.contains (w->getText()) && hasNewNotice (before, w->getText()))
                seen.add (w->getText());
    }

    NoticeSet before;
    juce::StringArray seen;
};

/** A "Preset" entry of the library with a name and properties. */
inline juce::ValueTree presetEntry (const juce::String& name, std::initializer_list<std::pair<const char*, juce::var>> properties = {})
{
    juce::ValueTree entry ("Preset");
    entry.setProperty ("name", name, nullptr);
    for (const auto& [key, value] : properties)
        entry.setProperty (key, value, nullptr);
    return entry;
}
} // namespace quenvar::test
