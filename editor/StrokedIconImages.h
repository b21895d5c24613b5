#pragma once

#include <JuceHeader.h>

/** Gives a button two images of one icon outline with a transparent fill: the normal image
    stroked in `normal` `normalWidth` wide and the toggled-on image stroked in `on` `onWidth`
    wide (the link, pin, enable and show-links buttons of the modulation row and its panels).
    Message thread. */
void setStrokedIconImages (juce::DrawableButton& button, const juce::Path& icon, juce::Colour normal, float normalWidth,
                           juce::Colour on, float onWidth);
