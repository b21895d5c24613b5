#pragma once

#include <JuceHeader.h>

/** Keeps a component as an image of itself until it repaints, as setBufferedToImage does, at the
    pixel density it is shown at, and shows that image as a plain copy of pixels. Where the
    component lies at a fraction of a pixel (an editor scaled between the integer scales), the
    framework's own image would be resampled whole on every paint of anything under or over it;
    this one is placed on the nearest whole pixel instead (at most half a pixel away, the same
    pixels). At the integer scales both are the same copy. Message thread. */
class PixelCachedImage : public juce::CachedComponentImage
{
public:
    /** For `owner`, which keeps it (Component::setCachedComponentImage) and must outlive it. */
    explicit PixelCachedImage (juce::Component& owner) noexcept : component (owner) {}

    void paint (juce::Graphics& g) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>& area) override;
    void releaseResources() override;

    /** Buffers `c` this way (it keeps the image). */
    static void install (juce::Component& c) { c.setCachedComponentImage (new PixelCachedImage (c)); }

private:
    juce::Component& component;
    juce::Image image;
    float imageScale = 1.0f;
    /** What the image shows as the component would paint it now (component pixels). */
    juce::RectangleList<int> validArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PixelCachedImage)
};
