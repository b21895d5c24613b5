#pragma once

#include <JuceHeader.h>

class LibraryManager;

/** The thread "Library Reader": loads the library files under "<user data root>/Library" into
    the library's trees once, holding the library lock, then marks the library loaded and
    broadcasts a change from it.

    Each file is merged into the live tree of its name, so handles on module trees given out
    before the load (a module's preset index) stay the library's: an entry already there keeps
    its values and takes only the keys it lacks; the file's other entries come first. A file
    that cannot be read is moved aside ("<name>.damaged"), reported and its tree counted as taken
    in (so the shut-down writes it anew); a file that cannot be moved is left in place and its
    tree is not written. Owned and stopped by the library. */
class LibraryReader : public juce::Thread
{
public:
    explicit LibraryReader (LibraryManager& owner);

    /** Stops the thread (2000 ms) and waits for it to end; it is never killed. */
    ~LibraryReader() override;

    void run() override;

    /** Test seam: while held, a reader that starts waits before reading anything (until released
        or asked to exit). Any thread. */
    static void setHeldForTesting (bool held);

private:
    LibraryManager& library;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryReader)
};
