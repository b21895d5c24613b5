#include "editor/StrokedIconImages.h"

// Builds two stroked outline images of one path and hands them to a DrawableButton as its normal
// and toggled-on images.
void setStrokedIconImages (juce::DrawableButton& button, const juce::Path& icon, juce::Colour normal, float normalWidth,
                           juce::Colour on, float onWidth)
{
    juce::DrawablePath off, lit;
    for (auto [image, colour, width] : { std::make_tuple (&off, normal, normalWidth), std::make_tuple (&lit, on, onWidth) })
    {
        image->setPath (icon);
        image->setFill (juce::Colours::transparentBlack);
        image->setStrokeFill (colour);
        image->setStrokeType (juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    // JUCE's DrawableButton keeps its own copies, so the local drawables may go when this returns.
    button.setImages (&off, nullptr, nullptr, nullptr, &lit);
}
