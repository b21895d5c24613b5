#pragma once

#include <JuceHeader.h>

/** The effect's sound between two runs of the program: the same state a host keeps in its song,
    stored when the program closes and restored at its next start. It has a file of its own in the
    "Settings" folder; the ".settings" file is shared with every plug-in instance on the machine,
    which must not take the program's sound. Message thread. */
class ProgramStateFile
{
public:
    /** What a start found. */
    enum class Restored
    {
        nothingStored,  ///< no file: the effect starts from its defaults
        restored,       ///< the effect has the stored state
        damagedSetAside ///< the file could not be read: renamed (kept) and the effect left at its defaults
    };

    /** A file at `file` (`forProgram` gives the program's own). */
    explicit ProgramStateFile (juce::File file);

    /** "<program name>.state" in the user's "Settings" folder. */
    [[nodiscard]] static ProgramStateFile forProgram (const juce::String& programName);

    /** Reads the stored state and gives it to the processor. A file that is not a whole state
        tree (or a folder in its place) is renamed beside itself ("....damaged", never deleted)
        and nothing is given. */
    Restored restoreInto (juce::AudioProcessor& processor);

    /** Writes the processor's state through a temporary file that replaces the stored one only
        when it holds the whole state on the disk; false, and the stored file untouched, when it
        cannot be written (a full disk among others). */
    bool storeFrom (juce::AudioProcessor& processor) const;

    [[nodiscard]] const juce::File& getFile() const noexcept { return file; }

    /** Where the last damaged file went (none before `restoreInto` found one). */
    [[nodiscard]] const juce::File& getSetAsideFile() const noexcept { return setAside; }

    /** A state file larger than this is not a state this program wrote. */
    static constexpr juce::int64 maxBytes = (juce::int64) 64 << 20;

private:
    juce::File file, setAside;
};
