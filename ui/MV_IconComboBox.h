#pragma once

#include <JuceHeader.h>

#include "ui/ColorShiftingComponent.h"

#include <functional>

/** The background every own combo box shares: a faint deep wash and a frame that fades in
    toward the bottom. */
void drawComboBackground (juce::Graphics& g, juce::Component& box);

/** A chooser whose items are icons with names. A press pops up a menu of CustomMenuItems; the
    chosen index is reported through onChange and a change message. Message thread. */
class MV_IconComboBox : public ColorShiftingComponent,
                        public juce::SettableTooltipClient,
                        public juce::ChangeBroadcaster
{
public:
    explicit MV_IconComboBox (const juce::String& name);
    ~MV_IconComboBox() override;

    /** Appends an item (a copy of the drawable); id -1 stands for the new item count. */
    void addItem (const juce::DrawablePath& drawable, int id, const juce::String& name);

    /** Selects an index; a different one calls onChange, sends a change message and repaints. */
    void setSelectedIndex (int index);

    /** Removes every item (icons, ids and names); the selected index stays as it is. */
    void clearItems();

    [[nodiscard]] int getNumItems() const noexcept { return icons.size(); }
    /** The icon of an item, null for an index out of range. */
    [[nodiscard]] const juce::DrawablePath* getIcon (int index) const noexcept { return icons[index]; }
    [[nodiscard]] int getItemId (int index) const noexcept { return ids[index]; }
    [[nodiscard]] juce::String getItemName (int index) const { return names[index]; }

    /** The menu a press shows: one CustomMenuItem per item, ids index + 1. */
    [[nodiscard]] juce::PopupMenu buildMenu();

    /** The item height of the menu: the box height clamped to 20..30. */
    [[nodiscard]] int getMenuItemHeight() const noexcept { return juce::jlimit (20, 30, getHeight()); }

    /** A result of the menu (0 = dismissed). */
    void handleMenuResult (int result);

    /** Index of the shown item. */
    int selectedIndex = 0;

    /** Called when the selection changes. */
    std::function<void()> onChange;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    juce::OwnedArray<juce::DrawablePath> icons;
    juce::Array<int> ids;
    juce::StringArray names;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MV_IconComboBox)
};
