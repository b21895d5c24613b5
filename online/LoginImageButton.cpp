/*
 * Paints a sign-in chooser button by hand. It draws the look-and-feel background, highlighted
 * while hovered or toggled on, then the caption on the left and the normal image in a box on the
 * right.
 */
#include "online/LoginImageButton.h"

#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

LoginImageButton::LoginImageButton (const juce::String& captionText)
    : juce::ImageButton (captionText), caption (captionText)
{
}

void LoginImageButton::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    getLookAndFeel().drawButtonBackground (g, *this, findColour (juce::TextButton::buttonColourId),
                                           isOver() || getToggleState(), isDown());

    const auto captionColour = findColour (StyleColourIds::textColourId).withAlpha (0.66f);
    g.setColour (captionColour);
    g.setFont (juce::Font (14.0f));
    g.drawText (caption, juce::Rectangle<int> (20, 5, w - h - 10, h - 10), juce::Justification::centredLeft, true);

    const auto image = getNormalImage();
    if (image.isValid())
    {
        // The image takes the caption's alpha of about 0.66, so both fade alike.
        g.setOpacity (captionColour.getFloatAlpha());
        g.drawImageWithin (image, w - h - 4, 6, h - 2, h - 12, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
    }
}
