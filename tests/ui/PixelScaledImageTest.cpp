// A picture kept at the pixel density it is shown at lands pixel for pixel in a scaled context,
// and still covers its area in a context of another scale.
#include "tests/common/QuenvarTest.h"
#include "ui/PixelScaledImage.h"

namespace
{
/** A checkerboard of single physical pixels over the picture's area: resampling would blur it. */
void drawCheckerboard (juce::Graphics& g, juce::Rectangle<int> area, float scale)
{
    // One physical pixel measures 1/scale logical units, so at scale 2.5 an area 12 wide gets 30
    // columns, each 0.4 units wide.
    const auto step = 1.0f / scale;
    for (int y = 0; y < (int) ((float) area.getHeight() * scale); ++y)
        for (int x = 0; x < (int) ((float) area.getWidth() * scale); ++x)
        {
            // Neighbouring pixels always differ in parity, so any resampling on drawing would mix
            // white and black into grey and fail the exact comparison below.
            g.setColour ((x + y) % 2 == 0 ? juce::Colours::white : juce::Colours::black);
            g.fillRect ((float) area.getX() + (float) x * step, (float) area.getY() + (float) y * step, step, step);
        }
}
} // namespace

class PixelScaledImageTest : public QuenvarTest
{
};

TEST_F (PixelScaledImageTest, DrawnAtItsScaleItCopiesItsPixelsWhereverTheAreaLies)
{
    struct Case
    {
        float scale;
        juce::Rectangle<int> area;
        juce::Point<int> origin; // where the component's origin lands on the screen, in physical pixels
    };
    const Case cases[] = { { 1.0f, { 0, 0, 20, 10 }, { 0, 0 } },
                           { 2.0f, { 3, 4, 20, 10 }, { 6, 2 } },
                           { 2.5f, { 2, 0, 12, 8 }, { 5, 5 } },
                           { 1.5f, { 2, 2, 14, 6 }, { 3, 3 } } };
    for (const auto& c : cases)
    {
        PixelScaledImage picture;
        // A freshly made picture matches no area and scale until remake has drawn it.
        EXPECT_FALSE (picture.matches (c.area, c.scale));
        drawCheckerboard (*picture.remake (c.area, c.scale), c.area, c.scale);
        EXPECT_TRUE (picture.matches (c.area, c.scale));
        // Matching needs both the same area and the same scale: one unit of shift or a tenth more
        // scale counts as a mismatch.
        EXPECT_FALSE (picture.matches (c.area.translated (1, 0), c.scale));
        EXPECT_FALSE (picture.matches (c.area, c.scale * 1.1f));

        juce::Image screen (juce::Image::ARGB, 100, 60, true);
        {
            juce::Graphics g (screen);
            // A logical point p lands at p * scale + origin, so the picture's pixels fall on the
            // screen offset by the origin.
            g.addTransform (juce::AffineTransform::scale (c.scale).translated ((float) c.origin.x, (float) c.origin.y));
            EXPECT_FLOAT_EQ (PixelScaledImage::scaleOf (g), c.scale);
            picture.draw (g);
        }
        // The picture's area in physical pixels, moved by the same origin, is where its image
        // should appear unresampled.
        const auto shown = PixelScaledImage::toPixels (c.area, c.scale).translated (c.origin.x, c.origin.y);
        for (int y = shown.getY(); y < shown.getBottom() - 1; ++y)
            for (int x = shown.getX(); x < shown.getRight() - 1; ++x)
                ASSERT_EQ (screen.getPixelAt (x, y), picture.getImage().getPixelAt (x - shown.getX(), y - shown.getY()))
                    << "scale " << c.scale << " at " << x << ", " << y;
        // The screen image was cleared to transparent, so a zero alpha just left of the area shows
        // nothing spilled past its edge.
        EXPECT_EQ (screen.getPixelAt (shown.getX() - 1, shown.getY()).getAlpha(), 0);
    }
}

TEST_F (PixelScaledImageTest, DrawnAtAnotherScaleItStillCoversItsArea)
{
    const juce::Rectangle<int> area (10, 5, 40, 20);
    PixelScaledImage picture;
    picture.remake (area, 2.0f)->fillAll (juce::Colours::green);

    juce::Image screen (juce::Image::ARGB, 100, 60, true);
    {
        juce::Graphics g (screen);
        // This context has no transform, so its scale is 1 while the picture was made at 2.
        picture.draw (g);
    }
    EXPECT_EQ (screen.getPixelAt (area.getX() + 1, area.getY() + 1), juce::Colours::green);
    EXPECT_EQ (screen.getPixelAt (area.getRight() - 2, area.getBottom() - 2), juce::Colours::green);
    // Points just beyond the right and bottom edges stay transparent, so the picture covers its
    // area and no more.
    EXPECT_EQ (screen.getPixelAt (area.getRight() + 1, area.getY() + 1).getAlpha(), 0);
    EXPECT_EQ (screen.getPixelAt (area.getX() + 1, area.getBottom() + 1).getAlpha(), 0);
}
