/*
 * Checks the shared paths, lists and ranges. Every user and machine data folder is tested against
 * the roots the fixture sets, userRoot and machineRoot. The roots are read from their environment
 * variables at each call, and an empty or missing value gives the platform's application-data
 * folders. It also checks the order of the file-extension lists, points of the Mel frequency range
 * with their inverse, clamping and monotony, and the half-way snap of the switch range.
 */
#include "engine/SharedConstants.h"
#include "tests/common/QuenvarTest.h"

class SharedConstantsTest : public QuenvarTest
{
};

TEST_F (SharedConstantsTest, DataFoldersLieUnderTheOverriddenRootsAndAreNotCreated)
{
    EXPECT_EQ (userDataRoot(), userRoot);
    EXPECT_EQ (machineDataRoot(), machineRoot);

    const std::pair<juce::File, juce::String> userFolders[] = {
        { userDownloadsFolder(), "Downloads" },
        { apiMediaDownloadsFolder(), "Downloads/API/Media" },
        { layoutsFolder(), "Layouts" },
        { libraryFolder(), "Library" },
        { midiMapsFolder(), "Midi Maps" },
        { userPresetsFolder(), "Presets" },
        { userSampleBanksFolder(), "SampleBanks" },
        { settingsFolder(), "Settings" },
        { testsFolder(), "Tests" },
        { updatesFolder(), "Updates" },
        { accountFile(), "Settings/user" },
        { crashLogFile(), "crashLog" },
        { pluginListFile(), "plugins_nonNative.xml" },
    };
    for (const auto& [folder, path] : userFolders)
    {
        EXPECT_EQ (folder, userRoot.getChildFile (path)) << path;
        // Asking for a path never creates it.
        EXPECT_FALSE (folder.exists()) << path;
    }

    EXPECT_EQ (machineDownloadsFolder(), machineRoot.getChildFile ("Downloads"));
    EXPECT_EQ (machinePresetsFolder(), machineRoot.getChildFile ("Presets"));
    EXPECT_EQ (machineSampleBanksFolder(), machineRoot.getChildFile ("SampleBanks"));
}

TEST_F (SharedConstantsTest, RootsFollowTheVariablesAtEveryUseAndFallBackToThePlatformFolders)
{
    const auto other = userRoot.getChildFile ("elsewhere");
    ::setenv ("QUENVAR_USER_DATA_ROOT", other.getFullPathName().toRawUTF8(), 1);
    // Changing the variable after start-up changes the next result, so the root is not cached.
    EXPECT_EQ (settingsFolder(), other.getChildFile ("Settings"));

    ::setenv ("QUENVAR_USER_DATA_ROOT", "", 1);
    EXPECT_EQ (userDataRoot(), juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                   .getChildFile ("Application Support/Morvane Software"));
    ::unsetenv ("QUENVAR_MACHINE_DATA_ROOT");
    EXPECT_EQ (machineDataRoot(), juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory)
                                      .getChildFile ("Application Support/Morvane Software"));
}

TEST_F (SharedConstantsTest, FileExtensionListsInOrder)
{
    EXPECT_EQ (audioFileExtensions, juce::StringArray ({ ".wav", ".aif", ".aiff", ".flac", ".mp3" }));
    EXPECT_EQ (imageFileExtensions, juce::StringArray ({ ".jpg", ".jpeg", ".png" }));
}

TEST_F (SharedConstantsTest, MelRangePointsAndInverse)
{
    struct Point
    {
        float normalised, hz, hzTolerance;
    };
    // The tolerance in Hz grows with the frequency, because the same normalised error spans more
    // Hz higher up.
    const Point points[] = { { 0.0f, 20.0f, 0.01f }, { 0.5f, 800.0f, 0.5f }, { 1.0f, 20000.0f, 1.0f }, { 0.2906f, 200.0f, 0.5f }, { 0.8728f, 8000.0f, 5.0f } };

    for (const auto& p : points)
    {
        EXPECT_NEAR (melFrequencyRange.convertFrom0to1 (p.normalised), p.hz, p.hzTolerance) << p.normalised;
        EXPECT_NEAR (melFrequencyRange.convertTo0to1 (p.hz), p.normalised, 2.0e-4f) << p.hz;
    }

    EXPECT_FLOAT_EQ (melFrequencyRange.start, 20.0f);
    EXPECT_FLOAT_EQ (melFrequencyRange.end, 20000.0f);
    EXPECT_FLOAT_EQ (melFrequencyRange.interval, 0.1f);

    // Out of range frequencies clamp, and out of range positions too.
    EXPECT_FLOAT_EQ (convertSpectrumNormalized_Mel (20.0f, 20000.0f, 5.0f), 0.0f);
    EXPECT_FLOAT_EQ (convertSpectrumNormalized_Mel (20.0f, 20000.0f, 30000.0f), 1.0f);
    EXPECT_FLOAT_EQ (convertSpectrumNormalized_Mel (20.0f, 20000.0f, -100.0f), 0.0f);
    // A position of 1.5 past the end clamps to 20000 Hz.
    EXPECT_NEAR (convertSpectrumFullRange_Mel (20.0f, 20000.0f, 1.5f), 20000.0f, 1.0f);

    // Monotonic over the whole travel.
    float previous = 0.0f;
    for (int i = 0; i <= 1000; ++i)
    {
        // Here the bounds are passed as 0 and 0, and every step of 0.001 must still give a
        // frequency above the one before, starting above 0 Hz.
        const auto hz = convertSpectrumFullRange_Mel (0, 0, (float) i / 1000.0f);
        EXPECT_GT (hz, previous);
        previous = hz;
    }
}

TEST_F (SharedConstantsTest, SwitchRangeSnapsAtOneHalf)
{
    EXPECT_FLOAT_EQ (switchRange.snapToLegalValue (0.49f), 0.0f);
    // Exactly one half snaps up to 1.
    EXPECT_FLOAT_EQ (switchRange.snapToLegalValue (0.5f), 1.0f);
    EXPECT_FLOAT_EQ (switchRange.snapToLegalValue (0.0f), 0.0f);
    EXPECT_FLOAT_EQ (switchRange.snapToLegalValue (1.0f), 1.0f);
    // convertFrom0to1 does not snap: 0.25 stays 0.25.
    EXPECT_FLOAT_EQ (switchRange.convertFrom0to1 (0.25f), 0.25f);
    EXPECT_FLOAT_EQ (buttonSnap (0, 1, 0.7f), 1.0f);
}
