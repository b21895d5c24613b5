#pragma once

#include <JuceHeader.h>

/** The process-wide record of objects that components hand over to be deleted with the module
    that owns them (detached panels, pop-ups that outlive their editor). Each record remembers its
    owner, so closing one plug-in instance deletes only that instance's objects, never those of
    another instance in the same process. Message thread. */
namespace RegisteredObjects
{
    /** Records an object (taking ownership) as belonging to `owner`. */
    void add (const void* owner, std::unique_ptr<juce::Component> object);

    /** Number of objects recorded for `owner`. */
    [[nodiscard]] int count (const void* owner);

    /** Records a window that a panel of `owner` moved onto the desktop (not owned). */
    void addDesktopWindow (const void* owner, juce::Component* window);

    /** Takes the windows recorded for `owner` that still exist off the desktop, in recording
        order, and forgets them; other owners' windows stay where they are. */
    void removeDesktopWindows (const void* owner);

    /** Number of desktop windows recorded for `owner`. */
    [[nodiscard]] int countDesktopWindows (const void* owner);
}

/** Deletes every object recorded for `owner`, last first, and removes those records; the records
    of other owners stay. Message thread. */
void deleteRegisteredObjects (const void* owner);
