#include "engine/MySharedData.h"
#include "engine/SafeArchiveExtractor.h"
#include "engine/SharedConstants.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/ZipFixtures.h"

namespace
{
void writeArchive (const juce::File& file, const std::vector<std::pair<juce::String, juce::String>>& entries)
{
    ASSERT_TRUE (quenvar::test::writeArchive (file, entries));
}
} // namespace

class StartUpArchiveTest : public QuenvarTest
{
};

TEST_F (StartUpArchiveTest, EntryNames)
{
    const std::pair<const char*, bool> cases[] = {
        { "Presets/Quenvar/Pack/a.fx", true },
        { "a.txt", true },
        { "folder/", true },
        { "../escape.txt", false },
        { "a/../../b", false },
        { "/etc/passwd", false },
        { "..\\win.txt", false },
        { "C:/x.txt", false },
        { "./a", false },
        { "", false },
    };
    for (const auto& [name, safe] : cases)
        EXPECT_EQ (SafeArchiveExtractor::isSafeEntryName (name), safe) << name;
}

TEST_F (StartUpArchiveTest, ExtractsSafeEntriesOnceAndRefusesTheRest)
{
    ASSERT_TRUE (settingsFolder().createDirectory());
    ASSERT_TRUE (accountFile().replaceWithText ("account"));
    ASSERT_TRUE (settingsFolder().getChildFile ("Quenvar.settings").replaceWithText ("settings"));
    ASSERT_TRUE (updatesFolder().createDirectory());
    ASSERT_TRUE (updatesFolder().getChildFile ("Installer.exe").replaceWithText ("old"));
    ASSERT_TRUE (updatesFolder().getChildFile ("Keep").createDirectory());

    const auto archive = userRoot.getChildFile ("Pack.zip");
    writeArchive (archive, { { "Presets/Quenvar/Pack/Bright.fx", "<preset/>" },
                             { "../escape.txt", "outside" },
                             { "Presets/../../escape2.txt", "outside" },
                             { "/tmp/quenvar-absolute.txt", "absolute" },
                             { "linkToEtc", "/etc" },
                             { "Settings/user", "hijacked" },
                             { "Settings/Quenvar.settings", "hijacked" } });

    const auto capitals = userRoot.getChildFile ("Other.ZIP");
    writeArchive (capitals, { { "capitals.txt", "x" } });

    MySharedData::tidyUserDataRoot();

    EXPECT_EQ (userPresetsFolder().getChildFile ("Quenvar/Pack/Bright.fx").loadFileAsString(), "<preset/>");
    EXPECT_FALSE (userRoot.getParentDirectory().getChildFile ("escape.txt").exists());
    EXPECT_FALSE (userRoot.getParentDirectory().getChildFile ("escape2.txt").exists());
    EXPECT_FALSE (juce::File ("/tmp/quenvar-absolute.txt").exists());
    EXPECT_FALSE (userRoot.getChildFile ("linkToEtc").exists());
    EXPECT_EQ (accountFile().loadFileAsString(), "account");
    EXPECT_EQ (settingsFolder().getChildFile ("Quenvar.settings").loadFileAsString(), "settings");

    // Installed once: the archive is gone, so a later start does not undo the user's changes.
    EXPECT_FALSE (archive.exists());
    EXPECT_TRUE (capitals.existsAsFile());
    EXPECT_FALSE (userRoot.getChildFile ("capitals.txt").exists());

    ASSERT_TRUE (userPresetsFolder().getChildFile ("Quenvar/Pack/Bright.fx").replaceWithText ("edited"));
    MySharedData::tidyUserDataRoot();
    EXPECT_EQ (userPresetsFolder().getChildFile ("Quenvar/Pack/Bright.fx").loadFileAsString(), "edited");

    // "Updates" is emptied of files, not of folders.
    EXPECT_FALSE (updatesFolder().getChildFile ("Installer.exe").exists());
    EXPECT_TRUE (updatesFolder().getChildFile ("Keep").isDirectory());
}

TEST_F (StartUpArchiveTest, EntriesNeverPassThroughAnExistingSymbolicLink)
{
    const auto outside = userRoot.getParentDirectory().getChildFile ("outside");
    ASSERT_TRUE (outside.createDirectory());
    ASSERT_TRUE (outside.createSymbolicLink (userRoot.getChildFile ("Escape"), true));

    const auto archive = userRoot.getChildFile ("Sneaky.zip");
    writeArchive (archive, { { "Escape/planted.txt", "x" }, { "Fine/ok.txt", "ok" } });

    const auto result = SafeArchiveExtractor::extract (archive, userRoot);
    EXPECT_TRUE (result.opened);
    EXPECT_EQ (result.numExtracted, 1);
    EXPECT_EQ (result.numRefused, 1);
    EXPECT_FALSE (outside.getChildFile ("planted.txt").exists());
    EXPECT_TRUE (userRoot.getChildFile ("Fine/ok.txt").existsAsFile());
}

TEST_F (StartUpArchiveTest, AnArchiveThatIsNotAZipIsKeptAndChangesNothing)
{
    const auto archive = userRoot.getChildFile ("Broken.zip");
    ASSERT_TRUE (archive.replaceWithText ("not a zip"));
    MySharedData::tidyUserDataRoot();
    EXPECT_TRUE (archive.existsAsFile());
    EXPECT_EQ (userRoot.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}
