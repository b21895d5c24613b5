// The circle scope's feedback step draws what the renderer's own transformed drawing draws over a
// transparent image: the same sampling and weights, so a stored channel differs by a level at the
// most (where the renderer starts its sampling steps at another pixel of a row).
#include "editor/TrailFeedback.h"
#include "tests/common/QuenvarTest.h"

namespace
{
/** A picture with soft and hard edges, transparent parts and every alpha. */
juce::Image makeTrail (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colours::cyan.withAlpha (0.9f), (float) w * 0.3f, (float) h * 0.4f,
                                             juce::Colours::transparentBlack, (float) w * 0.7f, (float) h * 0.9f, true));
    g.fillEllipse (image.getBounds().toFloat().reduced (10.0f));
    g.setColour (juce::Colours::orange.withAlpha (0.6f));
    juce::Path spiral;
    spiral.startNewSubPath ((float) w / 2.0f, (float) h / 2.0f);
    for (int i = 1; i < 200; ++i)
        spiral.lineTo ((float) w / 2.0f + std::cos ((float) i * 0.2f) * (float) i * 0.3f, (float) h / 2.0f + std::sin ((float) i * 0.2f) * (float) i * 0.3f);
    g.strokePath (spiral, juce::PathStrokeType (1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (juce::Colours::white);
    g.fillRect (5, 5, 7, 3);
    return image;
}

/** What Graphics draws for the same step into a transparent image, within `area`. */
juce::Image rendererStep (const juce::Image& source, juce::Rectangle<int> area, const juce::AffineTransform& t, float opacity)
{
    juce::Image out (juce::Image::ARGB, source.getWidth(), source.getHeight(), true);
    juce::Graphics g (out);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.reduceClipRegion (area);
    g.setOpacity (opacity);
    g.drawImageTransformed (source, t, false);
    return out;
}

/** The largest difference of a stored (premultiplied) channel within `area`. */
int largestDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData p (a, juce::Image::BitmapData::readOnly), q (b, juce::Image::BitmapData::readOnly);
    int largest = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            for (int c = 0; c < 4; ++c)
                largest = juce::jmax (largest, std::abs ((int) p.getPixelPointer (x, y)[c] - (int) q.getPixelPointer (x, y)[c]));
    return largest;
}
} // namespace

class TrailFeedbackTest : public QuenvarTest
{
};

TEST_F (TrailFeedbackTest, DrawsWhatTheRendererDrawsWhereverTheSourceReaches)
{
    const auto source = makeTrail (240, 160);
    struct Step
    {
        const char* name;
        float rotation, zoom, opacity;
    };
    // The scope's extremes of turn, zoom and decay.
    const Step steps[] = { { "turn left, zoom in", 0.04f, 0.1f, 0.9f },
                           { "turn right, zoom out", -0.04f, -0.02f, 0.6f },
                           { "slight turn, typical zoom", 0.007f, 0.03f, 0.75f } };
    for (const auto& step : steps)
    {
        const auto t = juce::AffineTransform::rotation (step.rotation * juce::MathConstants<float>::halfPi, 80.0f, 84.0f)
                           .scaled (1.0f + step.zoom, 1.0f + step.zoom, 80.0f, 84.0f);
        const juce::Rectangle<int> area (17, 9, 190, 130);
        const auto expected = rendererStep (source, area, t, step.opacity);

        // Whatever the image held in the area is replaced, and nothing around it is touched.
        juce::Image drawn (juce::Image::ARGB, source.getWidth(), source.getHeight(), true);
        drawn.clear (area, juce::Colours::red);
        drawn.setPixelAt (area.getX() - 1, area.getY(), juce::Colours::blue);
        TrailFeedback::draw (drawn, area, source, t, step.opacity);

        // Inside what the turned and zoomed source covers, less two pixels for its soft edge.
        const auto inverse = t.inverted();
        auto covered = [&] (int x, int y) {
            auto px = (float) x + 0.5f, py = (float) y + 0.5f;
            inverse.transformPoint (px, py);
            return px >= 2.0f && py >= 2.0f && px < (float) source.getWidth() - 2.0f && py < (float) source.getHeight() - 2.0f;
        };
        int insideDifference = 0, insideCount = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (covered (x, y))
                {
                    ++insideCount;
                    insideDifference = juce::jmax (insideDifference, largestDifference (drawn, expected, { x, y, 1, 1 }));
                }
        EXPECT_GT (insideCount, 20000) << step.name;
        EXPECT_LE (insideDifference, 1) << step.name;
        EXPECT_EQ (drawn.getPixelAt (area.getX() - 1, area.getY()), juce::Colours::blue) << step.name;
        EXPECT_EQ (drawn.getPixelAt (area.getRight(), area.getY()).getAlpha(), 0) << step.name;
    }
}

TEST_F (TrailFeedbackTest, ATransparentSourceOrAnAreaPastItsReachLeavesTransparentPixels)
{
    const auto t = juce::AffineTransform::rotation (0.02f, 50.0f, 50.0f).scaled (1.05f, 1.05f, 50.0f, 50.0f);
    juce::Image source (juce::Image::ARGB, 100, 100, true);
    juce::Image drawn (juce::Image::ARGB, 300, 300, true);
    drawn.clear ({ 0, 0, 300, 300 }, juce::Colours::red);

    TrailFeedback::draw (drawn, { 10, 10, 80, 80 }, source, t, 0.75f);
    source.clear (source.getBounds(), juce::Colours::white);
    TrailFeedback::draw (drawn, { 150, 150, 100, 100 }, source, t, 0.75f);

    for (auto area : { juce::Rectangle<int> (10, 10, 80, 80), juce::Rectangle<int> (150, 150, 100, 100) })
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                ASSERT_EQ (drawn.getPixelAt (x, y).getARGB(), 0u) << x << ", " << y;
    EXPECT_EQ (drawn.getPixelAt (120, 120), juce::Colours::red);
}
