/*
 * Decides, for each redirect answer, whether and how a web request goes on, and opens requests
 * that follow those decisions. open makes one connection per hop with the library's own redirects
 * switched off and reads the status. It hands a redirect's Location to follow, which makes it
 * absolute with resolve and checks it against the allowed addresses and the https rule. For a
 * POST, follow also compares origins with originOf before it chooses to post again or to switch to
 * GET. The tracker hears of each stream before it connects and of each drop.
 */
#include "online/WebRedirect.h"

#include "online/API_Adaptor.h"

namespace
{
juce::String schemeOf (const juce::String& address)
{
    // An empty result means no absolute address to resolve and originOf.
    return address.contains ("://") ? address.upToFirstOccurrenceOf ("://", false, false).toLowerCase() : juce::String();
}

/** "scheme://authority" of an absolute address, as written. */
juce::String schemeAndAuthority (const juce::String& address)
{
    const auto scheme = address.upToFirstOccurrenceOf ("://", true, false);
    const auto rest = address.fromFirstOccurrenceOf ("://", false, false);
    const auto end = rest.indexOfAnyOf ("/?#");
    return scheme + (end < 0 ? rest : rest.substring (0, end));
}

bool hasScheme (const juce::String& text)
{
    // RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    const auto colon = text.indexOfChar (':');
    // A colon at index 0 or a first character that is not a letter means no scheme, so "//host:80"
    // and "/a:b" count as relative.
    if (colon <= 0 || ! juce::CharacterFunctions::isLetter (text[0]))
        return false;
    return text.substring (0, colon).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
}
} // namespace

bool WebRedirect::isRedirect (int status) noexcept
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

juce::String WebRedirect::originOf (const juce::String& address)
{
    const auto scheme = schemeOf (address);
    if (scheme.isEmpty())
        return {};

    auto authority = schemeAndAuthority (address).fromFirstOccurrenceOf ("://", false, false).toLowerCase();
    authority = authority.fromLastOccurrenceOf ("@", false, false);
    if (authority.isEmpty())
        return {};

    // A port follows the last colon, unless that colon lies inside an IPv6 literal "[...]".
    const auto colon = authority.lastIndexOfChar (':');
    const bool hasPort = colon > authority.lastIndexOfChar (']');
    auto host = hasPort ? authority.substring (0, colon) : authority;
    auto port = hasPort ? authority.substring (colon + 1) : juce::String();
    if (port.isEmpty())
        port = scheme == "https" ? "443" : scheme == "http" ? "80"
                                                            : "";
    return scheme + "://" + host + ":" + port;
}

juce::String WebRedirect::resolve (const juce::String& from, const juce::String& location)
{
    // A blank target or a base without "://" gives an empty result, which follow treats as
    // refused.
    const auto target = location.trim().upToFirstOccurrenceOf ("#", false, false);
    if (target.isEmpty() || ! from.contains ("://"))
        return {};

    if (hasScheme (target))
        return target;
    if (target.startsWith ("//"))
        return schemeOf (from) + ":" + target;

    const auto base = schemeAndAuthority (from);
    const auto path = from.substring (base.length()).upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    if (target.startsWithChar ('/'))
        return base + target;
    if (target.startsWithChar ('?'))
        return base + path + target;
    return base + path.upToLastOccurrenceOf ("/", true, false) + (path.isEmpty() ? "/" : "") + target;
}

std::optional<WebRedirect::Hop> WebRedirect::follow (const juce::URL& from, bool post, int status, const juce::String& location)
{
    if (! isRedirect (status))
        return std::nullopt;

    const auto fromAddress = from.toString (false);
    const auto target = resolve (fromAddress, location);
    if (target.isEmpty())
        return std::nullopt;

    const auto next = juce::URL::createWithoutParsing (target);
    // Both GET and POST targets must be addresses the client may contact at all.
    if (! API_Adaptor::isAllowedAddress (next))
        return std::nullopt;

    if (schemeOf (fromAddress) == "https" && schemeOf (target) != "https")
        return std::nullopt; // never from an encrypted connection to a plain one

    if (! post)
        return Hop { next, false };

    // A form goes nowhere but where it was sent: its fields can hold a password.
    if (originOf (target) != originOf (fromAddress))
        return std::nullopt;

    // 307 and 308 repeat the POST on the new address built from the original request. 301, 302 and
    // 303 continue as a GET.
    if (status == 307 || status == 308)
        return Hop { from.withNewDomainAndPath (target), true };
    return Hop { next, false };
}

std::unique_ptr<juce::WebInputStream> WebRedirect::open (const juce::URL& url, Method method, int timeoutMs, const Tracker& track)
{
    Hop hop { url, method == Method::post };

    for (int redirects = 0;; ++redirects)
    {
        if (! API_Adaptor::isAllowedAddress (hop.url))
            return nullptr;

        auto stream = std::make_unique<juce::WebInputStream> (hop.url, hop.post);
        stream->withConnectionTimeout (timeoutMs);
        // The library follows no redirects itself, so every hop passes through follow.
        stream->withNumRedirectsToFollow (0);

        // When the tracker refuses a stream, it is told of the drop with nullptr and the request
        // ends.
        if (! track (stream.get()))
        {
            track (nullptr);
            return nullptr;
        }

        if (! stream->connect (nullptr))
        {
            track (nullptr);
            return nullptr;
        }

        const auto status = stream->getStatusCode();
        // Any status that is not a redirect, errors included, returns the still-tracked stream to
        // the caller.
        if (! isRedirect (status))
            return stream;

        const auto location = stream->getResponseHeaders()["Location"];
        // The redirecting stream is untracked and closed before the next hop opens.
        track (nullptr);
        stream.reset();

        // redirects counts hops already followed: with maxRedirects at 5, the sixth redirect
        // answer is refused.
        if (location.isEmpty() || redirects >= maxRedirects)
            return nullptr;

        const auto next = follow (hop.url, hop.post, status, location);
        if (! next.has_value())
            return nullptr;
        hop = *next;
    }
}
