/*
 * Fades an image's edges by multiplying its pixels by a cached single-channel mask. The mask is a
 * shared 128 × 128 template stretched as a nine-patch to the image's size. fadeArea rebuilds the
 * mask whenever the image size or the fraction changes, then scales only the pixels outside each
 * row's fully opaque middle run. applyEffect fades the whole source in place and draws it. The
 * template lives in the shared data and is drawn the first time a mask needs it.
 */
#include "ui/EdgeFadeFilter.h"

#include "engine/MySharedData.h"

#include <functional>

EdgeFadeFilter::EdgeFadeFilter (float fraction)
    : edgeFraction (fraction), sharedData (getSharedData())
{
}

EdgeFadeFilter::~EdgeFadeFilter() = default;

int EdgeFadeFilter::fadeWidth (int w, int h, float fraction) noexcept
{
    // For example, 800 × 300 at 0.03 gives min(24, 9, 40) = 9 pixels, and 2000 × 2000 gives
    // min(60, 60, 40) = 40.
    return juce::jmin ((int) ((float) w * fraction), (int) ((float) h * fraction), 40);
}

void EdgeFadeFilter::rebuildMask (int w, int h)
{
    lastWidth = w;
    lastHeight = h;
    lastFraction = edgeFraction;
    // The mask starts fully transparent, and each row's opaque run starts empty at w / 2 until the
    // scan below fills it in.
    mask = juce::Image (juce::Image::SingleChannel, w, h, true);
    openFrom.assign ((size_t) h, w / 2);
    openTo.assign ((size_t) h, w / 2);

    // The template is drawn by the first mask that needs it: the shared data makes no image an
    // editor alone uses before an editor asks.
    ensureEdgeFadeTemplate (*sharedData);
    const auto& templ = sharedData->edgeFadeTemplate;
    if (! templ.isValid())
        return;

    const auto a = fadeWidth (w, h, edgeFraction);
    juce::Graphics g (mask);
    g.setColour (juce::Colours::white);
    g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);

    struct Piece
    {
        int sx, sy, sw, sh, dx, dy, dw, dh;
    };
    // The template is cut at 16 and 112. Its 16 × 16 corners are drawn at a × a, and its 96-pixel
    // edges and middle are stretched over the rest.
    const Piece pieces[] = {
        { 0, 0, 16, 16, 0, 0, a, a },
        { 112, 0, 16, 16, w - a, 0, a, a },
        { 0, 112, 16, 16, 0, h - a, a, a },
        { 112, 112, 16, 16, w - a, h - a, a, a },
        { 16, 0, 96, 16, a, 0, w - 2 * a, a },
        { 16, 112, 96, 16, a, h - a, w - 2 * a, a },
        { 0, 16, 16, 96, 0, a, a, h - 2 * a },
        { 112, 16, 16, 96, w - a, a, a, h - 2 * a },
        { 16, 16, 96, 96, a, a, w - 2 * a, h - 2 * a },
    };

    // A piece whose width or height comes out at zero or less is skipped.
    for (const auto& p : pieces)
        if (p.dw > 0 && p.dh > 0)
            g.drawImage (templ, p.dx, p.dy, p.dw, p.dh, p.sx, p.sy, p.sw, p.sh, true);

    const juce::Image::BitmapData data (mask, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < h; ++y)
    {
        const auto* line = data.getLinePointer (y);
        const auto opaque = [&] (int x) { return line[x * data.pixelStride] == 255; };
        // The scan spreads out from the middle column. If that column is not fully opaque, the row
        // keeps an empty run (from == to).
        auto from = w / 2, to = w / 2;
        if (from < w && opaque (from))
        {
            while (from > 0 && opaque (from - 1))
                --from;
            while (to < w && opaque (to))
                ++to;
        }
        openFrom[(size_t) y] = from;
        openTo[(size_t) y] = to;
    }
}

void EdgeFadeFilter::fadeArea (juce::Image& image, juce::Rectangle<int> area)
{
    const auto w = image.getWidth();
    const auto h = image.getHeight();
    area = area.getIntersection (image.getBounds());
    if (area.isEmpty() || image.getFormat() != juce::Image::ARGB)
        return;

    // The exact float comparison rebuilds the mask for any change of fraction. An invalid mask
    // means it has never been built.
    if (w != lastWidth || h != lastHeight || ! std::equal_to<float>() (edgeFraction, lastFraction) || ! mask.isValid())
        rebuildMask (w, h);

    const juce::Image::BitmapData maskData (mask, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                            juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData pixels (image, area.getX(), area.getY(), area.getWidth(), area.getHeight(), juce::Image::BitmapData::readWrite);
    for (int y = 0; y < area.getHeight(); ++y)
    {
        const auto* m = maskData.getLinePointer (y);
        auto* line = pixels.getLinePointer (y);
        const auto fade = [&] (int fromX, int toX) {
            for (int x = fromX; x < toX; ++x)
            {
                // The (value + 1) >> 8 step approximates value / 255. For example, 200 at value
                // 128 gives 200 × 129 >> 8 = 100. Value 0 clears the pixel exactly, and 255 is
                // skipped above. All four channels of the premultiplied pixel scale alike.
                const auto value = (unsigned) m[x * maskData.pixelStride];
                if (value == 255)
                    continue;
                auto* px = line + x * pixels.pixelStride;
                for (int c = 0; c < 4; ++c)
                    px[c] = value == 0 ? 0 : (juce::uint8) (((unsigned) px[c] * (value + 1)) >> 8);
            }
        };

        // Only the edges fade: the opaque middle of the row is skipped (columns relative to the area).
        const auto row = (size_t) (area.getY() + y);
        // The run is moved into the area's columns and clamped. For example, with the area at x =
        // 100 and openFrom = 50, openStart becomes 0.
        const auto openStart = juce::jlimit (0, area.getWidth(), openFrom[row] - area.getX());
        const auto openEnd = juce::jlimit (openStart, area.getWidth(), openTo[row] - area.getX());
        fade (0, openStart);
        fade (openEnd, area.getWidth());
    }
}

void EdgeFadeFilter::applyEffect (juce::Image& source, juce::Graphics& destination, float, float)
{
    if (source.getWidth() <= 0 || source.getHeight() <= 0)
        return;

    // The source is the framework's own image of the component for this one paint: it is faded
    // in place (a copy only when it is not ARGB).
    auto faded = source.getFormat() == juce::Image::ARGB ? source : source.convertedToFormat (juce::Image::ARGB);
    fadeArea (faded, faded.getBounds());

    // The alpha argument is ignored, so the faded image is drawn at full opacity.
    destination.setOpacity (1.0f);
    destination.drawImageAt (faded, 0, 0);
}

juce::Image makeEdgeFadeTemplate()
{
    juce::Image image (juce::Image::SingleChannel, 128, 128, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    for (int i = 0; i < 10; ++i)
    {
        // Opacity rises with the square of the step, from 0.01 at i = 0 to 1 at i = 9. Each
        // rectangle is inset 1.5 pixels per step, its corner radius shrinks from 24 to 15, and the
        // overlapping fills add up toward the middle.
        const auto opacity = (float) ((i + 1) / 10.0) * (float) ((i + 1) / 10.0);
        g.setOpacity (opacity);
        g.fillRoundedRectangle (1.5f * (float) i, 1.5f * (float) i,
                                128.0f - 3.0f * (float) i, 128.0f - 3.0f * (float) i, 24.0f - (float) i);
    }
    return image;
}

void ensureEdgeFadeTemplate (MySharedData& shared)
{
    // The template is drawn only once per shared data; later calls keep the existing image.
    if (! shared.edgeFadeTemplate.isValid())
        shared.edgeFadeTemplate = makeEdgeFadeTemplate();
}
