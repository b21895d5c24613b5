// The two sign-in logos under resources/ are our own drawings, made by this generator. Run it to
// draw them again: online_tests --gtest_also_run_disabled_tests --gtest_filter='SignInLogos.*'

#include <JuceHeader.h>
#include <gtest/gtest.h>

namespace
{
constexpr int side = 128;

/** The Google button's mark: a white disc holding a ring in four colours, open on the right
    where a bar reaches in, the way a "G" is written. */
juce::Image drawGoogleMark()
{
    juce::Image image (juce::Image::RGB, side, side, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff26282e));
    g.setColour (juce::Colours::white);
    g.fillEllipse (4.0f, 4.0f, side - 8.0f, side - 8.0f);

    const juce::Point<float> centre (side * 0.5f, side * 0.5f);
    const float radius = side * 0.30f;
    const float thickness = side * 0.11f;
    const juce::Colour colours[] = { juce::Colour (0xffe8453c), juce::Colour (0xfff9bb2d), juce::Colour (0xff34a753),
                                     juce::Colour (0xff4a8af4) };
    // Degrees clockwise from twelve o'clock: the ring runs from three o'clock round to half past
    // one, leaving the opening of the letter on the right.
    const float from[] = { 90.0f, 135.0f, 225.0f, 290.0f };
    const float to[] = { 135.0f, 225.0f, 290.0f, 405.0f };
    const juce::Colour order[] = { colours[3], colours[2], colours[1], colours[0] };
    for (int i = 0; i < 4; ++i)
    {
        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, juce::degreesToRadians (from[i]),
                           juce::degreesToRadians (to[i]), true);
        g.setColour (order[i]);
        g.strokePath (arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }
    g.setColour (colours[3]);
    g.fillRect (juce::Rectangle<float> (centre.x, centre.y - thickness * 0.5f, radius + thickness * 0.5f, thickness));
    return image;
}

/** The makers' mark: a gradient wave drawn as an "M" in a rounded frame, on transparency. */
juce::Image drawMakersMark()
{
    juce::Image image (juce::Image::ARGB, side, side, true);
    juce::Graphics g (image);

    const auto frame = juce::Rectangle<float> (6.0f, 6.0f, side - 12.0f, side - 12.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff7fffd4), frame.getX(), frame.getY(),
                                             juce::Colour (0xffb46cff), frame.getRight(), frame.getBottom(), false));
    g.drawRoundedRectangle (frame, 22.0f, 7.0f);

    juce::Path wave;
    const float left = side * 0.24f, right = side * 0.76f, top = side * 0.30f, bottom = side * 0.70f;
    wave.startNewSubPath (left, bottom);
    wave.lineTo (left, top);
    wave.quadraticTo (side * 0.37f, top, side * 0.5f, side * 0.56f);
    wave.quadraticTo (side * 0.63f, top, right, top);
    wave.lineTo (right, bottom);
    g.strokePath (wave, juce::PathStrokeType (side * 0.085f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    return image;
}

bool write (const juce::Image& image, juce::ImageFileFormat& format, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && format.writeImageToStream (image, out);
}
} // namespace

TEST (SignInLogos, DISABLED_Draw)
{
    const juce::File resources (juce::String (QUENVAR_SOURCE_DIR) + "/resources/logos");
    ASSERT_TRUE (resources.createDirectory());

    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.92f);
    EXPECT_TRUE (write (drawGoogleMark(), jpeg, resources.getChildFile ("gmail_logo.jpg")));

    juce::PNGImageFormat png;
    EXPECT_TRUE (write (drawMakersMark(), png, resources.getChildFile ("Morvane_Logo.png")));
}
