#pragma once

#include <JuceHeader.h>

/** Keeps a component as an image of itself until it repaints, as setBufferedToImage does, at the
    pixel density it is shown at, and shows that image as a plain copy of pixels. Where the
    component lies at a fraction of a pixel (an editor scaled between the integer scales), the
    framework's own image would be resampled whole on every paint of anything under or over it;
    this one is placed on the nearest whole pixel instead (at most half a pixel away, the same
    pixels). At the integer scales both are the same copy.

    A component that changed before each of its last paints (a knob a host automates) gains
    nothing from the image: it would be drawn into the image and then copied, for every paint. At
    the screen's own scale it is then painted straight onto the screen, its children (a knob's
    label) from a picture of their own drawn as the image draws them (text lands on the pixels by
    where the context's origin lies), until a paint comes that it did not ask for. Once it stops
    changing, it is shown from the image again (brought up to date), as a fresh one would be.
    Message thread. */
class PixelCachedImage : public juce::CachedComponentImage,
                         private juce::Timer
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

    /** How long after its last paint straight onto the screen a component that stopped changing
        is shown from its image again (milliseconds). */
    static constexpr int settleMs = 150;

private:
    /** Paints the component straight into `g` (its children from childPicture) when it changes
        for every paint; false when it is to be shown from the image. */
    bool paintStraight (juce::Graphics& g, float scale);
    void timerCallback() override;

    juce::Component& component;
    juce::Image image;
    float imageScale = 1.0f;
    /** What the image shows as the component would paint it now (component pixels). */
    juce::RectangleList<int> validArea;
    /** Whether the component repainted itself since its last paint. */
    bool changedSinceShown = true;
    /** Paints in a row, up to the one under way, that the component asked for by changing. */
    int changedPaints = 0;
    /** When the component was last painted straight onto the screen (milliseconds). */
    juce::uint32 lastStraightPaint = 0;
    /** The children as the image would show them (without the component under them), for paints
        straight onto the screen, and where that still holds (component pixels). */
    juce::Image childPicture;
    juce::RectangleList<int> childrenValid;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PixelCachedImage)
};
