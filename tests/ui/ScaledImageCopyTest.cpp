// A picture made at a component's own size, drawn into a scaled context through a copy kept at
// that context's scale, shows what drawing it there shows, and is copied, not resampled, where
// the context's origin lies between pixels.
#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"
#include "ui/ScaledImageCopy.h"

namespace
{
using quenvar::uitest::largestChannelDifference;

/** A translucent disc with a hard-edged stripe: resampling shows at its edges. */
juce::Image makePicture()
{
    juce::Image image (juce::Image::ARGB, 40, 30, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::orange.withAlpha (0.7f));
    g.fillEllipse (3.0f, 2.0f, 30.0f, 24.0f);
    g.setColour (juce::Colours::white);
    g.fillRect (18, 0, 3, 30);
    return image;
}

/** A screen of 120 × 90 pixels filled with a dark colour, with `draw` run in a context of
    `scale` whose origin lies at `origin` (physical pixels). */
template <typename Draw>
juce::Image screenWith (float scale, juce::Point<float> origin, Draw&& draw)
{
    juce::Image screen (juce::Image::ARGB, 120, 90, true);
    screen.clear (screen.getBounds(), juce::Colour (0xff203040));
    juce::Graphics g (screen);
    g.addTransform (juce::AffineTransform::scale (scale).translated (origin));
    draw (g);
    return screen;
}

} // namespace

class ScaledImageCopyTest : public QuenvarTest
{
};

TEST_F (ScaledImageCopyTest, OnAWholePixelItShowsWhatDrawingThePictureShows)
{
    const auto picture = makePicture();
    struct Case
    {
        float scale;
        juce::Point<int> place; // the picture's top left, component pixels
        juce::Graphics::ResamplingQuality quality;
    };
    const Case cases[] = { { 1.0f, { 2, 3 }, juce::Graphics::highResamplingQuality },
                           { 1.949f, { 0, 0 }, juce::Graphics::mediumResamplingQuality },
                           { 1.949f, { 3, 1 }, juce::Graphics::highResamplingQuality },
                           { 1.5f, { 1, 1 }, juce::Graphics::mediumResamplingQuality },
                           { 2.0f, { 5, 2 }, juce::Graphics::highResamplingQuality } };
    for (const auto& c : cases)
    {
        const auto drawn = screenWith (c.scale, { 4.0f, 6.0f }, [&] (juce::Graphics& g) {
            g.setImageResamplingQuality (c.quality);
            g.drawImageAt (picture, c.place.x, c.place.y);
        });
        ScaledImageCopy copy;
        for (int paint = 0; paint < 2; ++paint)
        {
            const auto copied = screenWith (c.scale, { 4.0f, 6.0f }, [&] (juce::Graphics& g) { copy.draw (g, picture, c.place, c.quality); });
            EXPECT_LE (largestChannelDifference (drawn, copied), 1) << c.scale << " paint " << paint;
        }
    }
}

TEST_F (ScaledImageCopyTest, BetweenPixelsItIsCopiedToTheNearestWholePixel)
{
    // Drawing the picture there would resample it for the fraction of a pixel; the copy shows
    // the same pixels as at the nearest whole one.
    const auto picture = makePicture();
    const auto scale = 1.949f;
    ScaledImageCopy copy;
    const auto between = screenWith (scale, { 10.3f, 6.6f }, [&] (juce::Graphics& g) {
        copy.draw (g, picture, { 1, 2 }, juce::Graphics::highResamplingQuality);
    });
    const auto nearest = screenWith (scale, { 10.0f, 7.0f }, [&] (juce::Graphics& g) {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImageAt (picture, 1, 2);
    });
    const auto resampled = screenWith (scale, { 10.3f, 6.6f }, [&] (juce::Graphics& g) {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImageAt (picture, 1, 2);
    });
    EXPECT_LE (largestChannelDifference (between, nearest), 1);
    EXPECT_GT (largestChannelDifference (between, resampled), 40);
}

TEST_F (ScaledImageCopyTest, APictureRedrawnInPlaceShowsOnceTheCopyIsForgotten)
{
    auto picture = makePicture();
    ScaledImageCopy copy;
    auto show = [&] { return screenWith (1.5f, {}, [&] (juce::Graphics& g) { copy.draw (g, picture, {}, juce::Graphics::mediumResamplingQuality); }); };
    const auto before = show();
    picture.clear (picture.getBounds(), juce::Colours::green);
    EXPECT_EQ (largestChannelDifference (show(), before), 0) << "the copy is kept while the picture is the same image";
    copy.forget();
    EXPECT_EQ (show().getPixelAt (20, 20), juce::Colours::green);
}
