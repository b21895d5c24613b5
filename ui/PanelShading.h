#pragma once

#include <JuceHeader.h>

#include "ui/PixelScaledImage.h"

/** The subtle light-and-shadow wash many panels lay over their background, lit from the top
    centre of the screen: a glint of the component's outline colour (toward white) on the side
    facing that point and a faint shadow opposite. Fills the whole clip of `g`, which callers set
    to the component's bounds. Message thread. */
void drawLightShading (juce::Graphics& g, juce::Component& c);

/** drawLightShading for a component that repaints often: the wash is drawn once into an image
    (at the pixel density it is shown at) and drawn from there until the component's size, its
    place on the screen, its outline colour or that density change. Message thread. */
class CachedLightShading
{
public:
    /** Draws the component's wash over the whole of its bounds in `g`, at full strength whatever
        colour `g` was last given. */
    void draw (juce::Graphics& g, juce::Component& c);

private:
    PixelScaledImage image;
    juce::Rectangle<int> screenBounds, monitorArea;
    juce::Colour outline;
};

/** Fills a rounded panel (corner 4) in `colour`, with a two-pass bevel: a lighter outline toward
    the top left and a darker one toward the bottom right. */
void fillRoundedPanel (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour colour);
