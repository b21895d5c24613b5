/*
 * Draws an image into a scaled context from a copy resampled once to the context's physical
 * pixels, then placed at a scale of 1/s so each paint only moves pixels.
 */
#include "ui/ScaledImageCopy.h"

#include "ui/PixelScaledImage.h"

#include <cmath>

void ScaledImageCopy::draw (juce::Graphics& g, const juce::Image& image, juce::Point<int> origin, juce::Graphics::ResamplingQuality quality)
{
    if (! image.isValid())
        return;

    const auto s = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Near scale 1, or with a non-positive scale, the image is drawn directly and no copy is kept.
    if (std::abs (s - 1.0f) < 0.001f || s <= 0.0f)
    {
        g.setImageResamplingQuality (quality);
        g.drawImageAt (image, origin.x, origin.y);
        return;
    }

    // Any change of image, place, scale or quality rebuilds the copy.
    if (! copy.isValid() || ! (image == source) || origin != sourceOrigin || s != scale || quality != copyQuality)
    {
        source = image;
        sourceOrigin = origin;
        scale = s;
        copyQuality = quality;
        area = PixelScaledImage::toPixels (image.getBounds() + origin, s);
        // jmax keeps the copy valid when the area rounds to zero width or height.
        copy = juce::Image (juce::Image::ARGB, juce::jmax (1, area.getWidth()), juce::jmax (1, area.getHeight()), true);
        juce::Graphics c (copy);
        // With origin x 10 and scale 1.5, image x 0 lands at 15, minus area's x of 15, giving copy
        // x 0.
        c.addTransform (juce::AffineTransform::translation (origin.toFloat()).scaled (s).translated ((float) -area.getX(), (float) -area.getY()));
        c.setImageResamplingQuality (quality);
        c.drawImageAt (image, 0, 0);
    }

    // At the copy's scale only a whole-pixel move is left (or, where the context's origin lies
    // between pixels, a fraction of one, rounded instead of resampled).
    const juce::Graphics::ScopedSaveState save (g);
    g.addTransform (juce::AffineTransform::scale (1.0f / s));
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageAt (copy, area.getX(), area.getY());
}
