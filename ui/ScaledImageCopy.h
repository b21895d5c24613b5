#pragma once

#include <JuceHeader.h>

/** An image as a scaled context draws it, kept for the next paints: a picture made at a
    component's own size (a knob's ring, rim and glow) is resampled to the screen's pixel density
    once per scale and then copied, pixel for pixel, instead of being resampled on every paint of
    a scaled editor. At scale 1 it is drawn as it is. Message thread. */
class ScaledImageCopy
{
public:
    /** Draws `image` with its top left at `origin` (component pixels) into `g`, resampled at
        `quality` as the renderer resamples it: the same pixels where the context's origin lies on
        a whole pixel, and on the nearest whole pixel where it does not. The copy is made again
        when the image, its place, the quality or the context's scale differ from the last call's
        (an image whose pixels were redrawn in place needs forget()). */
    void draw (juce::Graphics& g, const juce::Image& image, juce::Point<int> origin, juce::Graphics::ResamplingQuality quality);

    /** The image's pixels changed: the next draw makes a new copy. */
    void forget() noexcept { copy = {}; }

private:
    juce::Image source, copy;
    juce::Point<int> sourceOrigin;
    /** Where the copy goes, in the context's physical pixels relative to the component. */
    juce::Rectangle<int> area;
    float scale = 1.0f;
    juce::Graphics::ResamplingQuality copyQuality = juce::Graphics::mediumResamplingQuality;
};
