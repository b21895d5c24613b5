#pragma once

#include <JuceHeader.h>

#include <functional>

/*  Preset files: "<root>/<module name>/<pack>/<preset name>.fx", where root is the user's or the
    machine's presets folder. Every name that becomes part of such a path (module, pack, preset)
    goes through toSafeFileName, so save, find, import and delete agree on the file of a name, and
    names are matched literally, ignoring case (never as wildcards). */

/** A title made of a file name or identifier: "my_preset" gives "My Preset", "deepBass" gives
    "Deep Bass"; white space and "_" separate words and are dropped, each word starts upper case.
    A leading separator gives a leading space. */
[[nodiscard]] juce::String toDisplayName (const juce::String& text);

/** The path in the platform's own form. On Linux the path is already native: it is returned as
    it is. */
[[nodiscard]] juce::String toNativePath (const juce::String& path);

/** One safe path component made of a name: "/", "\", ":" and control characters are dropped,
    surrounding white space is trimmed and the result is cut (at a character boundary)
    so that a file name made of it with its extensions stays within the file system's limit.
    Empty for a name that leaves nothing usable or is made of dots alone (a listing skips such a
    name, so nothing would find it again). */
[[nodiscard]] juce::String toSafeFileName (const juce::String& name);

/** The same as toSafeFileName: the one safe-name rule of every file the web client, the web-file
    mapping and the preset files name. */
[[nodiscard]] juce::String safePathComponent (const juce::String& text);

/** The files named `fileName` (compared ignoring case, literally) anywhere below `folder`
    (forEachFileBelow: links to folders followed, each real folder entered once and under its
    plain path when it has one, so links that loop end the walk); links to files are listed. */
[[nodiscard]] juce::Array<juce::File> findFilesNamed (const juce::File& folder, const juce::String& fileName);

/** True when two paths name one file on disk (the same file reached through links, or the same
    path); a path that does not exist only matches itself. */
[[nodiscard]] bool isSameRealFile (const juce::File& a, const juce::File& b);

/** "<root>/<module>/<pack>/<preset>.fx" with each name made safe (no pack: directly in the module
    folder); an empty file when a name leaves nothing usable or the file would lie outside root. */
[[nodiscard]] juce::File presetFileIn (const juce::File& root, const juce::String& moduleName,
                                       const juce::String& pack, const juce::String& presetName);

/** The preset file of a module's preset, searched recursively in the module's user preset folder
    and then in its machine-wide one, the display form of the name first and then the name as
    given. Where several copies exist, the most recently modified wins (the first found on equal
    times). An empty file when none exists. Changes nothing. Any thread. */
[[nodiscard]] juce::File findPresetFile (const juce::String& moduleName, const juce::String& presetName);

/** Where a preset downloaded from the web service is put: the user's presets folder, then the
    product, the pack and the display form of the preset name plus ".fx". Empty when unsafe. */
[[nodiscard]] juce::File presetDownloadTarget (const juce::String& productName, const juce::String& pack,
                                               const juce::String& presetName);

/** Appends a readable dump of a tree to a text file (CR LF line ends, two spaces of indent per
    depth): "<type>", one line per property "name [isObject: 0|1] = value", the children one
    level deeper, "</type>". */
void writeTreeDump (const juce::ValueTree& tree, const juce::File& file, int depth);

/** The text of a preset file: the tree as XML in the framework's default text format (XML
    declaration, UTF-8, CR LF line ends, attributes wrapped at 60 characters). */
[[nodiscard]] juce::String presetFileText (const juce::ValueTree& preset);

/** Writes a preset tree as a preset file through a temporary file beside it, so that the old
    file is replaced only by a complete new one, and sets its modification time to now.
    Returns true when the file now holds the new content. */
bool writePresetFile (const juce::File& target, const juce::ValueTree& preset);

/** Test seam: while set, writePresetFile asks this function instead of writing (it gets the
    target and the text and returns whether the write succeeded). Empty restores real writes. */
void setPresetFileWriterForTesting (std::function<bool (const juce::File&, const juce::String&)> writer);
