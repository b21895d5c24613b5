#include "ui/RegisteredObjects.h"

#include <vector>

namespace
{
struct Record
{
    const void* owner = nullptr;
    std::unique_ptr<juce::Component> object;
};

std::vector<Record>& records()
{
    static std::vector<Record> list;
    return list;
}

struct WindowRecord
{
    const void* owner = nullptr;
    juce::Component::SafePointer<juce::Component> window;
};

std::vector<WindowRecord>& windowRecords()
{
    static std::vector<WindowRecord> list;
    return list;
}
} // namespace

void RegisteredObjects::add (const void* owner, std::unique_ptr<juce::Component> object)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    if (object != nullptr)
        records().push_back ({ owner, std::move (object) });
}

int RegisteredObjects::count (const void* owner)
{
    return (int) std::count_if (records().begin(), records().end(), [owner] (const Record& r) { return r.owner == owner; });
}

void RegisteredObjects::addDesktopWindow (const void* owner, juce::Component* window)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    if (window != nullptr)
        windowRecords().push_back ({ owner, window });
}

void RegisteredObjects::removeDesktopWindows (const void* owner)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    std::vector<juce::Component::SafePointer<juce::Component>> mine;
    auto& list = windowRecords();
    for (auto it = list.begin(); it != list.end();)
    {
        if (it->owner == owner)
        {
            mine.push_back (it->window);
            it = list.erase (it);
        }
        else
        {
            ++it;
        }
    }

    for (auto& window : mine)
        if (auto* component = window.getComponent(); component != nullptr && component->isOnDesktop())
            component->removeFromDesktop();
}

int RegisteredObjects::countDesktopWindows (const void* owner)
{
    return (int) std::count_if (windowRecords().begin(), windowRecords().end(),
                                [owner] (const WindowRecord& r) { return r.owner == owner; });
}

void deleteRegisteredObjects (const void* owner)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // Taken out of the list first, so an object whose destructor registers or deletes others
    // never sees a half-changed list.
    std::vector<std::unique_ptr<juce::Component>> doomed;
    auto& list = records();
    for (auto it = list.begin(); it != list.end();)
    {
        if (it->owner == owner)
        {
            doomed.push_back (std::move (it->object));
            it = list.erase (it);
        }
        else
        {
            ++it;
        }
    }

    while (! doomed.empty())
        doomed.pop_back();
}
