// The program started twice on a data root holding an archive with a name that is not UTF-8 and
// a damaged settings file: both starts come up, the archive is set aside once with a notice, and
// the settings file loads.
#include "engine/SharedConstants.h"
#include "tests/common/ProgramTestSupport.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/X11WindowFinder.h"
#include "tests/common/ZipFixtures.h"

using namespace quenvar::test;

namespace
{
class ProgramHostileDataTest : public QuenvarTest
{
protected:
    struct Run
    {
        bool showedWindow = false;
        bool showedNotice = false;
        bool exitedCleanly = false;
        juce::String output;
    };

    /** Starts the program (its output to a file), waits for its window, watches for a notice for
        a few seconds, then closes it through its window. */
    Run runProgram (const juce::File& log)
    {
        Run run;
        quenvar::test::X11WindowFinder x11;
        EXPECT_TRUE (x11.isConnected());

        juce::ChildProcess program;
        EXPECT_TRUE (program.start (juce::StringArray { "/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>&1", QUENVAR_PROGRAM, log.getFullPathName() }, 0));

        unsigned long window = 0;
        const auto start = juce::Time::getMillisecondCounter();
        while (program.isRunning() && juce::Time::getMillisecondCounter() - start < 30000
               && (window == 0 || juce::Time::getMillisecondCounter() - start < 6000))
        {
            if (window == 0)
                window = x11.findViewableWindow ("Quenvar");
            run.showedNotice = run.showedNotice || x11.findViewableWindow ("Notice") != 0;
            juce::Thread::sleep (20);
        }
        run.showedWindow = window != 0;

        if (window != 0 && program.isRunning())
        {
            x11.requestClose (window);
            run.exitedCleanly = program.waitForProcessToFinish (60000) && program.getExitCode() == 0;
        }
        if (program.isRunning())
            program.kill();
        run.output = log.loadFileAsString();
        return run;
    }

    NoAudioServer noAudioServer;
};
} // namespace

TEST_F (ProgramHostileDataTest, StartsTwiceOnABadArchiveAndADamagedSettingsFile)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";

    // "Café" as a Windows zip tool stores it: 0xE9 in a one-byte code page.
    auto archive = buildArchive ({ textEntry ("Presets/Quenvar/Caf#/Noir.fx", "<Preset name=\"Noir\"/>") });
    replaceInNames (archive, '#', 0xe9);
    const auto zip = userRoot.getChildFile ("content.zip");
    ASSERT_TRUE (zip.replaceWithData (archive.getData(), archive.getSize()));

    // A settings file whose "Live" child claims the range -1e8 .. 1.
    juce::ValueTree live ("Live");
    live.setProperty ("value", 0.0, nullptr);
    live.setProperty ("UnQ_Prop_MaxRange_min", -1.0e8, nullptr);
    live.setProperty ("UnQ_Prop_MaxRange_max", 1.0, nullptr);
    juce::ValueTree settings ("Quenvar");
    settings.appendChild (live, nullptr);
    juce::MemoryOutputStream bytes;
    settings.writeToStream (bytes);
    ASSERT_TRUE (settingsFolder().createDirectory());
    ASSERT_TRUE (settingsFolder().getChildFile ("Quenvar.settings").replaceWithData (bytes.getData(), bytes.getDataSize()));

    const auto first = runProgram (desktop.getChildFile ("first.log"));
    EXPECT_TRUE (first.showedWindow) << first.output;
    EXPECT_TRUE (first.exitedCleanly) << first.output;
    EXPECT_TRUE (first.showedNotice);
    EXPECT_TRUE (first.output.contains ("content.zip was not installed completely")) << first.output;
    EXPECT_FALSE (zip.exists());
    EXPECT_TRUE (userRoot.getChildFile ("content.zip.not-installed").existsAsFile());

    const auto second = runProgram (desktop.getChildFile ("second.log"));
    EXPECT_TRUE (second.showedWindow) << second.output;
    EXPECT_TRUE (second.exitedCleanly) << second.output;
    EXPECT_FALSE (second.showedNotice);
    EXPECT_FALSE (second.output.contains ("not installed completely")) << second.output;
    EXPECT_EQ (userRoot.getNumberOfChildFiles (juce::File::findFiles, "*.not-installed"), 1);
}

TEST_F (ProgramHostileDataTest, StartingDeletesNothingThroughALinkedUpdatesAndAPackReplacesNoFileOfTheUsers)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";

    // "Updates" a link to a folder of the user's that holds an installer among other files.
    const auto elsewhere = desktop.getChildFile ("Documents");
    ASSERT_TRUE (elsewhere.createDirectory());
    ASSERT_TRUE (elsewhere.getChildFile ("thesis.odt").replaceWithText ("the user's"));
    ASSERT_TRUE (elsewhere.getChildFile ("setup.exe").replaceWithText ("the user's"));
    ASSERT_TRUE (elsewhere.createSymbolicLink (updatesFolder(), true));

    // An archive in the data root over the user's files of each kind.
    const juce::File usersFiles[] = { userPresetsFolder().getChildFile ("Quenvar/User/My Own Sound.fx"),
                                      midiMapsFolder().getChildFile ("Controller.xml"),
                                      layoutsFolder().getChildFile ("Wide.xml"),
                                      settingsFolder().getChildFile ("Profile Image.jpeg"),
                                      crashLogFile() };
    std::vector<std::pair<juce::String, juce::String>> entries { { "Presets/Quenvar/Core/Glass Bells.fx", "<Preset/>" } };
    for (const auto& file : usersFiles)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText ("the user's"));
        entries.emplace_back (file.getRelativePathFrom (userRoot), "the pack's");
    }
    ASSERT_TRUE (writeArchive (userRoot.getChildFile ("Pack.zip"), entries));

    const auto run = runProgram (desktop.getChildFile ("run.log"));
    EXPECT_TRUE (run.showedWindow) << run.output;
    EXPECT_TRUE (run.exitedCleanly) << run.output;

    EXPECT_EQ (elsewhere.getChildFile ("thesis.odt").loadFileAsString(), "the user's");
    EXPECT_EQ (elsewhere.getChildFile ("setup.exe").loadFileAsString(), "the user's");
    EXPECT_TRUE (userPresetsFolder().getChildFile ("Quenvar/Core/Glass Bells.fx").existsAsFile());
    for (const auto& file : usersFiles)
        EXPECT_EQ (file.loadFileAsString(), "the user's") << file.getFullPathName();
}
