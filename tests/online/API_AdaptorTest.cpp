#include "engine/SharedConstants.h"
#include "tests/online/WebServiceTest.h"

#include <atomic>
#include <thread>

namespace
{
using Service = quenvar::test::StandInWebService;

/** Occupies a client's worker with a delayed request, so that what is queued next waits. */
void occupyWorker (API_Adaptor& client, Service& service, const juce::URL& slow, int delayMs)
{
    service.setFault ("/" + slow.getSubPath(), Service::Fault::delay, delayMs);
    client.addRequest (slow, API_Adaptor::formRequest);
    ASSERT_TRUE (service.waitForRequests (1, 5000));
}
} // namespace

class API_AdaptorTest : public WebServiceTest
{
};

TEST_F (API_AdaptorTest, StartsIdleAndHasNothingStored)
{
    API_Adaptor client;
    EXPECT_EQ (client.getThreadName(), "API connection");
    EXPECT_FALSE (client.isThreadRunning());
    EXPECT_FALSE (client.isTimerRunning());
    EXPECT_EQ (client.getNumQueuedRequests(), 0);

    const auto latest = client.getLatestResponse();
    EXPECT_EQ (latest.tree.getType().toString(), "response");
    EXPECT_EQ (latest.tree.getNumProperties() + latest.tree.getNumChildren(), 0);
    EXPECT_EQ (latest.time, 0u);
    EXPECT_TRUE (latest.url.toString (true).isEmpty());
}

TEST_F (API_AdaptorTest, ClientsReadTheirOwnCopyOfTheAccountThatFollowsIt)
{
    // The clients' threads read a copy: never the tree that the message thread writes.
    API_Adaptor::setUserData (shared->getUserData());
    EXPECT_NE (API_Adaptor::getUserData(), shared->getUserData());

    shared->getUserData().setProperty ("email", "ada@example.com", nullptr);
    const auto copy = API_Adaptor::getUserData();
    EXPECT_NE (copy, shared->getUserData());
    EXPECT_EQ (copy.getProperty ("email").toString(), "ada@example.com");

    // A copy once handed out never changes under its reader.
    shared->getUserData().setProperty ("email", "grace@example.com", nullptr);
    EXPECT_EQ (copy.getProperty ("email").toString(), "ada@example.com");
    EXPECT_EQ (API_Adaptor::getUserData().getProperty ("email").toString(), "grace@example.com");
}

TEST_F (API_AdaptorTest, RequestsAreSentOneAtATimeInQueueOrder)
{
    API_Adaptor client;
    service->setFault ("/presets/get_pack/", Fault::delay, 60);

    for (int i = 0; i < 5; ++i)
        client.addRequest (at ("presets/get_pack/").withParameter ("id", juce::String (i)), API_Adaptor::formRequest);

    ASSERT_TRUE (pumpUntil ([&] { return service->getLog().size() == 5 && ! client.isThreadRunning(); }, 10000));
    EXPECT_EQ (service->getMostConcurrentRequests(), 1);

    const auto log = service->getLog();
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (log[(size_t) i].method, "POST");
        EXPECT_EQ (log[(size_t) i].formValue ("id"), juce::String (i));
        EXPECT_TRUE (log[(size_t) i].query.empty()); // fields travel in the body
    }

    // A newer reply of a path replaces the older ones whatever their fields.
    pumpUntil ([&] { return client.getResponses().size() == 1; }, 2000);
    const auto results = client.getResponses();
    ASSERT_EQ (results.size(), 1);
    EXPECT_EQ (results[0].url.getParameterValues()[0], "4");
}

TEST_F (API_AdaptorTest, AnEqualRequestIsNotQueuedTwice)
{
    API_Adaptor client;
    occupyWorker (client, *service, at ("slow/"), 400);

    const auto a = at ("presets/get_pack/").withParameter ("name", "A");
    client.addRequest (a, API_Adaptor::formRequest);
    client.addRequest (a, API_Adaptor::formRequest);
    client.addRequest (at ("presets/get_pack/").withParameter ("name", "B"), API_Adaptor::formRequest);
    EXPECT_EQ (client.getNumQueuedRequests(), 2);

    ASSERT_TRUE (pumpUntil ([&] { return service->getLog().size() == 3; }, 8000));
    pumpFor (300);
    const auto packs = service->getLog ("/presets/get_pack/");
    ASSERT_EQ (packs.size(), 2u);
    EXPECT_EQ (packs[0].formValue ("name"), "A");
    EXPECT_EQ (packs[1].formValue ("name"), "B");
}

TEST_F (API_AdaptorTest, EveryReplyBecomesAStoredResultThatOwnersCanTellApart)
{
    struct Case
    {
        const char* path;
        Fault fault;
        const char* body;
        bool textKept;
        bool treeFilled;
    };
    const Case cases[] = {
        { "ok/", Fault::none, R"({"name":"Ada"})", true, true },
        { "notfound/", Fault::notFound, nullptr, true, false },
        { "error/", Fault::serverError, nullptr, true, false },
        { "html/", Fault::notJson, nullptr, true, false },
        { "deep/", Fault::deepBody, nullptr, true, false },
        { "empty/", Fault::emptyBody, nullptr, false, false },
        { "closed/", Fault::closeUnanswered, nullptr, false, false },
        { "oversized/", Fault::oversizedBody, nullptr, false, false },
    };

    API_Adaptor client;
    std::atomic<int> callbacks { 0 };
    client.responseCallback = [&] { ++callbacks; };
    const auto first = juce::Time::getMillisecondCounter();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto address = at (c.path).withParameter ("q", "1");
        if (c.body != nullptr)
            service->setReply (juce::String ("/") + c.path, c.body);
        service->setFault (juce::String ("/") + c.path, c.fault);

        const auto before = callbacks.load();
        client.addRequest (address, API_Adaptor::formRequest);
        ASSERT_TRUE (waitForResult (client, address));
        EXPECT_TRUE (pumpUntil ([&] { return callbacks.load() == before + 1; })); // called just after storing

        const auto result = resultOf (client, address);
        EXPECT_EQ (result.url.toString (true), address.toString (true));
        EXPECT_EQ (result.text.isNotEmpty(), c.textKept);
        EXPECT_EQ (result.tree.getType().toString(), "response");
        EXPECT_EQ (result.tree.getNumProperties() > 0, c.treeFilled);
        if (c.treeFilled)
            EXPECT_EQ (result.tree.getProperty ("name").toString(), "Ada");
    }

    // The first result is still told apart from the later ones, unless a busy machine took so long
    // that it has outlived its lifetime and been pruned.
    const auto ok = resultOf (client, at ("ok/"));
    if (ok.time != 0)
        EXPECT_EQ (ok.tree.getProperty ("name").toString(), "Ada");
    else
        EXPECT_GT (juce::Time::getMillisecondCounter() - first, API_Adaptor::resultLifetimeMs);
}

TEST_F (API_AdaptorTest, AStalledReplyGivesAnEmptyResultWithinTheTimeOut)
{
    for (const auto fault : { Fault::stallAfterHeaders, Fault::stallMidBody, Fault::delay })
    {
        service->setReply ("/stall/", R"({"name":"Ada","more":"padding padding padding"})");
        service->setFault ("/stall/", fault, 60000);

        API_Adaptor client;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        client.addRequest (at ("stall/"), API_Adaptor::formRequest);
        ASSERT_TRUE (waitForResult (client, at ("stall/"), API_Adaptor::formTimeoutMs + 3000));
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;

        // The stall is noticed by the transfer's low-speed window, checked about once a second,
        // so the bound leaves room for one check past the time-out.
        EXPECT_LT (elapsed, API_Adaptor::formTimeoutMs + 2500);
        const auto result = resultOf (client, at ("stall/"));
        EXPECT_TRUE (result.text.isEmpty()) << result.text;
        EXPECT_EQ (result.tree.getNumProperties(), 0);
        service->releaseStalls();
    }
}

TEST_F (API_AdaptorTest, AnUnreachableOrRefusedAddressGivesAnEmptyResult)
{
    // A port nobody listens on: bound, then closed again.
    juce::StreamingSocket probe;
    ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
    const auto deadPort = probe.getBoundPort();
    probe.close();

    const juce::URL addresses[] = {
        juce::URL ("http://127.0.0.1:" + juce::String (deadPort) + "/presets/get_pack/"),
        // Plain http is only taken for 127.0.0.1: these never reach the service.
        juce::URL ("http://localhost:" + juce::String (service->getPort()) + "/presets/get_pack/"),
        juce::URL ("http://127.0.0.1:" + juce::String (service->getPort()) + "@localhost/presets/get_pack/"),
        juce::URL ("ftp://127.0.0.1:" + juce::String (service->getPort()) + "/presets/get_pack/"),
    };

    for (const auto& address : addresses)
    {
        SCOPED_TRACE (address.toString (false));
        API_Adaptor client;
        client.addRequest (address, API_Adaptor::formRequest);
        ASSERT_TRUE (pumpUntil ([&] { return client.getLatestResponse().time != 0; }, API_Adaptor::formTimeoutMs + 1000));
        EXPECT_TRUE (client.getLatestResponse().text.isEmpty());
        EXPECT_EQ (client.getLatestResponse().tree.getNumProperties(), 0);
    }
    EXPECT_TRUE (service->getLog().empty());

    EXPECT_TRUE (API_Adaptor::isAllowedAddress (juce::URL ("https://api.example.com/x/")));
    EXPECT_FALSE (API_Adaptor::isAllowedAddress (juce::URL ("http://api.example.com/x/")));
    EXPECT_FALSE (API_Adaptor::isAllowedAddress (juce::URL ("file:///etc/passwd")));
}

TEST_F (API_AdaptorTest, AWaitingRequestReturnsTheResultItStored)
{
    service->setReply ("/presets/get_preset/", R"({"name":"Mine"})");
    API_Adaptor client;

    // A download that finishes while the call stores its own result does not take its place.
    bool first = true;
    const auto file = userRoot.getChildFile ("done.wav");
    client.responseCallback = [&] {
        if (std::exchange (first, false))
            client.handleReply (juce::URL (file), file.getFullPathName());
    };

    const auto mine = client.sendRequest (at ("presets/get_preset/").withParameter ("preset_id", "7"), API_Adaptor::Call::waitForReply);
    EXPECT_EQ (mine.tree.getProperty ("name").toString(), "Mine");
    EXPECT_EQ (mine.url.toString (false), at ("presets/get_preset/").toString (false));
    EXPECT_EQ (client.getLatestResponse().text, file.getFullPathName());

    // A reply whose text begins with "file" is dropped: the newest stored result comes back.
    service->setReply ("/weird/", "file:///nothing");
    EXPECT_EQ (client.sendRequest (at ("weird/"), API_Adaptor::Call::waitForReply).text, file.getFullPathName());
    EXPECT_EQ (resultOf (client, at ("weird/")).time, 0u);

    API_Adaptor fresh;
    const auto none = fresh.sendRequest (at ("weird/"), API_Adaptor::Call::waitForReply);
    EXPECT_EQ (none.time, 0u);
    EXPECT_TRUE (none.text.isEmpty());

    // Without a base address nothing is sent.
    const auto sent = service->getLog().size();
    setBaseAddress ({});
    EXPECT_EQ (fresh.sendRequest (at ("presets/get_preset/"), API_Adaptor::Call::waitForReply).time, 0u);
    EXPECT_EQ (fresh.sendRequest (at ("presets/get_preset/"), API_Adaptor::Call::queued).time, 0u);
    pumpFor (200);
    EXPECT_EQ (service->getLog().size(), sent);
    EXPECT_EQ (fresh.getNumQueuedRequests(), 0);
}

TEST_F (API_AdaptorTest, AnAbandonedIdleWorkerDropsNoLaterReply)
{
    // Asking for a download already under way (or for no address) abandons the worker without
    // starting it again; replies that arrive afterwards on other threads are still the user's.
    service->setReply ("/presets/get_preset/", R"({"name":"Mine"})");
    API_Adaptor client;
    client.downloadNow ({});
    ASSERT_FALSE (client.isThreadRunning());

    const auto mine = client.sendRequest (at ("presets/get_preset/").withParameter ("preset_id", "7"), API_Adaptor::Call::waitForReply);
    EXPECT_EQ (mine.tree.getProperty ("name").toString(), "Mine");
    EXPECT_EQ (resultOf (client, at ("presets/get_preset/")).tree.getProperty ("name").toString(), "Mine");

    const auto file = userRoot.getChildFile ("done.wav");
    client.handleReply (juce::URL (file), file.getFullPathName());
    EXPECT_EQ (client.getLatestResponse().text, file.getFullPathName());
}

TEST_F (API_AdaptorTest, AnUnknownKindOnlyBroadcasts)
{
    API_Adaptor client;
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }
        int changes = 0;
    } counter;
    client.addChangeListener (&counter);

    client.addRequest (at ("presets/get_pack/"), 7);
    ASSERT_TRUE (pumpUntil ([&] { return counter.changes > 0; }));
    pumpFor (200);
    EXPECT_EQ (client.getNumQueuedRequests(), 0);
    EXPECT_EQ (client.getLatestResponse().time, 0u);
    EXPECT_TRUE (service->getLog().empty());
    client.removeChangeListener (&counter);
}

TEST_F (API_AdaptorTest, OldResultsArePrunedWhenTheWorkerFallsIdle)
{
    API_Adaptor client;
    client.addRequest (at ("old/"), API_Adaptor::formRequest);
    ASSERT_TRUE (waitForResult (client, at ("old/")));

    // Real time has to pass: results carry the millisecond counter of when they were stored.
    pumpFor ((int) API_Adaptor::resultLifetimeMs - 800);
    client.addRequest (at ("young/"), API_Adaptor::formRequest);
    ASSERT_TRUE (waitForResult (client, at ("young/")));
    pumpFor (1000);

    // The next idle service after the old result's lifetime removes it and keeps the young one.
    client.addRequest (at ("trigger/"), API_Adaptor::formRequest);
    ASSERT_TRUE (waitForResult (client, at ("trigger/")));
    ASSERT_TRUE (pumpUntil ([&] { return ! client.isTimerRunning(); }));
    EXPECT_EQ (resultOf (client, at ("old/")).time, 0u);
    EXPECT_NE (resultOf (client, at ("young/")).time, 0u);
}

TEST_F (API_AdaptorTest, DestroyingAClientMidRequestReturnsPromptly)
{
    service->setFault ("/stall/", Fault::stallAfterHeaders);
    std::atomic<int> callbacks { 0 };

    auto client = std::make_unique<API_Adaptor>();
    client->responseCallback = [&] { ++callbacks; };
    client->addRequest (at ("stall/"), API_Adaptor::longFormRequest);
    ASSERT_TRUE (service->waitForRequests (1, 5000));
    ASSERT_TRUE (pumpUntil ([&] { return client->longRequestRunning.load(); }));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    client.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2500.0);
    EXPECT_EQ (callbacks.load(), 0);
}

// The usage session and the crash report are sent once per process, so both "once" rules are
// checked in this one test.
TEST_F (API_AdaptorTest, SessionAndCrashReportAreSentOncePerProcess)
{
    ASSERT_TRUE (crashLogFile().replaceWithText ("backtrace"));

    API_Adaptor first;
    API_Adaptor second;
    first.startSession ("Quenvar", 9.37f);
    first.startSession ("Quenvar", 9.37f);
    second.startSession ("Quenvar", 9.37f);

    ASSERT_TRUE (pumpUntil ([&] { return service->getLog().size() == 2 && ! first.isThreadRunning(); }));
    pumpFor (300);
    const auto log = service->getLog();
    ASSERT_EQ (log.size(), 2u);

    const auto& crash = log[0];
    EXPECT_EQ (crash.path, "/crashlogs/report_crash/");
    ASSERT_EQ (crash.form.size(), 4u);
    EXPECT_EQ (crash.form[0].name + crash.form[1].name + crash.form[2].name + crash.form[3].name,
               "product_nameversionOSuser_email");
    EXPECT_EQ (crash.formValue ("user_email"), MySharedData::loggedOutEmail);
    ASSERT_EQ (crash.files.size(), 1u);
    EXPECT_EQ (crash.files[0].name, "crash_file");
    EXPECT_EQ (crash.files[0].data.toString(), "backtrace");

    const auto& session = log[1];
    EXPECT_EQ (session.path, "/usage/start_session/");
    EXPECT_EQ (session.formValue ("product_name"), "Quenvar");
    EXPECT_EQ (session.formValue ("version"), "9.37");
    EXPECT_TRUE (session.form[0].bare); // an empty e-mail travels as a bare name
}

TEST_F (API_AdaptorTest, ATricklingReplyEndsAtTheRequestsTimeOut)
{
    // The reply comes just fast enough for the transfer library (32 bytes every 100 ms, 64 kB in
    // all: more than three minutes): the time-out still bounds the whole request, waiting or
    // queued, and the result is empty.
    const auto body = "{\"name\":\"" + juce::String::repeatedString ("x", 64 * 1024) + "\"}";
    service->setReply ("/presets/get_preset/", body);
    service->setFault ("/presets/get_preset/", Fault::trickle);

    {
        SCOPED_TRACE ("waiting for the reply");
        API_Adaptor client;
        juce::WaitableEvent returned;
        API_Adaptor::Response result;
        std::thread caller ([&] {
            result = client.requestPresetById (7, API_Adaptor::Call::waitForReply);
            returned.signal();
        });
        // One check of the transfer past the time-out is allowed for, and a busy machine.
        const bool inTime = returned.wait (API_Adaptor::waitingRequestTimeoutMs + 4000);
        service->releaseStalls();
        caller.join();
        EXPECT_TRUE (inTime);
        EXPECT_TRUE (result.text.isEmpty());
        EXPECT_EQ (result.tree.getNumProperties(), 0);
    }
    {
        SCOPED_TRACE ("queued");
        API_Adaptor client;
        client.addRequest (at ("presets/get_preset/").withParameter ("preset_id", "8"), API_Adaptor::formRequest);
        const bool inTime = waitForResult (client, at ("presets/get_preset/"), API_Adaptor::formTimeoutMs + 4000);
        service->releaseStalls();
        ASSERT_TRUE (inTime);
        EXPECT_TRUE (resultOf (client, at ("presets/get_preset/")).text.isEmpty());
    }
}

TEST_F (API_AdaptorTest, DestroyingAClientThatReadsTheLargestReplyReturnsPromptly)
{
    // A four-megabyte array, just under the largest reply taken: two million elements, which
    // the reply's conversion must not spend minutes on while the owner waits to destroy it.
    service->setReply ("/packs/", Service::arrayOfOnes ((size_t) API_Adaptor::maxReplyBytes));

    auto* client = new API_Adaptor();
    auto callbacks = std::make_shared<std::atomic<int>> (0);
    client->responseCallback = [callbacks] { ++*callbacks; };
    client->addRequest (at ("packs/"), API_Adaptor::formRequest);
    ASSERT_TRUE (service->waitForRequests (1, 5000));
    pumpFor (500); // the reply arrives and its conversion begins

    juce::WaitableEvent destroyed;
    std::thread owner ([client, &destroyed] {
        delete client;
        destroyed.signal();
    });
    const bool prompt = destroyed.wait (5000);
    if (prompt)
        owner.join();
    else
        owner.detach(); // still waiting: the client and its thread are left to the process's end
    ASSERT_TRUE (prompt);
    EXPECT_LE (callbacks->load(), 1);
}
