// A component kept as an image of itself at the density it is shown at shows what it paints
// itself, and is copied to the nearest whole pixel where it lies between pixels.
#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"
#include "ui/PixelCachedImage.h"

namespace
{
using quenvar::uitest::largestChannelDifference;

/** Paints text, a thin diagonal and a disc (edges that resampling blurs) in its colour. */
struct Painted : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.setColour (colour);
        g.fillEllipse (4.0f, 4.0f, 20.0f, 16.0f);
        g.drawLine (0.0f, 0.0f, (float) getWidth(), (float) getHeight(), 1.0f);
        g.setFont (12.0f);
        g.drawText ("Mix", getLocalBounds().removeFromBottom (14), juce::Justification::centred);
    }
    juce::Colour colour { juce::Colours::lightblue };
    int paints = 0;
};

/** A component painted by its parent (as the framework paints it on the screen, through its
    cached image if it has one) into a context of `scale` whose origin lies at `origin`. */
struct Stage
{
    explicit Stage (juce::Component& c)
    {
        parent.setBounds (c.getBounds().withZeroOrigin());
        parent.addAndMakeVisible (c);
    }
    juce::Image screen (float scale, juce::Point<float> origin)
    {
        juce::Image image (juce::Image::ARGB, 140, 110, true);
        image.clear (image.getBounds(), juce::Colour (0xff202020));
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale).translated (origin));
        parent.paintEntireComponent (g, false);
        return image;
    }
    juce::Component parent;
};

} // namespace

class PixelCachedImageTest : public QuenvarTest
{
};

TEST_F (PixelCachedImageTest, ItShowsWhatTheComponentPaintsOnTheNearestWholePixel)
{
    struct Case
    {
        float scale;
        juce::Point<float> origin, nearest; // physical pixels
    };
    const Case cases[] = { { 1.0f, { 3.0f, 2.0f }, { 3.0f, 2.0f } },
                           { 2.0f, { 4.0f, 6.0f }, { 4.0f, 6.0f } },
                           { 1.949f, { 7.0f, 5.0f }, { 7.0f, 5.0f } },
                           { 1.949f, { 7.4f, 4.7f }, { 7.0f, 5.0f } },
                           { 1.5f, { 10.5f, 3.25f }, { 11.0f, 3.0f } } };
    for (const auto& c : cases)
    {
        Painted plain, cached;
        plain.setBounds (0, 0, 50, 40);
        cached.setBounds (0, 0, 50, 40);
        PixelCachedImage::install (cached);
        Stage plainStage (plain), cachedStage (cached);
        const auto expected = plainStage.screen (c.scale, c.nearest);
        EXPECT_LE (largestChannelDifference (cachedStage.screen (c.scale, c.origin), expected), 1) << c.scale << " at " << c.origin.toString();
        // Shown again from the image, without painting.
        const auto paints = cached.paints;
        EXPECT_LE (largestChannelDifference (cachedStage.screen (c.scale, c.origin), expected), 1) << c.scale;
        EXPECT_EQ (cached.paints, paints);
        cached.setCachedComponentImage (nullptr);
    }
}

TEST_F (PixelCachedImageTest, ARepaintShowsTheNewPicture)
{
    Painted plain, cached;
    plain.setBounds (0, 0, 50, 40);
    cached.setBounds (0, 0, 50, 40);
    PixelCachedImage::install (cached);
    Stage plainStage (plain), cachedStage (cached);
    (void) cachedStage.screen (1.949f, { 7.4f, 4.7f });
    cached.colour = plain.colour = juce::Colours::red;
    cached.repaint();
    EXPECT_LE (largestChannelDifference (cachedStage.screen (1.949f, { 7.4f, 4.7f }), plainStage.screen (1.949f, { 7.0f, 5.0f })), 1);
    cached.setCachedComponentImage (nullptr);
}
