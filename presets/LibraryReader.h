#pragma once

#include <JuceHeader.h>

class LibraryManager;

/** The thread "Library Reader": loads the library files under "Library" in the user data root
    into the library's trees once, holding the library lock, then marks the library loaded and
    broadcasts a change from it. A file that cannot be read is left in place. */
class LibraryReader : public juce::Thread
{
public:
    explicit LibraryReader (LibraryManager& owner);
    ~LibraryReader() override;

    void run() override;

private:
    LibraryManager& library;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryReader)
};
