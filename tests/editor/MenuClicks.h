#pragma once

#include "tests/common/MouseDriver.h"
#include "tests/common/UiTestSupport.h"
#include "tests/editor/EditorTestSupport.h"

#include "editor/AP_Layout.h"

#include <JuceHeader.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace quenvar::test
{
/** The visible pop-up menu windows, oldest (the main menu) first. */
inline std::vector<juce::Component*> openMenuWindows()
{
    return quenvar::uitest::menuWindows();
}

/** The rows of a menu window, top to bottom. */
inline std::vector<juce::Component*> menuRows (juce::Component& window)
{
    std::vector<juce::Component*> rows;
    for (auto* child : window.getChildren())
        if (child->isVisible() && child->getHeight() > 0)
            rows.push_back (child);
    std::sort (rows.begin(), rows.end(), [] (auto* a, auto* b) { return a->getY() < b->getY(); });
    return rows;
}

/** Moves the pointer over a row of a menu window, as a user does (a sub-menu opens); the row's
    centre in the window, or nothing when the window has no such row. */
inline std::optional<juce::Point<int>> hoverMenuRow (juce::Component& window, int row)
{
    const auto rows = menuRows (window);
    if (row >= (int) rows.size())
        return std::nullopt;
    const auto centre = rows[(size_t) row]->getBounds().getCentre();
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition ((window.getScreenPosition() + centre).toFloat());
    quenvar::uitest::MouseDriver (window).move (centre);
    return centre;
}

/** Clicks a row of a menu window with the pointer, after resting on it a moment (a menu takes
    no click in its first 250 ms). */
inline void clickMenuRow (juce::Component& window, int row)
{
    if (const auto centre = hoverMenuRow (window, row))
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        quenvar::uitest::MouseDriver (window).click (*centre);
    }
}

/** Opens the layout's main menu with a click on its button; false when no menu appeared. */
template <typename Pump>
bool openMainMenu (AP_Layout& layout, Pump&& pumpUntil)
{
    quenvar::uitest::MouseDriver (layout.getMenuButton()).click ({ 10, 10 });
    return pumpUntil ([] { return ! openMenuWindows().empty(); });
}

/** Chooses an item of the main menu's "Admin" sub-menu (its row, 0 for "Show Debug") with the
    pointer: opens the main menu, hovers "Admin" (its last row), clicks the row. False when a
    menu did not appear. */
template <typename Pump>
bool chooseAdminItem (AP_Layout& layout, int row, Pump&& pumpUntil)
{
    if (! openMainMenu (layout, pumpUntil))
        return false;
    auto* main = openMenuWindows().front();
    hoverMenuRow (*main, (int) menuRows (*main).size() - 1);
    if (! pumpUntil ([] { return openMenuWindows().size() == 2; }))
        return false;
    clickMenuRow (*openMenuWindows().back(), row);
    return pumpUntil ([] { return openMenuWindows().empty(); });
}
} // namespace quenvar::test
