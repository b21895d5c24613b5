#include "ui/PixelCachedImage.h"

#include "ui/PixelScaledImage.h"

#include <utility>

void PixelCachedImage::paint (juce::Graphics& g)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    changedPaints = std::exchange (changedSinceShown, false) ? changedPaints + 1 : 0;
    if (paintStraight (g, scale))
        return;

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

bool PixelCachedImage::paintStraight (juce::Graphics& g, float scale)
{
    // Only at the screen's scale (the image lies on whole pixels as the component does), unfaded
    // (no layer needed), and from the second changed paint in a row on: the first draws the image,
    // which a knob that moves once is then shown from. Only where its paint is all the framework
    // draws of it within its bounds: an effect (a glow) is drawn around the paint, and painting
    // let past the bounds would leave pixels there that no repaint of the component clears.
    const auto bounds = component.getLocalBounds();
    if (changedPaints < 2 || scale != 1.0f || component.getAlpha() < 1.0f || image.isNull() || imageScale != 1.0f
        || image.getBounds() != bounds || component.getComponentEffect() != nullptr || component.isPaintingUnclipped())
        return false;

    // Children as the framework paints them: in order, over the component, unless they hide it
    // (opaque) or are turned.
    juce::RectangleList<int> children;
    for (auto* child : component.getChildren())
    {
        if (! child->isVisible())
            continue;
        if (child->isOpaque() || child->isTransformed() || child->getCachedComponentImage() != nullptr)
            return false;
        children.add (child->getBoundsInParent().getIntersection (bounds));
    }

    {
        const juce::Graphics::ScopedSaveState save (g);
        component.paint (g);
    }

    if (! children.isEmpty())
    {
        // Text lands on the pixels by where the context's origin lies: the children are drawn
        // with the origin the image has (not the screen's), as the image shows them, into a
        // picture of their own, again only after they changed.
        if (! childrenValid.containsRectangle (children.getBounds()) || childPicture.getBounds() != bounds)
        {
            if (childPicture.getBounds() != bounds)
                childPicture = juce::Image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
            for (const auto& r : children)
                childPicture.clear (r);
            juce::Graphics c (childPicture);
            c.reduceClipRegion (children);
            for (auto* child : component.getChildren())
            {
                if (! child->isVisible())
                    continue;
                const juce::Graphics::ScopedSaveState save (c);
                c.reduceClipRegion (child->getBoundsInParent());
                c.setOrigin (child->getPosition());
                child->paintEntireComponent (c, false);
            }
            childrenValid = children;
        }
        const juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (children);
        g.setOpacity (1.0f);
        g.drawImageAt (childPicture, 0, 0);
    }

    {
        const juce::Graphics::ScopedSaveState save (g);
        component.paintOverChildren (g);
    }

    lastStraightPaint = juce::Time::getMillisecondCounter();
    if (! isTimerRunning())
        startTimer (settleMs);
    return true;
}

void PixelCachedImage::timerCallback()
{
    if (juce::Time::getMillisecondCounter() - lastStraightPaint < (juce::uint32) settleMs)
        return;
    stopTimer();

    // The last change was painted straight: the next paint, asked for here without a change,
    // shows the image brought up to date, as a fresh component would be shown. Its parent
    // repaints the area, so that the component is not taken to have changed.
    if (auto* parent = component.getParentComponent())
        parent->repaint (component.getBoundsInParent());
}

bool PixelCachedImage::invalidateAll()
{
    validArea.clear();
    childrenValid.clear();
    changedSinceShown = true;
    return true;
}

bool PixelCachedImage::invalidate (const juce::Rectangle<int>& area)
{
    validArea.subtract (area);
    childrenValid.subtract (area);
    changedSinceShown = true;
    return true;
}

void PixelCachedImage::releaseResources()
{
    image = {};
}
