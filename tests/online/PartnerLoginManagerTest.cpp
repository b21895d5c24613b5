/*
 * Tests drive a PartnerLoginManager through whole sign-in runs. Each test starts a run, reads the
 * authorisation request that the RecordingLauncher captured, then plays the browser and other
 * local peers against the loopback listener on that run's port. The fixture's startRun fixes the
 * run's state, port and code verifier, and takeValidRedirect and poll reuse that port to deliver
 * the redirect and fetch the token through the hand-off page's key. Every state, verifier and poll
 * key the fixture sees is collected so TearDown can check that none of them reached the captured
 * log. The tests cover the request's contents, which redirects are refused, polling, time limits,
 * port choice, missing settings, and how quickly the manager ends while peers are still connected.
 */
#include "online/PartnerLoginManager.h"
#include "tests/common/QuenvarTest.h"
#include "tests/online/SignInTestSupport.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace quenvar::signin;

class PartnerLoginManagerTest : public QuenvarTest
{
protected:
    // The base SetUp runs first. configureSignIn then writes the settings that startGoogleLogin
    // checks, before the launcher is made; removing any one of those settings makes a start answer
    // notConfigured.
    void SetUp() override
    {
        QuenvarTest::SetUp();
        shared = getSharedData();
        configureSignIn (*shared);
        launcher = std::make_unique<RecordingLauncher> (userRoot);
    }

    void TearDown() override
    {
        // The manager and launcher go before the log is searched, so nothing they log while ending
        // escapes the secret check below.
        manager.reset();
        launcher.reset();
        // Every state, code verifier and poll key gathered by startRun and takeValidRedirect, plus
        // any token a test adds, must be absent from the captured log text.
        for (const auto& secret : secretsSeen)
            EXPECT_FALSE (logger.getText().contains (secret)) << "a secret was logged";
        shared.reset();
        QuenvarTest::TearDown();
    }

    /** Starts a run and plays the browser's part up to the redirect: returns the state the
        authorisation request carried. */
    juce::String startRun()
    {
        // before counts the launches already recorded, so the last line after starting is this
        // run's request even when a test starts several runs.
        const auto before = launcher->launched (0, 0).size();
        EXPECT_EQ (manager->startGoogleLogin(), PartnerLoginManager::StartResult::launched);
        const auto lines = launcher->launched (before + 1);
        EXPECT_EQ (lines.size(), before + 1);
        request = lines[lines.size() - 1];
        const auto fields = queryOf (request);
        port = fields["redirect_uri"].fromLastOccurrenceOf (":", false, false).getIntValue();
        EXPECT_EQ (port, manager->getPort());
        // The state and the verifier are secrets from here on, for the TearDown log check.
        secretsSeen.add (fields["state"]);
        secretsSeen.add (manager->getCodeVerifier());
        return fields["state"];
    }

    /** The redirect of the authorisation server carrying a code and a state. */
    juce::String redirect (const juce::String& code, const juce::String& state) const
    {
        // The state is escaped because it may hold characters with a meaning in a query. The code
        // is passed as given, so tests can hand in codes that are already escaped, such as
        // "4%2F0Ab-c".
        return browserGet ("/?state=" + juce::URL::addEscapeChars (state, true) + "&code=" + code + "&scope=email%20profile", port);
    }

    /** Sends the valid redirect and returns the hand-off page's poll key (empty when refused). */
    juce::String takeValidRedirect (const juce::String& state, const juce::String& code = "4%2F0Ab-c")
    {
        const auto answer = exchange (port, redirect (code, state));
        // Only a 200 text/html answer counts as accepted. A refused redirect, which gets an empty
        // answer, gives an empty key.
        if (! answer.startsWith ("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n"))
            return {};
        // The poll key is read out of the hand-off page's body and treated as a secret.
        const auto key = pollKeyOf (bodyOf (answer));
        secretsSeen.add (key);
        return key;
    }

    juce::String poll (const juce::String& key) const
    {
        // Only the body is returned, so a poll before any token is set reads "{\"pending\":true}".
        return bodyOf (exchange (port, browserGet ("/sso-token?key=" + key, port)));
    }

    std::shared_ptr<MySharedData> shared;
    // Reset by the free-port test before it counts which ports are free.
    std::unique_ptr<OwnSignInPorts> ownPorts = std::make_unique<OwnSignInPorts>();
    std::unique_ptr<RecordingLauncher> launcher;
    // Made with the fixture; a test that resets it part way must make a new one before calling
    // startRun again.
    std::unique_ptr<PartnerLoginManager> manager = std::make_unique<PartnerLoginManager>();
    CapturingLogger logger;
    juce::String request;
    juce::StringArray secretsSeen;
    // Zero until startRun, or the test itself, sets it from getPort.
    int port = 0;
};

TEST_F (PartnerLoginManagerTest, TheAuthorisationRequestNamesTheRunsRedirectStateAndChallenge)
{
    const auto state = startRun();
    EXPECT_TRUE (request.startsWith (juce::String (PartnerLoginManager::authorisationEndpoint) + "?client_id="));

    const auto fields = queryOf (request);
    // The joined key list checks the order of the query fields as well as their names.
    EXPECT_EQ (fields.getAllKeys().joinIntoString (","), "client_id,redirect_uri,response_type,scope,state,code_challenge,code_challenge_method");
    EXPECT_EQ (fields["client_id"], "12345678901-abcdefghijklmnopqrstuvwxyz012345.apps.example.com");
    EXPECT_EQ (fields["redirect_uri"], "http://127.0.0.1:" + juce::String (port));
    EXPECT_EQ (fields["response_type"], "code");
    EXPECT_TRUE (request.contains ("&scope=email%20profile&"));
    EXPECT_EQ (fields["code_challenge_method"], "S256");

    // The challenge is the unpadded base64url SHA-256 of the verifier the exchange sends.
    const auto verifier = manager->getCodeVerifier();
    // The verifier is at least 43 characters, all from the unreserved set.
    EXPECT_GE (verifier.length(), 43);
    EXPECT_TRUE (verifier.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"));
    EXPECT_EQ (fields["code_challenge"], PartnerLoginManager::codeChallengeFor (verifier));
    // 32 SHA-256 bytes are 256 bits; at 6 bits per base64 character that is 42.7, so the unpadded
    // text always has 43 characters.
    EXPECT_EQ (fields["code_challenge"].length(), 43);
    EXPECT_GE (state.length(), 43);

    // RFC 7636's own example pair.
    EXPECT_EQ (PartnerLoginManager::codeChallengeFor ("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
               juce::String ("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));

    // Every run has its own state and verifier.
    const auto secondState = startRun();
    // A second start on the same manager draws a fresh state and verifier.
    EXPECT_NE (secondState, state);
    EXPECT_NE (manager->getCodeVerifier(), verifier);
}

TEST_F (PartnerLoginManagerTest, TheValidRedirectStoresTheCodeAndBroadcastsOnTheMessageThread)
{
    // Records whether the callback ran on the message thread, the code it could read at that
    // moment, and how many times it ran.
    struct Listener : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster* source) override
        {
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            // source is the manager the listener was added to, so getAuthCode reads the code
            // stored by the redirect.
            code = static_cast<PartnerLoginManager*> (source)->getAuthCode();
            ++calls;
        }
        juce::String code;
        bool onMessageThread = false;
        int calls = 0;
    } listener;
    manager->addChangeListener (&listener);

    const auto state = startRun();
    // The code runs to the first "&", "%2F" becomes "/" and "+" a space.
    const auto key = takeValidRedirect (state, "4%2F0Ab+c");
    EXPECT_FALSE (key.isEmpty());
    // The code is already stored when the page answers, before any message is pumped; the
    // broadcast arrives only once pumpUntil runs the message loop.
    EXPECT_EQ (manager->getAuthCode(), "4/0Ab c");
    ASSERT_TRUE (pumpUntil ([&] { return listener.calls > 0; }));
    EXPECT_TRUE (listener.onMessageThread);
    EXPECT_EQ (listener.code, "4/0Ab c");
    // A further 100 ms of pumping proves that one redirect broadcasts once, not repeatedly.
    pumpFor (100);
    EXPECT_EQ (listener.calls, 1);
    manager->removeChangeListener (&listener);
}

TEST_F (PartnerLoginManagerTest, WhatIsNotThisRunsRedirectIsRefusedAndTheRunGoesOn)
{
    struct Row
    {
        const char* name;
        std::function<juce::String (const juce::String& state, int port)> request;
    };
    // Each row builds a request that must get no answer and leave no code: a wrong, missing or
    // empty state, a code outside the query, the wrong method, path or Host, or a poll before any
    // code exists.
    const Row rows[] = {
        { "bad state", [] (auto&, int p) { return browserGet ("/?state=forged&code=evil", p); } },
        { "no state", [] (auto&, int p) { return browserGet ("/?code=evil", p); } },
        { "empty state", [] (auto&, int p) { return browserGet ("/?state=&code=evil", p); } },
        { "code only in a header",
          [] (auto& s, int p) { return "GET /?state=" + s + " HTTP/1.1\r\nHost: 127.0.0.1:" + juce::String (p) + "\r\nX-Note: code=evil\r\n\r\n"; } },
        { "code only in the body",
          [] (auto& s, int p) {
              const juce::String body ("code=evil&state=" + s);
              return "GET /?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + juce::String (p) + "\r\nContent-Length: " + juce::String (body.length())
                     + "\r\n\r\n" + body;
          } },
        { "posted", [] (auto& s, int p) { return "POST /?state=" + s + "&code=evil HTTP/1.1\r\nHost: 127.0.0.1:" + juce::String (p) + "\r\n\r\n"; } },
        { "wrong path", [] (auto& s, int p) { return browserGet ("/callback?state=" + s + "&code=evil", p); } },
        { "icon", [] (auto&, int p) { return browserGet ("/favicon.ico", p); } },
        { "wrong host", [] (auto& s, int p) { return browserGet ("/?state=" + s + "&code=evil", p, "rebound.example:" + juce::String (p)); } },
        { "localhost", [] (auto& s, int p) { return browserGet ("/?state=" + s + "&code=evil", p, "localhost:" + juce::String (p)); } },
        { "two hosts",
          [] (auto& s, int p) {
              return "GET /?state=" + s + "&code=evil HTTP/1.1\r\nHost: 127.0.0.1:" + juce::String (p) + "\r\nHost: rebound.example\r\n\r\n";
          } },
        { "no host", [] (auto& s, int) { return "GET /?state=" + s + "&code=evil HTTP/1.1\r\n\r\n"; } },
        { "poll before any code", [] (auto&, int p) { return browserGet ("/sso-token", p); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto state = startRun();
        // An empty exchange means the listener closed without writing any reply.
        EXPECT_TRUE (exchange (port, row.request (state, port)).isEmpty());
        EXPECT_TRUE (manager->getAuthCode().isEmpty());

        // After each refusal the same run still accepts its valid redirect, so a refusal does not
        // end the run; the next row's startRun clears this code.
        EXPECT_FALSE (takeValidRedirect (state, "good").isEmpty());
        EXPECT_EQ (manager->getAuthCode(), "good");
    }
}

TEST_F (PartnerLoginManagerTest, PollsNeedThePagesKeyAndGetTheTokenEscaped)
{
    const auto state = startRun();
    const auto key = takeValidRedirect (state);
    ASSERT_FALSE (key.isEmpty());

    // Without the key, with another key, or from a rebound page: no answer.
    EXPECT_TRUE (exchange (port, browserGet ("/sso-token", port)).isEmpty());
    // The key with only its last character changed: dropped, then replaced by 'B' when it was 'A'
    // and by 'A' otherwise.
    EXPECT_TRUE (exchange (port, browserGet ("/sso-token?key=" + key.dropLastCharacters (1) + (key.endsWithChar ('A') ? "B" : "A"), port)).isEmpty());
    // The right key sent with a Host other than the loopback address is refused too.
    EXPECT_TRUE (exchange (port, browserGet ("/sso-token?key=" + key, port, "rebound.example:" + juce::String (port))).isEmpty());

    EXPECT_EQ (exchange (port, browserGet ("/sso-token?key=" + key, port)),
               "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"pending\":true}");

    // The quote, backslash, "</script>", '&' and newline must all be escaped so that the reply
    // still parses back to this exact string.
    const juce::String token ("tok\"en\\</script>&\n");
    secretsSeen.add ("tok\"en");
    manager->setSsoToken (token);

    // A poll without the key still gets nothing, even now.
    EXPECT_TRUE (exchange (port, browserGet ("/sso-token?key=wrong", port)).isEmpty());

    const auto reply = poll (key);
    EXPECT_FALSE (reply.contains ("</script>"));
    const auto parsed = juce::JSON::parse (reply);
    EXPECT_EQ (parsed.getProperty ("token", {}).toString(), token);
    // A poll that carries the token marks it handed over.
    EXPECT_TRUE (manager->isTokenHandedOver());

    // The listener ends two seconds after the hand-over.
    juce::Thread::sleep (PartnerLoginManager::handOverGraceMs + 500);
    EXPECT_FALSE (accepts ("127.0.0.1", port));
}

TEST_F (PartnerLoginManagerTest, ASecondRedirectKeepsTheFirstCode)
{
    const auto state = startRun();
    ASSERT_FALSE (takeValidRedirect (state, "first").isEmpty());
    // A repeat redirect with the same state gets no answer and does not replace the stored code.
    EXPECT_TRUE (exchange (port, redirect ("second", state)).isEmpty());
    EXPECT_EQ (manager->getAuthCode(), "first");
}

TEST_F (PartnerLoginManagerTest, OversizedSilentAndSplitRequests)
{
    const auto state = startRun();

    // A megabyte without an end of headers: closed after 4095 bytes, not read on.
    {
        RawClient client;
        ASSERT_TRUE (client.connect ("127.0.0.1", port));
        const juce::String line ("GET /?state=" + state + "&code=evil HTTP/1.1\r\nX-Pad: ");
        // The buffer starts with a real request line and header name; the rest is padding, with no
        // blank line to end the headers.
        juce::MemoryBlock big (1024 * 1024, true);
        big.fillWith ('a');
        big.copyFrom (line.toRawUTF8(), 0, line.getNumBytesAsUTF8());
        client.send (big.getData(), big.getSize()); // may fail part way: the listener has closed
        EXPECT_TRUE (client.waitForClose (3000));
    }
    EXPECT_TRUE (manager->getAuthCode().isEmpty());

    // A peer that says nothing is closed after the read time; a browser connecting behind it is
    // served all the same.
    {
        RawClient silent;
        // The silent peer connects first, and the 100 ms pause lets the listener take it before
        // the browser connects.
        ASSERT_TRUE (silent.connect ("127.0.0.1", port));
        juce::Thread::sleep (100);
        juce::String behind;
        // The browser runs on its own thread with a 6 s limit, long enough to outlast the silent
        // peer's read time.
        std::thread browser ([&] { behind = exchange (port, redirect ("late", state), 6000); });
        // 1500 ms of slack above the read time.
        EXPECT_TRUE (silent.waitForClose (PartnerLoginManager::requestTimeoutMs + 1500));
        browser.join();
        EXPECT_TRUE (behind.startsWith ("HTTP/1.1 200 OK"));
        EXPECT_EQ (manager->getAuthCode(), "late");
    }
}

TEST_F (PartnerLoginManagerTest, SilentPeersDoNotHoldUpTheBrowsersRedirect)
{
    // Fewer silent peers than the listener reads at once, and more: the browser, which sends its
    // request as soon as it connects, is answered while the silent peers' time is still running.
    for (const int silentPeers : { 5, PartnerLoginManager::maxOpenConnections + 3 })
    {
        SCOPED_TRACE (silentPeers);
        const auto state = startRun();
        std::vector<std::unique_ptr<RawClient>> silent;
        for (int i = 0; i < silentPeers; ++i)
        {
            silent.push_back (std::make_unique<RawClient>());
            ASSERT_TRUE (silent.back()->connect ("127.0.0.1", port));
        }

        // The limit is the read time itself, so the answer has to come before any silent peer's
        // time runs out.
        const auto answer = exchange (port, redirect ("not-held-up", state), PartnerLoginManager::requestTimeoutMs);
        EXPECT_TRUE (answer.startsWith ("HTTP/1.1 200 OK")) << answer;
        EXPECT_EQ (manager->getAuthCode(), "not-held-up");

        // The latest silent peer is still waiting: its time has not run out yet.
        EXPECT_FALSE (silent.back()->waitForClose (1));
    }
}

TEST_F (PartnerLoginManagerTest, HostilePeersOfEveryKindNeitherHoldUpNorTakeTheRedirectAndTheManagerStillGoesAtOnce)
{
    // Silent peers, peers that stop half-way through this run's own redirect, peers that trickle
    // a byte at a time and peers that send far too much, all connected at once: the browser is
    // answered before any of their times run out, only its code is taken, and the manager goes
    // within a second while they are still connected.
    const auto state = startRun();
    std::vector<std::unique_ptr<RawClient>> peers;
    const auto connectPeer = [&] {
        peers.push_back (std::make_unique<RawClient>());
        return peers.back()->connect ("127.0.0.1", port);
    };

    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE (connectPeer()); // silent

    // The redirect loses its final "\r\n", so its headers never end even though it carries this
    // run's state and the code "half-sent".
    const auto halfSent = redirect ("half-sent", state).upToLastOccurrenceOf ("\r\n", false, false);
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE (connectPeer());
        ASSERT_TRUE (peers.back()->send (halfSent));
    }

    // Twice maxRequestBytes, all padding.
    juce::MemoryBlock tooMuch ((size_t) PartnerLoginManager::maxRequestBytes * 2, true);
    tooMuch.fillWith ('a');
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE (connectPeer());
        peers.back()->send (tooMuch.getData(), tooMuch.getSize()); // may stop part way: closed
    }

    std::vector<RawClient*> tricklers;
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE (connectPeer());
        tricklers.push_back (peers.back().get());
    }
    std::atomic<bool> stopTrickling { false };
    // Up to 30 rounds 50 ms apart, about 1.5 s, each sending one byte per trickler until told to
    // stop.
    std::thread trickle ([&] {
        for (int step = 0; step < 30 && ! stopTrickling; ++step)
        {
            for (auto* peer : tricklers)
                peer->send ("X", 1);
            juce::Thread::sleep (50);
        }
    });

    juce::Thread::sleep (50);
    const auto answer = exchange (port, redirect ("browser", state), PartnerLoginManager::requestTimeoutMs);
    EXPECT_TRUE (answer.startsWith ("HTTP/1.1 200 OK")) << answer;
    EXPECT_EQ (manager->getAuthCode(), "browser");

    const auto start = juce::Time::getMillisecondCounterHiRes();
    // Destroyed while all eight peers are still connected, and trickling continues during
    // destruction.
    manager.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
    stopTrickling = true;
    trickle.join();
    // Lets any broadcast still queued be delivered after the manager has gone.
    pumpFor (100);
}

TEST_F (PartnerLoginManagerTest, ARequestSplitAcrossPausesIsReadWhole)
{
    const auto state = startRun();
    const auto whole = redirect ("split", state);
    RawClient client;
    ASSERT_TRUE (client.connect ("127.0.0.1", port));
    // The request arrives in three parts, split at bytes 9 and 40 with 100 ms pauses, and must be
    // joined before it is parsed.
    ASSERT_TRUE (client.send (whole.substring (0, 9)));
    juce::Thread::sleep (100);
    ASSERT_TRUE (client.send (whole.substring (9, 40)));
    juce::Thread::sleep (100);
    ASSERT_TRUE (client.send (whole.substring (40)));
    EXPECT_TRUE (client.readAll().startsWith ("HTTP/1.1 200 OK"));
    EXPECT_EQ (manager->getAuthCode(), "split");
}

TEST_F (PartnerLoginManagerTest, OnlyTheLoopbackAddressListens)
{
    startRun();
    EXPECT_TRUE (accepts ("127.0.0.1", port));
    EXPECT_FALSE (accepts ("127.0.0.2", port));
}

TEST_F (PartnerLoginManagerTest, AnAbandonedRunEndsAfterItsListeningTime)
{
    // A 1000 ms limit, checked after 2000 ms, by which time the listener and its thread have
    // ended.
    manager->setListenTimeout (1000);
    ASSERT_EQ (manager->startGoogleLogin(), PartnerLoginManager::StartResult::launched);
    port = manager->getPort();
    EXPECT_TRUE (accepts ("127.0.0.1", port));
    juce::Thread::sleep (2000);
    EXPECT_FALSE (accepts ("127.0.0.1", port));
    EXPECT_FALSE (manager->isThreadRunning());
}

TEST_F (PartnerLoginManagerTest, ANewStartEndsAndClearsTheOldRun)
{
    const auto oldState = startRun();
    const auto key = takeValidRedirect (oldState, "old");
    // The old run holds a code and a token before the new start.
    manager->setSsoToken ("old-token");

    const auto newState = startRun();
    EXPECT_TRUE (manager->getAuthCode().isEmpty());
    EXPECT_FALSE (manager->isTokenHandedOver());
    // port now belongs to the new run, so the old state and the old key are both sent to the new
    // listener and refused.
    EXPECT_TRUE (exchange (port, redirect ("stale", oldState)).isEmpty());
    EXPECT_TRUE (exchange (port, browserGet ("/sso-token?key=" + key, port)).isEmpty());

    const auto newKey = takeValidRedirect (newState, "new");
    EXPECT_EQ (manager->getAuthCode(), "new");
    // The old run's token does not carry over, so the new key reads pending.
    EXPECT_EQ (poll (newKey), "{\"pending\":true}");
}

TEST_F (PartnerLoginManagerTest, TheFirstFreePortListensAndNoneFreeLaunchesNothing)
{
    // The product's own ports. Ports held by something else on this machine count as held; the
    // test holds the first two.
    ownPorts.reset();
    // Ports already taken by something else count as held from the start.
    const auto freeBefore = freeSignInPorts();
    juce::OwnedArray<juce::StreamingSocket> held;
    for (int p : { 8080, 8081 })
        if (freeBefore.contains (p))
            held.add (new juce::StreamingSocket())->createListener (p, "127.0.0.1");

    int expected = 0;
    // expected is the first free port from 8082 to lastPort; it stays 0 when none is free, and
    // then the first check is skipped.
    for (int p = 8082; p <= PartnerLoginManager::lastPort && expected == 0; ++p)
        if (freeBefore.contains (p))
            expected = p;

    if (expected != 0)
    {
        startRun();
        EXPECT_EQ (manager->getPort(), expected);
        EXPECT_EQ (queryOf (request)["redirect_uri"], "http://127.0.0.1:" + juce::String (expected));
        // Freeing the port lets the next block hold it like the others.
        manager->stopListening();
    }

    // Every port held: nothing is launched.
    for (int p = 8082; p <= PartnerLoginManager::lastPort; ++p)
        if (freeBefore.contains (p))
            held.add (new juce::StreamingSocket())->createListener (p, "127.0.0.1");
    const auto launchedBefore = launcher->launched (0, 0).size();
    // With no free port the start returns noFreePort; 300 ms later nothing has been launched and
    // no thread runs.
    EXPECT_EQ (manager->startGoogleLogin(), PartnerLoginManager::StartResult::noFreePort);
    juce::Thread::sleep (300);
    EXPECT_EQ (launcher->launched (0, 0).size(), launchedBefore);
    EXPECT_FALSE (manager->isThreadRunning());
}

TEST_F (PartnerLoginManagerTest, AMissingSettingLaunchesNothing)
{
    for (const auto* key : { MySharedData::desktopSignInClientIdKey, MySharedData::webAccountAddressKey, MySharedData::webSiteAddressKey })
    {
        SCOPED_TRACE (key);
        // configureSignIn restores all the settings before each key is removed in turn.
        configureSignIn (*shared);
        shared->getSettings (MySharedData::serviceSettingsName).removeProperty (key, nullptr);
        EXPECT_EQ (manager->startGoogleLogin(), PartnerLoginManager::StartResult::notConfigured);
        EXPECT_FALSE (manager->isThreadRunning());
    }
    // An account address that is not https counts as missing.
    configureSignIn (*shared);
    shared->getSettings (MySharedData::serviceSettingsName).setProperty (MySharedData::webAccountAddressKey, "javascript:alert(1)", nullptr);
    EXPECT_EQ (manager->startGoogleLogin(), PartnerLoginManager::StartResult::notConfigured);
    juce::Thread::sleep (200);
    // Across every case in this test, nothing was ever launched.
    EXPECT_TRUE (launcher->launched (0, 0).isEmpty());
}

TEST_F (PartnerLoginManagerTest, DestroyedWhileWaitingItReturnsAtOnce)
{
    const auto state = startRun();
    // The listener is blocked reading this connection when the manager is destroyed.
    RawClient silent; // a connection the listener is reading from
    ASSERT_TRUE (silent.connect ("127.0.0.1", port));
    juce::Thread::sleep (100);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    manager.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
    EXPECT_FALSE (accepts ("127.0.0.1", port));

    // A broadcast still on its way finds nothing.
    manager = std::make_unique<PartnerLoginManager>();
    const auto next = startRun();
    // A valid redirect queues a broadcast; the manager is destroyed before any pumping, so pumpFor
    // runs the message loop with that broadcast still queued.
    EXPECT_FALSE (takeValidRedirect (next).isEmpty());
    manager.reset();
    pumpFor (100);
}
