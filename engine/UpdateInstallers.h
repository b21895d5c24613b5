#pragma once

#include <JuceHeader.h>

/** What may be deleted in the "Updates" folder of the user's data root, where downloaded
    installers of the makers' software wait: installers ("*.pkg", "*.exe", in any case) that are
    regular files in "Updates" or in a folder below it, reached without passing through a link,
    with "Updates" itself a real folder. Nothing else there is ever deleted, and nothing outside
    it: a linked "Updates" or a linked folder inside it leads elsewhere on the machine. Who
    deletes, how deep and by which age is left to the callers (the start-up tidy and the update
    panel). Any thread except the audio thread. */
class UpdateInstallers
{
public:
    /** True for an installer's file name: it ends in ".pkg" or ".exe", in any case. */
    [[nodiscard]] static bool isInstallerName (const juce::String& fileName);

    /** True when "Updates" is a folder and not a link. */
    [[nodiscard]] static bool isUpdatesFolderReal();

    /** True when the file may be deleted: an installer's name, a regular file (not a link),
        and every folder from "Updates" down to it a real folder (no link). */
    [[nodiscard]] static bool mayDelete (const juce::File& file);

    /** Deletes the file when mayDelete allows it; true when it was deleted. */
    static bool deleteIfAllowed (const juce::File& file);

private:
    UpdateInstallers() = delete;
};
