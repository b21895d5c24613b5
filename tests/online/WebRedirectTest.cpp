/*
 * Tests WebRedirect::follow with a table of redirects. Each case either gives the next address and
 * method or is refused. It then runs real requests through API_Adaptor against the configured
 * service and a second service on another port on the same host. These check that login forms and
 * pack requests are never sent on to another origin, that same-origin redirects still work, and
 * that downloads may change origin but stop after maxRedirects hops.
 */
#include "engine/SharedConstants.h"
#include "online/WebRedirect.h"
#include "tests/online/WebServiceTest.h"

#include <atomic>

TEST (WebRedirect, FollowsOnlyWhatLeaksNothing)
{
    // expected: the next address and "POST"/"GET", or nullptr when the redirect is refused.
    struct Case
    {
        const char* from;
        bool post;
        int status;
        const char* location;
        // The next address expected, compared without its parameters, or nullptr when the redirect
        // must be refused.
        const char* expected;
        const char* method;
    };
    // Worked cases: a 303 from a POST to "done/" resolves against ".../customer/login/" and
    // continues as a GET; "?page=2#top" keeps the query and drops the fragment.
    const Case cases[] = {
        // Never from https to plain http, not even to the local service.
        { "https://api.example.com/customer/login/", true, 307, "http://api.example.com/customer/login/", nullptr, nullptr },
        { "https://cdn.example.com/a.wav", false, 302, "http://cdn.example.com/a.wav", nullptr, nullptr },
        { "https://cdn.example.com/a.wav", false, 302, "http://127.0.0.1:8080/a.wav", nullptr, nullptr },
        // A form stays with its origin; a download may move to another https host.
        { "https://api.example.com/customer/login/", true, 307, "https://evil.example.net/login/", nullptr, nullptr },
        { "https://api.example.com/customer/login/", true, 302, "https://api.example.com:8443/login/", nullptr, nullptr },
        { "https://api.example.com/customer/login/", true, 302, "//evil.example.net/x", nullptr, nullptr },
        { "https://cdn.example.com/a.wav", false, 302, "https://files.example.org/a.wav?sig=a%2Bb", "https://files.example.org/a.wav?sig=a%2Bb", "GET" },
        // Same origin: 307 and 308 post again, the others continue with a GET.
        { "https://api.example.com/customer/login/", true, 307, "/v2/customer/login/", "https://api.example.com/v2/customer/login/", "POST" },
        { "https://api.example.com/customer/login/", true, 308, "https://API.example.com:443/x/", "https://API.example.com:443/x/", "POST" },
        { "https://api.example.com/customer/login/", true, 303, "done/", "https://api.example.com/customer/login/done/", "GET" },
        { "https://api.example.com/a/b", false, 301, "?page=2#top", "https://api.example.com/a/b?page=2", "GET" },
        { "http://127.0.0.1:5000/a", true, 302, "https://127.0.0.1:5000/a", nullptr, nullptr },
        { "http://127.0.0.1:5000/a", false, 302, "https://cdn.example.com/a", "https://cdn.example.com/a", "GET" },
        // Only addresses the client may contact at all.
        { "http://127.0.0.1:5000/a", false, 302, "http://localhost:5000/a", nullptr, nullptr },
        { "https://cdn.example.com/a", false, 302, "file:///etc/passwd", nullptr, nullptr },
        { "https://cdn.example.com/a", false, 302, "https://127.0.0.1@evil.example.net/a", nullptr, nullptr },
        { "https://cdn.example.com/a", false, 302, "", nullptr, nullptr },
        { "https://cdn.example.com/a", false, 200, "https://cdn.example.com/b", nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " " + juce::String (c.status) + " -> " + c.location);
        // Every starting address carries a password parameter, so the check at 460 can see whether
        // form fields went along.
        const auto hop = WebRedirect::follow (juce::URL (c.from).withParameter ("password", "secret"), c.post, c.status, c.location);
        if (c.expected == nullptr)
        {
            // The streamed message is evaluated only when the expectation fails, that is when hop
            // holds a value, so hop is dereferenced only then.
            EXPECT_FALSE (hop.has_value()) << hop->url.toString (true);
            continue;
        }
        ASSERT_TRUE (hop.has_value());
        // toString (false) leaves out parameters, so only the address itself is compared.
        EXPECT_EQ (hop->url.toString (false), juce::String (c.expected));
        EXPECT_EQ (juce::String (hop->post ? "POST" : "GET"), juce::String (c.method));
        // Fields travel again only in a repeated post to the same origin.
        EXPECT_EQ (hop->url.getParameterNames().contains ("password"), hop->post);
    }
}

class WebRedirectServiceTest : public WebServiceTest
{
protected:
    void SetUp() override
    {
        WebServiceTest::SetUp();
        foreign = std::make_unique<quenvar::test::StandInWebService>();
        // A port above zero shows the second service is listening before any test uses its
        // address.
        ASSERT_GT (foreign->getPort(), 0);
    }

    void TearDown() override
    {
        // The second service is stopped before the base fixture's service and shared data.
        foreign.reset();
        WebServiceTest::TearDown();
    }

    std::unique_ptr<quenvar::test::StandInWebService> foreign; ///< another origin: same host, other port
};

TEST_F (WebRedirectServiceTest, AFormIsNeverSentOnToAnotherOrigin)
{
    // Any login forwarded here would return a property, so an empty result shows the form never
    // arrived.
    foreign->setReply ("/customer/login/", "{\"token\":\"stolen\"}");

    // Each status code gets a fresh client, and both the login and the pack request are redirected
    // to the other origin.
    for (const int status : { 301, 302, 303, 307, 308 })
    {
        SCOPED_TRACE (status);
        service->setRedirect ("/customer/login/", foreign->getBaseAddress() + "customer/login/", status);
        service->setRedirect ("/presets/get_pack/", foreign->getBaseAddress() + "customer/login/", status);

        API_Adaptor client;
        EXPECT_EQ (client.login ("me@example.com", "secret").getNumProperties(), 0);

        client.requestPackByName ("Quenvar", "Pack");
        ASSERT_TRUE (waitForResult (client, at ("presets/get_pack/")));
        EXPECT_EQ (resultOf (client, at ("presets/get_pack/")).tree.getNumProperties(), 0);
    }
    // The other origin was never contacted, and all five logins were seen by the configured
    // service, one for each status.
    EXPECT_EQ (foreign->getNumConnections(), 0);
    EXPECT_EQ (service->getLog ("/customer/login/").size(), 5u);
}

TEST_F (WebRedirectServiceTest, SameOriginRedirectsStillWork)
{
    service->setReply ("/v2/customer/login/", "{\"ok\":1}");

    for (const int status : { 302, 307 })
    {
        SCOPED_TRACE (status);
        // Cleared each round, so the log holds only this round's redirected request.
        service->clearLog();
        service->setRedirect ("/customer/login/", "/v2/customer/login/", status);

        API_Adaptor client;
        // The value comes from the redirect target, so the redirect was followed.
        EXPECT_EQ ((int) client.login ("me@example.com", "secret").getProperty ("ok"), 1);

        const auto log = service->getLog ("/v2/customer/login/");
        ASSERT_EQ (log.size(), 1u);
        // A temporary redirect posts the same form again; a "found" continues with a GET.
        EXPECT_EQ (log[0].method, status == 307 ? "POST" : "GET");
        EXPECT_EQ (log[0].formValue ("password"), status == 307 ? "secret" : "");
    }
}

TEST_F (WebRedirectServiceTest, ADownloadMayMoveToAnotherOriginButNotForever)
{
    // The other origin serves a three-byte file whose bytes read "pad".
    foreign->setFile ("/files/pad.wav", { "pad", 3 });
    service->setRedirect ("/media/pad.wav", foreign->getBaseAddress() + "files/pad.wav");
    // Redirects to itself, so only the redirect limit ends this download.
    service->setRedirect ("/media/loop.wav", "/media/loop.wav");
    // Plain http goes to 127.0.0.1 alone: any other host is never contacted in the clear.
    service->setRedirect ("/media/clear.wav", "http://localhost:" + juce::String (foreign->getPort()) + "/files/pad.wav");

    API_Adaptor client;
    std::atomic<int> results { 0 };
    client.responseCallback = [&] { ++results; };
    client.download (at ("media/pad.wav"));
    client.download (at ("media/loop.wav"));
    client.download (at ("media/clear.wav"));
    // A finished task's slot is reused, so the end is told by what the services saw.
    ASSERT_TRUE (pumpUntil ([&] { return client.getNumQueuedRequests() == 0 && ! client.isThreadRunning()
                                         && ! client.isDownloading ({}) && results.load() == 1
                                         && service->getLog ("/media/clear.wav").size() == 1
                                         && service->getLog ("/media/loop.wav").size() > (size_t) WebRedirect::maxRedirects; }));
    // Leaves time for a late result or file write to show up before the checks.
    pumpFor (300);

    EXPECT_EQ (userDownloadsFolder().getChildFile ("media/pad.wav").loadFileAsString(), "pad");
    EXPECT_FALSE (userDownloadsFolder().getChildFile ("media/loop.wav").exists());
    EXPECT_FALSE (userDownloadsFolder().getChildFile ("media/clear.wav").exists());
    // Only the pad download reached the other origin; the plain-http redirect to localhost made no
    // connection.
    EXPECT_EQ (foreign->getNumConnections(), 1);
    // The first request plus maxRedirects followed hops; the next redirect is refused.
    EXPECT_EQ (service->getLog ("/media/loop.wav").size(), (size_t) WebRedirect::maxRedirects + 1);
    EXPECT_EQ (results.load(), 1);
    // No download left a temporary file behind, including the refused and looping ones.
    EXPECT_EQ (quenvar::test::temporaryFilesBelow (userRoot).size(), 0);
}
