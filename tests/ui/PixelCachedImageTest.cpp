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
        record (g);
        g.setColour (colour);
        g.fillEllipse (4.0f, 4.0f, 20.0f, 16.0f);
        g.drawLine (0.0f, 0.0f, (float) getWidth(), (float) getHeight(), 1.0f);
        g.setFont (12.0f);
        g.drawText ("Mix", getLocalBounds().removeFromBottom (14), juce::Justification::centred);
    }
    /** Counts the paint and keeps its clip. */
    void record (juce::Graphics& g)
    {
        ++paints;
        lastClip = g.getClipBounds();
    }
    juce::Colour colour { juce::Colours::lightblue };
    int paints = 0;
    juce::Rectangle<int> lastClip;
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

/** A knob: its disc along the top changes colour, a line across it and its child (a label along
    the bottom) stay. */
struct Knob : Painted
{
    void paint (juce::Graphics& g) override
    {
        record (g);
        g.setColour (colour);
        g.fillEllipse (14.0f, 2.0f, 22.0f, 16.0f);
        g.setColour (juce::Colours::lightgrey);
        g.drawLine (0.0f, 0.0f, (float) getWidth(), (float) getHeight(), 1.0f);
    }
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

TEST_F (PixelCachedImageTest, AComponentThatChangesForEveryPaintIsPaintedStraightWithItsChildrenFromAPictureOfTheirOwn)
{
    // The same knob twice, each with a label along its bottom: one is kept as an image.
    Knob plain, cached;
    Painted plainLabel, cachedLabel;
    for (auto* c : { &plain, &cached })
        c->setBounds (0, 0, 50, 40);
    plain.addAndMakeVisible (plainLabel);
    cached.addAndMakeVisible (cachedLabel);
    for (auto* c : { &plainLabel, &cachedLabel })
    {
        c->setBounds (0, 26, 50, 14);
        c->colour = juce::Colours::white;
    }
    PixelCachedImage::install (cached);
    Stage plainStage (plain), cachedStage (cached);
    const juce::Point<float> origin (3.0f, 1.0f);
    const auto top = cached.getLocalBounds().removeFromTop (20);
    auto matches = [&] { return largestChannelDifference (cachedStage.screen (1.0f, origin), plainStage.screen (1.0f, origin)); };

    // Every paint follows a change of the disc, as when a host automates a knob. Each shows the
    // new colour. The first draws the image where the knob changed; from the second on, the knob
    // paints straight into the screen's clip (all of it here), and its label is drawn once into a
    // picture of its own and then copied. (Through an image a pixel is blended twice, which
    // rounds up to 2 levels apart from one blend.)
    const juce::Colour colours[] = { juce::Colours::red, juce::Colours::green, juce::Colours::blue, juce::Colours::yellow };
    for (size_t i = 0; i < std::size (colours); ++i)
    {
        cached.colour = plain.colour = colours[i];
        cached.repaint (top);
        const auto labelPaints = cachedLabel.paints;
        EXPECT_LE (matches(), 2) << (int) i;
        if (i == 0)
            continue;
        EXPECT_EQ (cached.lastClip, cached.getLocalBounds()) << (int) i;
        EXPECT_EQ (cachedLabel.paints, labelPaints + (i == 1 ? 1 : 0)) << (int) i;
    }

    // The label changes too (a knob's value text): it is drawn once, and copied.
    for (const auto colour : { juce::Colours::orange, juce::Colours::darkgrey })
    {
        cachedLabel.colour = plainLabel.colour = colour;
        cachedLabel.repaint();
        cached.colour = plain.colour = juce::Colours::purple;
        cached.repaint (top);
        const auto labelPaints = cachedLabel.paints;
        EXPECT_LE (matches(), 2);
        EXPECT_EQ (cachedLabel.paints, labelPaints + 1);
    }

    // Two more changes, painted straight; then something else repaints the knob: the image
    // catches up with the last change (not the one it was drawn with), and is then shown without
    // painting.
    for (const auto colour : { juce::Colours::cyan, juce::Colours::pink })
    {
        cached.colour = plain.colour = colour;
        cached.repaint (top);
        EXPECT_LE (matches(), 2);
    }
    EXPECT_LE (matches(), 2);
    const auto paints = cached.paints;
    EXPECT_LE (matches(), 2);
    EXPECT_EQ (cached.paints, paints);

    // Between the integer scales it keeps to the image, on the nearest whole pixel.
    for (const auto colour : { juce::Colours::orange, juce::Colours::white, juce::Colours::cyan })
    {
        cached.colour = plain.colour = colour;
        cached.repaint (top);
        EXPECT_LE (largestChannelDifference (cachedStage.screen (1.949f, { 7.4f, 4.7f }), plainStage.screen (1.949f, { 7.0f, 5.0f })), 2);
    }
    cached.setCachedComponentImage (nullptr);
}

TEST_F (PixelCachedImageTest, AChangingComponentThatTheFrameworkPaintsBeyondItsPaintShowsWhatItsImageShows)
{
    // A glow that the framework draws around what the component paints, and a component that
    // paints past its edges where the framework lets it: the image holds the one and keeps out
    // the other, and a component changing for every paint shows the same as the image at rest.
    struct Overreaching : Knob
    {
        void paint (juce::Graphics& g) override
        {
            Knob::paint (g);
            g.setColour (colour);
            g.fillRect (-6, 10, 12, 8);
        }
    };
    juce::GlowEffect glow;
    glow.setGlowProperties (3.0f, juce::Colours::orange);
    const struct
    {
        const char* what;
        std::function<void (juce::Component&)> prepare;
    } cases[] = { { "a glow effect", [&] (juce::Component& c) { c.setComponentEffect (&glow); } },
                  { "painting unclipped", [] (juce::Component& c) { c.setPaintingIsUnclipped (true); } } };

    for (const auto& test : cases)
    {
        Overreaching knob;
        knob.setBounds (10, 8, 50, 40);
        test.prepare (knob);
        PixelCachedImage::install (knob);
        Stage stage (knob);
        stage.parent.setSize (80, 60);
        const juce::Point<float> origin (3.0f, 1.0f);

        juce::Image changing;
        for (const auto colour : { juce::Colours::red, juce::Colours::green, juce::Colours::blue })
        {
            knob.colour = colour;
            knob.repaint();
            changing = stage.screen (1.0f, origin);
        }
        const auto atRest = stage.screen (1.0f, origin); // asked for by nothing: from the image
        EXPECT_LE (largestChannelDifference (changing, atRest), 2) << test.what;

        knob.setComponentEffect (nullptr);
        knob.setCachedComponentImage (nullptr);
    }
}
