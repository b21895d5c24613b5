/*
 * Resamples a source image through an affine transform into a region of a destination, row by row.
 * Each row's start and end are mapped back into the source, EvenSteps walks between them in
 * 1/256-pixel units, and each output pixel is the bilinear blend of a 2 × 2 source neighbourhood,
 * scaled by the opacity.
 */
#include "editor/TrailFeedback.h"

#include <cstring>

namespace
{
/** Steps a fixed-point position evenly from one end of a line to the other in whole units, as
    the renderer's own span interpolator does. */
struct EvenSteps
{
    // Spreads to − from over steps whole increments with the remainder carried: 0 to 10 in 4 steps
    // gives 0, 2, 5, 7. A remainder of 0 or less is made positive by lowering step, so descending
    // and exactly divisible spans step the same way.
    EvenSteps (int from, int to, int steps, int offset) noexcept
        : numSteps (steps), step ((to - from) / steps), remainder ((to - from) % steps), n (from + offset)
    {
        modulo = remainder;
        if (modulo <= 0)
        {
            modulo += numSteps;
            remainder += numSteps;
            --step;
        }
        modulo -= numSteps;
    }

    int next() noexcept
    {
        const auto current = n;
        modulo += remainder;
        n += step;
        if (modulo > 0)
        {
            modulo -= numSteps;
            ++n;
        }
        return current;
    }

    int numSteps, step, remainder, n, modulo;
};
} // namespace

void TrailFeedback::draw (juce::Image& dest, juce::Rectangle<int> area, const juce::Image& source, const juce::AffineTransform& transform,
                          float opacity)
{
    area = area.getIntersection (dest.getBounds());
    if (area.isEmpty() || ! source.isValid() || transform.isSingularity())
        return;

    const auto inverse = transform.inverted();
    // The opacity as the renderer takes it from its colour, and the factor its blend over a
    // transparent pixel comes to.
    const auto alpha = (juce::uint32) juce::Colours::black.withAlpha (opacity).getAlpha();

    const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to (dest, area.getX(), area.getY(), area.getWidth(), area.getHeight(), juce::Image::BitmapData::readWrite);
    const auto maxX = from.width - 1, maxY = from.height - 1;
    const auto width = area.getWidth();

    for (int row = 0; row < area.getHeight(); ++row)
    {
        // Pixel centres, in 1/256 of a source pixel, less half a pixel (the renderer's sampling).
        auto x1 = (float) area.getX() + 0.5f, y1 = (float) (area.getY() + row) + 0.5f;
        auto x2 = x1 + (float) width, y2 = y1;
        inverse.transformPoints (x1, y1, x2, y2);
        // The −128 takes off half a source pixel, so the integer part (>> 8) is the top-left pixel
        // of the 2 × 2 neighbourhood and the low byte is its weight.
        EvenSteps xs ((int) (x1 * 256.0f), (int) (x2 * 256.0f), width, -128);
        EvenSteps ys ((int) (y1 * 256.0f), (int) (y2 * 256.0f), width, -128);

        auto* out = to.getLinePointer (row);
        for (int i = 0; i < width; ++i, out += 4)
        {
            const auto hx = xs.next(), hy = ys.next();
            const auto lx = hx >> 8, ly = hy >> 8;
            // lx below maxX keeps lx + 1 inside the source; ly below maxY does the same for the
            // row below.
            if (! juce::isPositiveAndBelow (lx, maxX) || ! juce::isPositiveAndBelow (ly, maxY))
            {
                std::memset (out, 0, 4);
                continue;
            }

            const auto* a = from.getPixelPointer (lx, ly);
            const auto* b = a + from.lineStride;
            juce::uint32 top[2], bottom[2];
            std::memcpy (top, a, 8);
            std::memcpy (bottom, b, 8);
            // A fully transparent neighbourhood skips the arithmetic.
            if ((top[0] | top[1] | bottom[0] | bottom[1]) == 0)
            {
                std::memset (out, 0, 4);
                continue;
            }

            const auto fx = (juce::uint32) (hx & 255), fy = (juce::uint32) (hy & 255);
            const auto w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy), w11 = fx * fy, w01 = (256 - fx) * fy;
            for (int c = 0; c < 4; ++c)
            {
                // The four weights sum to 65536, and 256 · 128 is half of that, so >> 16 rounds;
                // for example, fx = 64 and fy = 0 weigh the left pixel 3/4 and the right 1/4.
                const auto sum = 256u * 128u + w00 * a[c] + w10 * a[c + 4] + w11 * b[c + 4] + w01 * b[c];
                out[c] = (juce::uint8) (((sum >> 16) * alpha) >> 8);
            }
        }
    }
}
