// Starts the program under the (virtual) display, finds its window and saves a screenshot.
#include "tests/common/QuenvarTest.h"
#include "tests/common/X11WindowFinder.h"

TEST_F (QuenvarTest, ProgramShowsItsWindow)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";

    quenvar::test::X11WindowFinder x11;
    ASSERT_TRUE (x11.isConnected());

    // No audio server (a JACK server name nobody runs) and no sound card here: the program
    // still starts and shows its window.
    ::setenv ("JACK_DEFAULT_SERVER", ("quenvar-none-" + juce::String::toHexString (juce::Random().nextInt64())).toRawUTF8(), 1);
    ::setenv ("JACK_NO_START_SERVER", "1", 1);

    juce::ChildProcess program;
    ASSERT_TRUE (program.start (juce::StringArray { QUENVAR_PROGRAM }, 0));

    unsigned long window = 0;
    const auto end = juce::Time::getMillisecondCounter() + 30000;
    while (window == 0 && program.isRunning() && juce::Time::getMillisecondCounter() < end)
    {
        juce::Thread::sleep (100);
        window = x11.findViewableWindow ("Quenvar");
    }
    ASSERT_NE (window, 0u) << "no window named Quenvar appeared";

    juce::Thread::sleep (500); // let it paint
    const auto shot = x11.capture (window);
    EXPECT_GT (shot.width, 100);
    EXPECT_GT (shot.height, 100);
    ASSERT_FALSE (shot.pixels.empty());

    juce::Image image (juce::Image::RGB, shot.width, shot.height, false);
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            image.setPixelAt (x, y, juce::Colour (0xff000000 | shot.pixels[(size_t) (y * shot.width + x)]));

    // The title bar (20 pixels) shows the program's name in its middle third: some of those
    // pixels differ from the bar's own colour at its left end.
    const auto barColour = image.getPixelAt (2, 10);
    int titlePixels = 0;
    for (int y = 2; y < 18; ++y)
        for (int x = shot.width / 3; x < 2 * shot.width / 3; ++x)
            if (image.getPixelAt (x, y) != barColour)
                ++titlePixels;
    EXPECT_GT (titlePixels, 20) << "no title text in the title bar";

    const auto shotFile = juce::File (QUENVAR_BUILD_DIR).getChildFile ("screenshots/program-window.png");
    shotFile.getParentDirectory().createDirectory();
    shotFile.deleteFile();
    {
        juce::FileOutputStream out (shotFile);
        ASSERT_TRUE (out.openedOk());
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    program.kill();
    ::unsetenv ("JACK_DEFAULT_SERVER");
}
