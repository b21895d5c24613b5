/*
 * Turns clicks into one of the three rows and draws the rows, filling the selected one and marking
 * it with an accent bar at its left edge. Both use the same whole-pixel row height, getHeight() /
 * numRows.
 */
#include "online/SectionSelector.h"

#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

int SectionSelector::rowAt (int y) const noexcept
{
    const auto rowHeight = getHeight() / numRows;
    // A component under three pixels high has row height 0, so row 0 is returned to avoid dividing
    // by zero.
    if (rowHeight <= 0)
        return 0;
    // Height 100 gives row height 33, so y 99 gives 3, which is kept to row 2.
    return juce::jlimit (0, numRows - 1, y / rowHeight);
}

void SectionSelector::mouseDown (const juce::MouseEvent& e)
{
    selectedIndex = rowAt (e.getPosition().y);
    repaint();
    sendChangeMessage();
}

void SectionSelector::paint (juce::Graphics& g)
{
    static const char* const titles[numRows] { "MY ACCOUNT", "NEWS", "GET UPDATES" };
    const auto w = getWidth();
    const auto rowHeight = getHeight() / numRows;
    g.setFont (StyleSheet::fontWithKerning (17.0f, 0.0f));

    for (int i = 0; i < numRows; ++i)
    {
        const auto y = i * rowHeight;
        if (i == selectedIndex)
        {
            g.setColour (findColour (StyleColourIds::outlineColourId).withAlpha (0.5f));
            g.fillRect (4, y, w, rowHeight);
            g.setColour (findColour (StyleColourIds::accentColourId));
            // A 10-pixel-wide line centred at x 4 draws the accent bar over the row's left edge.
            g.drawLine (4.0f, (float) y, 4.0f, (float) (y + rowHeight), 10.0f);
        }
        else
        {
            g.setColour (findColour (StyleColourIds::textColourId));
        }
        g.drawText (titles[i], 24, y, w, rowHeight, juce::Justification::centredLeft, true);
    }
}
