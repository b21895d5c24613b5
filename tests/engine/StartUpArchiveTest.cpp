/*
 * Tests how archives placed in the user data root are installed and how start-up tidying treats
 * them and the "Updates" folder. Each test builds folders and zip files with the quenvar::test
 * fixtures, then runs MySharedData::tidyUserDataRoot, SafeArchiveExtractor::extract or
 * PackInstaller::install, and checks what ended up on disk, the result counters and any notice
 * posted. A fully installed archive is removed. An archive that was refused, failed or did not fit
 * is renamed with ".not-installed" so that later starts skip it. Some tests change shared state:
 * the DiskSpaceBudget singleton's free-space source, which is reset within the test, and the
 * record of files that packs installed.
 */
#include "engine/DiskSpaceBudget.h"
#include "engine/MySharedData.h"
#include "engine/PackInstaller.h"
#include "engine/SafeArchiveExtractor.h"
#include "engine/SharedConstants.h"
#include "tests/common/NoticeFinder.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/SmallVolume.h"
#include "tests/common/WaitingFifo.h"
#include "tests/common/ZipFixtures.h"

using namespace quenvar::test;

namespace
{
/** Bytes this process has written so far (all threads), or -1 where the system does not say. */
juce::int64 bytesWrittenByProcess()
{
    // A missing or unreadable file gives an empty string, so no line matches and -1 is returned.
    // "wchar" counts the bytes passed to write calls, including writes that have not reached the
    // disk yet.
    const auto lines = juce::StringArray::fromLines (juce::File ("/proc/self/io").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith ("wchar:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return -1;
}
} // namespace

// Adds nothing of its own. userRoot, machineRoot and the folder accessors used unqualified below
// come from QuenvarTest or the quenvar::test helpers.
class StartUpArchiveTest : public QuenvarTest
{
};

TEST_F (StartUpArchiveTest, EntryNames)
{
    // A relative name with forward slashes is accepted, and so is a trailing slash for a folder
    // entry. Refused: parent steps anywhere in the name, absolute and drive-letter paths,
    // backslashes, a leading "./", the empty name and control characters.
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
        { "a\x01b", false },
        { "tab\there", false },
    };
    for (const auto& [name, safe] : cases)
        EXPECT_EQ (SafeArchiveExtractor::isSafeEntryName (name), safe) << name;
}

TEST_F (StartUpArchiveTest, ExtractsSafeEntriesOnceAndRefusesTheRest)
{
    // The account, settings and Updates contents are made before tidying so that the test can
    // check they survive, or in Updates' case are removed, as expected.
    ASSERT_TRUE (settingsFolder().createDirectory());
    ASSERT_TRUE (accountFile().replaceWithText ("account"));
    ASSERT_TRUE (settingsFolder().getChildFile ("Quenvar.settings").replaceWithText ("settings"));
    ASSERT_TRUE (updatesFolder().createDirectory());
    ASSERT_TRUE (updatesFolder().getChildFile ("Installer.exe").replaceWithText ("old"));
    ASSERT_TRUE (updatesFolder().getChildFile ("Keep").createDirectory());

    const auto archive = userRoot.getChildFile ("Pack.zip");
    // Only the first entry lands where a pack may write. The others try to leave the root, use an
    // absolute path, or replace the settings and account files.
    ASSERT_TRUE (writeArchive (archive, { { "Presets/Quenvar/Pack/Bright.fx", "<preset/>" },
                             { "../escape.txt", "outside" },
                             { "Presets/../../escape2.txt", "outside" },
                             { "/tmp/quenvar-absolute.txt", "absolute" },
                             { "linkToEtc", "/etc" },
                             { "Settings/user", "hijacked" },
                             { "Settings/Quenvar.settings", "hijacked" } }));

    // The upper-case extension is checked further down: the tidy neither installs nor renames this
    // file.
    const auto capitals = userRoot.getChildFile ("Other.ZIP");
    ASSERT_TRUE (writeArchive (capitals, { { "capitals.txt", "x" } }));

    MySharedData::tidyUserDataRoot();

    EXPECT_EQ (userPresetsFolder().getChildFile ("Quenvar/Pack/Bright.fx").loadFileAsString(), "<preset/>");
    EXPECT_FALSE (userRoot.getParentDirectory().getChildFile ("escape.txt").exists());
    EXPECT_FALSE (userRoot.getParentDirectory().getChildFile ("escape2.txt").exists());
    EXPECT_FALSE (juce::File ("/tmp/quenvar-absolute.txt").exists());
    // The entry whose content is "/etc" is not created at all.
    EXPECT_FALSE (userRoot.getChildFile ("linkToEtc").exists());
    EXPECT_EQ (accountFile().loadFileAsString(), "account");
    EXPECT_EQ (settingsFolder().getChildFile ("Quenvar.settings").loadFileAsString(), "settings");

    // Handled once: with entries refused the archive is set aside, so a later start neither
    // retries it nor undoes the user's changes.
    EXPECT_FALSE (archive.exists());
    // One refused entry is enough to set the whole archive aside under its name plus
    // ".not-installed".
    EXPECT_TRUE (userRoot.getChildFile ("Pack.zip.not-installed").existsAsFile());
    EXPECT_TRUE (capitals.existsAsFile());
    EXPECT_FALSE (userRoot.getChildFile ("capitals.txt").exists());

    // The preset is edited after the first tidy. Because the archive was renamed, the second tidy
    // must not bring back the pack's copy.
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
    // JUCE makes the link at the argument, so userRoot/Escape points at the folder outside the
    // root.
    ASSERT_TRUE (outside.createSymbolicLink (userRoot.getChildFile ("Escape"), true));

    const auto archive = userRoot.getChildFile ("Sneaky.zip");
    ASSERT_TRUE (writeArchive (archive, { { "Escape/planted.txt", "x" }, { "Fine/ok.txt", "ok" } }));

    // Calls the extractor directly to read its counters. The entry under the link is refused, and
    // its sibling is still written.
    const auto result = SafeArchiveExtractor::extract (archive, userRoot);
    EXPECT_TRUE (result.opened);
    EXPECT_EQ (result.numExtracted, 1);
    EXPECT_EQ (result.numRefused, 1);
    EXPECT_FALSE (outside.getChildFile ("planted.txt").exists());
    EXPECT_TRUE (userRoot.getChildFile ("Fine/ok.txt").existsAsFile());
}

TEST_F (StartUpArchiveTest, ADestinationThatIsALinkTakesItsEntriesAndLinksBelowItStillStopThem)
{
    // A data root moved to another disk and linked from its old place is still the data root.
    const auto real = userRoot.getParentDirectory().getChildFile ("moved root");
    const auto outside = userRoot.getParentDirectory().getChildFile ("outside");
    ASSERT_TRUE (real.createDirectory() && outside.createDirectory());
    const auto linkedRoot = userRoot.getParentDirectory().getChildFile ("linked root");
    // linkedRoot is a link to real, and real/Escape is a link leading out of it.
    ASSERT_TRUE (real.createSymbolicLink (linkedRoot, true));
    ASSERT_TRUE (outside.createSymbolicLink (real.getChildFile ("Escape"), true));

    const auto archive = userRoot.getChildFile ("Pack.zip");
    ASSERT_TRUE (writeArchive (archive, { { "Escape/planted.txt", "x" }, { "Fine/ok.txt", "ok" } }));

    // Extracting through a destination that is itself a link writes into its target. The link
    // found below that target is still refused.
    const auto result = SafeArchiveExtractor::extract (archive, linkedRoot);
    EXPECT_EQ (result.numExtracted, 1);
    EXPECT_EQ (result.numRefused, 1);
    EXPECT_EQ (real.getChildFile ("Fine/ok.txt").loadFileAsString(), "ok");
    EXPECT_FALSE (outside.getChildFile ("planted.txt").exists());
}

TEST_F (StartUpArchiveTest, AnArchiveThatIsNotAZipIsSetAsideAndChangesNothing)
{
    const auto archive = userRoot.getChildFile ("Broken.zip");
    // Text under a .zip name cannot be opened as an archive.
    ASSERT_TRUE (archive.replaceWithText ("not a zip"));
    MySharedData::tidyUserDataRoot();
    EXPECT_EQ (userRoot.getChildFile ("Broken.zip.not-installed").loadFileAsString(), "not a zip");
    // The only file left in the root is the renamed archive, so nothing was unpacked from it.
    EXPECT_EQ (userRoot.getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (StartUpArchiveTest, AnArchiveThatIsAPipeIsSetAsideUnopened)
{
    // A FIFO named as an archive, directly or through a link, held every start at its open.
    const WaitingFifo fifo (userRoot.getChildFile ("Pipe.zip"));
    ASSERT_TRUE (fifo.exists());
    const WaitingFifo elsewhere (userRoot.getParentDirectory().getChildFile ("elsewhere.fifo"));
    ASSERT_TRUE (elsewhere.exists());
    // Linked.zip is a link to a FIFO outside the root. Both FIFOs must be set aside without the
    // tidy blocking on opening either one.
    ASSERT_TRUE (elsewhere.file.createSymbolicLink (userRoot.getChildFile ("Linked.zip"), true));

    MySharedData::tidyUserDataRoot();
    EXPECT_FALSE (fifo.wasWaitedOn());
    EXPECT_FALSE (elsewhere.wasWaitedOn());
    EXPECT_EQ (userRoot.getNumberOfChildFiles (juce::File::findFiles, "*.zip"), 0);
    // Both the FIFO and the link to one are renamed like any other archive that could not be
    // installed.
    EXPECT_EQ (userRoot.getNumberOfChildFiles (juce::File::findFiles, "*.zip.not-installed"), 2);
}

TEST_F (StartUpArchiveTest, NamesThatAreNotUtf8AreRefusedAndTheArchiveIsSetAsideOnce)
{
    // As Windows zip tools write "Café": the name in a one-byte code page, 0xE9 for "é".
    auto data = buildArchive ({ textEntry ("Presets/Quenvar/Caf#/Noir.fx", "<Preset name=\"Noir\"/>"),
                                textEntry ("Presets/Quenvar/Cafe/Blanc.fx", "<Preset name=\"Blanc\"/>") });
    // The names are built with an ASCII placeholder and the byte is patched into the raw archive
    // afterwards, so the entry name is not valid UTF-8.
    replaceInNames (data, '#', 0xe9);
    const auto archive = userRoot.getChildFile ("content.zip");
    ASSERT_TRUE (archive.replaceWithData (data.getData(), data.getSize()));

    // Any refused entry makes installedCompletely false, even though the other entry was
    // extracted.
    const auto result = SafeArchiveExtractor::extract (archive, machineRoot);
    EXPECT_EQ (result.numRefused, 1);
    EXPECT_EQ (result.numExtracted, 1);
    EXPECT_FALSE (result.installedCompletely());

    MySharedData::tidyUserDataRoot();
    EXPECT_TRUE (userPresetsFolder().getChildFile ("Quenvar/Cafe/Blanc.fx").existsAsFile());
    // Only the "Cafe" folder exists under Quenvar, so the entry whose name is not UTF-8 created
    // nothing, not even a folder.
    EXPECT_EQ (userPresetsFolder().getChildFile ("Quenvar").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_FALSE (archive.exists());
    const auto aside = userRoot.getChildFile ("content.zip.not-installed");
    EXPECT_TRUE (aside.existsAsFile());
    // The notice arrives asynchronously, so the test pumps until it appears, for at most 2000.
    EXPECT_TRUE (pumpUntil ([] { return findNotice ("content.zip was not installed completely and is set aside") != nullptr; }, 2000));

    // The next start leaves the set-aside archive alone; a new archive of the same name is set
    // aside beside it.
    ASSERT_TRUE (userPresetsFolder().getChildFile ("Quenvar/Cafe/Blanc.fx").replaceWithText ("edited"));
    MySharedData::tidyUserDataRoot();
    EXPECT_EQ (userPresetsFolder().getChildFile ("Quenvar/Cafe/Blanc.fx").loadFileAsString(), "edited");
    EXPECT_TRUE (aside.existsAsFile());

    // A fresh archive with the same name is renamed to a different set-aside name, so the pattern
    // now matches 2 files and the first one is not overwritten.
    ASSERT_TRUE (archive.replaceWithData (data.getData(), data.getSize()));
    MySharedData::tidyUserDataRoot();
    EXPECT_FALSE (archive.exists());
    EXPECT_EQ (userRoot.getNumberOfChildFiles (juce::File::findFiles, "content.zip*.not-installed"), 2);
}

TEST_F (StartUpArchiveTest, EachEntryStopsAtItsDeclaredSize)
{
    // Every case holds 16 MiB of zeros. declareSize rewrites only the size recorded in the
    // archive.
    constexpr size_t realSize = 16 * 1024 * 1024;
    struct Case
    {
        const char* name;
        juce::int64 declared;
        bool installed;
    };
    // The declared size is too small, too large by one byte, or exact. Only the exact case may
    // install.
    const Case cases[] = {
        { "lying.bin", 100, false },               // 16 MB behind a declared 100 bytes
        { "short.bin", realSize + 1, false },       // less than declared
        { "honest.bin", (juce::int64) realSize, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto data = buildArchive ({ zerosEntry (c.name, realSize) });
        declareSize (data, c.name, (juce::uint32) c.declared);
        const auto archive = machineRoot.getChildFile ("sizes.zip");
        ASSERT_TRUE (archive.replaceWithData (data.getData(), data.getSize()));

        // Each case gets its own destination, for example userRoot/lying for "lying.bin", so
        // earlier cases cannot affect the counts.
        const auto destination = userRoot.getChildFile (c.name).withFileExtension ({});
        const auto writtenBefore = bytesWrittenByProcess();
        const auto result = SafeArchiveExtractor::extract (archive, destination);
        const auto written = bytesWrittenByProcess() - writtenBefore;

        EXPECT_EQ (result.installedCompletely(), c.installed);
        EXPECT_EQ (destination.getChildFile (c.name).existsAsFile(), c.installed);
        // A failed entry leaves neither the file nor a partial or temporary copy.
        EXPECT_EQ (destination.getNumberOfChildFiles (juce::File::findFilesAndDirectories), c.installed ? 1 : 0); // no temporary file left
        if (! c.installed && writtenBefore >= 0)
        {
            // Skipped where wchar is unavailable. For "lying.bin" at most 100 + 65536 bytes may be
            // written, although 16 MiB lie behind the entry.
            EXPECT_LE (written, c.declared + 65536) << "wrote beyond the declared size";
        }
    }
}

TEST_F (StartUpArchiveTest, NothingIsWrittenUnlessTheWholeArchiveFits)
{
    // Five entries of 8 MB on a volume with 30 MB free above the reserve.
    std::vector<FixtureEntry> entries;
    // 5 × 8 MiB = 40 MiB against 30 MiB free above the reserve, so the archive as a whole does not
    // fit even though single entries would.
    for (int i = 0; i < 5; ++i)
        entries.push_back (zerosEntry ("Presets/Quenvar/Big/part" + juce::String (i) + ".fx", 8 * 1024 * 1024));
    const auto data = buildArchive (entries);
    const auto archive = userRoot.getChildFile ("Big.zip");
    ASSERT_TRUE (archive.replaceWithData (data.getData(), data.getSize()));

    auto& budget = DiskSpaceBudget::getInstance();
    const auto free = budget.getReserveBytes() + 30 * 1024 * 1024;
    // Replaces the singleton's free-space query with a constant. The reset at the later
    // setFreeSpaceSource call keeps it from leaking into other tests.
    budget.setFreeSpaceSource ([free] (const juce::File&) { return free; });
    const auto result = SafeArchiveExtractor::extract (archive, userRoot);
    EXPECT_TRUE (result.notEnoughSpace);
    EXPECT_EQ (result.numExtracted, 0);
    // Space is checked before anything is written: not even the Presets folder is created.
    EXPECT_FALSE (userPresetsFolder().exists());

    MySharedData::tidyUserDataRoot();
    budget.setFreeSpaceSource ({});
    EXPECT_FALSE (userPresetsFolder().exists());
    EXPECT_TRUE (userRoot.getChildFile ("Big.zip.not-installed").existsAsFile());

    // With the space there, all of it goes in and the archive goes.
    ASSERT_TRUE (userRoot.getChildFile ("Big.zip.not-installed").moveFileTo (archive));
    MySharedData::tidyUserDataRoot();
    EXPECT_EQ (userPresetsFolder().getChildFile ("Quenvar/Big").getNumberOfChildFiles (juce::File::findFiles), 5);
    EXPECT_FALSE (archive.exists());
}

TEST_F (StartUpArchiveTest, UnpackingLeavesTheReserveFreeOnASmallVolume)
{
    // 48 MiB with 16 kept free: 36 MiB would fit in the free space but not above the reserve;
    // 20 MiB fits above it.
    constexpr juce::int64 mebibyte = 1024 * 1024, reserve = 16 * mebibyte;
    // 48 − 16 = 32 MiB may be used. The 9 × 4 = 36 MiB archive exceeds that, while the 5 × 4 = 20
    // MiB one fits and leaves 28 MiB free.
    const SmallVolume volume (userRoot, 48 * mebibyte, reserve);
    const auto archiveOf = [] (const juce::String& folder, int entries) {
        std::vector<FixtureEntry> parts;
        for (int i = 0; i < entries; ++i)
            parts.push_back (zerosEntry (folder + "/part" + juce::String (i) + ".bin", 4 * mebibyte));
        return buildArchive (parts);
    };

    const auto big = archiveOf ("Presets/Quenvar/Big", 9);
    ASSERT_TRUE (userRoot.getChildFile ("Big.zip").replaceWithData (big.getData(), big.getSize()));
    MySharedData::tidyUserDataRoot();
    EXPECT_FALSE (userPresetsFolder().getChildFile ("Quenvar/Big").exists());
    EXPECT_TRUE (userRoot.getChildFile ("Big.zip.not-installed").existsAsFile());
    EXPECT_GE (volume.getFreeBytes(), reserve);

    const auto fits = archiveOf ("Presets/Quenvar/Fits", 5);
    ASSERT_TRUE (userRoot.getChildFile ("Fits.zip").replaceWithData (fits.getData(), fits.getSize()));
    MySharedData::tidyUserDataRoot();
    EXPECT_EQ (userPresetsFolder().getChildFile ("Quenvar/Fits").getNumberOfChildFiles (juce::File::findFiles), 5);
    EXPECT_FALSE (userRoot.getChildFile ("Fits.zip").exists());
    EXPECT_GE (volume.getFreeBytes(), reserve);
    // After a completed install the budget holds no bytes still pending for the root.
    EXPECT_EQ (DiskSpaceBudget::getInstance().getBytesStillToWrite (userRoot), 0);
}

TEST_F (StartUpArchiveTest, NothingIsMadeWhereTheSettingsOrTheAccountGo)
{
    // On a first start the account and settings files do not exist yet: entries below their
    // paths would make folders there, and the files could never be written afterwards.
    const auto archive = userRoot.getChildFile ("Pack.zip");
    // Even "Settings/Other/fine.txt" is among the four refused entries, so only the preset entry
    // is extracted.
    ASSERT_TRUE (writeArchive (archive, { { "Settings/user/x.txt", "x" },
                                          { "Settings/Quenvar.settings/y.txt", "y" },
                                          { "Settings/.write.lock/z.txt", "z" },
                                          { "Settings/Other/fine.txt", "fine" },
                                          { "Presets/Quenvar/Pack/Ok.fx", "<Preset name=\"Ok\"/>" } }));
    // install wraps the extractor's counters in result.archive.
    const auto result = PackInstaller::install (archive);
    EXPECT_EQ (result.archive.numRefused, 4);
    EXPECT_EQ (result.archive.numExtracted, 1);
    EXPECT_FALSE (settingsFolder().exists());
    EXPECT_FALSE (accountFile().exists());
    EXPECT_FALSE (settingsFolder().getChildFile ("Quenvar.settings").exists());
    EXPECT_FALSE (settingsFolder().getChildFile (".write.lock").isDirectory());

    // The shared data must still be able to create the account and settings files at the paths the
    // refused entries aimed at.
    auto data = getSharedData();
    data->settingsReady = true;
    EXPECT_TRUE (data->saveUserData());
    EXPECT_TRUE (data->saveSettingsFile ("Quenvar", juce::ValueTree ("Quenvar").setProperty ("favorite0", "Ok", nullptr)));
    EXPECT_TRUE (accountFile().existsAsFile());
    EXPECT_TRUE (settingsFolder().getChildFile ("Quenvar.settings").existsAsFile());
}

TEST_F (StartUpArchiveTest, AnArchiveWithAnEntryThatFailsIsKept)
{
    // A folder stands where one entry's file goes: that entry fails, the others install.
    const auto pack = userPresetsFolder().getChildFile ("Quenvar/Pack");
    // A folder sits where the entry's file would go, so that entry fails while its sibling
    // installs.
    ASSERT_TRUE (pack.getChildFile ("Taken.fx").createDirectory());
    const auto archive = userRoot.getChildFile ("Pack.zip");
    ASSERT_TRUE (writeArchive (archive, { { "Presets/Quenvar/Pack/Taken.fx", "<a/>" }, { "Presets/Quenvar/Pack/Free.fx", "<b/>" } }));

    MySharedData::tidyUserDataRoot();
    EXPECT_TRUE (pack.getChildFile ("Free.fx").existsAsFile());
    EXPECT_TRUE (pack.getChildFile ("Taken.fx").isDirectory());
    // A failed entry sets the archive aside just as a refused one does.
    EXPECT_TRUE (userRoot.getChildFile ("Pack.zip.not-installed").existsAsFile());
}

TEST_F (StartUpArchiveTest, UpdatesLosesOnlyItsOwnInstallersAndNothingThroughALink)
{
    // Another folder of the user's, holding what "Updates" would hold.
    const auto elsewhere = userRoot.getParentDirectory().getChildFile ("elsewhere");
    const auto fillWithTheUsersFiles = [] (const juce::File& folder) {
        ASSERT_TRUE (folder.getChildFile ("Sub").createDirectory());
        for (const auto& name : { "thesis.odt", "setup.exe", "Sub/deep.exe" })
            ASSERT_TRUE (folder.getChildFile (name).replaceWithText (name));
    };
    // Recursive relative paths, sorted case-sensitively and joined by spaces. This is why
    // "SETUP.PKG.old" sorts before "Sub".
    const auto listing = [] (const juce::File& folder) {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getRelativePathFrom (folder));
        names.sort (false);
        return names.joinIntoString (" ");
    };

    struct Case
    {
        const char* label;
        bool updatesIsALink;
        const char* updatesAfter; // null: as before
    };
    const Case cases[] = {
        // Installers directly in a real "Updates" go whatever their age; other files, folders, what
        // lies below a folder and links (to an installer outside) stay.
        { "real folder", false, "SETUP.PKG.old Sub Sub/deep.exe linked.exe thesis.odt" },
        { "linked folder", true, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Each case starts from fresh folders, so the link case does not see files left by the
        // real-folder case.
        ASSERT_TRUE (updatesFolder().deleteRecursively() && elsewhere.deleteRecursively());
        fillWithTheUsersFiles (elsewhere);
        ASSERT_TRUE (elsewhere.getChildFile ("old.exe").replaceWithText ("kept"));

        // In the link case Updates points to "elsewhere", so the installer-like files are made
        // there through the link.
        const auto updates = c.updatesIsALink ? elsewhere : updatesFolder();
        if (c.updatesIsALink)
            ASSERT_TRUE (elsewhere.createSymbolicLink (updatesFolder(), true));
        else
            fillWithTheUsersFiles (updates);
        ASSERT_TRUE (updates.getChildFile ("SETUP.PKG").replaceWithText ("x"));
        ASSERT_TRUE (updates.getChildFile ("SETUP.PKG.old").replaceWithText ("x"));
        // linked.exe in Updates points to elsewhere/old.exe, which must survive in both cases.
        ASSERT_TRUE (elsewhere.getChildFile ("old.exe").createSymbolicLink (updates.getChildFile ("linked.exe"), true));
        const auto updatesBefore = listing (updatesFolder());
        const auto elsewhereBefore = listing (elsewhere);

        MySharedData::tidyUserDataRoot();

        // A null expectation means the listing is unchanged: nothing is removed when Updates is a
        // link.
        EXPECT_EQ (listing (updatesFolder()), c.updatesAfter != nullptr ? juce::String (c.updatesAfter) : updatesBefore);
        EXPECT_EQ (updatesFolder().isSymbolicLink(), c.updatesIsALink);
        EXPECT_EQ (elsewhere.getChildFile ("old.exe").loadFileAsString(), "kept");
        if (! c.updatesIsALink)
        {
            // In the link case "elsewhere" is what Updates lists, so the check above already
            // covers it.
            EXPECT_EQ (listing (elsewhere), elsewhereBefore);
        }
    }
}

TEST_F (StartUpArchiveTest, APackWritesOnlyWhereAPackMayAndNeverOverTheUsersFiles)
{
    // Files of the user's that a pack's entries of the same names would replace.
    const std::pair<juce::File, const char*> usersFiles[] = {
        { userPresetsFolder().getChildFile ("Quenvar/User/My Own Sound.fx"), "Presets/Quenvar/User/My Own Sound.fx" },
        { userPresetsFolder().getChildFile ("Quenvar/Default.fx"), "Presets/Quenvar/Default.fx" },
        { userPresetsFolder().getChildFile ("Quenvar/Core/Warm Pad.fx"), "Presets/Quenvar/Core/Warm Pad.fx" },
        { userDownloadsFolder().getChildFile ("media/Loop.wav"), "Downloads/media/Loop.wav" },
        { midiMapsFolder().getChildFile ("Controller.xml"), "Midi Maps/Controller.xml" },
        { layoutsFolder().getChildFile ("Wide.xml"), "Layouts/Wide.xml" },
        { pluginListFile(), "plugins_nonNative.xml" },
        { settingsFolder().getChildFile ("Profile Image.jpeg"), "Settings/Profile Image.jpeg" },
        // (not one of the library's own files: its reader, started with the shared data, sets
        // aside one it cannot read, which has nothing to do with packs)
        { libraryFolder().getChildFile ("Notes.txt"), "Library/Notes.txt" },
        { crashLogFile(), "crashLog" },
    };
    // Each of the user's files gets an entry with the same path, and the pack's content differs so
    // that any overwrite would show.
    std::vector<std::pair<juce::String, juce::String>> entries;
    for (const auto& [file, name] : usersFiles)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText ("the user's"));
        entries.emplace_back (name, "the pack's");
    }

    // Places no pack may fill, where nothing is yet.
    for (const auto& name : { "Settings/Quenvar.settings", "Library/Installed Pack Files", "Midi Maps/New.xml",
                              "Presets/Quenvar/User/New.fx", "Downloads/notes.txt", "SampleBanks/bank.wav", "readme.txt" })
        entries.emplace_back (name, "the pack's");
    // The only kinds of places in this test where a pack's entries are written.
    const juce::StringArray packFiles { "Presets/Quenvar/Core/New.fx", "Presets/Quenvar/Core/Sub/Deeper.fx",
                                        "Downloads/media/New.wav", "Downloads/API/Media/Cover.png" };
    for (const auto& name : packFiles)
        entries.emplace_back (name, "the pack's");

    const auto archive = userRoot.getChildFile ("Pack.zip");
    ASSERT_TRUE (writeArchive (archive, entries));
    MySharedData::tidyUserDataRoot();

    for (const auto& [file, name] : usersFiles)
        EXPECT_EQ (file.loadFileAsString(), "the user's") << name;
    for (const auto& name : packFiles)
        EXPECT_EQ (userRoot.getChildFile (name).loadFileAsString(), "the pack's") << name;
    // Entries aimed at these places, where nothing existed before, are refused rather than
    // created.
    for (const auto& name : { "Settings/Quenvar.settings", "Midi Maps/New.xml", "Presets/Quenvar/User/New.fx",
                              "Downloads/notes.txt", "SampleBanks/bank.wav", "readme.txt" })
        EXPECT_FALSE (userRoot.getChildFile (name).exists()) << name;
    // Entries were refused: the archive is set aside, not tried again.
    EXPECT_TRUE (userRoot.getChildFile ("Pack.zip.not-installed").existsAsFile());
}

TEST_F (StartUpArchiveTest, EmptyPartsInAnEntryNameLeadNowhereAPackMayNotWrite)
{
    // The file system reads "a//b" as "a/b": spelled with empty parts, these names point into
    // the user's own presets and the module's presets root.
    const juce::String disguised[] = {
        "Presets//Quenvar/User/Gift.fx",
        "Presets/Quenvar//User/Gift.fx",
        "Presets/Quenvar//Gift.fx",
        "Presets//Quenvar/Gift.fx",
    };
    std::vector<std::pair<juce::String, juce::String>> entries;
    for (const auto& name : disguised)
        entries.emplace_back (name, "the pack's");
    // A permitted entry alongside the disguised ones shows that the archive was processed.
    entries.emplace_back ("Presets/Quenvar/Core/New.fx", "the pack's");

    ASSERT_TRUE (writeArchive (userRoot.getChildFile ("Pack.zip"), entries));
    MySharedData::tidyUserDataRoot();

    EXPECT_EQ (userPresetsFolder().getChildFile ("Quenvar/Core/New.fx").loadFileAsString(), "the pack's");
    EXPECT_FALSE (userPresetsFolder().getChildFile ("Quenvar/User/Gift.fx").exists());
    EXPECT_FALSE (userPresetsFolder().getChildFile ("Quenvar/Gift.fx").exists());
    // The disguised names count as refused entries, so the archive is set aside.
    EXPECT_TRUE (userRoot.getChildFile ("Pack.zip.not-installed").existsAsFile());
}

TEST_F (StartUpArchiveTest, APackNeverStandsInForAPresetOfTheUsersOfTheSameName)
{
    // Presets are found by name across a module's folders, the newest copy first: a pack's copy
    // of a name the user has would be loaded in place of the user's sound, and saving it then
    // overwrites the user's file. Names are compared as the preset search compares them.
    const std::pair<const char*, const char*> usersPresets[] = {
        { "Quenvar/User/My Own Sound.fx", "Presets/Quenvar/Core/My Own Sound.fx" },
        { "Quenvar/Loose.fx", "Presets/Quenvar/Core/loose.FX" },
        { "Quenvar/Mine/Deep/Bass.fx", "Presets/Quenvar/Core/Sub/Bass.fx" },
    };
    std::vector<std::pair<juce::String, juce::String>> entries;
    for (const auto& [file, entry] : usersPresets)
    {
        const auto preset = userPresetsFolder().getChildFile (file);
        ASSERT_TRUE (preset.getParentDirectory().createDirectory());
        ASSERT_TRUE (preset.replaceWithText ("the user's"));
        // Dated an hour back, so the pack's freshly written copy would be the newest one and would
        // be found first.
        ASSERT_TRUE (preset.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
        entries.emplace_back (entry, "the pack's");
    }
    entries.emplace_back ("Presets/Quenvar/Core/New.fx", "the pack's");
    // A name only another module has is no clash.
    entries.emplace_back ("Presets/Other/Core/My Own Sound.fx", "the pack's");

    const auto archive = userRoot.getChildFile ("Pack.zip");
    ASSERT_TRUE (writeArchive (archive, entries));
    MySharedData::tidyUserDataRoot();

    for (const auto& [file, entry] : usersPresets)
    {
        EXPECT_EQ (userPresetsFolder().getChildFile (file).loadFileAsString(), "the user's") << file;
        EXPECT_FALSE (userRoot.getChildFile (entry).exists()) << entry;
    }
    EXPECT_EQ (userPresetsFolder().getChildFile ("Quenvar/Core/New.fx").loadFileAsString(), "the pack's");
    EXPECT_EQ (userPresetsFolder().getChildFile ("Other/Core/My Own Sound.fx").loadFileAsString(), "the pack's");
    // Skipped clashes do not count as refusals: the archive is still removed rather than set
    // aside.
    EXPECT_FALSE (archive.exists());
    // The notice names the first two skipped files and counts the rest.
    EXPECT_TRUE (pumpUntil ([] { return findNotice ("Pack.zip installed - skipped 3: My Own Sound.fx, loose.FX and 1 more") != nullptr; }, 2000));

    // The pack's own copies are no clash with themselves: installed again, they are replaced.
    ASSERT_TRUE (writeArchive (archive, { { "Presets/Quenvar/Core/New.fx", "the pack's, again" } }));
    MySharedData::tidyUserDataRoot();
    EXPECT_EQ (userPresetsFolder().getChildFile ("Quenvar/Core/New.fx").loadFileAsString(), "the pack's, again");
    EXPECT_FALSE (archive.exists());
}

TEST_F (StartUpArchiveTest, APackReplacesWhatAPackInstalledUntilTheUserChangesIt)
{
    const auto archive = userRoot.getChildFile ("Pack.zip");
    const auto preset = userPresetsFolder().getChildFile ("Quenvar/Core/Warm Pad.fx");
    // Each install writes a one-entry archive, tidies, and expects the archive to be used up.
    const auto install = [&] (const juce::String& version) {
        EXPECT_TRUE (writeArchive (archive, { { "Presets/Quenvar/Core/Warm Pad.fx", version } }));
        MySharedData::tidyUserDataRoot();
        EXPECT_FALSE (archive.exists());
    };

    install ("first");
    EXPECT_EQ (preset.loadFileAsString(), "first");
    install ("second, longer");
    EXPECT_EQ (preset.loadFileAsString(), "second, longer");

    // Saved by the user (any change of size or time): from now on it is the user's file.
    ASSERT_TRUE (preset.replaceWithText ("the user's"));
    // Both the content and the time change, so the file no longer matches what the pack wrote.
    ASSERT_TRUE (preset.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5)));
    install ("third");
    EXPECT_EQ (preset.loadFileAsString(), "the user's");
    EXPECT_TRUE (pumpUntil ([] { return findNotice ("Pack.zip installed - skipped 1: Warm Pad.fx") != nullptr; }, 2000));

    // A record of the files packs installed that is damaged counts nothing as a pack's.
    ASSERT_TRUE (preset.deleteFile());
    install ("fourth");
    ASSERT_TRUE (PackInstaller::recordFile().replaceWithText ("damaged"));
    install ("fifth");
    EXPECT_EQ (preset.loadFileAsString(), "fourth");
}
