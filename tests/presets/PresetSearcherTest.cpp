/*
 * Exercises the preset searcher's folder pass and library scan: renaming files to display names,
 * merging a sorted preset list, turning a file in the way into a folder, tidying the stored
 * library index, and keeping non-master modules from scanning. runFolderPass starts a rescan and
 * waits until the searcher thread has stopped and its mode is back to idle. namesOf turns an index
 * tree into "name|pack" strings so a whole index can be compared at once. The tests that scan make
 * their module the master first.
 */
#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "presets/LibraryManager.h"
#include "presets/PresetFiles.h"
#include "presets/PresetSearcher.h"
#include "tests/common/QuenvarTest.h"
#include "tests/engine/TestModule.h"
#include "tests/presets/LibraryTestSupport.h"
#include "tests/presets/PresetTestSupport.h"

using namespace quenvar::test;

namespace
{
// Test module whose destructor stops its threads, so a searcher still running does not outlive the
// module.
class SearchedModule : public TestModule
{
public:
    ~SearchedModule() override { stopThreads(); }
};

class PresetSearcherTest : public QuenvarTest
{
protected:
    /** Runs the folder pass and waits for it to end. */
    bool runFolderPass (InternalPlugin& module)
    {
        // The rescan runs on the searcher's thread. Success requires both that the thread has
        // stopped and that the mode is idle again, waiting at most 10 seconds.
        module.rescanPresetFolders();
        auto* searcher = module.getPresetSearcher();
        return pumpUntil ([searcher] { return ! searcher->isThreadRunning() && searcher->mode == InternalPlugin::PresetSearcher::idle; }, 10000);
    }

    static juce::StringArray namesOf (const juce::ValueTree& tree)
    {
        juce::StringArray names;
        for (const auto& entry : tree)
            names.add (entry.getProperty ("name").toString() + "|" + entry.getProperty ("pack").toString());
        return names;
    }
};
} // namespace

TEST_F (PresetSearcherTest, FolderPassNamesFilesAndFillsTheSortedList)
{
    // The fixtures cover a name with an underscore, a name whose display form is already taken,
    // two names that differ only in case, and a file in the machine-wide folder.
    writePresetFixture (testModulePresets ("User").getChildFile ("my_bass.fx"), "my_bass");
    writePresetFixture (testModulePresets ("Core").getChildFile ("other_one.fx"), "other_one");
    writePresetFixture (testModulePresets ("Core").getChildFile ("Other One.fx"), "Other One");
    writePresetFixture (testModulePresets ("Core").getChildFile ("AB.fx"), "AB");
    writePresetFixture (testModulePresets ("Core").getChildFile ("Aa.fx"), "Aa");
    writePresetFixture (machinePresetsFolder().getChildFile ("TestModule/Factory/zeta.fx"), "zeta");

    // A link round to a folder above, and one to itself, end the walk all the same.
    ASSERT_TRUE (testModulePresets().createSymbolicLink (testModulePresets ("User").getChildFile ("up"), true));
    ASSERT_TRUE (testModulePresets ("Core").createSymbolicLink (testModulePresets ("Core").getChildFile ("again"), true));

    SearchedModule module;
    module.setAsMasterProcessor (true);
    // An entry already in the list must survive the merge with the names that were found.
    module.setPresetList ({ "Zz Existing" });
    ASSERT_TRUE (runFolderPass (module));

    // "my_bass.fx" is renamed to its display form "My Bass.fx", and the old file is gone.
    EXPECT_TRUE (testModulePresets ("User").getChildFile ("My Bass.fx").existsAsFile());
    EXPECT_FALSE (testModulePresets ("User").getChildFile ("my_bass.fx").exists());
    // Its display name is taken beside it: the file stays as it is.
    EXPECT_TRUE (testModulePresets ("Core").getChildFile ("other_one.fx").existsAsFile());
    // Files in the machine-wide folder are renamed the same way.
    EXPECT_TRUE (machinePresetsFolder().getChildFile ("TestModule/Factory/Zeta.fx").existsAsFile());

    // Sorted ignoring case; each name once.
    EXPECT_EQ (module.getPresetList(), juce::StringArray ({ "Aa", "AB", "My Bass", "Other One", "Zeta", "Zz Existing" }));

    // The module's index is now the library's.
    EXPECT_EQ (module.getPresetsTree(), module.getSharedDataRef().getLibraryManager()->getPresetsTreeFor ("TestModule"));
}

// A plain file at the user presets root is replaced by a folder during the pass.
TEST_F (PresetSearcherTest, APresetsRootThatIsAFileBecomesAFolder)
{
    ASSERT_TRUE (userPresetsFolder().replaceWithText ("in the way"));
    SearchedModule module;
    module.setAsMasterProcessor (true);
    ASSERT_TRUE (runFolderPass (module));
    EXPECT_TRUE (userPresetsFolder().isDirectory());
}

// Checks that a non-master module's searcher never starts its timer, never finishes a scan and
// never starts a thread.
TEST_F (PresetSearcherTest, ANonMasterNeverScans)
{
    // Only a master scans, so only a master's searcher starts its timer: a host creating an
    // instance wakes the timer thread once for it rather than once for each of its modules.
    SearchedModule module;
    auto* searcher = module.getPresetSearcher();
    ASSERT_NE (searcher, nullptr);
    EXPECT_FALSE (searcher->isTimerRunning());
    // 600 ms is long enough for the timer of a master to run, yet done must stay false.
    pumpFor (600);
    EXPECT_FALSE (searcher->done.load());

    // An explicit rescan request is also ignored when the module is not the master.
    module.rescanPresetFolders();
    EXPECT_FALSE (searcher->isThreadRunning());
}

// Builds a stored library index with duplicates, an empty name, an entry without an id, an entry
// for the module's own pack and an entry without a pack, then checks what the scan keeps.
TEST_F (PresetSearcherTest, LibraryScanFillsAndTidiesTheModulesIndex)
{
    writePresetFixture (testModulePresets ("Core").getChildFile ("Filled.fx"), "Filled", { { "comments", "from the file" }, { "state", "old" } });
    writePresetFixture (testModulePresets ("TestModule").getChildFile ("Own Pack.fx"), "Own Pack");

    juce::ValueTree stored ("Presets");
    juce::ValueTree list ("TestModule");
    // Of these seven entries only three survive: "Filled" (completed from its file in Core), "Pad"
    // in User with id 2, and "Pad" in Core. The User "Pad" with id 1 loses to the later entry, and
    // the entry with an empty name, "Local Only" (no id and no file) and the module's own pack are
    // removed.
    for (auto entry : { presetEntry ("Pad", { { "pack", "User" }, { "id", 1 } }),
                        presetEntry ("Own Pack", { { "pack", "TestModule" }, { "id", 3 } }),
                        presetEntry ("Local Only", { { "pack", "User" } }),
                        presetEntry ("", { { "pack", "User" }, { "id", 4 } }),
                        presetEntry ("Filled", { { "path", "somewhere" }, { "comments", "kept" } }),
                        presetEntry ("Pad", { { "pack", "User" }, { "id", 2 }, { "state", "dropped" } }),
                        presetEntry ("Pad", { { "pack", "Core" }, { "id", 5 } }) })
        list.appendChild (entry, nullptr);
    stored.appendChild (list, nullptr);
    ASSERT_TRUE (writeTreeFile (libraryFolder().getChildFile ("Presets"), stored));

    SearchedModule module;
    module.setAsMasterProcessor (true);
    auto* searcher = module.getPresetSearcher();
    // The scan starts by itself once the module is the master; done shows it has finished.
    ASSERT_TRUE (pumpUntil ([searcher] { return searcher->done.load(); }, 5000));
    // The timer is expected to stop after the scan.
    EXPECT_TRUE (pumpUntil ([searcher] { return ! searcher->isTimerRunning(); }, 5000));

    auto* library = module.getSharedDataRef().getLibraryManager();
    // The library lock is held while the tree is read, because the library can still change it.
    const juce::ScopedLock sl (library->getLock());
    const auto tree = library->getPresetsTreeFor ("TestModule");
    EXPECT_EQ (namesOf (tree), juce::StringArray ({ "Filled|Core", "Pad|User", "Pad|Core" }));

    const auto pad = tree.getChildWithProperty ("id", 2);
    EXPECT_EQ (pad.getProperty ("name").toString(), "Pad"); // the later one survived
    // The surviving entry does not keep the "state" property it was stored with.
    EXPECT_FALSE (pad.hasProperty ("state"));

    const auto filled = tree.getChildWithProperty ("name", "Filled");
    // The index value "kept" wins over the file's comments, while the file adds product_name and
    // an asset child and its "state" is not copied in.
    EXPECT_EQ (filled.getProperty ("comments").toString(), "kept");
    EXPECT_EQ (filled.getProperty ("product_name").toString(), "TestModule");
    EXPECT_FALSE (filled.hasProperty ("state"));
    EXPECT_TRUE (filled.getChildWithName ("asset").isValid());

    // Removed from the index, kept on disk.
    EXPECT_TRUE (testModulePresets ("TestModule").getChildFile ("Own Pack.fx").existsAsFile());
}
