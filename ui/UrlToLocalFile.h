#pragma once

#include <JuceHeader.h>

/** Where `urlToLocalFile` looks for a downloaded file: under the user root only, or under the
    machine root as well when the user root has none. */
enum class DownloadRoots
{
    userOnly,
    userThenMachine
};

/** The local file that keeps what was downloaded from a web address, shared by downloads, image
    boxes, web replies and the browser so that each finds what another fetched.

    - The web service's preset download address ("presets/download_preset/" under the configured
      base address) maps to <user root>/Presets/<product_name>/<preset_name>.fx, or to no file
      (juce::File()) when either name has no safe file-name component (empty, dots alone).
    - Any other address maps its path to <user root>/Downloads/<path>, or, with
      `DownloadRoots::userThenMachine` and no such file, to <machine root>/Downloads/<path>. Each path segment is decoded on
      its own ("+" and "_" become spaces, "%xx" the byte), so a decoded "/" or "\" separates
      names there and a decoded "/5462/" becomes "/1/". A preview "<name>_p.mp3" maps to an
      existing "<name>" sibling with an audio extension (".wav" first) when there is one.

    The result always lies inside its root: "." and ".." segments, leading separators and control
    characters are dropped, and the two preset parameters each become one file-name component.
    The same address always maps to the same file. Any thread. */
[[nodiscard]] juce::File urlToLocalFile (const juce::URL& url, DownloadRoots roots);

/** The names, in order, that a web address's path becomes below the "Downloads" folder (empty
    for an address without a path). Any thread. */
[[nodiscard]] juce::StringArray urlPathComponents (const juce::URL& url);
