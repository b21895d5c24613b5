#pragma once

#include <JuceHeader.h>

#include <array>
#include <atomic>
#include <memory>

/** The browser half of a sign-in with a Google account. It opens Google's authorisation request
    in the default browser with a redirect address on this machine, listens there for the
    browser's redirect, takes the authorisation code from it, answers with a hand-off page, and
    later gives that page the makers' web sign-in token, with which the page moves the browser on
    to the makers' account site. The exchange of the code with the web service is the sign-in
    layout's (LoginLayout), which listens to this object and hands the token back.

    Every run is bound to what only this run knows:
    - a fresh `state` and a PKCE proof key (S256) from the system's random source: a redirect is
      taken only with this run's state, and the exchange sends the verifier;
    - the listener takes requests on 127.0.0.1 only, and only with the Host header
      "127.0.0.1:<port>" (a page of another site rebound to this address names its own host);
    - the hand-off page polls for the token with a key of this run that only that page holds;
    - a request is read to the end of its headers within maxRequestBytes and requestTimeoutMs,
      and the run ends on its own after its listening time (5 minutes unless set otherwise);
    - up to maxOpenConnections connections are read at once, each against its own deadline, so
      peers that connect and say nothing never hold up a browser's complete request.

    Made by a sign-in layout on its first Google click; deleted at shut-down (or by its owner).
    Message thread, except run(). */
class PartnerLoginManager : public juce::Thread,
                            public juce::ChangeBroadcaster,
                            public juce::DeletedAtShutdown
{
public:
    /** The loopback ports tried in order; the first free one takes the run. */
    static constexpr int firstPort = 8080;
    static constexpr int lastPort = 8085;

    /** A request longer than this up to the end of its headers is closed unanswered. */
    static constexpr int maxRequestBytes = 4095;

    /** Time a connection gets to deliver its request headers, in milliseconds. */
    static constexpr int requestTimeoutMs = 2000;

    /** Connections read at the same time. One more arriving closes the one that has waited
        longest: a browser sends its request as soon as it connects. */
    static constexpr int maxOpenConnections = 8;

    /** How long a run listens unless set otherwise, in milliseconds. */
    static constexpr int defaultListenTimeoutMs = 5 * 60 * 1000;

    /** Time the listener stays up after the token went to the page, in milliseconds. */
    static constexpr int handOverGraceMs = 2000;

    /** Google's OAuth 2.0 authorisation endpoint. */
    static constexpr const char* authorisationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";

    /** What startGoogleLogin did. */
    enum class StartResult
    {
        launched,      ///< listening, and the browser was asked to open the request
        notConfigured, ///< a service setting (client id, account or site address) is missing
        noRandomness,  ///< the system's random source failed
        noFreePort     ///< none of the ports 8080 to 8085 could be opened
    };

    /** Idle: no run, nothing listening. */
    PartnerLoginManager();

    /** Ends a run (the listener wakes within a few milliseconds) and waits for it. */
    ~PartnerLoginManager() override;

    /** Ends and clears a previous run, then starts a new one: fresh state, proof key and poll key,
        a listener on the first free port from 8080 to 8085, and the authorisation request opened
        in the default browser. Nothing is launched unless the result is `launched`. */
    StartResult startGoogleLogin();

    /** Ends the current run, if any, and waits for its listener. */
    void stopListening();

    /** Sets how long the next runs listen before they end on their own, in milliseconds. */
    void setListenTimeout (int milliseconds);

    /** The listener's body, on the thread "Partner Login Listener". */
    void run() override;

    /** Stores the makers' web sign-in token; the page's next poll gets it. */
    void setSsoToken (const juce::String& token);

    /** The authorisation code of this run's redirect (empty until it came). */
    [[nodiscard]] juce::String getAuthCode() const;

    /** The port of the current or last run. */
    [[nodiscard]] int getPort() const;

    /** "http://127.0.0.1:<port>", the redirect address the request and the exchange name. */
    [[nodiscard]] juce::String getRedirectUri() const;

    /** The PKCE code verifier of the current run, which the code exchange sends. */
    [[nodiscard]] juce::String getCodeVerifier() const;

    /** True once the token has gone to the page in the current run. */
    [[nodiscard]] bool isTokenHandedOver() const;

    /** Test seam: the ports later starts try instead of 8080 to 8085 (0, 0 restores them). Tests
        that run beside other test processes on one machine each take ports of their own. */
    static void setPortsForTesting (int first, int last);

    /** Unpadded base64url of bytes (RFC 4648 section 5). */
    [[nodiscard]] static juce::String toBase64Url (const void* data, size_t numBytes);

    /** The S256 code challenge of a verifier: unpadded base64url of its SHA-256. */
    [[nodiscard]] static juce::String codeChallengeFor (const juce::String& verifier);

private:
    enum class Served
    {
        closed,
        answered,
        tokenHandedOver
    };

    /** A connection whose request head is still arriving. */
    struct OpenConnection
    {
        std::unique_ptr<juce::StreamingSocket> socket;
        double deadlineMs = 0.0; // on the high-resolution millisecond counter
        int got = 0;
        std::array<char, maxRequestBytes + 1> buffer {};
    };

    /** What one read brought to a request head. */
    enum class HeadProgress
    {
        incomplete, ///< no end of headers yet: wait for more
        complete,   ///< the head is in `head`
        refused     ///< closed, too long or not text: drop the connection
    };

    Served serve (juce::StreamingSocket& connection, const juce::String& headText);
    HeadProgress readMore (OpenConnection& connection, juce::String& head);
    Served takeRedirect (juce::StreamingSocket& connection, const juce::StringPairArray& query);
    Served answerPoll (juce::StreamingSocket& connection, const juce::StringPairArray& query);
    bool sendAll (juce::StreamingSocket& connection, const juce::String& text);
    [[nodiscard]] juce::String handOffPage() const;

    mutable juce::CriticalSection lock;
    int port = firstPort;
    juce::String authCode, ssoToken, state, codeVerifier, pollKey, accountAddress, siteAddress;
    bool tokenHandedOver = false;
    bool codeTaken = false;
    std::atomic<int> listenTimeoutMs { defaultListenTimeoutMs };

    // Opened by startGoogleLogin on the message thread, then used by the listener thread alone
    // until it ends.
    std::unique_ptr<juce::StreamingSocket> listener;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PartnerLoginManager)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PartnerLoginManager)
};
