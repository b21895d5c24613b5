#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace quenvar::test
{
/** A stand-in for the makers' web service, in process: HTTP/1.1 on 127.0.0.1 at an ephemeral
    port, one thread per connection, "Expect: 100-continue" answered. It reads queries, form
    bodies (a bare name is an empty field) and multipart parts, answers each path with a canned
    reply or file (200 "{}" when none is set), and logs every request in arrival order.

    Per path it can misbehave: delay the answer, stall after the headers or halfway through the
    body, pause halfway through the body, close without answering, answer 404 or 500, or send an
    empty, non-JSON, deeply nested or oversized body, send a long body slowly, trickle its body,
    or send a 2 GiB body (generated, never stored); or it can redirect. Stalled, paused, slow
    and trickling connections are held until releaseStalls() or destruction. */
class StandInWebService
{
public:
    enum class Fault
    {
        none,
        delay,             ///< wait delayMs, then answer normally
        stallAfterHeaders, ///< send the headers (with the full length), then nothing
        stallMidBody,      ///< send the headers and half the body, then nothing
        closeUnanswered,   ///< close the connection once the request is read
        notFound,          ///< 404 with an HTML body
        serverError,       ///< 500 with an HTML body
        emptyBody,         ///< 200 with no body
        notJson,           ///< 200 with an HTML body
        deepBody,          ///< 200 with arrays nested 100,000 deep
        oversizedBody,     ///< 200 with a JSON body larger than any reply the client takes
        slowBody,          ///< 200 announcing 64 MB, sent at about 25 kB/s until shut-down or release
        pauseMidBody,      ///< send the headers and half the body, the rest after releaseStalls()
        holdMidBody,       ///< as pauseMidBody, but while held send 32 bytes every 100 ms, so that the
                           ///< connection stays alive however long the test holds it
        trickle,           ///< 200 with the body sent 32 bytes every 100 ms (above the transfer library's
                           ///< slowest accepted rate), until done, shut-down or release
        hugeBody,          ///< 200 announcing 2 GiB, generated as it is sent, as fast as the client reads
        hugeBodyNoLength   ///< as hugeBody without a length: the end of the body would be the connection's
    };

    /** Length of the body hugeBody announces and sends. */
    static constexpr juce::int64 hugeBodyBytes = (juce::int64) 2 << 30;

    /** A reply that is one JSON array of ones, as long as fits in maxBytes (a four-megabyte one
        holds two million elements). */
    [[nodiscard]] static juce::String arrayOfOnes (size_t maxBytes);

    struct Field
    {
        juce::String name, value;
        bool bare = false; ///< sent as a name without "=" (an empty value)
    };

    struct FilePart
    {
        juce::String name, fileName, contentType;
        juce::MemoryBlock data;
    };

    /** One request as it arrived. */
    struct Entry
    {
        juce::String method;
        juce::String path;            ///< without the query, e.g. "/presets/get_pack/"
        std::vector<Field> query;     ///< fields of the address, in order
        std::vector<Field> form;      ///< fields of the body (form-encoded or multipart), in order
        std::vector<FilePart> files;  ///< multipart file parts, in order
        bool askedToContinue = false; ///< the request carried "Expect: 100-continue"

        /** "METHOD path ?query | form | [name:type,...]": fields as name=value (a bare name
            alone), except that the value of any field named "password" is masked. */
        [[nodiscard]] juce::String describe() const;

        /** The value of the first body field of that name ("" when absent). */
        [[nodiscard]] juce::String formValue (const juce::String& name) const;
    };

    StandInWebService();
    ~StandInWebService();

    [[nodiscard]] int getPort() const noexcept { return port; }

    /** "http://127.0.0.1:<port>/" */
    [[nodiscard]] juce::String getBaseAddress() const;

    /** Answers a path ("/presets/get_pack/") with this body. */
    void setReply (const juce::String& path, const juce::String& body, int status = 200);
    void setFile (const juce::String& path, const juce::MemoryBlock& data);

    /** The pictures the service can serve: a whole PNG or JPEG (a small coloured square), a PNG
        cut off before its end, and text that is no picture at all. */
    enum class Picture
    {
        png,
        jpeg,
        truncatedPng,
        notAnImage,
        scanHeavyJpeg ///< a progressive JPEG whose last scan repeats 2000 times
    };

    /** The bytes of such a picture. */
    [[nodiscard]] static juce::MemoryBlock pictureBytes (Picture kind, juce::Colour colour = juce::Colours::orange);

    /** Serves a picture at a path. */
    void setPicture (const juce::String& path, Picture kind, juce::Colour colour = juce::Colours::orange);

    /** Answers a path with this body when the request carries the field (in its body or its
        address) with that value, e.g. ("/presets/get_presets/", "page", "2"). Such replies are
        chosen before the path's plain reply; the path's fault, when set, applies to them too. */
    void setReplyFor (const juce::String& path, const juce::String& field, const juce::String& value,
                      const juce::String& body, int status = 200);

    /** Answers a path with a redirect to location (any text, sent as the "Location" header). */
    void setRedirect (const juce::String& path, const juce::String& location, int status = 302);

    /** Makes a path misbehave (Fault::none restores it). */
    void setFault (const juce::String& path, Fault fault, int delayMs = 0);

    [[nodiscard]] std::vector<Entry> getLog() const;
    [[nodiscard]] std::vector<Entry> getLog (const juce::String& path) const;
    void clearLog();

    /** Waits (without the message loop) until at least count requests are logged. */
    bool waitForRequests (size_t count, int timeoutMs) const;

    /** Connections accepted so far, whether or not a whole request arrived on them. */
    [[nodiscard]] int getNumConnections() const noexcept { return connectionCount.load(); }

    /** The most requests that were being answered at the same moment. */
    [[nodiscard]] int getMostConcurrentRequests() const noexcept { return mostConcurrent.load(); }

    /** Lets every stalled connection go on, including those of requests already logged that
        have yet to reach their stall. */
    void releaseStalls();

    /** Bytes of bodies sent so far, on every path. */
    [[nodiscard]] juce::int64 getBodyBytesSent() const noexcept { return bodyBytesSent.load(); }

private:
    struct Route
    {
        juce::MemoryBlock body { "{}", 2 };
        juce::String contentType = "application/json";
        int status = 200;
        juce::String location; ///< sent as "Location" when not empty
        Fault fault = Fault::none;
        int delayMs = 0;
    };

    class Listener;
    class Connection;

    Route routeFor (const juce::String& path) const;
    Route routeFor (const Entry& entry) const;
    void serve (juce::StreamingSocket& socket, Connection& connection);
    void log (Entry entry);

    mutable std::mutex mutex;
    std::map<juce::String, Route> routes;
    struct FieldRoute
    {
        juce::String path, field, value;
        Route route;
    };
    std::vector<FieldRoute> fieldRoutes;
    std::vector<Entry> entries;

    std::atomic<int> concurrent { 0 }, mostConcurrent { 0 }, connectionCount { 0 };
    std::atomic<int> stallGeneration { 0 };
    std::atomic<juce::int64> bodyBytesSent { 0 };
    std::atomic<bool> stopping { false };

    juce::StreamingSocket listenerSocket;
    int port = 0;
    std::unique_ptr<Listener> listener;

    JUCE_DECLARE_NON_COPYABLE (StandInWebService)
};
} // namespace quenvar::test
