/*
 * Keeps one process-wide registry of components tied to an owner pointer: objects it owns
 * outright, and windows it only watches through SafePointers, each with a kind. add and addWindow
 * record them on the message thread, count and countWindows read them, removeAllFromDesktop takes
 * every window of one kind off the desktop, and deleteRegisteredObjects destroys everything of one
 * owner. setOwner marks a component with its owner as a property, which ownerOf finds again by
 * walking up the parents. Work on a component (deleting it, removing it from the desktop) starts
 * only after the lock is released.
 */
#include "ui/RegisteredObjects.h"

#include <algorithm>
#include <vector>

namespace
{
// An object the registry owns; one owner may hold any number of these.
struct Record
{
    const void* owner = nullptr;
    std::unique_ptr<juce::Component> object;
};

struct WindowRecord
{
    const void* owner = nullptr;
    // Becomes null by itself when the window is deleted elsewhere, so a record can outlive its
    // window until pruned.
    juce::Component::SafePointer<juce::Component> window;
    RegisteredObjects::WindowKind kind = RegisteredObjects::WindowKind::detached;
};

/** Both lists sit behind one lock: an instance may be destroyed on a host's thread while the
    message thread records windows. Components are only ever deleted outside the lock. */
struct Lists
{
    juce::CriticalSection lock;
    std::vector<Record> objects;
    std::vector<WindowRecord> windows;
};

Lists& lists()
{
    // A function-local static, built on first use, so any thread that reaches the lists first
    // still gets them fully constructed.
    static Lists instance;
    return instance;
}

const juce::Identifier ownerProperty { "quenvarOwner" };

/** Drops the records of windows that have gone. Called with the lock held. */
void pruneGoneWindows (std::vector<WindowRecord>& windows)
{
    windows.erase (std::remove_if (windows.begin(), windows.end(),
                                   [] (const WindowRecord& r) { return r.window == nullptr; }),
                   windows.end());
}
} // namespace

void RegisteredObjects::add (const void* owner, std::unique_ptr<juce::Component> object)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    if (object == nullptr)
        return;

    const juce::ScopedLock sl (lists().lock);
    // No duplicate check: adding the same owner twice keeps both records.
    lists().objects.push_back ({ owner, std::move (object) });
}

int RegisteredObjects::count (const void* owner)
{
    const juce::ScopedLock sl (lists().lock);
    const auto& objects = lists().objects;
    return (int) std::count_if (objects.begin(), objects.end(), [owner] (const Record& r) { return r.owner == owner; });
}

void RegisteredObjects::addWindow (const void* owner, juce::Component* window, WindowKind kind)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    if (window == nullptr)
        return;

    const juce::ScopedLock sl (lists().lock);
    auto& windows = lists().windows;
    pruneGoneWindows (windows);

    // A window already recorded moves to the new owner and kind, so each window has at most one
    // record.
    for (auto& r : windows)
    {
        if (r.window == window)
        {
            r.owner = owner;
            r.kind = kind;
            return;
        }
    }
    windows.push_back ({ owner, window, kind });
}

void RegisteredObjects::forgetWindow (juce::Component* window)
{
    const juce::ScopedLock sl (lists().lock);
    auto& windows = lists().windows;
    // Drops gone windows in the same pass.
    windows.erase (std::remove_if (windows.begin(), windows.end(),
                                   [window] (const WindowRecord& r) { return r.window == window || r.window == nullptr; }),
                   windows.end());
}

void RegisteredObjects::removeAllFromDesktop (WindowKind kind)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    std::vector<juce::Component::SafePointer<juce::Component>> matching;
    {
        const juce::ScopedLock sl (lists().lock);
        // The SafePointers are copied under the lock, and each one is checked again outside it, so
        // a window deleted in between is skipped.
        for (const auto& r : lists().windows)
            if (r.kind == kind)
                matching.push_back (r.window);
    }

    for (auto& window : matching)
        if (auto* component = window.getComponent(); component != nullptr && component->isOnDesktop())
            component->removeFromDesktop();
}

int RegisteredObjects::countWindows (const void* owner)
{
    const juce::ScopedLock sl (lists().lock);
    const auto& windows = lists().windows;
    // Records whose window has gone are not counted, even when not yet pruned.
    return (int) std::count_if (windows.begin(), windows.end(),
                                [owner] (const WindowRecord& r) { return r.owner == owner && r.window != nullptr; });
}

int RegisteredObjects::countWindows (WindowKind kind)
{
    const juce::ScopedLock sl (lists().lock);
    const auto& windows = lists().windows;
    return (int) std::count_if (windows.begin(), windows.end(),
                                [kind] (const WindowRecord& r) { return r.kind == kind && r.window != nullptr; });
}

void RegisteredObjects::setOwner (juce::Component& component, const void* owner)
{
    // The pointer is kept as a 64-bit integer, since a var holds no raw pointer.
    component.getProperties().set (ownerProperty, (juce::int64) reinterpret_cast<juce::pointer_sized_int> (owner));
}

const void* RegisteredObjects::ownerOf (const juce::Component* component)
{
    for (auto* c = component; c != nullptr; c = c->getParentComponent())
    {
        // The nearest marked ancestor wins: a label inside a panel marked with owner X gives X,
        // even inside an editor of another processor.
        if (const auto* marked = c->getProperties().getVarPointer (ownerProperty))
            return reinterpret_cast<const void*> ((juce::pointer_sized_int) (juce::int64) *marked);

        // Without a mark, the first editor found gives its processor; with neither, the result is
        // null.
        if (auto* editor = dynamic_cast<const juce::AudioProcessorEditor*> (c))
            return editor->getAudioProcessor();
    }
    return nullptr;
}

void deleteRegisteredObjects (const void* owner)
{
    // Taken out of the lists first, so an object whose destructor registers or deletes others
    // never sees a half-changed list.
    std::vector<std::unique_ptr<juce::Component>> doomed;
    std::vector<juce::Component::SafePointer<juce::Component>> doomedWindows;
    {
        const juce::ScopedLock sl (lists().lock);

        auto& objects = lists().objects;
        for (auto it = objects.begin(); it != objects.end();)
        {
            if (it->owner == owner)
            {
                doomed.push_back (std::move (it->object));
                it = objects.erase (it);
            }
            else
            {
                ++it;
            }
        }

        auto& windows = lists().windows;
        pruneGoneWindows (windows);
        for (auto it = windows.begin(); it != windows.end();)
        {
            if (it->owner == owner)
            {
                doomedWindows.push_back (it->window);
                it = windows.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    // Only reached with something to delete, so the thread check below applies just then.
    if (doomed.empty() && doomedWindows.empty())
        return;

    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // A screen deletes the panel it shows, which may itself be recorded: every pointer is
    // checked again right before its deletion.
    for (auto& window : doomedWindows)
        delete window.getComponent();

    // Objects are destroyed one at a time, the last registered first.
    while (! doomed.empty())
        doomed.pop_back();
}
