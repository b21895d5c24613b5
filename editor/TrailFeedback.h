#pragma once

#include <JuceHeader.h>

/** The circle scope's feedback step: the last frame's picture turned, zoomed and faded into the
    next one. The next image is fully transparent where it is drawn, so every pixel is simply the
    resampled one scaled by the opacity: the renderer's own smooth resampling (its sampling points
    and weights, so pixel for pixel what Graphics::drawImageTransformed draws with medium or high
    quality), without the generic drawing's clip path, scratch line and blend. Pixels whose
    sampling reaches past the source's edge stay transparent (the renderer would draw part of
    them, softened by the edge's coverage). Message thread. */
class TrailFeedback
{
public:
    /** Writes every pixel of `area` (within `dest`, which must be ARGB and hold nothing there):
        `source` (ARGB, premultiplied) drawn through `transform` at `opacity`. */
    static void draw (juce::Image& dest, juce::Rectangle<int> area, const juce::Image& source, const juce::AffineTransform& transform,
                      float opacity);
};
