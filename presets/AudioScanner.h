#pragma once

#include <JuceHeader.h>

class LibraryManager;

/** The thread "Audio Scanner": walks a list of folders (recursively, following links but never
    round a loop) for the files the library's audio formats read, and files each as a track
    (60 seconds or longer) or a sample, without reading tags. Skips previews ("..._p"), files in
    folders named "Tessary", anything that is not a regular file, and files no reader opens.
    Takes the library lock per file it files, never for the whole walk. Owned by the library,
    which replaces it for each new scan. */
class AudioScanner : public juce::Thread
{
public:
    /** A scanner of a copy of the folder list; not started. */
    AudioScanner (LibraryManager& owner, const juce::Array<juce::File>& folders);

    /** Stops the thread (1000 ms) and waits for it to end; it is never killed. */
    ~AudioScanner() override;

    void run() override;

    /** Files of this length or longer are tracks, in seconds. */
    static constexpr int trackSeconds = 60;

private:
    LibraryManager& library;
    const juce::Array<juce::File> folders;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioScanner)
};
