#include "ui/PixelCachedImage.h"

#include "ui/PixelScaledImage.h"

void PixelCachedImage::paint (juce::Graphics& g)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto bounds = component.getLocalBounds();
    const auto imageBounds = PixelScaledImage::toPixels (bounds, scale);

    if (image.isNull() || image.getBounds() != imageBounds || scale != imageScale)
    {
        imageScale = scale;
        image = juce::Image (component.isOpaque() ? juce::Image::RGB : juce::Image::ARGB, juce::jmax (1, imageBounds.getWidth()),
                             juce::jmax (1, imageBounds.getHeight()), ! component.isOpaque());
        validArea.clear();
    }

    if (! validArea.containsRectangle (bounds))
    {
        juce::Graphics imageGraphics (image);
        auto& context = imageGraphics.getInternalContext();
        context.addTransform (juce::AffineTransform::scale (scale));
        for (const auto& r : validArea)
            context.excludeClipRectangle (r);
        if (! component.isOpaque())
        {
            context.setFill (juce::Colours::transparentBlack);
            context.fillRect (bounds, true);
            context.setFill (juce::Colours::black);
        }
        component.paintEntireComponent (imageGraphics, true);
    }
    validArea = bounds;

    // Back at the screen's scale only a move is left: low quality lets the renderer copy the image
    // to the nearest whole pixel instead of resampling it for the fraction of one.
    g.setColour (juce::Colours::black.withAlpha (component.getAlpha()));
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / scale), false);
}

bool PixelCachedImage::invalidateAll()
{
    validArea.clear();
    return true;
}

bool PixelCachedImage::invalidate (const juce::Rectangle<int>& area)
{
    validArea.subtract (area);
    return true;
}

void PixelCachedImage::releaseResources()
{
    image = {};
}
