/*
 * Exercises how a master test module handles replies from the web service: preset and pack records
 * merged into the library index, finished preset downloads moved into their pack folder and
 * imported, asset ids and links with their audio record, and the signed-in user's record. deliver
 * stores a reply on the module's web client and pumps until the posted dispatch has emptied the
 * stored responses. RepliedModule keeps each reply URL and each download text, so the tests can
 * check which replies reached it. entry returns a copy of an index entry made under the library
 * lock, taken after the preset tree.
 */
#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "presets/LibraryManager.h"
#include "presets/PresetFiles.h"
#include "presets/PresetSearcher.h"
#include "tests/engine/TestModule.h"
#include "tests/online/WebServiceTest.h"
#include "tests/presets/LibraryTestSupport.h"
#include "tests/presets/PresetTestSupport.h"

using namespace quenvar::test;

namespace
{
// Records each reply and download the module is handed, in arrival order.
class RepliedModule : public TestModule
{
public:
    ~RepliedModule() override { stopThreads(); }

    // The URL is stored without its parameters, so it compares equal to at(path).toString (false).
    void webResponseReceived (API_Adaptor::Response response) override { received.add (response.url.toString (false)); }
    // For downloads passed through deliverDownload the text is the file's full path.
    void downloadReceived (API_Adaptor::Response response) override { downloads.add (response.text); }

    juce::StringArray received, downloads;
};

class PresetWebRepliesTest : public WebServiceTest
{
protected:
    void SetUp() override
    {
        WebServiceTest::SetUp();
        InternalPlugin::setLastRequestedDownload ({});
        // The module is created after the web service is set up, and made the master so that its
        // searcher runs.
        module = std::make_unique<RepliedModule>();
        module->setAsMasterProcessor (true);

        // A merge is skipped while the preset lock is busy: the searcher's start-up passes, which
        // take it, are over before a test delivers replies.
        auto* searcher = module->getPresetSearcher();
        ASSERT_TRUE (pumpUntil ([searcher] { return searcher->done.load() && ! searcher->isThreadRunning(); }, 5000));
    }

    void TearDown() override
    {
        // The module goes before the base tear-down, so its threads stop while the service still
        // exists.
        module.reset();
        WebServiceTest::TearDown();
    }

    /** Stores a reply of a path on the module's web client, as its worker does, and lets the
        posted dispatch run. */
    void deliver (const juce::String& path, const juce::String& json)
    {
        // A one-element loop is not needed here, because the client is expected to hold no other
        // responses; the wait gives up after 2 seconds.
        module->getWebClient().handleReply (at (path), json);
        pumpUntil ([this] { return module->getWebClient().getResponses().isEmpty(); }, 2000);
    }

    /** Stores a finished download of a file and lets the dispatch run. */
    void deliverDownload (const juce::File& file)
    {
        // The file URL stands as the address and the full path as the reply text, just as a
        // finished download would report them.
        module->getWebClient().handleReply (juce::URL (file), file.getFullPathName());
        pumpUntil ([this] { return module->getWebClient().getResponses().isEmpty(); }, 2000);
    }

    juce::ValueTree entry (const juce::String& name)
    {
        const auto tree = module->getPresetsTree(); // the preset lock comes before the library's
        const juce::ScopedLock sl (module->getLibraryLock());
        // A copy is returned so the caller can read it after the lock is released.
        return tree.getChildWithProperty ("name", name).createCopy();
    }

    /** The server's reply to "presets/get_preset/" holding one record. */
    static juce::String presetReply (const juce::String& recordJson) { return R"({"preset": )" + recordJson + "}"; }

    std::unique_ptr<RepliedModule> module;
};
} // namespace

//==================================================================================================
// Preset and pack records

TEST_F (PresetWebRepliesTest, ServerPresetRecordsMergeIntoTheIndex)
{
    // A valid record has a name, this product and an id. "group" and "download_link" are expected
    // to be dropped during the merge.
    deliver ("presets/get_preset/", presetReply (R"({"name": "Warm Pad", "product_name": "TestModule", "id": 5, "tags": "soft",
                                                   "group": "x", "download_link": "https://h/Warm.fx", "preview_link": "https://h/warm_p.mp3"})"));
    auto pad = entry ("Warm Pad");
    EXPECT_EQ ((int) pad.getProperty ("id"), 5);
    EXPECT_EQ (pad.getProperty ("tags").toString(), "soft");
    EXPECT_EQ (pad.getProperty ("preview_link").toString(), "https://h/warm_p.mp3");
    EXPECT_FALSE (pad.hasProperty ("group"));
    EXPECT_FALSE (pad.hasProperty ("download_link")); // a preset file's own link is never kept
    // Exactly one reply reached the module, at the get_preset address.
    EXPECT_EQ (module->received, juce::StringArray (at ("presets/get_preset/").toString (false)));

    // Skipped: no id, another product, an empty name, an error.
    for (const auto* json : { R"({"name": "Warm Pad", "product_name": "TestModule", "tags": "no id"})",
                              R"({"name": "Warm Pad", "product_name": "Other", "id": 5, "tags": "other product"})",
                              R"({"name": "", "product_name": "TestModule", "id": 5, "tags": "no name"})" })
    {
        // Each of these records lacks an id, names another product or has an empty name, so the
        // "soft" tags must survive.
        deliver ("presets/get_preset/", presetReply (json));
        EXPECT_EQ (entry ("Warm Pad").getProperty ("tags").toString(), "soft") << json;
    }
    // A reply with an error_message is ignored even though its record would otherwise be valid.
    deliver ("presets/get_preset/", R"({"error_message": "nope", "preset": {"name": "Warm Pad", "product_name": "TestModule", "id": 5, "tags": "error"}})");
    EXPECT_EQ (entry ("Warm Pad").getProperty ("tags").toString(), "soft");

    // The same name with another id replaces the entry completely.
    deliver ("presets/get_preset/", presetReply (R"({"name": "Warm Pad", "product_name": "TestModule", "id": 6, "comments": "new"})"));
    pad = entry ("Warm Pad");
    EXPECT_EQ ((int) pad.getProperty ("id"), 6);
    EXPECT_FALSE (pad.hasProperty ("tags"));
    EXPECT_EQ (pad.getProperty ("comments").toString(), "new");

    // An upload's confirmation merges its record and says so.
    const auto before = liveNotices();
    // An upload confirmation goes through the same merge and also posts a "Preset Saved" notice.
    deliver ("presets/upload_preset/", presetReply (R"({"name": "Warm Pad", "product_name": "TestModule", "id": 6, "shared": 1})"));
    EXPECT_EQ ((int) entry ("Warm Pad").getProperty ("shared"), 1);
    EXPECT_TRUE (pumpUntil ([&] { return hasNewNotice (before, "Preset Saved"); }, 2000));
}

TEST_F (PresetWebRepliesTest, TheReplyStoredLastIsHandledFirst)
{
    // Two replies about one preset (the client keeps one per address) are stored before the
    // posted dispatch runs: the older one is merged last and wins.
    module->getWebClient().handleReply (at ("presets/get_preset/"), presetReply (R"({"name": "Twice", "product_name": "TestModule", "id": 3, "tags": "older"})"));
    module->getWebClient().handleReply (at ("presets/update/"), presetReply (R"({"name": "Twice", "product_name": "TestModule", "id": 3, "tags": "newer"})"));
    ASSERT_TRUE (pumpUntil ([this] { return module->getWebClient().getResponses().isEmpty(); }, 2000));
    EXPECT_EQ (entry ("Twice").getProperty ("tags").toString(), "older");
}

// Pack records need a non-empty name; an id of -1 is still kept. Only kept records count as
// received.
TEST_F (PresetWebRepliesTest, PackRepliesFillThePacksTree)
{
    deliver ("presets/get_pack/", R"({"name": "Deep", "id": 7, "plugin": "TestModule"})");
    deliver ("presets/get_pack/", R"({"name": "Gone", "id": -1, "plugin": "TestModule"})");
    deliver ("presets/get_pack/", R"({"name": "", "id": 9})");
    deliver ("presets/get_pack/", R"({"id": 10})");

    const auto packs = module->getPacksTree();
    ASSERT_EQ (packs.getNumChildren(), 2);
    EXPECT_EQ ((int) packs.getChildWithName ("Deep").getProperty ("id"), 7);
    EXPECT_EQ (packs.getChildWithName ("Deep").getProperty ("plugin").toString(), "TestModule");
    EXPECT_EQ ((int) packs.getChildWithName ("Gone").getProperty ("id"), -1);
    EXPECT_EQ (module->received.size(), 2);
}

TEST_F (PresetWebRepliesTest, PacksTreeLooksUpTheLibrarysPackOfEveryPreset)
{
    // Importing a file whose pack is "Soft Keys" creates that pack in the library.
    writePresetFixture (testModulePresets ("User").getChildFile ("A.fx"), "A", { { "pack", "Soft Keys" } });
    module->importPresetFile (testModulePresets ("User").getChildFile ("A.fx"));
    auto* library = module->getSharedDataRef().getLibraryManager();
    ASSERT_TRUE (pumpUntil ([&] { return library->isLoaded(); }, 5000));

    // Building the packs tree is what links the library's pack entry to a "presets" child and a
    // parent.
    module->getPacksTree();
    const auto pack = library->getPackEntry ("TestModule", "Soft Keys");
    const juce::ScopedLock sl (library->getLock());
    EXPECT_TRUE (pack.getChildWithName ("presets").isValid());
    EXPECT_TRUE (pack.getParent().isValid());
}

//==================================================================================================
// Finished downloads

TEST_F (PresetWebRepliesTest, ADownloadedPresetMovesIntoItsPackFolderAndIsImported)
{
    struct Case
    {
        const char* pack;
        const char* name;
        const char* landsIn; // relative to the module's user preset folder
    };
    // Pack names are stripped of path separators before they become folders: "../../x" lands in
    // "....x" and "a/b" in "ab". An empty pack leaves the file in "Downloaded".
    const Case cases[] = {
        { "Core", "Bright", "Core/Bright.fx" },
        { "../../x", "Up", "....x/Up.fx" },
        { "a/b", "Slash", "ab/Slash.fx" },
        { "", "Stays", "Downloaded/Stays.fx" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = writePresetFixture (testModulePresets ("Downloaded").getChildFile (juce::String (c.name) + ".fx"), c.name, { { "pack", c.pack } });
        deliverDownload (file);
        EXPECT_TRUE (testModulePresets().getChildFile (c.landsIn).existsAsFile());
        EXPECT_TRUE (module->getPresetList().contains (c.name));
        EXPECT_TRUE (entry (c.name).isValid());
        // The newest download text is this file's path, which shows the module saw the download.
        EXPECT_EQ (module->downloads[module->downloads.size() - 1], file.getFullPathName());
    }

    // Nothing left the module's folder.
    for (const auto& path : listFilesBelow (userPresetsFolder()))
        EXPECT_TRUE (path.startsWith ("TestModule/")) << path;

    // A download that is no preset is neither moved nor imported.
    const auto junk = testModulePresets ("Downloaded").getChildFile ("Junk.fx");
    // Text that is not XML is no preset, so the file stays in "Downloaded" and is not listed.
    ASSERT_TRUE (junk.replaceWithText ("not xml"));
    deliverDownload (junk);
    EXPECT_TRUE (junk.existsAsFile());
    EXPECT_FALSE (module->getPresetList().contains ("Junk"));
}

TEST_F (PresetWebRepliesTest, TheLoadedPresetsDownloadIsLoadedAgain)
{
    const auto file = writePresetFixture (testModulePresets ("User").getChildFile ("Loaded.fx"), "Loaded", { { "comments", "old" } });
    module->loadPreset ("Loaded", InternalPlugin::IfAlreadyLoaded::skip);
    ASSERT_EQ (module->getLoadedPresetName(), "Loaded");
    // Naming the loaded preset as the pending download means its arrival must reload it.
    module->pendingDownloadName = "Loaded";

    // The initial load has to finish first, or the reload could be taken for it.
    ASSERT_TRUE (pumpUntil ([&] { return ! module->isBusyLoading(); }, 5000));

    writePresetFixture (file, "Loaded", { { "comments", "fresh" } });
    deliverDownload (file);
    // The reloaded meta shows the comments of the freshly written file.
    EXPECT_TRUE (pumpUntil ([&] { return ! module->isBusyLoading() && module->getPresetMeta().getProperty ("comments").toString() == "fresh"; }, 5000));
}

TEST_F (PresetWebRepliesTest, ARepeatedDownloadRequestIsDroppedOnce)
{
    // Each download reply is a minimal preset named "A".
    service->setReply ("/presets/download_preset/", "<Preset name='A'/>");

    // Three requests for "Again", each waiting until nothing is in flight: the second comes right
    // after the first and is dropped, so the log holds two.
    for (int i = 0; i < 3; ++i)
    {
        module->requestPresetDownload ("Again");
        pumpUntil ([&] { return module->getWebClient().getNumRequestsInFlight() == 0; }, 3000);
        pumpFor (50);
    }
    EXPECT_EQ (service->getLog ("/presets/download_preset/").size(), 2u);
    // Imported: moved from the module's folder into the pack "User".
    EXPECT_TRUE (testModulePresets ("User").getChildFile ("Again.fx").existsAsFile());
}

//==================================================================================================
// Assets and the account

TEST_F (PresetWebRepliesTest, AssetIdsAndLinks)
{
    auto meta = module->getPresetMeta();
    struct Case
    {
        std::initializer_list<std::pair<const char*, juce::var>> assetProperties, metaProperties;
        int id;
        const char* link;
    };
    // Asset id: the asset child's "id" wins over "asset_id", which wins over "asset_clip", and -1
    // is returned when none is set. Link: "download_link" wins over "audio_link", in the rewritten
    // form the table shows, and "audio_link" wins over "preview_link".
    const Case cases[] = {
        { {}, {}, -1, "" },
        { { { "id", 4 } }, { { "asset_id", 5 } }, 4, "" },
        { {}, { { "asset_id", 5 }, { "asset_clip", 6 } }, 5, "" },
        { {}, { { "asset_clip", 6 } }, 6, "" },
        { { { "audio_link", "https://h/a.wav" }, { "preview_link", "https://h/a_p.mp3" } }, {}, -1, "https://h/a.wav" },
        { { { "download_link", "https://h/API/Media/5462/b.wav" }, { "audio_link", "https://h/a.wav" } }, {}, -1, "https://h/API/Media/1/b.wav" },
        { { { "preview_link", "https://h/a_p.mp3" } }, {}, -1, "https://h/a_p.mp3" },
    };
    for (const auto& c : cases)
    {
        // Each case starts from a reset meta, so properties from the previous case cannot carry
        // over.
        module->resetPresetMeta();
        meta = module->getPresetMeta();
        juce::ValueTree asset ("asset");
        for (const auto& [key, value] : c.assetProperties)
            asset.setProperty (key, value, nullptr);
        meta.appendChild (asset, nullptr);
        for (const auto& [key, value] : c.metaProperties)
            meta.setProperty (key, value, nullptr);

        EXPECT_EQ (module->getAssetId(), c.id) << c.link;
        EXPECT_EQ (module->getAssetUrl().toString (true), c.link);
    }
}

TEST_F (PresetWebRepliesTest, AnAssetRecordMergesIntoTheLoadedPresetAndTheLibrary)
{
    // The service serves this file, so the merge below can download it.
    service->setFile ("/media/kick.wav", juce::MemoryBlock ("RIFF....", 8));
    auto meta = module->getPresetMeta();
    meta.setProperty ("asset_id", 9, nullptr);

    // The record's id 8 does not match the meta's asset_id 9, so nothing is merged.
    deliver ("clip/get_audio_info/", R"({"id": 8, "download_link": "elsewhere"})");
    EXPECT_FALSE (meta.getChildWithName ("asset").hasProperty ("download_link"));

    // The matching record is merged into the asset child, and its file is stored under the
    // downloads folder at the path of its URL.
    deliver ("clip/get_audio_info/", juce::String (R"({"id": 9, "title": "Kick", "download_link": ")") + at ("media/kick.wav").toString (false) + "\"}");
    EXPECT_EQ (meta.getChildWithName ("asset").getProperty ("title").toString(), "Kick");
    const auto cached = userDownloadsFolder().getChildFile ("media/kick.wav");
    EXPECT_TRUE (pumpUntil ([&] { return cached.existsAsFile(); }, 5000));

    // The sample with id 9 is also entered in the library.
    EXPECT_TRUE (module->getSharedDataRef().getLibraryManager()->getSampleById (9).isValid());
}

TEST_F (PresetWebRepliesTest, AMarketplaceLinkAsksForItsRecordOnce)
{
    // Links containing "/market/" are marketplace links, for which the module asks for a record.
    shared->getSettings (MySharedData::serviceSettingsName).setProperty (MySharedData::marketplaceLinkMarkerKey, "/market/", nullptr);
    const auto link = at ("market/clip.wav").toString (false);
    service->setReply ("/clip/get_audio_info/", R"({"id": 9, "download_link": ")" + link + "\"}");
    service->setFile ("/market/clip.wav", juce::MemoryBlock ("RIFF....", 8));

    auto meta = module->getPresetMeta();
    meta.setProperty ("name", "Market", nullptr).setProperty ("asset_id", 9, nullptr);
    meta.appendChild (juce::ValueTree ("asset").setProperty ("id", 9, nullptr).setProperty ("download_link", link, nullptr), nullptr);

    // The record's merge asks for the link again, which asks nothing more.
    EXPECT_EQ (module->getAssetUrl().toString (false), link);
    ASSERT_TRUE (pumpUntil ([&] { return meta.getChildWithName ("asset").getProperty ("download_link").toString() == link; }, 5000));
    EXPECT_EQ (module->getAssetUrl().toString (false), link);
    pumpFor (1000);
    // One request, although the URL was fetched twice and the merge happened in between.
    EXPECT_EQ (service->getLog ("/clip/get_audio_info/").size(), 1u);
    EXPECT_TRUE (userDownloadsFolder().getChildFile ("market/clip.wav").existsAsFile());
}

TEST_F (PresetWebRepliesTest, TheUsersRecordIsAskedForOnceAndMerged)
{
    // The service answers each user-info request with this record.
    service->setReply ("/registration/get_user_info/", R"({"email": "ann@example.com", "userId": 12, "name": "Ann"})");
    auto account = shared->getUserData();

    // The account has no e-mail yet, so nobody is signed in and nothing is sent.
    module->updateUserInfo (InternalPlugin::UserInfoRequest::ifUnknown);
    pumpFor (300);
    EXPECT_TRUE (service->getLog ("/registration/get_user_info/").empty()); // nobody signed in

    account.setProperty ("email", "ann@example.com", nullptr);
    module->updateUserInfo (InternalPlugin::UserInfoRequest::ifUnknown);
    // Once an e-mail is set, the request goes out and its userId is merged into the account.
    ASSERT_TRUE (pumpUntil ([&] { return account.hasProperty ("userId"); }, 5000));
    EXPECT_EQ ((int) account.getProperty ("userId"), 12);
    // The request sends the account's e-mail as the "user_email" form field.
    EXPECT_EQ (service->getLog ("/registration/get_user_info/").front().formValue ("user_email"), "ann@example.com");

    // The userId is known now, so ifUnknown sends nothing more.
    module->updateUserInfo (InternalPlugin::UserInfoRequest::ifUnknown);
    pumpFor (300);
    EXPECT_EQ (service->getLog ("/registration/get_user_info/").size(), 1u);

    // A reply without an e-mail changes nothing.
    deliver ("registration/get_user_info/", R"({"userId": 99})");
    EXPECT_EQ ((int) account.getProperty ("userId"), 12);
}
