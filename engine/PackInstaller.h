#pragma once

#include <JuceHeader.h>

#include "engine/SafeArchiveExtractor.h"

/** Installs a pack (a ".zip" of presets and their content, as the pack export makes them) into
    the user's data root, writing only where a pack may: its presets in a pack folder of a
    module ("Presets/<module>/<pack>/...", never the user's own "User" folder nor the module's
    folder itself) and its cached audio and pictures below "Downloads". Nothing of "Settings",
    "Library", the plug-in list, MIDI maps, layouts or the crash log is ever written.

    A pack never replaces a file it did not install: it keeps a record of the files packs have
    written (with their size and modification time, in "Library", where no pack writes), and an
    entry whose file exists but is not in that record unchanged is skipped, so the user's own
    file of that name stays. Installs in one process run one at a time. Any thread except the
    audio thread. */
class PackInstaller
{
public:
    struct Outcome
    {
        SafeArchiveExtractor::Result archive; ///< what the extraction did (kept entries count as refused there)
        int numKept = 0;                      ///< entries skipped because a file of the user's is there
        int numOutside = 0;                   ///< entries skipped because no pack may write there
        juce::StringArray skippedNames;       ///< paths of the skipped entries (at most maxSkippedNames)

        /** Entries skipped for any reason: unsafe, outside the places of packs, or kept. */
        [[nodiscard]] int numSkipped() const noexcept { return archive.numRefused; }

        /** True when every entry was installed, or skipped only to keep a file of the user's. */
        [[nodiscard]] bool installedCompletely() const noexcept
        {
            return archive.opened && ! archive.notEnoughSpace && archive.numFailed == 0 && archive.numRefused == numKept
                   && archive.numExtracted + archive.numFolders + numKept == archive.numEntries;
        }
    };

    /** Most names listed in Outcome::skippedNames. */
    static constexpr int maxSkippedNames = 64;

    /** Extracts the archive into the user data root as described above and records the files
        written. */
    static Outcome install (const juce::File& archive);

    /** True when a pack may put a file (or make a folder) at this path relative to the user data
        root ("/" separators). */
    [[nodiscard]] static bool isPackPlace (const juce::String& relativePath, bool isFolder);

    /** The record of the files packs have installed. */
    [[nodiscard]] static juce::File recordFile();

    /** Text that tells what an install skipped, e.g. "skipped 3: My Sound.fx, user and 1 more";
        empty when nothing was skipped. */
    [[nodiscard]] static juce::String describeSkipped (const Outcome& outcome);

    /** The notice of an install from the content library: "New Presets Installed" when the pack
        went in without failures, else "Install Failed"; either followed by " - " and what was
        skipped, when anything was. */
    [[nodiscard]] static juce::String describeInstall (const Outcome& outcome);

private:
    PackInstaller() = delete;
};
