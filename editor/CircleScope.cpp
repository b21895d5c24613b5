#include "editor/CircleScope.h"

#include "editor/TrailFeedback.h"

#include "dsp/QuenvarProcessor.h"
#include "engine/MySharedData.h"
#include "ui/StyleColourIds.h"

#include <cmath>
#include <cstring>

using namespace StyleColourIds;

CircleScope::CircleScope (QuenvarProcessor* p)
    : processor (p)
{
    setOpaque (true);
}

CircleScope::~CircleScope() = default;

void CircleScope::resized()
{
    if (getWidth() > 40 && getHeight() > 10)
        for (auto& image : images)
            image = juce::Image (juce::Image::ARGB, juce::jmin (getWidth(), 1280), juce::jmin (getHeight(), 720), true);
    for (auto& area : lit)
        area = {};
    // New images: the picture is composed anew at the next paint.
    picture = {};
}

namespace
{
/** Alpha at or below which a pixel at the trail's edge is too faint to be seen (a few levels of
    one colour in 255): the trail is cut there instead of being carried on, and repainted, for
    the many frames it takes the decay to fade it out. */
constexpr juce::uint8 faintAlpha = 3;

/** The smallest rectangle within `area` that holds every pixel of the image above faintAlpha
    (empty when there is none). The faint fringe around it is cleared, so that the image is fully
    transparent outside it. */
juce::Rectangle<int> litBounds (juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    if (area.isEmpty())
        return {};

    juce::Rectangle<int> found;
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        int left = area.getRight(), right = area.getX(), top = -1, bottom = -1;
        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            const auto* row = reinterpret_cast<const juce::PixelARGB*> (data.getLinePointer (y));
            int first = area.getX();
            while (first < area.getRight() && row[first].getAlpha() <= faintAlpha)
                ++first;
            if (first == area.getRight())
                continue;
            int last = area.getRight() - 1;
            while (row[last].getAlpha() <= faintAlpha)
                --last;
            left = juce::jmin (left, first);
            right = juce::jmax (right, last + 1);
            if (top < 0)
                top = y;
            bottom = y + 1;
        }
        if (top >= 0)
            found = { left, top, right - left, bottom - top };
    }

    juce::RectangleList<int> fringe (area);
    fringe.subtract (found);
    for (const auto& r : fringe)
        image.clear (r);
    return found;
}
} // namespace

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
    compose ({});
    if (! picture.isValid())
    {
        g.fillAll (findColour (backgroundColourId));
        return;
    }

    const auto scale = PixelScaledImage::scaleOf (g);
    if (std::abs (scale - 1.0f) < 0.001f)
    {
        g.drawImageAt (picture, 0, 0);
        return;
    }

    // A scaled editor: the picture resampled to the screen's pixels where frames changed it since
    // (over the background, which its last, partly covered pixels let through), then copied.
    if (! shown.matches (getLocalBounds(), scale))
    {
        (void) shown.remake (getLocalBounds(), scale, juce::Image::RGB);
        shownStale = getLocalBounds();
    }
    if (! shownStale.isEmpty())
    {
        // A pixel more: resampled, the picture's pixels also tint their neighbours.
        auto target = shown.getImage();
        const auto pixels = PixelScaledImage::toPixels (shownStale.expanded (1), scale).getIntersection (target.getBounds());
        shownStale = {};
        target.clear (pixels, restBackground);
        juce::Graphics s (target);
        s.reduceClipRegion (pixels);
        s.addTransform (juce::AffineTransform::scale (scale));
        s.drawImageAt (picture, 0, 0);
    }
    shown.draw (g);
}

juce::Rectangle<int> CircleScope::makeFrame()
{
    const auto changed = advanceFrame();
    compose (changed);
    // A pixel more: drawn scaled, the picture's pixels also tint their neighbours on the screen.
    if (! changed.isEmpty())
        repaint (changed.expanded (1).getIntersection (getLocalBounds()));
    return changed;
}

void CircleScope::frameDue()
{
    // A hidden scope neither drifts nor drains the queue.
    if (isShowingForFrames())
        makeFrame();
}

void CircleScope::updateRest (juce::Colour background, juce::Colour deep)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    restBackground = background;
    vignetteColour = deep;
    vignette = juce::Image (juce::Image::ARGB, getWidth(), getHeight(), true);
    {
        juce::Graphics v (vignette);
        v.setGradientFill (juce::ColourGradient (deep.withAlpha (0.0f), h / 2.0f, h / 2.0f, deep.withAlpha (0.33f), w, h / 2.0f, true));
        v.fillAll();
    }
    rest = juce::Image (juce::Image::RGB, getWidth(), getHeight(), false);
    rest.clear (rest.getBounds(), background);
    juce::Graphics r (rest);
    r.drawImageAt (vignette, 0, 0);
}

namespace
{
/** a × b / 255, rounded (both 0..255). */
inline juce::uint32 times (juce::uint32 a, juce::uint32 b) noexcept
{
    const auto t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

/** The picture's pixels of `area` where the trail (premultiplied, the picture's size) holds
    something: the vignette over the trail over the background. */
void blendTrail (juce::Image& picture, const juce::Image& trail, const juce::Image& vignette, juce::Colour background,
                 juce::Rectangle<int> area)
{
    const juce::Image::BitmapData t (trail, area.getX(), area.getY(), area.getWidth(), area.getHeight());
    const juce::Image::BitmapData v (vignette, area.getX(), area.getY(), area.getWidth(), area.getHeight());
    juce::Image::BitmapData out (picture, area.getX(), area.getY(), area.getWidth(), area.getHeight(), juce::Image::BitmapData::readWrite);
    const juce::uint32 bg[3] = { background.getRed(), background.getGreen(), background.getBlue() };
    for (int y = 0; y < area.getHeight(); ++y)
    {
        const auto* trailRow = reinterpret_cast<const juce::PixelARGB*> (t.getLinePointer (y));
        const auto* vignetteRow = reinterpret_cast<const juce::PixelARGB*> (v.getLinePointer (y));
        auto* outRow = out.getLinePointer (y);
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto& trailPixel = trailRow[x];
            const juce::uint32 ta = trailPixel.getAlpha();
            if (ta == 0)
                continue;
            const auto& vignettePixel = vignetteRow[x];
            const juce::uint32 through = 255u - vignettePixel.getAlpha();
            const juce::uint32 under = 255u - ta;
            const juce::uint32 trailRgb[3] = { trailPixel.getRed(), trailPixel.getGreen(), trailPixel.getBlue() };
            const juce::uint32 vignetteRgb[3] = { vignettePixel.getRed(), vignettePixel.getGreen(), vignettePixel.getBlue() };
            juce::uint8 rgb[3];
            for (int c = 0; c < 3; ++c)
                rgb[c] = (juce::uint8) juce::jmin (255u, vignetteRgb[c] + times (through, trailRgb[c] + times (under, bg[c])));
            reinterpret_cast<juce::PixelRGB*> (outRow + x * out.pixelStride)->setARGB (255, rgb[0], rgb[1], rgb[2]);
        }
    }
}
} // namespace

void CircleScope::compose (juce::Rectangle<int> area)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    // The editor's background, which the scope stands in for wherever it lies, with the vignette
    // over it: neither changes from frame to frame, so both are drawn once per size and colour.
    const auto background = findColour (backgroundColourId);
    const auto deep = findColour (deepColourId);
    if (picture.getBounds() != getLocalBounds() || rest.getBounds() != getLocalBounds() || background != restBackground
        || deep != vignetteColour)
    {
        updateRest (background, deep);
        picture = juce::Image (juce::Image::RGB, getWidth(), getHeight(), false);
        area = getLocalBounds();
    }
    area = area.getIntersection (getLocalBounds());
    if (area.isEmpty())
        return;
    shownStale = shownStale.getUnion (area);

    // The last frame's image is the front one now (the frame swapped them); only the part of it
    // that holds something (the rest is transparent).
    const auto frontIndex = backIndex ? 1 : 0;
    const auto& trail = images[frontIndex];
    const auto held = toComponentArea (lit[frontIndex], trail).getIntersection (area);

    if (held.isEmpty() || trail.getBounds() == getLocalBounds())
    {
        {
            const juce::Image::BitmapData from (rest, area.getX(), area.getY(), area.getWidth(), area.getHeight());
            juce::Image::BitmapData to (picture, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                        juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < area.getHeight(); ++y)
                std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) (area.getWidth() * from.pixelStride));
        }
        if (! held.isEmpty())
            blendTrail (picture, trail, vignette, background, held);
        return;
    }

    // A scope larger than its images: the trail is stretched over it.
    picture.clear (area, background);
    juce::Graphics g (picture);
    g.reduceClipRegion (area);
    g.drawImage (trail, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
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
    juce::Rectangle<int> drawn;

    const auto pivotX = H * centreX, pivotY = H * centreY;
    transform = juce::AffineTransform::rotation (rotation * juce::MathConstants<float>::halfPi, pivotX, pivotY)
                    .scaled (1.0f + zoom, 1.0f + zoom, pivotX, pivotY);

    // Only where the last frame's picture lands: the rest of it is transparent. The feedback
    // writes every pixel there, so only what this image held elsewhere is cleared.
    const auto target = frontLit.toFloat().transformedBy (transform).getSmallestIntegerContainer().expanded (2).getIntersection (
        back.getBounds());
    juce::RectangleList<int> stale (backLit);
    stale.subtract (target);
    for (const auto& r : stale)
        back.clear (r);
    if (! target.isEmpty())
    {
        TrailFeedback::draw (back, target, front, transform, decay);
        drawn = target;
    }

    {
        juce::Graphics b (back);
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
