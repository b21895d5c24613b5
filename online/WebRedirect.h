#pragma once

#include <JuceHeader.h>

#include <functional>
#include <memory>
#include <optional>

/** Redirects of the web client, followed by the client itself instead of by the HTTP library
    (which would follow any redirect: to plain http, or re-posting a form with its password to
    another host).

    - A redirect never leaves the addresses the client may contact at all, and never goes from
      https to http.
    - A form POST carries the user's e-mail, password or codes: it follows a redirect only within
      its own origin (scheme, host and port). 307 and 308 post the same fields again; 301, 302
      and 303 continue with a GET of the new address, as browsers do.
    - A GET (a download) carries nothing but its own address, so it may move to another origin.
    - At most maxRedirects are followed. */
class WebRedirect
{
public:
    static constexpr int maxRedirects = 5;

    /** How a request is sent. */
    enum class Method
    {
        get,
        post
    };

    /** One request to make. */
    struct Hop
    {
        juce::URL url;
        bool post = false;
    };

    /** True for the statuses that redirect (301, 302, 303, 307, 308). */
    [[nodiscard]] static bool isRedirect (int status) noexcept;

    /** The request that follows a redirect of `from` (posted when `post`) to `location`, or
        nothing when the redirect must not be followed. */
    [[nodiscard]] static std::optional<Hop> follow (const juce::URL& from, bool post, int status, const juce::String& location);

    /** "scheme://host:port" in lower case, with the scheme's default port filled in; empty for
        an address without a scheme and host. */
    [[nodiscard]] static juce::String originOf (const juce::String& address);

    /** A Location header made absolute against the address that sent it (fragment dropped);
        empty when it cannot be. */
    [[nodiscard]] static juce::String resolve (const juce::String& from, const juce::String& location);

    /** Called with each stream just before it connects, and with nullptr once a stream is
        dropped; returns false when the request is abandoned. Lets an owner break off whichever
        connection is running. */
    using Tracker = std::function<bool (juce::WebInputStream*)>;

    /** Opens a request and follows the redirects allowed above. Returns the connected stream of
        the final answer (still tracked), or nullptr (untracked) when a connection fails, the
        request is abandoned, or a redirect is refused or one too many. */
    [[nodiscard]] static std::unique_ptr<juce::WebInputStream> open (const juce::URL& url, Method method, int timeoutMs,
                                                                     const Tracker& track);
};
