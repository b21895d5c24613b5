#pragma once

#include <JuceHeader.h>

/** The process-wide record of what a plug-in instance leaves on the screen: objects handed over
    to be deleted with the instance (owned), and the floating windows and overlay screens its
    panels open (not owned, held by safe pointers). Each record remembers its owner (the
    instance), so closing one instance deletes only that instance's objects and windows, never
    those of another instance in the same process. Message thread. */
namespace RegisteredObjects
{
/** Records an object (taking ownership) as belonging to `owner`. */
void add (const void* owner, std::unique_ptr<juce::Component> object);

/** Number of objects recorded for `owner`. */
[[nodiscard]] int count (const void* owner);

/** What kind of window a record holds. */
enum class WindowKind
{
    detached, ///< a panel that moved itself onto the desktop
    screen    ///< an overlay screen
};

/** Records a window of `owner` (not owned); it is deleted with the owner unless it has gone
        before. Recording the same window again only updates its owner and kind. */
void addWindow (const void* owner, juce::Component* window, WindowKind kind);

/** Forgets a window (a window calls it from its destructor). */
void forgetWindow (juce::Component* window);

/** Takes every recorded window of the kind that still exists off the desktop, whatever its
        owner, in recording order. The records stay. */
void removeAllFromDesktop (WindowKind kind);

/** Number of live windows recorded for `owner` (of any kind). */
[[nodiscard]] int countWindows (const void* owner);

/** Number of live windows of a kind, whatever their owner. */
[[nodiscard]] int countWindows (WindowKind kind);

/** Marks a component (and, through ownerOf, everything inside it) as belonging to `owner`. */
void setOwner (juce::Component& component, const void* owner);

/** The owner of a component: the nearest owner marked on it or on one of its parents, or the
        processor of an enclosing plug-in editor; null when there is none. */
[[nodiscard]] const void* ownerOf (const juce::Component* component);
} // namespace RegisteredObjects

/** Deletes every object recorded for `owner` (last first) and every window and screen recorded
    for it that still exists, and removes those records; other owners' records stay. Does nothing
    (on any thread) when nothing is recorded for `owner`; otherwise message thread. */
void deleteRegisteredObjects (const void* owner);
