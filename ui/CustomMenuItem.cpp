/*
 * Draws one pop-up menu entry: a gradient background, translucent marks for highlight and tick,
 * then the icon with the text beside it, or the icon alone stretched across the item when there is
 * no text. getIdealSize reports the item's own height and a width that leaves room for its text.
 */
#include "ui/CustomMenuItem.h"

#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

using namespace StyleColourIds;

CustomMenuItem::CustomMenuItem (const juce::DrawablePath& shape, const juce::String& itemText, bool isTicked, int idealHeight)
    : ticked (isTicked), text (itemText), height (idealHeight)
{
    icon.setPath (shape.getPath());
    icon.setFill (shape.getFill());
    icon.setStrokeFill (shape.getStrokeFill());
    icon.setStrokeThickness (1.0f);
}

void CustomMenuItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    // 100 wide, or wider where the text needs it: the menu takes its width from its items, and
    // a text longer than the space beside the icon would be cut.
    int needed = 0;
    if (text.isNotEmpty())
    {
        const auto textWidth = StyleSheet::fontWithKerning (12.0f).getStringWidthFloat (text);
        // With an icon, the text starts one item height plus 4 px in. Text 80.3 px wide in a 25 px
        // item needs 81 + 29 + 4 = 114; without an icon it needs 81 + 8 + 4 = 93, which is raised
        // to the 100 minimum.
        needed = (int) std::ceil (textWidth) + (hasIcon() ? height + 4 : 8) + textMargin;
    }
    idealWidth = juce::jmax (100, needed);
    idealHeight = height;
}

bool CustomMenuItem::hasIcon() const
{
    // An icon counts as present only when its path has a non-zero length.
    return icon.getPath().getLength() > 0.0f;
}

void CustomMenuItem::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setFont (StyleSheet::fontWithKerning (12.0f));
    g.setGradientFill (juce::ColourGradient (findColour (panelColourId), 0.0f, 0.0f,
                                             findColour (backgroundColourId).darker (0.4f), w, h, true));
    g.fillAll();

    const juce::Rectangle<float> mark (2.0f, 2.0f, w - 4.0f, h - 4.0f);
    // Highlight and tick use the same rectangle, so a ticked item under the mouse gets both
    // layers.
    if (isItemHighlighted() || isMouseOver())
    {
        g.setColour (findColour (strongColourId).withAlpha (0.5f));
        g.fillRect (mark);
    }
    if (ticked)
    {
        g.setColour (findColour (strongColourId).withRotatedHue (0.15f).withAlpha (0.5f));
        g.fillRect (mark);
    }

    if (text.isNotEmpty())
    {
        g.setColour (findColour (textColourId));
        if (hasIcon())
        {
            icon.drawWithin (g, { 2.0f, 4.0f, h - 4.0f, h - 8.0f }, juce::RectanglePlacement::centred, 1.0f);
            g.drawText (text, juce::Rectangle<float> (h + 4.0f, 0.0f, w - h - 4.0f, h), juce::Justification::centredLeft, true);
        }
        else
        {
            g.drawText (text, juce::Rectangle<float> (4.0f, 4.0f, w - 8.0f, h - 8.0f), juce::Justification::centredLeft, true);
        }
    }
    else
    {
        icon.drawWithin (g, { 10.0f, 3.0f, w - 20.0f, h - 6.0f }, juce::RectanglePlacement::stretchToFit, 1.0f);
    }
}
