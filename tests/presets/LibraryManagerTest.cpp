/*
 * Tests the content library's reading and writing of its tree files and Settings, how it handles
 * damaged files, failed writes and a reader that never runs, its pack and sample lookups and the
 * requests they send, how it merges service replies, and how it installs downloaded zip packs.
 * Each test builds its own LibraryManager, waits for its reader to finish, and then inspects or
 * edits the library tree only while holding the library's lock. Replies reach the library through
 * its web client followed by a direct call to its change callback, so they merge at once. What a
 * library writes is checked by reading the files again after it is destroyed, or with a second
 * library.
 */
#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "engine/TreeFileWriter.h"
#include "online/API_Adaptor.h"
#include "presets/LibraryManager.h"
#include "tests/common/ZipFixtures.h"
#include "tests/online/WebServiceTest.h"
#include "tests/presets/LibraryTestSupport.h"

#include <map>

using namespace quenvar::test;

namespace
{
/** Holds the shared data (and so its own library, loaded from the empty folder before the test
    writes anything) for the whole test: notices the test causes never create one whose library
    would read or write the files meanwhile. */
class LibraryManagerTest : public WebServiceTest
{
protected:
    // The base setup creates the shared data and its library before any test writes files, so that
    // library has finished reading the empty folder before the test continues.
    void SetUp() override
    {
        WebServiceTest::SetUp();
        ASSERT_TRUE (waitLoaded (*shared->getLibraryManager()));
    }

    void TearDown() override
    {
        // Clears the write-failure hook so that a test which ends early cannot leave writes
        // failing in the next test.
        TreeFileWriter::setFailureHookForTesting (nullptr);
        WebServiceTest::TearDown();
    }

    /** The five trees of a small library, as the files hold them. */
    static juce::ValueTree storedTree (const juce::String& name)
    {
        // Each tree is small enough that a round trip can be compared entry by entry with
        // treeDifference.
        juce::ValueTree tree (name);
        if (name == "Samples")
            tree.appendChild (juce::ValueTree ("Sample").setProperty ("path", "/audio/a.wav", nullptr).setProperty ("title", "A", nullptr), nullptr);
        else if (name == "Tracks")
            tree.appendChild (juce::ValueTree ("Track").setProperty ("path", "/audio/long.wav", nullptr), nullptr);
        else if (name == "Presets")
        {
            juce::ValueTree module ("TestModule");
            module.appendChild (presetEntry ("Stored", { { "pack", "Core" }, { "id", 4 } }), nullptr);
            tree.appendChild (module, nullptr);
        }
        else if (name == "Packs")
        {
            juce::ValueTree module ("Quenvar");
            // The checkedServer flag is written here so that a test can show the reader drops it
            // on load.
            module.appendChild (juce::ValueTree ("pack").setProperty ("name", "Deep Bass", nullptr).setProperty ("id", 7, nullptr).setProperty ("checkedServer", true, nullptr), nullptr);
            tree.appendChild (module, nullptr);
        }
        else
            tree.appendChild (juce::ValueTree ("pack").setProperty ("name", "Drums", nullptr).setProperty ("id", 3, nullptr), nullptr);
        return tree;
    }

    // Writes the stored form of every name in LibraryManager::treeNames, overwriting whatever the
    // fixture's own library left behind.
    static void writeAllFiles()
    {
        for (const auto& name : LibraryManager::treeNames)
            ASSERT_TRUE (writeTreeFile (libraryFolder().getChildFile (name), storedTree (name)));
    }

    // Five seconds is the bound used for every load in this file; the tests assert on its result.
    bool waitLoaded (LibraryManager& library) { return pumpUntil ([&] { return library.isLoaded(); }, 5000); }

    /** Hands the library's web client a finished download of a file, as a download task does. */
    static void finishDownload (LibraryManager& library, const juce::File& file)
    {
        // The download task's reply is the local path of the finished file, and the URL is made
        // from that same file.
        library.getWebClient().handleReply (juce::URL (file), file.getFullPathName());
        // Calling the change callback directly merges the reply now, without waiting for a change
        // message to arrive.
        library.changeListenerCallback (&library.getWebClient());
    }

    /** Sends a reply of a path to the library, as its web client stores it. */
    void reply (LibraryManager& library, const juce::String& path, const juce::String& json)
    {
        // The path goes through the fixture's at(), so the URL matches the form the library's own
        // requests take.
        library.getWebClient().handleReply (at (path), json);
        library.changeListenerCallback (&library.getWebClient());
    }
};
} // namespace

//==================================================================================================
// Files

TEST_F (LibraryManagerTest, FilesAndSettingsRoundTrip)
{
    // Of the three stored scan paths, only this existing absolute folder should be kept.
    const auto kept = userRoot.getChildFile ("My Samples");
    ASSERT_TRUE (kept.createDirectory());
    juce::ValueTree settings ("settings");
    settings.appendChild (juce::ValueTree ("Library"), nullptr);
    juce::ValueTree paths ("PathList");
    paths.appendChild (juce::ValueTree ("pathType").setProperty ("path", kept.getFullPathName(), nullptr), nullptr);
    // An absolute path that does not exist; the test expects the library to drop it.
    paths.appendChild (juce::ValueTree ("pathType").setProperty ("path", "/nowhere/at/all", nullptr), nullptr);
    // A relative path; the test expects this one to be dropped as well.
    paths.appendChild (juce::ValueTree ("pathType").setProperty ("path", "relative/path", nullptr), nullptr);
    settings.appendChild (paths, nullptr);
    ASSERT_TRUE (writeTreeFile (libraryFolder().getChildFile ("Settings"), settings));
    writeAllFiles();

    {
        LibraryManager library;
        ASSERT_TRUE (waitLoaded (library));
        // The other two paths are gone from the list the library reports, so only the kept folder
        // remains.
        EXPECT_EQ (library.getLibraryFolders(), juce::StringArray (kept.getFullPathName()));

        const juce::ScopedLock sl (library.getLock());
        const auto tree = library.getLibraryTree();
        juce::StringArray order;
        for (const auto& child : tree)
            order.add (child.getType().toString());
        // The test expects the five trees in this order, followed by the directories node.
        EXPECT_EQ (order.joinIntoString (","), "AudioPacks,Packs,Presets,Samples,Tracks,directories");

        // The reader forgets which packs were asked about in an earlier run.
        EXPECT_FALSE (tree.getChildWithName ("Packs").getChild (0).getChild (0).hasProperty ("checkedServer"));
        // This edit is made under the lock and should be saved when the library is destroyed at
        // the end of this scope.
        tree.getChildWithName ("Samples").appendChild (juce::ValueTree ("Sample").setProperty ("path", "/audio/b.wav", nullptr), nullptr);
    }

    // A second library reads what the first one wrote, which proves the round trip through the
    // files.
    LibraryManager again;
    ASSERT_TRUE (waitLoaded (again));
    const juce::ScopedLock sl (again.getLock());
    const auto tree = again.getLibraryTree();
    // These three trees were not touched in the first run, so they must read back exactly as
    // storedTree built them.
    for (const auto& name : { "Tracks", "Presets", "AudioPacks" })
        EXPECT_EQ (treeDifference (storedTree (name), tree.getChildWithName (name)), "") << name;
    EXPECT_EQ (tree.getChildWithName ("Samples").getNumChildren(), 2);
    EXPECT_EQ (tree.getChildWithName ("Samples").getChild (1).getProperty ("path").toString(), "/audio/b.wav");

    const auto writtenSettings = readLibraryFile ("Settings");
    ASSERT_TRUE (writtenSettings.isValid());
    // The Settings file is written again with only the existing folder's entry in PathList.
    EXPECT_EQ (writtenSettings.getChildWithName ("PathList").getNumChildren(), 1);
    // The Library node from the hand-written settings survives the rewrite.
    EXPECT_TRUE (writtenSettings.getChildWithName ("Library").isValid());
}

TEST_F (LibraryManagerTest, ADamagedFileMovesAsideIsReportedAndItsTreeIsSaved)
{
    writeAllFiles();
    // Text where the reader expects a tree stream, so the Samples file cannot be read.
    ASSERT_TRUE (libraryFolder().getChildFile ("Samples").replaceWithText ("damaged"));
    // An older aside file already uses the plain ".damaged" name; it must keep its content, so the
    // new aside file needs a different name.
    ASSERT_TRUE (libraryFolder().getChildFile ("Samples.damaged").replaceWithText ("older damage"));
    // Settings are damaged as well, which gives two damaged files in total.
    ASSERT_TRUE (libraryFolder().getChildFile ("Settings").replaceWithText ("damaged settings"));

    {
        NoticeRecorder notices;
        LibraryManager library;
        ASSERT_TRUE (waitLoaded (library));

        // With case-sensitive ascending sorting, the Samples aside file comes before the Settings
        // one ('a' sorts before 'e'), so index 0 is Samples and index 1 is Settings.
        auto damaged = library.getDamagedFiles();
        damaged.sort (false);
        ASSERT_EQ (damaged.size(), 2);
        EXPECT_EQ (juce::File (damaged[1]).loadFileAsString(), "damaged settings");
        const juce::File aside (damaged[0]);
        EXPECT_TRUE (aside.isAChildOf (libraryFolder()));
        EXPECT_EQ (aside.loadFileAsString(), "damaged");
        EXPECT_EQ (libraryFolder().getChildFile ("Samples.damaged").loadFileAsString(), "older damage");
        // The damaged Samples file was moved away, not copied.
        EXPECT_FALSE (libraryFolder().getChildFile ("Samples").exists());

        // The notice names the aside file, so the user can find it.
        EXPECT_TRUE (pumpUntil ([&] { return notices.saw ("The library file \"Samples\" was damaged and is kept as \"" + aside.getFileName() + "\""); }, 5000));

        const juce::ScopedLock sl (library.getLock());
        // Samples starts empty after the damage, while the undamaged Packs tree still holds its
        // one product list.
        EXPECT_EQ (library.getLibraryTree().getChildWithName ("Samples").getNumChildren(), 0);
        EXPECT_EQ (library.getLibraryTree().getChildWithName ("Packs").getNumChildren(), 1);
    }

    // Saved anew: the next start reads them.
    const auto samples = readLibraryFile ("Samples");
    ASSERT_TRUE (samples.isValid());
    EXPECT_EQ (samples.getType().toString(), "Samples");
    // The damaged Settings were replaced by a valid file that has a PathList.
    EXPECT_TRUE (readLibraryFile ("Settings").getChildWithName ("PathList").isValid());
}

TEST_F (LibraryManagerTest, AFailedWriteKeepsTheOldFile)
{
    writeAllFiles();
    // These are the bytes writeAllFiles produced, used to show that the first run's write really
    // changed the Packs file.
    const auto oldPacks = fileBytes (libraryFolder().getChildFile ("Packs"));

    {
        LibraryManager library;
        ASSERT_TRUE (waitLoaded (library));
        const juce::ScopedLock sl (library.getLock());
        // Marking every tree makes each one differ from its file, so destroying the library writes
        // all of them.
        for (auto tree : library.getLibraryTree())
            tree.setProperty ("changed", true, nullptr);
    }
    // (The first run wrote everything; the second run's write of "Packs" fails.)
    const auto written = fileBytes (libraryFolder().getChildFile ("Packs"));
    EXPECT_NE (written, oldPacks);

    // The hook fails only writes whose target is named "Packs"; every other file must still be
    // written.
    TreeFileWriter::setFailureHookForTesting ([] (const juce::File& target) { return target.getFileName() == "Packs"; });
    {
        LibraryManager library;
        ASSERT_TRUE (waitLoaded (library));
        const juce::ScopedLock sl (library.getLock());
        for (auto tree : library.getLibraryTree())
            tree.setProperty ("changedAgain", true, nullptr);
    }
    TreeFileWriter::setFailureHookForTesting (nullptr);

    // Packs still holds what the first run wrote, because the failed second write did not replace
    // it.
    EXPECT_EQ (fileBytes (libraryFolder().getChildFile ("Packs")), written);
    // Presets was written in the same shutdown as the failed Packs write, which shows one failure
    // does not stop the other writes.
    EXPECT_TRUE (readLibraryFile ("Presets").hasProperty ("changedAgain"));
    // No temporary file is left beside the kept one.
    EXPECT_EQ (libraryFolder().getNumberOfChildFiles (juce::File::findFiles), 6);
}

TEST_F (LibraryManagerTest, DestroyedWhileItsReaderIsHeldEveryFileStaysByteIdentical)
{
    {
        // Settings as the library writes them.
        LibraryManager library;
        ASSERT_TRUE (waitLoaded (library));
    }
    writeAllFiles();
    // A damaged Tracks file would be moved aside if the reader ran, so an unchanged set of files
    // shows that it never acted.
    ASSERT_TRUE (libraryFolder().getChildFile ("Tracks").replaceWithText ("damaged"));

    std::map<juce::String, juce::MemoryBlock> before;
    for (const auto& entry : juce::RangedDirectoryIterator (libraryFolder(), false))
        before[entry.getFile().getFileName()] = fileBytes (entry.getFile());

    {
        // ReaderHold keeps the library's reader from finishing until the hold ends, so this
        // library is destroyed before it ever loads.
        ReaderHold hold;
        LibraryManager library;
        pumpFor (100);
        EXPECT_FALSE (library.isLoaded());
    }

    std::map<juce::String, juce::MemoryBlock> after;
    for (const auto& entry : juce::RangedDirectoryIterator (libraryFolder(), false))
        after[entry.getFile().getFileName()] = fileBytes (entry.getFile());
    // The same six files as in the failed-write test: the five trees and Settings.
    EXPECT_EQ (before.size(), 6u);
    EXPECT_TRUE (before == after);
}

TEST_F (LibraryManagerTest, AModuleTreeGivenOutBeforeTheReaderStaysTheLibrarys)
{
    juce::ValueTree stored ("Presets");
    juce::ValueTree module ("TestModule");
    module.appendChild (presetEntry ("Stored", { { "pack", "Core" } }), nullptr);
    module.appendChild (presetEntry ("Both", { { "pack", "Core" }, { "id", 5 } }), nullptr);
    stored.appendChild (module, nullptr);
    ASSERT_TRUE (writeTreeFile (libraryFolder().getChildFile ("Presets"), stored));

    // While the reader is held, getPresetsTreeFor must hand out the module's tree before the
    // stored file has been read.
    ReaderHold hold;
    LibraryManager library;
    auto handle = library.getPresetsTreeFor ("TestModule");
    {
        const juce::ScopedLock sl (library.getLock());
        // Live edits on the early handle, made under the lock as any edit must be: one new entry,
        // and one that shares a name with a stored entry.
        handle.appendChild (presetEntry ("Live"), nullptr);
        handle.appendChild (presetEntry ("Both", { { "pack", "User" } }), nullptr);
    }
    // Releasing the hold lets the reader merge the stored tree into the tree already handed out.
    hold.release();
    ASSERT_TRUE (waitLoaded (library));

    const juce::ScopedLock sl (library.getLock());
    // The handle from before the read is still the library's tree for the module, and it hangs
    // under Presets, not under a detached copy.
    EXPECT_EQ (library.getPresetsTreeFor ("TestModule"), handle);
    EXPECT_EQ (handle.getParent(), library.getLibraryTree().getChildWithName ("Presets"));

    juce::StringArray names;
    for (const auto& entry : handle)
        names.add (entry.getProperty ("name").toString());
    // Stored entries come first, then live ones in the order they were added; "Both" appears once.
    EXPECT_EQ (names.joinIntoString (","), "Stored,Live,Both");

    // The entry already there keeps its values and takes what it lacked.
    const auto both = handle.getChildWithProperty ("name", "Both");
    // The live value "User" wins over the stored "Core", while the stored id 5, which the live
    // entry lacked, is filled in.
    EXPECT_EQ (both.getProperty ("pack").toString(), "User");
    EXPECT_EQ ((int) both.getProperty ("id"), 5);
}

TEST_F (LibraryManagerTest, APlainFileNamedLibraryIsReplacedByTheFolder)
{
    // A plain file at the library folder's path must not stop the library from creating its folder
    // and files.
    ASSERT_TRUE (libraryFolder().replaceWithText ("in the way"));
    {
        LibraryManager library;
        ASSERT_TRUE (waitLoaded (library));
    }
    ASSERT_TRUE (libraryFolder().isDirectory());
    for (const auto& name : LibraryManager::treeNames)
        EXPECT_TRUE (readLibraryFile (name).isValid()) << name;
    EXPECT_TRUE (libraryFolder().getChildFile ("Settings").existsAsFile());
    // Starting up also creates the samples Downloads folder.
    EXPECT_TRUE (userSamplesFolder().getChildFile ("Downloads").isDirectory());
}

//==================================================================================================
// Lookups and replies

TEST_F (LibraryManagerTest, PackLookupsByNameAndId)
{
    LibraryManager library;
    ASSERT_TRUE (waitLoaded (library));
    {
        const juce::ScopedLock sl (library.getLock());
        // Only the entry is added, without a request, so the lookups below start from a pack that
        // is known by id.
        library.getLibraryTree().getChildWithName ("Packs").getOrCreateChildWithName ("Quenvar", nullptr).appendChild (
            juce::ValueTree ("pack").setProperty ("name", "Deep Bass", nullptr).setProperty ("id", 7, nullptr), nullptr);
    }

    struct Case
    {
        const char* pack;
        const char* expectedName;
        // The requests count is cumulative: the second and later "new_pack" lookups add no
        // request, because the pack was added and asked about once.
        int requests; // "presets/get_pack/" requests after this lookup, in total
    };
    // "deep_bass" is a name in underscore form and matches the entry "Deep Bass", and "new_pack"
    // becomes a new entry named "New Pack".
    const Case cases[] = {
        { "deep_bass", "Deep Bass", 0 }, // found by its display form, known by id: nothing asked
        { "Deep Bass", "Deep Bass", 0 },
        { "new_pack", "New Pack", 1 }, // unknown: a new entry, asked about once
        { "new_pack", "New Pack", 1 },
        { "New Pack", "New Pack", 1 },
    };
    for (const auto& c : cases)
    {
        const auto entry = library.getPackEntry ("Quenvar", c.pack);
        EXPECT_EQ (entry.getProperty ("name").toString(), c.expectedName) << c.pack;
        // Waits until the expected count is reached, then pumps 50 ms more so that an extra
        // request would be counted before the exact comparison.
        pumpUntil ([&] { return (int) service->getLog ("/presets/get_pack/").size() >= c.requests; }, 5000);
        pumpFor (50);
        EXPECT_EQ ((int) service->getLog ("/presets/get_pack/").size(), c.requests) << c.pack;
    }
    // The first request is the one for "new_pack", and it is sent with the underscore form, not
    // the display name.
    const auto first = service->getLog ("/presets/get_pack/").front();
    EXPECT_EQ (first.formValue ("product_name"), "Quenvar");
    EXPECT_EQ (first.formValue ("pack_name"), "new_pack");

    // Empty names never become tree types.
    EXPECT_FALSE (library.getPackEntry ("", "x").isValid());
    EXPECT_FALSE (library.getPackEntry ("Quenvar", "").isValid());
    EXPECT_FALSE (library.getPresetsTreeFor ("").isValid());

    // By id: a known id is asked about once; an unknown one is added and asked about.
    EXPECT_EQ (library.getPackById ("Quenvar", 7).getProperty ("name").toString(), "Deep Bass");
    // The first lookup of unknown id 99 returns nothing and adds an entry, so the second lookup
    // finds it; only one request is sent for 99.
    EXPECT_FALSE (library.getPackById ("Quenvar", 99).isValid());
    EXPECT_TRUE (library.getPackById ("Quenvar", 99).isValid());
    // Looking up id 7 a second time sends no further request.
    library.getPackById ("Quenvar", 7);
    ASSERT_TRUE (pumpUntil ([&] { return service->getLog().size() >= 3; }, 3000));
    pumpFor (200);
    const auto byId = service->getLog ("/presets/get_pack/");
    // Three get_pack requests: "new_pack" first, then id 7 and id 99 once each, in that order.
    ASSERT_EQ (byId.size(), 3u);
    EXPECT_EQ (byId[1].formValue ("id"), "7");
    EXPECT_EQ (byId[2].formValue ("id"), "99");

    // The audio side.
    EXPECT_EQ (library.getPresetsTreeFor (LibraryManager::audioProductName), library.getLibraryTree().getChildWithName ("Samples"));
    // Audio pack names get the same display form, so "loops_one" becomes "Loops One".
    EXPECT_EQ (library.getPackEntry (LibraryManager::audioProductName, "loops_one").getProperty ("name").toString(), "Loops One");
    EXPECT_TRUE (library.getAudioPackById (12).isValid());
    // Two pack-info requests: one for the unknown "loops_one" and one for the unknown id 12.
    ASSERT_TRUE (pumpUntil ([&] { return service->getLog ("/clip/get_pack_info/").size() == 2; }, 3000));
}

TEST_F (LibraryManagerTest, PackRepliesMerge)
{
    LibraryManager library;
    ASSERT_TRUE (waitLoaded (library));
    {
        const juce::ScopedLock sl (library.getLock());
        // This entry has a name but no id, so the first reply below is matched to it by name.
        library.getLibraryTree().getChildWithName ("Packs").getOrCreateChildWithName ("Quenvar", nullptr).appendChild (
            juce::ValueTree ("pack").setProperty ("name", "Deep Bass", nullptr), nullptr);
    }

    // A new id under a known name replaces that entry; each preset name joins once.
    reply (library, "presets/get_pack/", R"({"plugin": "Quenvar", "id": 9, "name": "Deep Bass", "presets": ["A", "B", "A"]})");
    {
        const juce::ScopedLock sl (library.getLock());
        const auto list = library.getLibraryTree().getChildWithName ("Packs").getChildWithName ("Quenvar");
        ASSERT_EQ (list.getNumChildren(), 1);
        const auto pack = list.getChild (0);
        EXPECT_EQ ((int) pack.getProperty ("id"), 9);
        EXPECT_EQ (pack.getProperty ("plugin").toString(), "Quenvar");
        const auto presets = pack.getChildWithName ("presets");
        ASSERT_EQ (presets.getNumChildren(), 2);
        EXPECT_EQ (presets.getChild (0).getProperty ("name").toString(), "A");
        EXPECT_EQ (presets.getChild (1).getProperty ("name").toString(), "B");
    }

    // The same reply again changes nothing; replies without a product, a name or an id are
    // skipped (a tree type may not be empty).
    reply (library, "presets/get_pack/", R"({"plugin": "Quenvar", "id": 9, "name": "Deep Bass", "presets": ["A", "C"]})");
    // An empty plugin would become an empty tree type, so this reply is dropped; so is the next
    // one, which has no plugin at all.
    reply (library, "presets/get_pack/", R"({"plugin": "", "id": 10, "name": "Nameless"})");
    reply (library, "presets/get_pack/", R"({"id": 11, "name": "No Product"})");
    // An empty name with an id of 12 is still merged, by id, which gives Quenvar a second entry.
    reply (library, "presets/get_pack/", R"({"plugin": "Quenvar", "id": 12, "name": ""})");
    // Audio pack info merges into AudioPacks; the next reply, which has no id, is dropped.
    reply (library, "clip/get_pack_info/", R"({"id": 3, "name": "Drums"})");
    reply (library, "clip/get_pack_info/", R"({"name": "No Id"})");

    const juce::ScopedLock sl (library.getLock());
    const auto packs = library.getLibraryTree().getChildWithName ("Packs");
    // Packs holds only the Quenvar list, because none of the skipped replies created a product
    // node.
    EXPECT_EQ (packs.getNumChildren(), 1);
    const auto list = packs.getChildWithName ("Quenvar");
    EXPECT_EQ (list.getChild (0).getChildWithName ("presets").getNumChildren(), 3);
    EXPECT_EQ (list.getNumChildren(), 2); // "Deep Bass" and the one with an empty name (by id)
    const auto audio = library.getLibraryTree().getChildWithName ("AudioPacks");
    ASSERT_EQ (audio.getNumChildren(), 1);
    EXPECT_EQ (audio.getChild (0).getProperty ("name").toString(), "Drums");
}

TEST_F (LibraryManagerTest, ListPacksRepliesMergeUnderTheRequestsProduct)
{
    LibraryManager library;
    ASSERT_TRUE (waitLoaded (library));
    // The list_packs reply has no product of its own, so the library takes it from the request's
    // product parameter.
    library.getWebClient().handleReply (at ("presets/list_packs/").withParameter ("product", "Quenvar"),
                                        R"({"packs": [{"id": 1, "name": "One"}, {"id": 2, "name": "Two"}]})");
    library.changeListenerCallback (&library.getWebClient());
    // With an empty product parameter, the reply is not merged, so Packs keeps one product with
    // two packs.
    library.getWebClient().handleReply (at ("presets/list_packs/").withParameter ("product", ""),
                                        R"({"packs": [{"id": 3, "name": "Three"}]})");
    library.changeListenerCallback (&library.getWebClient());

    const juce::ScopedLock sl (library.getLock());
    const auto packs = library.getLibraryTree().getChildWithName ("Packs");
    ASSERT_EQ (packs.getNumChildren(), 1);
    EXPECT_EQ (packs.getChildWithName ("Quenvar").getNumChildren(), 2);
}

TEST_F (LibraryManagerTest, SamplesByIdAndAssets)
{
    LibraryManager library;
    ASSERT_TRUE (waitLoaded (library));

    // An id of -1 is rejected without a request; the unknown id 5 returns nothing but sends one
    // clip info request.
    EXPECT_FALSE (library.getSampleById (-1).isValid());
    EXPECT_FALSE (library.getSampleById (5).isValid());
    ASSERT_TRUE (pumpUntil ([&] { return service->getLog().size() >= 1; }, 3000));
    EXPECT_EQ (service->getLog ("/clip/get_audio_info/").front().formValue ("id"), "5");

    juce::ValueTree asset ("asset");
    asset.setProperty ("id", 5, nullptr).setProperty ("download_link", "https://x/a.wav", nullptr);
    library.addAssetToSamples (asset);
    // A second asset with the same id merges into the same sample and adds the title, keeping the
    // download link.
    library.addAssetToSamples (asset.createCopy().setProperty ("title", "Kick", nullptr));
    // An asset with id -1 is not added, which is why Samples ends with one child.
    library.addAssetToSamples (juce::ValueTree ("asset").setProperty ("id", -1, nullptr));

    const auto entry = library.getSampleById (5);
    ASSERT_TRUE (entry.isValid());
    const juce::ScopedLock sl (library.getLock());
    EXPECT_EQ (entry.getType().toString(), "sample");
    EXPECT_EQ (entry.getProperty ("title").toString(), "Kick");
    EXPECT_EQ (entry.getProperty ("download_link").toString(), "https://x/a.wav");
    EXPECT_EQ (library.getLibraryTree().getChildWithName ("Samples").getNumChildren(), 1);
}

//==================================================================================================
// Pack installers

TEST_F (LibraryManagerTest, ZipInstallsOnlyWhatIsSafe)
{
    // The folder sits beside the user root, so anything written into it means an entry escaped the
    // root.
    const auto outside = userRoot.getParentDirectory().getChildFile ("outside");
    ASSERT_TRUE (outside.createDirectory());
    ASSERT_TRUE (settingsFolder().createDirectory());
    ASSERT_TRUE (accountFile().replaceWithText ("account"));
    // These settings and account files must survive every case unchanged.
    ASSERT_TRUE (settingsFolder().getChildFile ("Quenvar.settings").replaceWithText ("settings"));
    const auto absoluteTarget = outside.getChildFile ("absolute.txt");
    const auto mine = userPresetsFolder().getChildFile ("Quenvar/User/Mine.fx");
    const auto theirs = userPresetsFolder().getChildFile ("Quenvar/Pack/Good.fx");

    LibraryManager library;
    ASSERT_TRUE (waitLoaded (library));

    // Each case may prepare files before its archive is installed, names the notice it expects,
    // and checks the files afterwards.
    struct Case
    {
        const char* label;
        std::vector<std::pair<juce::String, juce::String>> entries;
        const char* notice;
        std::function<void()> prepare;
        std::function<void()> check;
    };
    const auto good = std::make_pair (juce::String ("Presets/Quenvar/Pack/Good.fx"), juce::String ("<Preset a='1'/>"));
    // Confirms that the good entry was installed, then deletes the presets folder so that the next
    // case starts without it.
    const auto goodLanded = [this] {
        EXPECT_EQ (userPresetsFolder().getChildFile ("Quenvar/Pack/Good.fx").loadFileAsString(), "<Preset a='1'/>");
        userPresetsFolder().deleteRecursively();
    };

    const Case cases[] = {
        { "good entries", { good, { "Presets/Quenvar/Pack/Sub/Other.fx", "<Preset b='2'/>" } }, "New Presets Installed", nullptr,
          [&] {
              EXPECT_TRUE (userPresetsFolder().getChildFile ("Quenvar/Pack/Sub/Other.fx").existsAsFile());
              goodLanded();
          } },
        { "../x", { good, { "../x.txt", "escaped" } }, "New Presets Installed - skipped 1", nullptr,
          [&] {
              // A "../" entry would land beside the user root, and it is skipped while the good
              // entry still installs.
              EXPECT_FALSE (userRoot.getParentDirectory().getChildFile ("x.txt").exists());
              goodLanded();
          } },
        { "absolute", { good, { absoluteTarget.getFullPathName(), "escaped" } }, "New Presets Installed - skipped 1", nullptr,
          [&] {
              EXPECT_FALSE (absoluteTarget.exists());
              goodLanded();
          } },
        { "backslash", { good, { "..\\x.txt", "escaped" } }, "New Presets Installed - skipped 1", nullptr,
          [&] {
              EXPECT_FALSE (userRoot.getParentDirectory().getChildFile ("x.txt").exists());
              // A backslash entry is neither resolved as a parent path nor written as a file with
              // that literal name.
              EXPECT_FALSE (userRoot.getChildFile ("..\\x.txt").exists());
              goodLanded();
          } },
        { "symlink", { good, { "linkToOutside", outside.getFullPathName() } }, "New Presets Installed - skipped 1", nullptr,
          [&] {
              // The archive marks this entry as a link to the outside folder; no link is created.
              EXPECT_FALSE (userRoot.getChildFile ("linkToOutside").exists());
              goodLanded();
          } },
        { "planted symlink", { good, { "Escape/planted.txt", "escaped" } }, "New Presets Installed - skipped 1",
          [&] { ASSERT_TRUE (outside.createSymbolicLink (userRoot.getChildFile ("Escape"), true)); },
          [&] {
              EXPECT_FALSE (outside.getChildFile ("planted.txt").exists());
              // Removes only the planted link, not the folder it points at.
              userRoot.getChildFile ("Escape").deleteFile();
              goodLanded();
          } },
        { "Settings/user", { good, { "Settings/user", "hijacked" } }, "New Presets Installed - skipped 1: user", nullptr,
          [&] {
              // The account file is never overwritten; the notice names the skipped entry "user".
              EXPECT_EQ (accountFile().loadFileAsString(), "account");
              goodLanded();
          } },
        { ".settings", { good, { "Settings/Quenvar.settings", "hijacked" } }, "New Presets Installed - skipped 1: Quenvar.settings", nullptr,
          [&] {
              EXPECT_EQ (settingsFolder().getChildFile ("Quenvar.settings").loadFileAsString(), "settings");
              goodLanded();
          } },
        { "the user's preset", { good, { "Presets/Quenvar/User/Mine.fx", "the pack's" } }, "New Presets Installed - skipped 1: Mine.fx",
          [&] { ASSERT_TRUE (mine.create() && mine.replaceWithText ("the user's")); },
          [&] {
              // An existing user preset is kept, not replaced by the pack's file of the same path.
              EXPECT_EQ (mine.loadFileAsString(), "the user's");
              goodLanded();
          } },
        { "the user's file in the pack's folder", { good }, "New Presets Installed - skipped 1: Good.fx",
          [&] { ASSERT_TRUE (theirs.create() && theirs.replaceWithText ("the user's")); },
          [&] {
              // Even in the pack's own folder, a file that already exists is kept, and the good
              // entry is the one reported as skipped.
              EXPECT_EQ (theirs.loadFileAsString(), "the user's");
              userPresetsFolder().deleteRecursively();
          } },
        { "many skipped", { { "Layouts/Wide.xml", "x" }, good, { "Midi Maps/Map.xml", "x" }, { "crashLog", "x" }, { "plugins_nonNative.xml", "x" } },
          "New Presets Installed - skipped 4: Wide.xml, Map.xml and 2 more", nullptr,
          [&] {
              // The notice lists the first two skipped names and counts the rest, as in "Wide.xml,
              // Map.xml and 2 more" for four skips.
              for (const auto& name : { "Layouts", "Midi Maps", "crashLog", "plugins_nonNative.xml" })
                  EXPECT_FALSE (userRoot.getChildFile (name).exists()) << name;
              goodLanded();
          } },
        { "nothing a pack may write", { { "Library/Presets", "x" } }, "Install Failed - skipped 1: Presets", nullptr,
          [&] { EXPECT_FALSE (libraryFolder().getChildFile ("Presets").exists()); } },
        { "not a zip", {}, "Install Failed", nullptr, [] {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        if (c.prepare)
            c.prepare();

        // The file name keeps only the label's lowercase letters, so "the user's preset" gives
        // "theuserspreset.zip" and "../x" gives "x.zip".
        const auto zip = userDownloadsFolder().getChildFile (juce::String (c.label).retainCharacters ("abcdefghijklmnopqrstuvwxyz") + ".zip");
        ASSERT_TRUE (zip.getParentDirectory().createDirectory());
        // A case without entries writes plain text, which the installer must reject as not a zip.
        if (c.entries.empty())
            ASSERT_TRUE (zip.replaceWithText ("not a zip"));
        else
            ASSERT_TRUE (writeArchive (zip, c.entries));

        // Taking the live notices first means that only a notice posted by this install can
        // satisfy the wait.
        const auto before = liveNotices();
        finishDownload (library, zip);
        EXPECT_TRUE (pumpUntil ([&] { return hasNewNotice (before, c.notice); }, 2000));
        // The downloaded zip is removed whether it installed, partly installed or failed.
        EXPECT_FALSE (zip.exists());
        c.check();
    }
    // Across all cases, nothing was written into the outside folder.
    EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (LibraryManagerTest, APackDownloadedFromTheServiceIsInstalled)
{
    // The archive is built outside the user root and served through the web service, not placed in
    // Downloads by hand.
    const auto zip = userRoot.getParentDirectory().getChildFile ("made.zip");
    ASSERT_TRUE (writeArchive (zip, { { "Presets/Quenvar/Downloaded/From Web.fx", "<Preset n='1'/>" } }));
    juce::MemoryBlock data;
    ASSERT_TRUE (zip.loadFileAsData (data));
    service->setFile ("/media/Web_Pack.zip", data);

    LibraryManager library;
    ASSERT_TRUE (waitLoaded (library));
    // An invalid URL starts no download; the log check below shows that only one request reached
    // the pack's path.
    library.downloadPack (juce::URL ("not a url"));
    library.downloadPack (at ("media/Web_Pack.zip"));

    const auto installed = userPresetsFolder().getChildFile ("Quenvar/Downloaded/From Web.fx");
    ASSERT_TRUE (pumpUntil ([&] { return installed.existsAsFile(); }, 8000));
    // The test expects the downloaded file under media with the underscore shown as a space, and
    // expects it to be gone after installing.
    EXPECT_TRUE (pumpUntil ([&] { return ! userDownloadsFolder().getChildFile ("media/Web Pack.zip").exists(); }, 2000));
    EXPECT_EQ (service->getLog ("/media/Web_Pack.zip").size(), 1u);
}
