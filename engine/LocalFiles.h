#pragma once

#include <JuceHeader.h>

/*  Checks made before a local file named from outside (a path in a web reply, a file found in a
    scanned folder) is opened: opening a FIFO or a device blocks or never ends, and a path may
    lead anywhere on the machine. */

/** True when the path names a regular file once links are followed: not a folder, FIFO,
    socket or device, and not a dangling link. Any thread. */
[[nodiscard]] bool isRegularFile (const juce::File& file);

/** True when the file, its links resolved, lies inside the user's or the machine's data root
    (their links resolved too). Any thread. */
[[nodiscard]] bool liesInsideDataRoots (const juce::File& file);
