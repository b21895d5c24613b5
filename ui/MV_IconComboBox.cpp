/*
 * Draws and runs a chooser of icon items held in three parallel arrays (icons, names, ids), which
 * addItem grows together. A press builds a popup of CustomMenuItems whose ids are index + 1 and
 * shows it without blocking. Its result selects that index, which notifies listeners and repaints.
 * paint draws the shared background and then the selected item's icon, with its name beside it
 * when the box is wide enough.
 */
#include "ui/MV_IconComboBox.h"

#include "ui/CustomMenuItem.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

using namespace StyleColourIds;

void drawComboBackground (juce::Graphics& g, juce::Component& box)
{
    const auto w = (float) box.getWidth(), h = (float) box.getHeight();
    g.setColour (box.findColour (deepColourId).withAlpha (0.25f));
    g.fillRect (0.0f, 0.0f, w, h);
    const auto outline = box.findColour (outlineColourId);
    // The gradient runs from transparent at the top to 0.9 alpha at the bottom, so the frame's top
    // edge does not show and its sides fade in downward.
    g.setGradientFill (juce::ColourGradient (outline.withAlpha (0.0f), 0.0f, 0.0f, outline.withAlpha (0.9f), 0.0f, h, false));
    g.drawRect (0.0f, 0.0f, w, h, 1.0f);
}

MV_IconComboBox::MV_IconComboBox (const juce::String& name)
{
    setName (name);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

MV_IconComboBox::~MV_IconComboBox() = default;

void MV_IconComboBox::addItem (const juce::DrawablePath& drawable, int id, const juce::String& name)
{
    // The path, fills and stroke type are copied into a new owned drawable, so the caller's
    // drawable may go away after the call.
    auto* copy = new juce::DrawablePath();
    copy->setPath (drawable.getPath());
    copy->setFill (drawable.getFill());
    copy->setStrokeFill (drawable.getStrokeFill());
    copy->setStrokeType (drawable.getStrokeType());
    icons.add (copy);
    names.add (name);
    // With id -1 the id is the count after appending: the third item added that way gets id 3.
    ids.add (id == -1 ? icons.size() : id);
}

void MV_IconComboBox::clearItems()
{
    icons.clear();
    ids.clearQuick();
    // selectedIndex is left as it is; paint's range check draws no item until it points inside the
    // new items again.
    names.clearQuick();
}

void MV_IconComboBox::setSelectedIndex (int index)
{
    if (index == selectedIndex)
        return;
    selectedIndex = index;
    if (onChange)
        onChange();
    // onChange runs before the change message goes out.
    sendChangeMessage();
    repaint();
}

juce::PopupMenu MV_IconComboBox::buildMenu()
{
    juce::PopupMenu menu;
    for (int i = 0; i < icons.size(); ++i)
    {
        // Ids start at 1 because the popup reports 0 for a dismissed menu, which item 0 could not
        // be told apart from.
        menu.addCustomItem (i + 1, std::make_unique<CustomMenuItem> (*icons[i], names[i], i == selectedIndex, getMenuItemHeight()),
                            nullptr, "title");
    }
    return menu;
}

void MV_IconComboBox::handleMenuResult (int result)
{
    // A dismissal, or picking the item already selected, changes nothing.
    if (result == 0 || result - 1 == selectedIndex)
        return;
    setSelectedIndex (result - 1);
}

void MV_IconComboBox::mouseDown (const juce::MouseEvent&)
{
    // The menu stays open after this returns, and the SafePointer lets the callback find out
    // whether the box was deleted in the meantime.
    juce::Component::SafePointer<MV_IconComboBox> safe (this);
    buildMenu().showMenuAsync (juce::PopupMenu::Options()
                                   .withTargetComponent (this)
                                   .withMinimumWidth (getWidth())
                                   .withMaximumNumColumns (1)
                                   .withStandardItemHeight (getMenuItemHeight()),
                               [safe] (int result) {
                                   if (auto* box = safe.getComponent())
                                       box->handleMenuResult (result);
                               });
}

void MV_IconComboBox::paint (juce::Graphics& g)
{
    updateColours();
    const auto w = getWidth(), h = getHeight();
    // Below 10 pixels in either direction nothing is drawn, not even the background.
    if (w < 10 || h < 10)
        return;
    drawComboBackground (g, *this);

    if (icons.isEmpty() || w <= 9 || h <= 5 || ! juce::isPositiveAndBelow (selectedIndex, icons.size()))
        return;

    auto& icon = *icons[selectedIndex];
    const auto& name = names[selectedIndex];
    const auto fh = (float) h;
    // With a name and more than 35 pixels of width, the icon goes in a square of the box's height
    // inset by 4, and the name fills the rest. A 100x24 box puts the icon in 16x16 at (4,4) and
    // the name from x 24 to 100.
    if (name.isNotEmpty() && w > 35)
    {
        // An icon with zero-width bounds is skipped, and only its name shows.
        if (icon.getDrawableBounds().getWidth() > 0.0f)
            icon.drawWithin (g, { 4.0f, 4.0f, fh - 8.0f, fh - 8.0f }, juce::RectanglePlacement::centred, 1.0f);
        g.setColour (findColour (textColourId));
        g.setFont (StyleSheet::fontWithKerning (12.0f));
        g.drawText (name, juce::Rectangle<float> (fh, 0.0f, (float) w - fh, fh), juce::Justification::centredLeft, true);
    }
    else
    {
        // The icon alone is stretched to the box inset by 4 on each side, without keeping its
        // proportions.
        icon.drawWithin (g, { 4.0f, 4.0f, (float) w - 8.0f, fh - 8.0f }, juce::RectanglePlacement::stretchToFit, 1.0f);
    }
}
