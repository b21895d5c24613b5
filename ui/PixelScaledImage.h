#pragma once

#include <JuceHeader.h>

#include <memory>

/** A picture of a component area kept at the pixel density it is shown at: drawn into once (in
    component coordinates, through the Graphics that remake returns) and then shown as a plain
    copy of pixels, where a picture at the component's own size would be resampled on every paint
    of a scaled editor. Message thread. */
class PixelScaledImage
{
public:
    /** Physical pixels per component pixel of what `g` draws into (1 for an unscaled context). */
    [[nodiscard]] static float scaleOf (juce::Graphics& g);

    /** True when the picture was made for this area (component coordinates) at this scale. */
    [[nodiscard]] bool matches (juce::Rectangle<int> area, float scale) const noexcept;

    /** Makes a new, transparent picture of the area at the scale and returns a context that
        draws into it in component coordinates (the area's top left at its own place). */
    [[nodiscard]] std::unique_ptr<juce::Graphics> remake (juce::Rectangle<int> area, float scale,
                                                          juce::Image::PixelFormat format = juce::Image::ARGB);

    /** Draws the picture at its area in `g`: pixel for pixel when `g` has the picture's scale,
        resampled otherwise. Nothing before the first remake. */
    void draw (juce::Graphics& g) const;

    /** Forgets the picture (the next matches is false). */
    void reset() noexcept { image = {}; }

    [[nodiscard]] bool isValid() const noexcept { return image.isValid(); }
    [[nodiscard]] const juce::Image& getImage() const noexcept { return image; }
    [[nodiscard]] float getScale() const noexcept { return scale; }

    /** Physical pixels of a component area at a scale: the smallest integer rectangle that holds
        it. */
    [[nodiscard]] static juce::Rectangle<int> toPixels (juce::Rectangle<int> area, float scale) noexcept;

private:
    juce::Image image;
    juce::Rectangle<int> area;
    float scale = 1.0f;
};
