#pragma once

#include <JuceHeader.h>

#include <memory>
#include <vector>

class MySharedData;

/** Component effect that fades a component's edges to transparent: its image is multiplied by a
    mask made from the module's rounded-shadow template, stretched as a nine-patch so the fade is
    a fixed fraction of the size (at most 40 pixels). The mask is cached per image size.
    Message thread. */
class EdgeFadeFilter : public juce::ImageEffectFilter
{
public:
    explicit EdgeFadeFilter (float fraction = 0.03f);
    ~EdgeFadeFilter() override;

    /** Draws `source` faded at its edges into `destination` at full opacity (scale and alpha
        are not used). The module's template is drawn first when it is missing. */
    void applyEffect (juce::Image& source, juce::Graphics& destination, float scaleFactor, float alpha) override;

    /** Fades the pixels of `area` of an ARGB image as applyEffect fades the whole image (the
        mask is that of the image's size). Other formats are left as they are. */
    void fadeArea (juce::Image& image, juce::Rectangle<int> area);

    /** Fraction of the smaller side that fades. */
    void setEdgeFraction (float fraction) noexcept { edgeFraction = fraction; }
    [[nodiscard]] float getEdgeFraction() const noexcept { return edgeFraction; }

    /** Width of the fade for an image of w × h at a fraction. */
    [[nodiscard]] static int fadeWidth (int w, int h, float fraction) noexcept;

private:
    void rebuildMask (int w, int h);

    float edgeFraction;
    juce::Image mask;
    /** Per row of the mask, the run of columns around the middle where it is fully opaque (from
        inclusive, to exclusive; empty where the row has none): the fade leaves it as it is. */
    std::vector<int> openFrom, openTo;
    int lastWidth = 0, lastHeight = 0;
    float lastFraction = 0.0f;
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EdgeFadeFilter)
};

/** The edge-fade template: 128 × 128, single channel, ten nested rounded rectangles whose alpha
    rises from about 0.01 at the rim to 1 in the middle. */
[[nodiscard]] juce::Image makeEdgeFadeTemplate();

/** Draws the module's edge-fade template (128 × 128, single channel) unless it exists. Every
    component that installs an edge fade calls it right after setComponentEffect. */
void ensureEdgeFadeTemplate (MySharedData& shared);
