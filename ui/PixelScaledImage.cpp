#include "ui/PixelScaledImage.h"

#include <cmath>

namespace
{
/** Scales closer than this draw pixel for pixel (the renderer's own tolerance for a transform
    that only moves). */
constexpr float sameScale = 0.001f;
} // namespace

float PixelScaledImage::scaleOf (juce::Graphics& g)
{
    return juce::jmax (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
}

bool PixelScaledImage::matches (juce::Rectangle<int> wanted, float wantedScale) const noexcept
{
    return image.isValid() && wanted == area && std::abs (wantedScale - scale) < sameScale;
}

juce::Rectangle<int> PixelScaledImage::toPixels (juce::Rectangle<int> r, float s) noexcept
{
    return r.toFloat().transformedBy (juce::AffineTransform::scale (s)).getSmallestIntegerContainer();
}

std::unique_ptr<juce::Graphics> PixelScaledImage::remake (juce::Rectangle<int> newArea, float newScale, juce::Image::PixelFormat format)
{
    area = newArea;
    scale = newScale;
    const auto size = toPixels (area.withZeroOrigin(), scale);
    image = juce::Image (format, juce::jmax (1, size.getWidth()), juce::jmax (1, size.getHeight()), true);
    auto g = std::make_unique<juce::Graphics> (image);
    g->addTransform (juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()).scaled (scale));
    return g;
}

void PixelScaledImage::draw (juce::Graphics& g) const
{
    if (! image.isValid())
        return;

    const juce::Graphics::ScopedSaveState saved (g);
    // At the picture's own scale only a move is left, which the renderer copies when it is whole
    // pixels; a fraction of one is rounded instead of resampling the whole picture for it.
    if (std::abs (scaleOf (g) - scale) < sameScale)
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / scale).translated ((float) area.getX(), (float) area.getY()));
}
