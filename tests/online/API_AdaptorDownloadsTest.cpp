#include "engine/DiskSpaceBudget.h"
#include "engine/SharedConstants.h"
#include "online/FileDownloadTask.h"
#include "tests/common/NoticeFinder.h"
#include "tests/online/WebServiceTest.h"

#include <atomic>

using Service = quenvar::test::StandInWebService;

class API_AdaptorDownloadsTest : public WebServiceTest
{
protected:
    void SetUp() override
    {
        WebServiceTest::SetUp();
        // Presets fetched with product "Quenvar" and pack "Pack A" land here; the replacement test
        // shows a product given as "MV Quenvar" lands here too.
        presetFolder = userPresetsFolder().getChildFile ("Quenvar").getChildFile ("Pack A");
    }

    /** Every file below a folder, as paths relative to it. */
    static juce::StringArray filesBelow (const juce::File& folder)
    {
        juce::StringArray names;
        // Recursive and files only, so empty folders left behind do not count, while temporary
        // files anywhere below do.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
            names.add (entry.getFile().getRelativePathFrom (folder));
        names.sort (false);
        return names;
    }

    /** Runs the message loop until the client has started a download, every one has ended and
        no temporary file is left. */
    bool waitForDownloadsToEnd (API_Adaptor& client, int timeoutMs = 8000)
    {
        // The count of tasks must be above zero because a client that has not started its download
        // yet is not downloading either, and the wait would otherwise end at once.
        return pumpUntil ([&] { return client.getNumDownloadTasks() > 0 && ! client.isDownloading ({})
                                       && ! client.isThreadRunning() && client.getNumQueuedRequests() == 0
                                       && quenvar::test::temporaryFilesBelow (userRoot).isEmpty(); },
                          timeoutMs);
    }

    /** Runs the message loop until one client's downloads have ended, whatever others do. */
    bool waitForDownloadsToEndOf (API_Adaptor& client, int timeoutMs = 8000)
    {
        // Leaves out the temporary-file check, because another client's paused download keeps its
        // own partial file below the user root meanwhile.
        return pumpUntil ([&] { return client.getNumDownloadTasks() > 0 && ! client.isDownloading ({})
                                       && ! client.isThreadRunning() && client.getNumQueuedRequests() == 0; },
                          timeoutMs);
    }

    // The text's UTF-8 bytes without a terminating zero.
    static juce::MemoryBlock bytes (const juce::String& text) { return { text.toRawUTF8(), text.getNumBytesAsUTF8() }; }

    juce::File presetFolder;
};

TEST_F (API_AdaptorDownloadsTest, AnExistingPresetSurvivesEveryFailedDownload)
{
    // Every fault must leave the old six-byte preset untouched, with no callback and no extra
    // file.
    const Fault faults[] = { Fault::notFound, Fault::serverError, Fault::closeUnanswered,
                             Fault::stallAfterHeaders, Fault::stallMidBody, Fault::emptyBody };
    const auto preset = presetFolder.getChildFile ("Lead One.fx");
    service->setFile ("/presets/download_preset/", bytes ("<new preset with a longer body/>"));

    for (const auto fault : faults)
    {
        SCOPED_TRACE ((int) fault);
        // The old preset is written again on each pass, so each fault is checked against the same
        // starting file.
        ASSERT_TRUE (preset.create().wasOk());
        ASSERT_TRUE (preset.replaceWithText ("<old/>"));
        service->setFault ("/presets/download_preset/", fault);

        API_Adaptor client;
        std::atomic<int> callbacks { 0 };
        client.responseCallback = [&] { ++callbacks; };
        client.downloadPreset ("lead_one", "Quenvar", "Pack A");
        // The extra 4 s over the download time-out gives the stalling faults time to reach their
        // time-out and clean up.
        ASSERT_TRUE (waitForDownloadsToEnd (client, API_Adaptor::downloadTimeoutMs + 4000));

        EXPECT_EQ (preset.loadFileAsString(), "<old/>");
        EXPECT_EQ (filesBelow (presetFolder), juce::StringArray ("Lead One.fx"));
        EXPECT_EQ (callbacks.load(), 0);
        // Progress must be back at zero after a failure.
        EXPECT_EQ (client.downloadProgress.load(), 0);
        // Ends the stalled server responses before the next pass, which reuses the same address.
        service->releaseStalls();
    }
}

TEST_F (API_AdaptorDownloadsTest, ACompletePresetReplacesTheOldOneAndIsReported)
{
    const auto preset = presetFolder.getChildFile ("Lead One.fx");
    ASSERT_TRUE (preset.create().wasOk());
    ASSERT_TRUE (preset.replaceWithText ("<old/>"));
    service->setFile ("/presets/download_preset/", bytes ("<new/>"));

    API_Adaptor client;
    std::atomic<int> callbacks { 0 };
    client.responseCallback = [&] { ++callbacks; };
    client.downloadPreset ("lead_one", "MV Quenvar", "Pack A");
    ASSERT_TRUE (waitForDownloadsToEnd (client));

    EXPECT_EQ (preset.loadFileAsString(), "<new/>");
    EXPECT_EQ (filesBelow (presetFolder), juce::StringArray ("Lead One.fx"));
    // The callback comes just after the rename, so it may come after the file already reads
    // "<new/>"; the test waits for it.
    ASSERT_TRUE (pumpUntil ([&] { return callbacks.load() == 1; })); // stored just after the rename

    const auto result = client.getLatestResponse();
    EXPECT_EQ (result.text, preset.getFullPathName());
    EXPECT_TRUE (result.url.toString (false).startsWith ("file://"));
    EXPECT_EQ (result.url.getLocalFile(), preset);
    EXPECT_EQ (result.tree.getNumProperties(), 0);

    const auto log = service->getLog ("/presets/download_preset/");
    ASSERT_EQ (log.size(), 1u);
    EXPECT_EQ (log[0].method, "GET");
}

TEST_F (API_AdaptorDownloadsTest, NamesFromRepliesStayInsideThePresetsFolder)
{
    service->setFile ("/presets/download_preset/", bytes ("<p/>"));

    // expected: the file below "Presets", or nullptr when nothing may be fetched because a name
    // has no safe component left (dropping it would move the preset into another folder).
    struct Case
    {
        const char* preset;
        const char* product;
        const char* pack;
        const char* expected;
    };
    // Slashes are dropped and dots kept, so "../../../escape" becomes "......escape.fx" inside the
    // pack, and "a/b" becomes "ab". A name left as nothing, or as dots alone, stops the download.
    // The first letter comes out upper case ("x" becomes "X.fx"), and a product "MV ~" gives the
    // folder "~".
    const Case cases[] = {
        { "../../../escape", "Quenvar", "Pack", "Quenvar/Pack/......escape.fx" },
        { "x", "Quenvar", "a/b", "Quenvar/ab/X.fx" },
        { "x", "MV ~", "", "~/X.fx" },
        { "x", "../../..", "Quenvar", nullptr },
        { "x", "Quenvar", "..", nullptr },
        { "x", "Quenvar", "...", nullptr },
        { "x", "", "Pack", nullptr },
        { "x", "MV .", "Pack", nullptr },
        { ".", "Quenvar", "Pack", nullptr },
        { "..", "Quenvar", "Pack", nullptr },
        { "...", "Quenvar", "Pack", nullptr },
        { "_.._", "Quenvar", "Pack", nullptr },
        { "./.", "Quenvar", "Pack", nullptr },
        { "\x01/", "Quenvar", "Pack", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.preset) + " | " + c.product + " | " + c.pack);
        service->clearLog();
        API_Adaptor client;
        client.downloadPreset (c.preset, c.product, c.pack);

        if (c.expected == nullptr)
        {
            // A refused case never starts a task, so the only wait is for the worker thread and
            // the queue to go idle.
            pumpUntil ([&] { return ! client.isThreadRunning() && client.getNumQueuedRequests() == 0; });
            EXPECT_EQ (client.getNumDownloadTasks(), 0);
            // Nothing may reach the service for a refused name.
            EXPECT_TRUE (service->getLog().empty());
            continue;
        }

        ASSERT_TRUE (waitForDownloadsToEnd (client));
        // Built by hand: the folder's getChildFile would read a leading "~" as the home folder.
        EXPECT_TRUE (juce::File (userPresetsFolder().getFullPathName() + "/" + c.expected).existsAsFile())
            << filesBelow (userRoot).joinIntoString (", ");
    }
    // The three accepted cases each write one file, and the refused ones none, so the whole user
    // root holds exactly three.
    EXPECT_EQ (filesBelow (userRoot).size(), 3) << filesBelow (userRoot).joinIntoString (", ");
}

TEST_F (API_AdaptorDownloadsTest, APresetAddressWhoseNameHasNothingSafeLeftIsNotFetched)
{
    service->setFile ("/presets/download_preset/", bytes ("<p/>"));

    // The names arrive inside a download address this time, the last of them percent-encoded, and
    // each must be refused before any request is sent.
    for (const auto* name : { "...", "..", "%2E%2F%2E" })
    {
        SCOPED_TRACE (name);
        API_Adaptor client;
        client.download (juce::URL (service->getBaseAddress() + "presets/download_preset/?preset_name=" + name
                                    + "&product_name=Quenvar"));
        pumpUntil ([&] { return ! client.isThreadRunning() && client.getNumQueuedRequests() == 0; });
        EXPECT_EQ (client.getNumDownloadTasks(), 0);
    }
    EXPECT_TRUE (service->getLog().empty());
    EXPECT_EQ (filesBelow (userRoot), juce::StringArray());
}

TEST_F (API_AdaptorDownloadsTest, TwoClientsFetchingOneFileNeverSpoilEachOther)
{
    // The first client's download pauses halfway; the second client fetches the same file from
    // another address meanwhile, and succeeds, fails, or pauses too.
    struct Case
    {
        const char* name;
        Fault second;
        int results;
        bool firstLands;
    };
    // "second completes first": B lands, then A finishes and overwrites it, so two results and A's
    // copy. "second fails": only A reports. "both pause": either may finish last.
    const Case cases[] = {
        { "second completes first", Fault::none, 2, true },
        { "second fails", Fault::notFound, 1, true },
        { "both pause", Fault::pauseMidBody, 2, false },
    };
    const auto first = bytes ("<first complete copy of the preset/>");
    const auto second = bytes ("<second complete copy/>");
    service->setFile ("/media/first.fx", first);
    service->setFile ("/media/second.fx", second);
    service->setFault ("/media/first.fx", Fault::pauseMidBody);
    const auto target = presetFolder.getChildFile ("Shared.fx");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (target.create().wasOk());
        ASSERT_TRUE (target.replaceWithText ("<old/>"));
        service->setFault ("/media/second.fx", c.second);
        service->clearLog();

        API_Adaptor a, b;
        std::atomic<int> results { 0 };
        a.responseCallback = b.responseCallback = [&] { ++results; };

        a.queueDownload (at ("media/first.fx"), target);
        // The test waits for A's request and then for 200 ms of loop, so A's first half is on disk
        // before B starts.
        ASSERT_TRUE (service->waitForRequests (1, 5000));
        pumpFor (200); // the first half is written
        b.queueDownload (at ("media/second.fx"), target);
        if (c.second == Fault::pauseMidBody)
        {
            ASSERT_TRUE (service->waitForRequests (2, 5000));
            pumpFor (200);
        }
        else
        {
            // Only B is waited for: A is still paused and still holds its temporary file.
            ASSERT_TRUE (waitForDownloadsToEndOf (b));
        }
        // While A is paused, the target holds B's complete copy or the old text, and never A's
        // half.
        EXPECT_EQ (target.loadFileAsString(), c.second == Fault::none ? "<second complete copy/>" : "<old/>");

        service->releaseStalls();
        ASSERT_TRUE (waitForDownloadsToEnd (a));
        ASSERT_TRUE (waitForDownloadsToEnd (b));
        // The extra 100 ms after the expected count lets any extra callback arrive, so the exact
        // count below can catch it.
        ASSERT_TRUE (pumpUntil ([&] { return results.load() >= c.results; }));
        pumpFor (100);

        const auto text = target.loadFileAsString();
        if (c.firstLands)
            EXPECT_EQ (text, first.toString());
        else
            EXPECT_TRUE (text == first.toString() || text == second.toString()) << text;
        EXPECT_EQ (results.load(), c.results);
        // Neither client's temporary file is left beside the target.
        EXPECT_EQ (filesBelow (presetFolder), juce::StringArray ("Shared.fx"));
    }
}

TEST_F (API_AdaptorDownloadsTest, DownloadEdgeCases)
{
    service->setFile ("/media/my_pic.png", bytes ("png bytes"));
    service->setFile ("/media/clip.wav", bytes ("wav bytes"));

    {
        SCOPED_TRACE ("an address with underscores is saved under spaces");
        API_Adaptor client;
        client.download (at ("media/my_pic.png"));
        ASSERT_TRUE (waitForDownloadsToEnd (client));
        // The downloads folder keeps the address's "media" folder and turns underscores in the
        // file name into spaces.
        EXPECT_EQ (filesBelow (userDownloadsFolder()), juce::StringArray ("media/my pic.png"));
        EXPECT_EQ (userDownloadsFolder().getChildFile ("media/my pic.png").loadFileAsString(), "png bytes");

        SCOPED_TRACE ("an image that exists is not fetched again");
        service->clearLog();
        // Neither the plain download nor the queued one with an explicit target may send a request
        // for the image already on disk.
        client.download (at ("media/my_pic.png"));
        client.queueDownload (at ("media/my_pic.png"), userDownloadsFolder().getChildFile ("media/my_pic.png"));
        pumpUntil ([&] { return ! client.isThreadRunning() && client.getNumQueuedRequests() == 0; });
        pumpFor (200);
        EXPECT_TRUE (service->getLog().empty());
    }
    {
        SCOPED_TRACE ("two downloads to one target while the first runs start one task");
        // The 600 ms delay keeps the first download running while the two later requests arrive.
        service->setFault ("/media/clip.wav", Fault::delay, 600);
        API_Adaptor client;
        const auto target = userDownloadsFolder().getChildFile ("one.wav");
        client.queueDownload (at ("media/clip.wav"), target);
        ASSERT_TRUE (pumpUntil ([&] { return client.isDownloading (target); }));
        EXPECT_TRUE (client.isDownloading ({}));
        // The target check also matches a differently cased name with ".tmp" after it, as this
        // assertion requires, and does not match another file in the folder.
        EXPECT_TRUE (client.isDownloading (userDownloadsFolder().getChildFile ("ONE.wav.tmp")));
        EXPECT_FALSE (client.isDownloading (userDownloadsFolder().getChildFile ("other.wav")));

        // Both later requests, one through addRequest with the target path, name the same target,
        // so no second task starts and the service sees one request.
        client.queueDownload (at ("media/clip.wav").withParameter ("copy", "2"), target);
        client.addRequest (at ("media/clip.wav").withParameter ("copy", "3"), API_Adaptor::downloadRequest, target.getFullPathName());
        ASSERT_TRUE (waitForDownloadsToEnd (client));
        EXPECT_EQ (client.getNumDownloadTasks(), 1);
        EXPECT_EQ (service->getLog ("/media/clip.wav").size(), 1u);
        EXPECT_EQ (target.loadFileAsString(), "wav bytes");
        EXPECT_FALSE (client.isDownloading ({}));
    }
    {
        SCOPED_TRACE ("a clip with both links downloads only its download link");
        // The clip's info reply lists a preview link and a download link, and only the download
        // link may be fetched.
        service->setReply ("/clip/get_audio_info/",
                           "{\"preview_link\":\"" + at ("media/preview_p.mp3").toString (false)
                               + "\",\"download_link\":\"" + at ("media/clip.wav").toString (false) + "\"}");
        service->setFault ("/media/clip.wav", Fault::none);
        service->clearLog();
        API_Adaptor client;
        client.downloadAudioClip (3, {});
        ASSERT_TRUE (waitForDownloadsToEnd (client));
        EXPECT_EQ (service->getLog ("/media/clip.wav").size(), 1u);
        EXPECT_TRUE (service->getLog ("/media/preview_p.mp3").empty());
        EXPECT_TRUE (userDownloadsFolder().getChildFile ("media/clip.wav").existsAsFile());
    }
    {
        // Its temporary file's name must fit beside it.
        SCOPED_TRACE ("a file whose name takes 250 bytes downloads");
        API_Adaptor client;
        // 246 characters plus ".wav" make a 250-byte name, which leaves little room for a longer
        // temporary name beside it.
        const auto target = userDownloadsFolder().getChildFile ("long").getChildFile (juce::String::repeatedString ("w", 246) + ".wav");
        client.queueDownload (at ("media/clip.wav"), target);
        ASSERT_TRUE (waitForDownloadsToEnd (client));
        EXPECT_EQ (target.loadFileAsString(), "wav bytes");
    }
}

TEST_F (API_AdaptorDownloadsTest, DownloadNowAbandonsARunningSearch)
{
    service->setFault ("/presets/search_packs/", Fault::stallAfterHeaders);
    service->setFile ("/media/pad.wav", bytes ("pad"));

    API_Adaptor client;
    SearchQuery q;
    q.kind = 3;
    // The search request stalls after its headers, so it is still running when the download is
    // asked for.
    client.search (q, API_Adaptor::EarlierResults::keep);
    ASSERT_TRUE (service->waitForRequests (1, 5000));

    client.downloadNow (at ("media/pad.wav").toString (true));
    // The 2 s wait only passes if the download does not wait on the stalled search.
    ASSERT_TRUE (waitForDownloadsToEnd (client, 2000));
    EXPECT_TRUE (userDownloadsFolder().getChildFile ("media/pad.wav").existsAsFile());
    // The abandoned search stores no result, so its time stays 0.
    EXPECT_EQ (resultOf (client, at ("presets/search_packs/")).time, 0u);
    service->releaseStalls();
}

TEST_F (API_AdaptorDownloadsTest, NothingIsLeftBehindByACappedOrDestroyedClient)
{
    service->setFault ("/slow/", Fault::slowBody);
    const auto folder = userDownloadsFolder().getChildFile ("slow");
    std::atomic<int> callbacks { 0 };

    auto client = std::make_unique<API_Adaptor>();
    client->responseCallback = [&] { ++callbacks; };
    // One more download is queued than the cap allows, and each one trickles slowly, so none has
    // finished while the cap is counted.
    for (int i = 0; i < API_Adaptor::maxDownloadTasks + 1; ++i)
        client->queueDownload (at ("slow/").withParameter ("n", juce::String (i)), folder.getChildFile (juce::String (i) + ".wav"));

    ASSERT_TRUE (pumpUntil ([&] { return client->getNumQueuedRequests() == 0 && ! client->isThreadRunning(); }, 15000));
    ASSERT_TRUE (pumpUntil ([&] { return service->getLog().size() >= (size_t) API_Adaptor::maxDownloadTasks; }));
    pumpFor (300);
    // The task over the cap is dropped and never reaches the service.
    EXPECT_EQ (client->getNumDownloadTasks(), API_Adaptor::maxDownloadTasks);
    EXPECT_EQ (service->getLog().size(), (size_t) API_Adaptor::maxDownloadTasks);
    EXPECT_TRUE (client->isDownloading (folder.getChildFile ("0.wav")));
    // At most one partial file for each running task.
    EXPECT_LE (quenvar::test::temporaryFilesBelow (folder).size(), API_Adaptor::maxDownloadTasks);

    // Destroying the client ends its downloads with no callback and removes every partial file, so
    // the folder stays empty.
    client.reset();
    EXPECT_EQ (callbacks.load(), 0);
    EXPECT_EQ (filesBelow (folder), juce::StringArray());
}

TEST_F (API_AdaptorDownloadsTest, ATricklingDownloadEndsAtItsDeadlineAndKeepsTheOldPreset)
{
    // 4 kB at 320 bytes a second: fast enough for the transfer library, far slower than the
    // slowest average a download is allowed.
    const auto preset = presetFolder.getChildFile ("Lead One.fx");
    ASSERT_TRUE (preset.create().wasOk());
    ASSERT_TRUE (preset.replaceWithText ("<old/>"));
    // "<new>" (5) plus 4096 "x" plus "</new>" (6) make a 4107-byte body.
    const auto body = bytes ("<new>" + juce::String::repeatedString ("x", 4096) + "</new>");
    service->setFile ("/presets/download_preset/", body);
    service->setFault ("/presets/download_preset/", Fault::trickle);

    API_Adaptor client;
    std::atomic<int> callbacks { 0 };
    client.responseCallback = [&] { ++callbacks; };
    client.downloadPreset ("lead_one", "Quenvar", "Pack A");

    // The answer begins at once; its body may take twice the time-out plus its length at the
    // slowest rate. A busy machine gets a second more.
    const auto deadline = 2 * API_Adaptor::downloadTimeoutMs + (int) ((juce::int64) body.getSize() * 1000 / FileDownloadTask::minBytesPerSecond);
    const bool ended = waitForDownloadsToEnd (client, deadline + 2000);
    // The stalls are released before the assertion, so a failure does not leave the service's
    // trickling response running.
    service->releaseStalls();
    ASSERT_TRUE (ended);
    EXPECT_EQ (preset.loadFileAsString(), "<old/>");
    EXPECT_EQ (filesBelow (presetFolder), juce::StringArray ("Lead One.fx"));
    EXPECT_EQ (callbacks.load(), 0);
}

TEST_F (API_AdaptorDownloadsTest, ABodyLongerThanItsKindTakesIsStoppedAndKeepsTheOldPreset)
{
    // A 2 GiB body, announced or not: a preset takes at most its kind's limit, so the download
    // fails having written no more than that, and the service is not drained.
    const auto preset = presetFolder.getChildFile ("Lead One.fx");
    // The limit depends on the target file, and it must be below the huge body the service sends,
    // or nothing would be over it.
    const auto limit = API_Adaptor::maxDownloadBytesFor (preset);
    ASSERT_LT (limit, Service::hugeBodyBytes);

    for (const auto fault : { Fault::hugeBody, Fault::hugeBodyNoLength })
    {
        SCOPED_TRACE (fault == Fault::hugeBody ? "announced" : "unannounced");
        ASSERT_TRUE (preset.create().wasOk());
        ASSERT_TRUE (preset.replaceWithText ("<old/>"));
        service->setFault ("/presets/download_preset/", fault);
        const auto sentBefore = service->getBodyBytesSent();

        API_Adaptor client;
        std::atomic<int> callbacks { 0 };
        client.responseCallback = [&] { ++callbacks; };
        client.downloadPreset ("lead_one", "Quenvar", "Pack A");

        // Whatever happens, the test stops soon after the body passes a few times the limit.
        const auto overrun = [&] { return service->getBodyBytesSent() - sentBefore > 4 * limit; };
        // The pump ends as soon as the download has ended or the body overruns, so a client that
        // never stops does not drain 2 GiB.
        ASSERT_TRUE (pumpUntil ([&] { return overrun() || (client.getNumDownloadTasks() > 0 && ! client.isDownloading ({})); }, 20000));
        EXPECT_FALSE (overrun()) << service->getBodyBytesSent() - sentBefore << " bytes sent";
        ASSERT_TRUE (waitForDownloadsToEnd (client, 20000));
        // (compared by size first: a failure must not print megabytes)
        ASSERT_EQ (preset.getSize(), 6);
        EXPECT_EQ (preset.loadFileAsString(), "<old/>");
        EXPECT_EQ (filesBelow (presetFolder), juce::StringArray ("Lead One.fx"));
        EXPECT_EQ (callbacks.load(), 0);
    }
}

TEST_F (API_AdaptorDownloadsTest, ADownloadThatWouldFillTheDiskIsNotWritten)
{
    // The disk keeps more free space than it has, as a full disk would: neither a body of known
    // length nor one without a length is begun, and the refusal is told.
    const auto preset = presetFolder.getChildFile ("Lead One.fx");
    service->setFile ("/presets/download_preset/", bytes ("<new/>"));
    auto& budget = DiskSpaceBudget::getInstance();
    const auto previousReserve = budget.getReserveBytes();
    // Free space plus 1 GiB is more than the volume holds, so any write breaks into the reserve.
    budget.setReserveBytes (presetFolder.getParentDirectory().getBytesFreeOnVolume() + ((juce::int64) 1 << 30));

    // One body with a known length and one without any length; both must be refused.
    for (const auto fault : { Fault::none, Fault::hugeBodyNoLength })
    {
        SCOPED_TRACE (fault == Fault::none ? "known length" : "no length");
        ASSERT_TRUE (preset.create().wasOk());
        ASSERT_TRUE (preset.replaceWithText ("<old/>"));
        service->setFault ("/presets/download_preset/", fault);

        API_Adaptor client;
        std::atomic<int> callbacks { 0 };
        client.responseCallback = [&] { ++callbacks; };
        client.downloadPreset ("lead_one", "Quenvar", "Pack A");
        ASSERT_TRUE (waitForDownloadsToEnd (client));
        EXPECT_EQ (preset.loadFileAsString(), "<old/>");
        EXPECT_EQ (filesBelow (presetFolder), juce::StringArray ("Lead One.fx"));
        EXPECT_EQ (callbacks.load(), 0);
        // The notice text is the fixed prefix followed by the file name.
        const auto notice = juce::String (API_Adaptor::notEnoughRoomNotice) + "Lead One.fx";
        EXPECT_TRUE (pumpUntil ([&] { return quenvar::test::findNotice (notice) != nullptr; }, 2000));
        // Every matching notice is deleted, so the next pass can only find a notice of its own.
        while (auto* shown = quenvar::test::findNotice (notice))
            delete shown;
    }
    // The global reserve is restored for the tests that follow.
    budget.setReserveBytes (previousReserve);
    // One request for each pass: the refusal comes after the request is sent, not before.
    EXPECT_EQ (service->getLog ("/presets/download_preset/").size(), 2u);
    // A refused download keeps no space reserved.
    EXPECT_EQ (budget.getNumReservations(), 0);
}

TEST_F (API_AdaptorDownloadsTest, BeginningTheShutdownBreaksOffTheWorkInHandWithoutWaiting)
{
    // Owners that drop many clients call this on each first, so that their stalled connections
    // wind down together rather than one after another in the destructors.
    service->setFault ("/stalled/", Fault::stallAfterHeaders);
    service->setFault ("/pictures/a.png", Fault::stallAfterHeaders);
    API_Adaptor client;
    client.sendRequest (at ("stalled/"), API_Adaptor::Call::queued);
    ASSERT_TRUE (service->waitForRequests (1, 5000));
    API_Adaptor downloader;
    downloader.downloadNow (service->getBaseAddress() + "pictures/a.png");
    ASSERT_TRUE (service->waitForRequests (2, 5000));
    // The download must be running before the shutdown, so the shutdown has a stalled download to
    // break off.
    ASSERT_TRUE (pumpUntil ([&] { return downloader.getNumRunningDownloads() == 1; }, 5000));

    client.beginShutdown();
    downloader.beginShutdown();
    // Both clients are told to shut down before either one is waited for, and both must wind down
    // within 8 s.
    EXPECT_TRUE (pumpUntil ([&] { return ! client.isThreadRunning() && downloader.getNumRunningDownloads() == 0; }, 8000));

    // Nothing new starts.
    client.sendRequest (at ("later/"), API_Adaptor::Call::queued);
    downloader.downloadNow (service->getBaseAddress() + "pictures/b.png");
    pumpFor (400);
    // Only the two stalled requests from before the shutdown ever reach the service.
    EXPECT_EQ (service->getLog().size(), 2u);
    // The broken-off download leaves no partial file.
    EXPECT_TRUE (quenvar::test::temporaryFilesBelow (userRoot).isEmpty());
}
