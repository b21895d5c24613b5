#include "editor/CircleScope.h"

#include "dsp/QuenvarProcessor.h"
#include "engine/MySharedData.h"
#include "ui/StyleColourIds.h"

#include <cmath>

using namespace StyleColourIds;

CircleScope::CircleScope (QuenvarProcessor* p)
    : processor (p)
{
}

CircleScope::~CircleScope() = default;

void CircleScope::resized()
{
    if (getWidth() > 40 && getHeight() > 10)
        for (auto& image : images)
            image = juce::Image (juce::Image::ARGB, juce::jmin (getWidth(), 1280), juce::jmin (getHeight(), 720), true);
    for (auto& area : lit)
        area = {};
}

namespace
{
/** The smallest rectangle within `area` that holds every pixel of the image that is not fully
    transparent (empty when there is none). */
juce::Rectangle<int> litBounds (const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    if (area.isEmpty())
        return {};

    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    int left = area.getRight(), right = area.getX(), top = -1, bottom = -1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        const auto* row = reinterpret_cast<const juce::PixelARGB*> (data.getLinePointer (y));
        int first = area.getX();
        while (first < area.getRight() && row[first].getAlpha() == 0)
            ++first;
        if (first == area.getRight())
            continue;
        int last = area.getRight() - 1;
        while (row[last].getAlpha() == 0)
            --last;
        left = juce::jmin (left, first);
        right = juce::jmax (right, last + 1);
        if (top < 0)
            top = y;
        bottom = y + 1;
    }
    return top < 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (left, top, right - left, bottom - top);
}
} // namespace

void CircleScope::drawImageArea (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area)
{
    // Only the part of the picture that holds something: the rest is transparent.
    if (area.isEmpty() || ! image.isValid())
        return;
    if (image.getWidth() == getWidth() && image.getHeight() == getHeight())
        g.drawImage (image, area.getX(), area.getY(), area.getWidth(), area.getHeight(), area.getX(), area.getY(), area.getWidth(),
                     area.getHeight());
    else
        g.drawImage (image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

juce::Rectangle<int> CircleScope::toComponentArea (juce::Rectangle<int> area, const juce::Image& image) const
{
    if (area.isEmpty() || ! image.isValid())
        return {};
    if (image.getWidth() == getWidth() && image.getHeight() == getHeight())
        return area;
    // Stretched: the resampling reaches a pixel further.
    const auto sx = (float) getWidth() / (float) image.getWidth(), sy = (float) getHeight() / (float) image.getHeight();
    return area.toFloat().transformedBy (juce::AffineTransform::scale (sx, sy)).getSmallestIntegerContainer().expanded (2).getIntersection (
        getLocalBounds());
}

void CircleScope::paint (juce::Graphics& g)
{
    // Opaque (the miniview, where it covers everything else): on the editor's background.
    if (isOpaque())
        g.fillAll (findColour (backgroundColourId));

    // The last frame's image is the front one now (the frame swapped them).
    const auto frontIndex = backIndex ? 1 : 0;
    drawImageArea (g, images[frontIndex], lit[frontIndex]);
    drawVignette (g);
}

void CircleScope::drawFrame (juce::Graphics& g)
{
    advanceFrame();
    paint (g);
}

void CircleScope::frameDue()
{
    // A hidden scope neither drifts nor drains the queue.
    if (! isShowingForFrames())
        return;
    const auto changed = advanceFrame();
    if (! changed.isEmpty())
        repaint (changed);
}

void CircleScope::drawVignette (juce::Graphics& g)
{
    // The vignette does not change from frame to frame: it is drawn once per size and colour.
    const auto deep = findColour (deepColourId);
    if (vignette.getWidth() != getWidth() || vignette.getHeight() != getHeight() || deep != vignetteColour)
    {
        const auto w = (float) getWidth(), h = (float) getHeight();
        vignetteColour = deep;
        vignette = juce::Image (juce::Image::ARGB, getWidth(), getHeight(), true);
        juce::Graphics v (vignette);
        v.setGradientFill (juce::ColourGradient (deep.withAlpha (0.0f), h / 2.0f, h / 2.0f, deep.withAlpha (0.33f), w, h / 2.0f, true));
        v.fillAll();
    }
    g.drawImageAt (vignette, 0, 0);
}

juce::Rectangle<int> CircleScope::advanceFrame()
{
    centreX = juce::jlimit (0.45f, 0.55f, centreX + (next() - 0.5f) * 0.02f);
    centreY = juce::jlimit (0.45f, 0.55f, centreY + (next() - 0.5f) * 0.02f);

    auto& transport = getSharedDataRef().playHead;
    const auto position = transport.getPosition();
    const auto playing = position.hasValue() && position->getIsPlaying();
    if (! playing || transport.getBeatInBar() == 1)
    {
        decay = juce::jlimit (0.6f, 0.9f, decay + (0.5f - next()) * 0.01f);
        hueDrift = juce::jlimit (-0.025f, 0.025f, hueDrift + (0.5f - next()) * 0.015f);
        saturation = juce::jlimit (0.0f, 1.0f, saturation + (0.625f - next()) * 0.1f);
        zoom = juce::jlimit (-0.02f, 0.1f, zoom + 0.005f - 0.01f * next());
        rotation = juce::jlimit (-0.04f, 0.04f, rotation + 0.005f - 0.01f * next());
    }

    colour = colour.withRotatedHue (hueDrift * 0.5f).withSaturation (saturation).withAlpha (1.0f);

    spin = juce::jlimit (-0.05f, 0.05f, spin + 0.005f - 0.001f * next());
    if (std::abs (spin) <= 0.0001f)
        spin = -10.0f * spin;

    // The newest output samples, at most 512 a frame; the rest wait for the next one.
    int n = 0;
    if (processor != nullptr)
    {
        if (auto queue = processor->getOutputStrip().getScopeQueue (0))
        {
            n = juce::jmin (queue->getNumReady(), 512);
            queue->read (samples, n);
        }
    }

    auto& front = images[backIndex ? 1 : 0];
    auto& back = images[backIndex ? 0 : 1];
    const auto& frontLit = lit[backIndex ? 1 : 0];
    auto& backLit = lit[backIndex ? 0 : 1];
    if (! back.isValid() || ! front.isValid())
        return {};

    const auto W = (float) back.getWidth(), H = (float) back.getHeight();

    juce::Path path;
    const auto previousLast = trace.lastPoint;
    // The curve goes on from where the last frame's ended; the very first starts at its own
    // first point (a line in from the corner would be drawn into the trail for good).
    if (n > 3)
        ScopeTrace::build (path, trace, samples, n, spin, H, transform);
    const auto lastPoint = trace.lastPoint;

    const auto fade = colour.withMultipliedAlpha (decay);
    // The trail is the last frame, turned, zoomed and faded by the decay. (Fading the older back
    // image under it instead would let two images feed the trail, which then never fades: the
    // colour would spread over the whole scope.)
    back.clear (backLit);
    juce::Rectangle<int> drawn;

    const auto pivotX = H * centreX, pivotY = H * centreY;
    transform = juce::AffineTransform::rotation (rotation * juce::MathConstants<float>::halfPi, pivotX, pivotY)
                    .scaled (1.0f + zoom, 1.0f + zoom, pivotX, pivotY);

    {
        juce::Graphics b (back);
        b.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        // Only where the last frame's picture lands: the rest of it is transparent.
        const auto target = frontLit.toFloat().transformedBy (transform).getSmallestIntegerContainer().expanded (2).getIntersection (
            back.getBounds());
        if (! target.isEmpty())
        {
            b.saveState();
            b.reduceClipRegion (target);
            b.setOpacity (decay);
            b.drawImageTransformed (front, transform, false);
            b.restoreState();
            drawn = target;
        }

        if (! path.getBounds().isEmpty())
        {
            // A radial gradient needs two distinct points.
            const auto to = lastPoint == previousLast ? lastPoint + juce::Point<float> (1.0f, 0.0f) : lastPoint;
            b.setGradientFill (juce::ColourGradient (fade, previousLast, colour, to, true));
            b.strokePath (path, juce::PathStrokeType (1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            b.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, W / 2.0f, H / 2.0f, colour.withRotatedHue (0.2f),
                                                     W / 4.0f, H / 4.0f, true));
            b.strokePath (path, juce::PathStrokeType (1.2f));
            drawn = drawn.getUnion (path.getBounds().expanded (3.0f).getSmallestIntegerContainer());
        }
    }
    backLit = litBounds (back, drawn);
    backIndex = ! backIndex;

    // What was shown and what is shown now.
    return toComponentArea (frontLit, front).getUnion (toComponentArea (backLit, back));
}
