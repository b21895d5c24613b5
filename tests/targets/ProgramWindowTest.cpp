// Starts the program under the (virtual) display, finds its window, saves a screenshot of the
// editor it shows, resizes and closes it, and starts it again at the stored size.
#include "tests/common/ProgramTestSupport.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"
#include "tests/common/X11WindowFinder.h"

#include "engine/SafeValueTreeReader.h"
#include "engine/SharedConstants.h"

namespace
{
class ProgramWindowTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";
    }

    /** Starts the program and waits for its window; 0 when none appeared. */
    unsigned long start (juce::ChildProcess& program)
    {
        if (! program.start (juce::StringArray { QUENVAR_PROGRAM }, 0))
            return 0;
        return quenvar::test::waitForProgramWindow (program, x11);
    }

    /** The window as an image; a null image when it cannot be captured. */
    juce::Image capture (unsigned long window) { return quenvar::uitest::toImage (x11.capture (window)); }

    /** Waits for the program to end by itself; kills it when it does not. */
    static bool waitForExit (juce::ChildProcess& program)
    {
        const auto ended = program.waitForProcessToFinish (30000);
        if (! ended)
            program.kill();
        return ended;
    }

    // The program still starts and shows its window with no audio server.
    quenvar::test::NoAudioServer noAudioServer;
    quenvar::test::X11WindowFinder x11;
};
} // namespace

TEST_F (ProgramWindowTest, ShowsTheEditorAndReopensAtTheSizeItClosedAt)
{
    ASSERT_TRUE (x11.isConnected());

    juce::ChildProcess program;
    const auto window = start (program);
    ASSERT_NE (window, 0u) << "no window named Quenvar appeared";

    // The window holds the editor at scale 1 (the product's layout, 628 × 449, and the editor's
    // 4 pixels below it) under its 20-pixel title bar, inside its 4-pixel resizable frame.
    juce::Thread::sleep (1000); // let it paint
    auto image = capture (window);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 4 + 628 + 4);
    EXPECT_EQ (image.getHeight(), 4 + 20 + 453 + 4);

    // The title bar shows the program's name in its middle third: some of those pixels differ
    // from the bar's own colour at its left end.
    const auto barColour = image.getPixelAt (2, 10);
    int titlePixels = 0;
    for (int y = 2; y < 18; ++y)
        for (int x = image.getWidth() / 3; x < 2 * image.getWidth() / 3; ++x)
            if (image.getPixelAt (x, y) != barColour)
                ++titlePixels;
    EXPECT_GT (titlePixels, 20) << "no title text in the title bar";

    // The editor's top bar: the menu button's light blue lines at the right end.
    int menuPixels = 0;
    for (int y = 4 + 20 + 4; y < 4 + 20 + 21; ++y)
        for (int x = 4 + 603; x < 4 + 624; ++x)
            if (const auto c = image.getPixelAt (x, y); c.getBlue() > 150 && c.getBlue() > c.getRed())
                ++menuPixels;
    EXPECT_GT (menuPixels, 20) << "no menu button in the editor's top bar";

    EXPECT_TRUE (quenvar::uitest::saveImage (image, "program-window.png"));

    // Made wider, the editor keeps its aspect ratio; closed like a window manager's close
    // button does, the program ends and stores the size and the colour scheme.
    juce::ChildProcess resize;
    ASSERT_TRUE (resize.start (juce::StringArray { "xdotool", "windowsize", juce::String ((juce::int64) window), "808", "600" }));
    resize.waitForProcessToFinish (5000);
    juce::Thread::sleep (1000);
    const auto resized = x11.capture (window);
    EXPECT_EQ (resized.width, 4 + 800 + 4);
    EXPECT_EQ (resized.height, 4 + 20 + (int) (449.0 * 800.0 / 628.0 + 4.0) + 4);

    ASSERT_TRUE (x11.requestClose (window));
    ASSERT_TRUE (waitForExit (program)) << "the program did not end when its window was closed";

    const auto stored = SafeValueTreeReader::readFromFile (settingsFolder().getChildFile ("Quenvar.settings"));
    ASSERT_TRUE (stored.isValid());
    EXPECT_EQ ((int) stored.getProperty ("width"), 800);
    EXPECT_EQ (stored.getProperty ("UISeedColor").toString().length(), 8) << stored.getProperty ("UISeedColor").toString();

    // The next start opens at that width.
    juce::ChildProcess again;
    const auto second = start (again);
    ASSERT_NE (second, 0u);
    juce::Thread::sleep (1000);
    EXPECT_EQ (x11.capture (second).width, 4 + 800 + 4);
    x11.requestClose (second);
    waitForExit (again);
}
