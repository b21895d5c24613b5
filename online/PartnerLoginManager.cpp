#include "online/PartnerLoginManager.h"

#include "engine/FillSystemRandom.h"
#include "engine/MySharedData.h"
#include "engine/StopThreadWithoutKilling.h"
#include "engine/UrlLauncher.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace
{
std::atomic<int> testFirstPort { 0 }, testLastPort { 0 };

constexpr int randomBytesPerSecret = 32; // 43 base64url characters: a verifier of the allowed length

/** A fresh random secret as base64url text, or empty when the random source failed. */
juce::String makeSecret()
{
    juce::uint8 bytes[randomBytesPerSecret];
    if (! fillSystemRandom (bytes, sizeof (bytes)))
        return {};
    auto text = PartnerLoginManager::toBase64Url (bytes, sizeof (bytes));
    juce::zeromem (bytes, sizeof (bytes));
    return text;
}

/** Compares two secrets in time that does not depend on where they differ. */
bool secretsMatch (const juce::String& given, const juce::String& expected)
{
    const auto* a = given.toRawUTF8();
    const auto* b = expected.toRawUTF8();
    const auto lengthA = given.getNumBytesAsUTF8();
    const auto lengthB = expected.getNumBytesAsUTF8();
    if (lengthB == 0 || lengthA != lengthB)
        return false;

    unsigned char difference = 0;
    for (size_t i = 0; i < lengthB; ++i)
        difference |= (unsigned char) (a[i] ^ b[i]);
    return difference == 0;
}

/** The text as a JSON string literal. Besides what JSON requires, "<", ">" and "&" and the two
    line separators are escaped, so the literal may also stand inside a script element. */
juce::String jsonString (const juce::String& text)
{
    juce::String out ("\"");
    for (auto c : text)
    {
        if (c == '"')
            out << "\\\"";
        else if (c == '\\')
            out << "\\\\";
        else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x2028 || c == 0x2029)
            out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
        else
            out += juce::String::charToString (c);
    }
    return out + "\"";
}

/** The text made safe inside a double-quoted HTML attribute. */
juce::String htmlAttribute (const juce::String& text)
{
    return text.replace ("&", "&amp;").replace ("\"", "&quot;").replace ("'", "&#39;").replace ("<", "&lt;").replace (">", "&gt;");
}

/** An https address of scheme and host, without a trailing "/"; empty when the setting is not one. */
juce::String httpsAddressSetting (MySharedData& shared, const juce::Identifier& key)
{
    auto address = shared.getServiceSetting (key).trim();
    while (address.endsWithChar ('/'))
        address = address.dropLastCharacters (1);
    return UrlLauncher::isAllowed (address) && address.startsWithIgnoreCase ("https://") ? address : juce::String();
}

/** The fields of a query ("a=1&b=2"), names and values unescaped; the first of a name wins. */
juce::StringPairArray parseQuery (const juce::String& query)
{
    juce::StringPairArray fields;
    for (const auto& pair : juce::StringArray::fromTokens (query, "&", {}))
    {
        const auto name = juce::URL::removeEscapeChars (pair.upToFirstOccurrenceOf ("=", false, false));
        const auto value = juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false));
        if (name.isNotEmpty() && ! fields.containsKey (name))
            fields.set (name, value);
    }
    return fields;
}

struct RequestHead
{
    juce::String path, query;
    bool valid = false;
};

/** Reads the request line and headers: a GET of an origin-form target over HTTP/1.x whose every
    Host header names exactly `expectedHost`. Anything else is not valid. */
RequestHead parseRequestHead (const juce::String& head, const juce::String& expectedHost)
{
    RequestHead result;
    const auto lines = juce::StringArray::fromLines (head);
    if (lines.isEmpty())
        return result;

    const auto requestLine = juce::StringArray::fromTokens (lines[0], " ", {});
    if (requestLine.size() != 3 || requestLine[0] != "GET" || ! requestLine[1].startsWithChar ('/')
        || (requestLine[2] != "HTTP/1.1" && requestLine[2] != "HTTP/1.0"))
        return result;

    int hostHeaders = 0;
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        if (! line.upToFirstOccurrenceOf (":", false, false).trim().equalsIgnoreCase ("host"))
            continue;
        if (line.fromFirstOccurrenceOf (":", false, false).trim() != expectedHost)
            return result;
        ++hostHeaders;
    }
    if (hostHeaders != 1)
        return result;

    const auto& target = requestLine[1];
    result.path = target.upToFirstOccurrenceOf ("?", false, false);
    result.query = target.fromFirstOccurrenceOf ("?", false, false);
    result.valid = true;
    return result;
}
} // namespace

//==================================================================================================

PartnerLoginManager::PartnerLoginManager()
    : juce::Thread ("Partner Login Listener")
{
    // The weak reference's shared part is made here, on the message thread, so the listener
    // thread only ever copies it.
    juce::WeakReference<PartnerLoginManager> made (this);
}

PartnerLoginManager::~PartnerLoginManager()
{
    stopListening();
    masterReference.clear();
}

void PartnerLoginManager::stopListening()
{
    signalThreadShouldExit();
    notify();
    if (! stopThreadWithoutKilling (*this, 5000))
        waitForThreadToExit (-1);

    if (listener != nullptr)
        listener->close();
    listener.reset();
}

void PartnerLoginManager::setListenTimeout (int milliseconds)
{
    listenTimeoutMs = juce::jmax (0, milliseconds);
}

PartnerLoginManager::StartResult PartnerLoginManager::startGoogleLogin()
{
    // A new start ends the old run and forgets everything it knew.
    stopListening();
    {
        const juce::ScopedLock sl (lock);
        authCode.clear();
        ssoToken.clear();
        state.clear();
        codeVerifier.clear();
        pollKey.clear();
        tokenHandedOver = false;
        codeTaken = false;
    }

    juce::String clientId, account, site;
    if (auto shared = getSharedData())
    {
        clientId = shared->getServiceSetting (MySharedData::desktopSignInClientIdKey).trim();
        account = httpsAddressSetting (*shared, MySharedData::webAccountAddressKey);
        site = httpsAddressSetting (*shared, MySharedData::webSiteAddressKey);
    }
    if (clientId.isEmpty() || account.isEmpty() || site.isEmpty())
        return StartResult::notConfigured;

    const auto newState = makeSecret();
    const auto newVerifier = makeSecret();
    const auto newPollKey = makeSecret();
    if (newState.isEmpty() || newVerifier.isEmpty() || newPollKey.isEmpty())
        return StartResult::noRandomness;

    // The socket that answers the probe is the one that listens: a port found free and given up
    // again could be taken by another program before the listener opened it.
    std::unique_ptr<juce::StreamingSocket> socket;
    int chosenPort = 0;
    const auto from = testFirstPort.load() > 0 ? testFirstPort.load() : firstPort;
    const auto to = testFirstPort.load() > 0 ? testLastPort.load() : lastPort;
    for (int candidate = from; candidate <= to && socket == nullptr; ++candidate)
    {
        auto attempt = std::make_unique<juce::StreamingSocket>();
        if (attempt->createListener (candidate, "127.0.0.1"))
        {
            socket = std::move (attempt);
            chosenPort = candidate;
        }
    }
    if (socket == nullptr)
        return StartResult::noFreePort;

    {
        const juce::ScopedLock sl (lock);
        port = chosenPort;
        state = newState;
        codeVerifier = newVerifier;
        pollKey = newPollKey;
        accountAddress = account;
        siteAddress = site;
    }
    listener = std::move (socket);
    startThread();

    const auto request = juce::URL (authorisationEndpoint)
                             .withParameter ("client_id", clientId)
                             .withParameter ("redirect_uri", getRedirectUri())
                             .withParameter ("response_type", "code")
                             .withParameter ("scope", "email profile")
                             .withParameter ("state", newState)
                             .withParameter ("code_challenge", codeChallengeFor (newVerifier))
                             .withParameter ("code_challenge_method", "S256");
    UrlLauncher::open (request.toString (true));
    return StartResult::launched;
}

//==================================================================================================
// Reading what the listener found

void PartnerLoginManager::setSsoToken (const juce::String& token)
{
    const juce::ScopedLock sl (lock);
    ssoToken = token;
}

juce::String PartnerLoginManager::getAuthCode() const
{
    const juce::ScopedLock sl (lock);
    return authCode;
}

int PartnerLoginManager::getPort() const
{
    const juce::ScopedLock sl (lock);
    return port;
}

juce::String PartnerLoginManager::getRedirectUri() const
{
    return "http://127.0.0.1:" + juce::String (getPort());
}

juce::String PartnerLoginManager::getCodeVerifier() const
{
    const juce::ScopedLock sl (lock);
    return codeVerifier;
}

bool PartnerLoginManager::isTokenHandedOver() const
{
    const juce::ScopedLock sl (lock);
    return tokenHandedOver;
}

void PartnerLoginManager::setPortsForTesting (int first, int last)
{
    testFirstPort = first;
    testLastPort = last;
}

juce::String PartnerLoginManager::toBase64Url (const void* data, size_t numBytes)
{
    return juce::Base64::toBase64 (data, numBytes)
        .replaceCharacter ('+', '-')
        .replaceCharacter ('/', '_')
        .trimCharactersAtEnd ("=");
}

juce::String PartnerLoginManager::codeChallengeFor (const juce::String& verifier)
{
    const auto digest = juce::SHA256 (verifier.toUTF8()).getRawData();
    return toBase64Url (digest.getData(), digest.getSize());
}

//==================================================================================================
// Listener

void PartnerLoginManager::run()
{
    const auto endMs = juce::Time::getMillisecondCounterHiRes() + (double) listenTimeoutMs.load();

    // Sized once: the loop below never allocates per connection.
    std::vector<OpenConnection> open ((size_t) maxOpenConnections);
    int numOpen = 0;
    std::array<pollfd, (size_t) maxOpenConnections + 1> waits {};

    const auto drop = [&open, &numOpen] (int index) {
        open[(size_t) index].socket->close();
        open[(size_t) index].socket.reset();
        // Kept in order of arrival: the first is always the one that has waited longest.
        std::rotate (open.begin() + index, open.begin() + index + 1, open.begin() + numOpen);
        --numOpen;
    };

    bool handedOver = false;
    while (! threadShouldExit() && ! handedOver)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        const auto remaining = (int) (endMs - now);
        if (remaining <= 0)
            break;

        // A connection whose time is up is closed unanswered; the others keep their own time.
        for (int i = numOpen; --i >= 0;)
            if (open[(size_t) i].deadlineMs <= now)
                drop (i);

        // Short waits, so that a stop or the end of the listening time is seen at once.
        auto timeoutMs = juce::jmin (remaining, 50);
        waits[0] = { listener->getRawSocketHandle(), POLLIN, 0 };
        for (int i = 0; i < numOpen; ++i)
        {
            waits[(size_t) i + 1] = { open[(size_t) i].socket->getRawSocketHandle(), POLLIN, 0 };
            timeoutMs = juce::jmin (timeoutMs, juce::jmax (1, (int) std::ceil (open[(size_t) i].deadlineMs - now)));
        }

        const auto ready = ::poll (waits.data(), (nfds_t) numOpen + 1, timeoutMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;

        // Requests first, from the last so that dropping one leaves the earlier indices in place.
        for (int i = numOpen; --i >= 0 && ! handedOver;)
        {
            if (waits[(size_t) i + 1].revents == 0)
                continue;

            juce::String head;
            const auto progress = readMore (open[(size_t) i], head);
            if (progress == HeadProgress::incomplete)
                continue;

            if (progress == HeadProgress::complete)
                handedOver = serve (*open[(size_t) i].socket, head) == Served::tokenHandedOver;
            drop (i);
        }
        if (handedOver)
            break;

        const auto listenerEvents = waits[0].revents;
        if ((listenerEvents & (POLLERR | POLLNVAL)) != 0)
            break;
        if ((listenerEvents & POLLIN) == 0)
            continue;

        std::unique_ptr<juce::StreamingSocket> connection (listener->waitForNextConnection());
        if (connection == nullptr)
            continue;

        if (numOpen == maxOpenConnections)
            drop (0);

        auto& slot = open[(size_t) numOpen++];
        slot.socket = std::move (connection);
        slot.deadlineMs = juce::Time::getMillisecondCounterHiRes() + requestTimeoutMs;
        slot.got = 0;
    }

    for (int i = numOpen; --i >= 0;)
        drop (i);

    if (handedOver)
        wait (handOverGraceMs);

    listener->close();
}

PartnerLoginManager::Served PartnerLoginManager::serve (juce::StreamingSocket& connection, const juce::String& headText)
{
    const auto head = parseRequestHead (headText, "127.0.0.1:" + juce::String (getPort()));
    if (! head.valid)
        return Served::closed;

    const auto query = parseQuery (head.query);
    if (head.path == "/" && head.query.isNotEmpty())
        return takeRedirect (connection, query);
    if (head.path == "/sso-token")
        return answerPoll (connection, query);

    return Served::closed; // an icon request or anything else: no answer
}

PartnerLoginManager::HeadProgress PartnerLoginManager::readMore (OpenConnection& connection, juce::String& head)
{
    auto* buffer = connection.buffer.data();
    auto& got = connection.got;

    // Readable but nothing to read: the peer has closed.
    const auto n = connection.socket->read (buffer + got, maxRequestBytes - got, false);
    if (n <= 0)
        return HeadProgress::refused;
    got += n;

    // The head ends at the first empty line; a zero byte before it is not part of any request
    // this listener answers.
    for (int i = juce::jmax (0, got - n - 3); i + 3 < got; ++i)
    {
        if (buffer[i] == '\r' && buffer[i + 1] == '\n' && buffer[i + 2] == '\r' && buffer[i + 3] == '\n')
        {
            if (std::memchr (buffer, 0, (size_t) i) != nullptr || ! juce::CharPointer_UTF8::isValidString (buffer, i))
                return HeadProgress::refused;
            head = juce::String::fromUTF8 (buffer, i);
            return HeadProgress::complete;
        }
    }
    return got >= maxRequestBytes ? HeadProgress::refused : HeadProgress::incomplete;
}

PartnerLoginManager::Served PartnerLoginManager::takeRedirect (juce::StreamingSocket& connection, const juce::StringPairArray& query)
{
    {
        const juce::ScopedLock sl (lock);
        // A second redirect keeps the first code; a redirect without this run's state is
        // someone else's and leaves the run waiting for the right one.
        if (codeTaken || ! secretsMatch (query["state"], state))
            return Served::closed;

        const auto code = query["code"];
        if (code.isEmpty())
            return Served::closed;

        authCode = code;
        codeTaken = true;
    }

    sendAll (connection, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + handOffPage());

    // The code is stored before the listeners hear of it, on the message thread; the call does
    // nothing once the manager has gone.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<PartnerLoginManager> (this)] {
        if (auto* manager = weak.get())
            manager->sendSynchronousChangeMessage();
    });
    return Served::answered;
}

PartnerLoginManager::Served PartnerLoginManager::answerPoll (juce::StreamingSocket& connection, const juce::StringPairArray& query)
{
    juce::String body;
    bool handedOver = false;
    {
        const juce::ScopedLock sl (lock);
        if (! codeTaken || ! secretsMatch (query["key"], pollKey))
            return Served::closed;

        if (ssoToken.isNotEmpty())
        {
            body = "{\"token\":" + jsonString (ssoToken) + "}";
            tokenHandedOver = handedOver = true;
        }
        else
        {
            body = "{\"pending\":true}";
        }
    }

    sendAll (connection, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + body);
    return handedOver ? Served::tokenHandedOver : Served::answered;
}

bool PartnerLoginManager::sendAll (juce::StreamingSocket& connection, const juce::String& text)
{
    const auto* data = text.toRawUTF8();
    const auto total = text.getNumBytesAsUTF8();
    size_t sent = 0;
    const auto endMs = juce::Time::getMillisecondCounterHiRes() + requestTimeoutMs;

    while (sent < total && ! threadShouldExit())
    {
        const auto remaining = (int) (endMs - juce::Time::getMillisecondCounterHiRes());
        if (remaining <= 0 || connection.waitUntilReady (false, juce::jmin (remaining, 50)) < 0)
            return false;

        // MSG_NOSIGNAL: a browser that has gone must not raise SIGPIPE in the host's process.
        const auto n = ::send (connection.getRawSocketHandle(), data + sent, total - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return false;
        }
        sent += (size_t) n;
    }
    return sent == total;
}

juce::String PartnerLoginManager::handOffPage() const
{
    juce::String key, account, site;
    {
        const juce::ScopedLock sl (lock);
        key = pollKey;
        account = accountAddress;
        site = siteAddress;
    }

    juce::String page;
    page << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Morvane</title>"
         << "<link rel=\"stylesheet\" href=\"" << htmlAttribute (site + "/static/css/theme.css") << "\">"
         << "<style>.spinner{margin:20px auto;width:40px;height:40px;border:4px solid #445;"
            "border-top:4px solid #ff9;border-radius:50%;animation:spin 0.8s linear infinite;}"
            "@keyframes spin{to{transform:rotate(360deg);}}</style>"
         << "<script>(function pollToken(){"
         << "fetch('/sso-token?key=' + " << jsonString (key) << ")"
         << ".then(function(r){return r.json();})"
         << ".then(function(j){if(j.token){window.location=" << jsonString (account + "/auth/plugin-login/?token=")
         << "+encodeURIComponent(j.token);}else{setTimeout(pollToken,500);}})"
         << ".catch(function(){setTimeout(pollToken,1000);});})();</script>"
         << "</head><body style=\"text-align:center\"><br><br><h1>Login Successful!</h1>"
         << "<p>Redirecting you to your Morvane account...</p><div class=\"spinner\"></div></body></html>";
    return page;
}
