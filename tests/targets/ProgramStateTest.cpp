// The program keeps the effect's sound across a close and a start, in a file of its own; a damaged
// file is set aside and the program starts from its defaults.
#include "dsp/QuenvarProcessor.h"
#include "engine/SharedConstants.h"
#include "standalone/ProgramStateFile.h"
#include "tests/common/ProgramTestSupport.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/ScreenGrab.h"
#include "tests/common/UiTestSupport.h"
#include "tests/common/X11WindowFinder.h"

#include <algorithm>

namespace
{
class ProgramStateTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";
        ASSERT_TRUE (x11.isConnected());
    }

    /** Starts the program, lets it run for `settleMs`, saves a picture of its window, closes it as
        a window manager's close button does and waits for it to end. */
    void runOnce (const juce::String& screenshotName, int settleMs)
    {
        juce::ChildProcess program;
        ASSERT_TRUE (program.start (juce::StringArray { QUENVAR_PROGRAM }, 0));
        const auto window = quenvar::test::waitForProgramWindow (program, x11);
        ASSERT_NE (window, 0u) << "no window named Quenvar appeared";
        // From its first paint on (a window not yet painted is black throughout).
        auto shot = x11.capture (window);
        for (int i = 0; i < 100 && std::all_of (shot.pixels.begin(), shot.pixels.end(), [] (auto p) { return p == 0; }); ++i)
        {
            juce::Thread::sleep (50);
            shot = x11.capture (window);
        }
        juce::Thread::sleep (settleMs);
        if (settleMs > 0)
        {
            // The whole screen: notices are windows of their own, over the program's.
            const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
            shot = { screen.getWidth(), screen.getHeight(), quenvar::uitest::grabScreenPixels (0, 0, screen.getWidth(), screen.getHeight()) };
        }
        EXPECT_TRUE (quenvar::uitest::saveImage (quenvar::uitest::toImage (shot), screenshotName));
        ASSERT_TRUE (x11.requestClose (window));
        if (! program.waitForProcessToFinish (30000))
        {
            program.kill();
            FAIL() << "the program did not end when its window was closed";
        }
    }

    void waitForLoads (InternalPlugin& module)
    {
        ASSERT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading(); }, 5000));
    }

    quenvar::test::NoAudioServer noAudioServer;
    quenvar::test::X11WindowFinder x11;
    ProgramStateFile store { ProgramStateFile::forProgram ("Quenvar") };
};
} // namespace

TEST_F (ProgramStateTest, TheSoundOfTheLastRunIsBackAtTheNextStart)
{
    // A sound far from the defaults, as a user would have left it: stored, then the program runs
    // with it and closes. Only a program that restored it can store it again at its close.
    std::vector<float> shaped;
    {
        QuenvarProcessor source;
        for (int i = 0; i < QuenvarProcessor::numProductParams; ++i)
            source.params[i]->setNormalisedValue (i % 2 == 0 ? 0.8f - 0.03f * (float) i : 0.1f + 0.04f * (float) i, Notify::yes, 0.0);
        source.getCarrier().getGenerator()->setWaveType (3);
        pumpFor (100);
        ASSERT_TRUE (store.storeFrom (source));
        for (int i = 0; i < QuenvarProcessor::numProductParams; ++i)
            shaped.push_back (source.params[i]->getValue());
    }
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    ASSERT_TRUE (store.getFile().setLastModificationTime (old));

    runOnce ("program-second-start.png", 1500); // its loads and first paints

    ASSERT_TRUE (store.getFile().existsAsFile());
    EXPECT_GT (store.getFile().getLastModificationTime(), old) << "the program stores the sound when it closes";
    QuenvarProcessor reopened;
    ASSERT_EQ (store.restoreInto (reopened), ProgramStateFile::Restored::restored);
    waitForLoads (reopened);
    for (int i = 0; i < QuenvarProcessor::numProductParams; ++i)
        EXPECT_NEAR (reopened.params[i]->getValue(), shaped[(size_t) i], 1.0e-5f) << reopened.params[i]->getName (100);
    EXPECT_EQ (reopened.getCarrier().getGenerator()->getWaveType(), 3);
}

TEST_F (ProgramStateTest, ADamagedStoredSoundIsSetAsideAndTheProgramStartsFromItsDefaults)
{
    ASSERT_TRUE (store.getFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (store.getFile().replaceWithText ("damaged beyond reading"));

    runOnce ("program-damaged-state.png", 300); // while its notice shows

    // Kept whole for whoever wants to look at it; the program's close stored a good state.
    const auto aside = store.getFile().getSiblingFile ("Quenvar.state.damaged");
    ASSERT_TRUE (aside.existsAsFile());
    EXPECT_EQ (aside.loadFileAsString(), "damaged beyond reading");

    QuenvarProcessor defaults, reopened;
    ASSERT_EQ (store.restoreInto (reopened), ProgramStateFile::Restored::restored);
    waitForLoads (reopened);
    for (int i = 0; i < QuenvarProcessor::numProductParams; ++i)
        EXPECT_NEAR (reopened.params[i]->getValue(), defaults.params[i]->getValue(), 1.0e-5f) << reopened.params[i]->getName (100);
}
