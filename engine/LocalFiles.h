#pragma once

#include <JuceHeader.h>

#include <functional>

/*  Checks made before a local file named from outside (a path in a web reply, a file found in a
    scanned folder) is opened: opening a FIFO or a device blocks or never ends, and a path may
    lead anywhere on the machine. */

/** True when the path names a regular file once links are followed: not a folder, FIFO,
    socket or device, and not a dangling link. Any thread. */
[[nodiscard]] bool isRegularFile (const juce::File& file);

/** True when the file or folder, its links resolved, is or lies inside the user's or the
    machine's data root (their links resolved too); false when it does not exist. Any thread. */
[[nodiscard]] bool liesInsideDataRoots (const juce::File& file);

/*  Every listing of the user's folders goes through listFolder or forEachFileBelow, which leave
    out the temporary files of writes under way or broken off (TreeFileWriter): those are never
    shown, read or packed as the user's files. */

/** The files and/or folders (juce::File::TypesOfFileToFind) directly in `folder` whose names
    match the wildcard (patterns separated by ";" or ","), in no particular order, without
    temporary files. Any thread except the audio thread. */
[[nodiscard]] juce::Array<juce::File> listFolder (const juce::File& folder, int whatToLookFor, const juce::String& wildcard = "*");

/** Calls `visit` for each file below `folder` (at any depth) whose name matches the wildcard
    (patterns separated by ";" or ",", compared as the file system does), temporary files left
    out. Links to folders are
    followed, but every real folder is entered once, so a link round to the folder itself, to a
    folder above it or to a sibling ends the walk; a folder that can be reached without a link is
    entered, and its files reported, under that plain path. Stops when `visit` returns false. Any
    thread except the audio thread. */
void forEachFileBelow (const juce::File& folder, const juce::String& wildcard,
                       const std::function<bool (const juce::File&)>& visit);
