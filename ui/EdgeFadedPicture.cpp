#include "ui/EdgeFadedPicture.h"

#include "ui/EdgeFadeFilter.h"

void EdgeFadedPicture::install (juce::Component& c, EdgeFadeFilter& fade)
{
    if (c.getComponentEffect() == &fade)
        c.setComponentEffect (nullptr);
    c.setCachedComponentImage (new EdgeFadedPicture (c, fade));
}

void EdgeFadedPicture::paint (juce::Graphics& g)
{
    // The picture has the size the effect's image had: the component's bounds at the context's
    // physical scale.
    const auto newScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto bounds = component.getLocalBounds();
    const auto scaled = bounds * newScale;
    if (scaled.isEmpty())
        return;
    if (newScale != scale || picture.getWidth() != scaled.getWidth() || picture.getHeight() != scaled.getHeight())
    {
        scale = newScale;
        picture = juce::Image (juce::Image::ARGB, scaled.getWidth(), scaled.getHeight(), true);
        invalid = bounds;
    }

    if (! invalid.isEmpty())
    {
        const auto toPicture = juce::AffineTransform::scale ((float) scaled.getWidth() / (float) bounds.getWidth(),
                                                             (float) scaled.getHeight() / (float) bounds.getHeight());
        // A pixel more around it: what is drawn at a fraction of a pixel reaches the next one.
        const auto area = invalid.toFloat().transformedBy (toPicture).getSmallestIntegerContainer().expanded (2).getIntersection (
            picture.getBounds());
        invalid = {};
        picture.clear (area);
        {
            juce::Graphics p (picture);
            p.reduceClipRegion (area);
            p.addTransform (toPicture);
            component.paintEntireComponent (p, true);
        }
        edgeFade.fadeArea (picture, area);
    }

    // Back at the screen's scale only a move is left: low quality lets the renderer copy the
    // picture to the nearest whole pixel instead of resampling it for the fraction of one.
    const juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::scale (1.0f / scale));
    g.setOpacity (component.getAlpha());
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageAt (picture, 0, 0);
}

bool EdgeFadedPicture::invalidateAll()
{
    invalid = component.getLocalBounds();
    return true;
}

bool EdgeFadedPicture::invalidate (const juce::Rectangle<int>& area)
{
    invalid = invalid.getUnion (area.getIntersection (component.getLocalBounds()));
    return true;
}

void EdgeFadedPicture::releaseResources()
{
    picture = {};
    invalid = component.getLocalBounds();
}
