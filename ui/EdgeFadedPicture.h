#pragma once

#include <JuceHeader.h>

class EdgeFadeFilter;

/** Shows a component whose edges fade (an EdgeFadeFilter) from a picture of itself kept at the
    pixel density it is shown at: a paint draws again only what the component (or a child)
    repainted since, fades only that, and shows the picture on whole pixels. As a component effect,
    the fade drew and faded the whole component into a new image for every paint, however small
    (a scope under it, a playhead of a few pixels), and resampled that image where a scaled editor
    puts the component between pixels. Pixel for pixel it is the picture the effect faded, shown
    at the nearest whole pixel. Message thread. */
class EdgeFadedPicture : public juce::CachedComponentImage
{
public:
    /** For `owner`, which keeps it (Component::setCachedComponentImage); both must outlive it. */
    EdgeFadedPicture (juce::Component& owner, EdgeFadeFilter& fade) noexcept : component (owner), edgeFade (fade) {}

    /** Shows `c` this way, faded by `fade` (in place of `fade` as its component effect). */
    static void install (juce::Component& c, EdgeFadeFilter& fade);

    void paint (juce::Graphics& g) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>& area) override;
    void releaseResources() override;

private:
    juce::Component& component;
    EdgeFadeFilter& edgeFade;
    /** The component's picture, faded, at `scale` physical pixels a pixel. */
    juce::Image picture;
    float scale = 0.0f;
    /** What the component repainted since the picture was drawn (component pixels). */
    juce::Rectangle<int> invalid;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EdgeFadedPicture)
};
