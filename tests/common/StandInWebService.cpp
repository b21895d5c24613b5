/*
 * Serves HTTP/1.1 on an ephemeral loopback port for tests of network code. A Listener thread
 * accepts connections and starts one Connection thread for each, which calls serve. serve reads
 * the request line, headers and body (URL-encoded or multipart), logs an Entry, and answers from
 * the route set for the path, optionally bent by a Fault. Routes, field routes and the log share
 * one mutex between the test's thread and the connection threads. Counters and the stall
 * generation are atomics. Stalled replies end when releaseStalls bumps the generation or when the
 * service is destroyed.
 */
#include "tests/common/StandInWebService.h"

#include "tests/common/ScanHeavyJpeg.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace quenvar::test
{
namespace
{
// Splits on "&" and skips empty pairs; for example, "a=1&b&&c=2" gives a="1", b="" marked bare,
// and c="2".
std::vector<StandInWebService::Field> parseFields (const juce::String& text)
{
    std::vector<StandInWebService::Field> fields;
    for (const auto& pair : juce::StringArray::fromTokens (text, "&", ""))
    {
        if (pair.isEmpty())
            continue;
        // A name without "=" is a field with an empty value.
        const auto name = pair.upToFirstOccurrenceOf ("=", false, false);
        const auto value = pair.fromFirstOccurrenceOf ("=", false, false);
        fields.push_back ({ juce::URL::removeEscapeChars (name), juce::URL::removeEscapeChars (value), ! pair.containsChar ('=') });
    }
    return fields;
}

// Finds the first header whose name matches without regard to case and returns its trimmed value,
// or empty when it is missing.
juce::String headerValue (const juce::StringArray& headers, const juce::String& name)
{
    for (const auto& line : headers)
        if (line.upToFirstOccurrenceOf (":", false, false).trim().equalsIgnoreCase (name))
            return line.fromFirstOccurrenceOf (":", false, false).trim();
    return {};
}

// Takes the text between the first name=" (matched without regard to case) and the next quote;
// empty when there is no such attribute.
juce::String attribute (const juce::String& header, const juce::String& name)
{
    const auto start = header.indexOfIgnoreCase (name + "=\"");
    if (start < 0)
        return {};
    const auto from = start + name.length() + 2;
    return header.substring (from, header.indexOfChar (from, '"'));
}

// Plain byte search from the given offset, returning -1 when there is no match; it works on binary
// bodies where string search would stop at a zero byte.
int indexOf (const juce::MemoryBlock& block, const juce::String& pattern, size_t from)
{
    const auto* data = static_cast<const char*> (block.getData());
    const auto* needle = pattern.toRawUTF8();
    const auto length = strlen (needle);
    for (size_t i = from; i + length <= block.getSize(); ++i)
        if (memcmp (data + i, needle, length) == 0)
            return (int) i;
    return -1;
}

/** Sends everything, without SIGPIPE when the client has gone; false once the client has gone
    (or has read nothing for ten seconds). The socket may be non-blocking: a full send buffer is
    waited out. */
bool sendAll (juce::StreamingSocket& socket, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        // MSG_NOSIGNAL makes a closed peer show up as an error return instead of a SIGPIPE that
        // would end the test process.
        const auto sent = ::send (socket.getRawSocketHandle(), bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        {
            pollfd writable { socket.getRawSocketHandle(), POLLOUT, 0 };
            // Waits up to ten seconds for room in the send buffer; a time-out or poll error counts
            // as the client being gone.
            if (::poll (&writable, 1, 10000) <= 0)
                return false;
            continue;
        }
        // Any other error, or a send of zero bytes, ends the send.
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= (size_t) sent;
    }
    return true;
}

bool sendAll (juce::StreamingSocket& socket, const juce::String& text)
{
    return sendAll (socket, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// Status lines need a reason phrase; any status not listed gets the generic "Status", and clients
// go by the number.
juce::String reasonFor (int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}
} // namespace

juce::String StandInWebService::Entry::describe() const
{
    // Bare fields print without "=", and the value of a field named "password" prints as "***" so
    // logs of failed tests show no password.
    const auto fieldsText = [] (const std::vector<Field>& fields) {
        juce::StringArray parts;
        for (const auto& f : fields)
            parts.add (f.bare ? f.name : f.name + "=" + (f.name == "password" ? juce::String ("***") : f.value));
        return parts.joinIntoString ("&");
    };

    juce::StringArray fileTexts;
    for (const auto& f : files)
        fileTexts.add (f.name + ":" + f.contentType);

    // For example: "POST /login ?a=1 | user=x&password=*** | [photo:image/png]", where the file
    // part shows the field name and content type.
    auto text = method + " " + path;
    if (! query.empty())
        text << " ?" << fieldsText (query);
    if (! form.empty())
        text << " | " << fieldsText (form);
    if (! files.empty())
        text << " | [" << fileTexts.joinIntoString (",") << "]";
    return text;
}

juce::String StandInWebService::Entry::formValue (const juce::String& name) const
{
    // Gives the first field with that name; a missing field and an empty value both give an empty
    // string.
    for (const auto& f : form)
        if (f.name == name)
            return f.value;
    return {};
}

//==================================================================================================

class StandInWebService::Connection : public juce::Thread
{
public:
    Connection (StandInWebService& ownerToUse, std::unique_ptr<juce::StreamingSocket> s)
        : juce::Thread ("Stand-in connection"), owner (ownerToUse), socket (std::move (s))
    {
        // The thread starts at once and owns the accepted socket until it ends.
        startThread();
    }

    ~Connection() override
    {
        // Joining has no time limit; serve's waits check threadShouldExit every few milliseconds,
        // but a blocked send can hold the thread for up to ten seconds.
        signalThreadShouldExit();
        waitForThreadToExit (-1);
    }

    void run() override
    {
        owner.serve (*socket, *this);
        // Closing here ends every reply, including stalled ones that never sent their whole body.
        socket->close();
        done = true;
    }

    /** Waits up to the time-out for the socket to be readable; false when stopping. */
    bool waitReadable (int timeoutMs)
    {
        // waitUntilReady gives 1 when readable, 0 on a time-out and a negative value on error, so
        // an error returns false; the 20 ms slices let a stop be noticed promptly.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! threadShouldExit())
        {
            const auto ready = socket->waitUntilReady (true, 20);
            if (ready != 0)
                return ready > 0;
            if (juce::Time::getMillisecondCounter() > end)
                return false;
        }
        return false;
    }

    /** Waits until the time passes, or less when the service shuts down. */
    void pause (int milliseconds)
    {
        // Sleeps in 5 ms steps so shutdown never waits out a long delay.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (! threadShouldExit() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (5);
    }

    // Written by this connection's thread and read by the listener's thread when it prunes
    // finished connections.
    std::atomic<bool> done { false };

private:
    StandInWebService& owner;
    std::unique_ptr<juce::StreamingSocket> socket;
};

class StandInWebService::Listener : public juce::Thread
{
public:
    explicit Listener (StandInWebService& ownerToUse) : juce::Thread ("Stand-in listener"), owner (ownerToUse)
    {
        startThread();
    }

    ~Listener() override
    {
        signalThreadShouldExit();
        waitForThreadToExit (-1);
        connections.clear(); // each waits for its thread
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            // The 20 ms wait means a stop is noticed even when no client connects.
            if (owner.listenerSocket.waitUntilReady (true, 20) <= 0)
                continue;

            std::unique_ptr<juce::StreamingSocket> socket (owner.listenerSocket.waitForNextConnection());
            if (socket == nullptr)
                continue;

            // Counts every accepted connection, including ones that never send a complete request.
            ++owner.connectionCount;
            // Finished connections are removed before a new one is added, so the list holds only
            // the ones still running, or about to finish.
            for (int i = connections.size(); --i >= 0;)
                if (connections[i]->done)
                    connections.remove (i);
            connections.add (new Connection (owner, std::move (socket)));
        }

        // Signals all connections together, so the destructor's joins below do not each wait out a
        // separate stop.
        for (auto* c : connections)
            c->signalThreadShouldExit();
    }

private:
    StandInWebService& owner;
    juce::OwnedArray<Connection> connections;
};

//==================================================================================================

StandInWebService::StandInWebService()
{
    // Port 0 lets the system choose a free port; only loopback clients can connect. If creating
    // the listener fails, no listener thread runs.
    if (! listenerSocket.createListener (0, "127.0.0.1"))
        return;
    port = listenerSocket.getBoundPort();
    listener = std::make_unique<Listener> (*this);
}

StandInWebService::~StandInWebService()
{
    // Set before the listener is destroyed, so the loops of stalled, slow and huge replies stop
    // too.
    stopping = true;
    listener.reset();
    // The socket is closed only after the listener thread has ended, so run never uses a closed
    // socket.
    listenerSocket.close();
}

juce::String StandInWebService::getBaseAddress() const
{
    return "http://127.0.0.1:" + juce::String (port) + "/";
}

juce::String StandInWebService::arrayOfOnes (size_t maxBytes)
{
    juce::MemoryOutputStream text;
    text << "[1";
    // The 3 leaves room for ",1" and the closing "]"; for example, a maxBytes of 6 gives "[1,1]"
    // (5 bytes). Below 3 it still gives "[1]".
    while (text.getDataSize() + 3 <= maxBytes)
        text << ",1";
    text << "]";
    return text.toString();
}

void StandInWebService::setReply (const juce::String& path, const juce::String& body, int status)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Replaces the body, content type, status and location, but keeps any fault and delay set for
    // the path, in whichever order they were set.
    auto& route = routes[path];
    route.body = juce::MemoryBlock (body.toRawUTF8(), body.getNumBytesAsUTF8());
    route.contentType = "application/json";
    route.status = status;
    route.location = {};
}

void StandInWebService::setFile (const juce::String& path, const juce::MemoryBlock& data)
{
    const std::lock_guard<std::mutex> lock (mutex);
    auto& route = routes[path];
    route.body = data;
    route.contentType = "application/octet-stream";
    route.status = 200;
    route.location = {};
}

juce::MemoryBlock StandInWebService::pictureBytes (Picture kind, juce::Colour colour)
{
    // Exactly the 26 bytes of the markup, with no image data.
    if (kind == Picture::notAnImage)
        return juce::MemoryBlock ("<html>not a picture</html>", 26);
    if (kind == Picture::scanHeavyJpeg)
        return scanheavyjpeg::make (64, 64, 2000);

    // A 64 by 64 fill with an ellipse in the contrasting colour; every kind other than jpeg is
    // encoded as PNG.
    juce::Image image (juce::Image::RGB, 64, 64, true);
    {
        juce::Graphics g (image);
        g.fillAll (colour);
        g.setColour (colour.contrasting());
        g.fillEllipse (12.0f, 12.0f, 40.0f, 40.0f);
    }
    juce::MemoryOutputStream out;
    if (kind == Picture::jpeg)
    {
        juce::JPEGImageFormat jpeg;
        jpeg.writeImageToStream (image, out);
    }
    else
    {
        juce::PNGImageFormat png;
        png.writeImageToStream (image, out);
    }
    auto data = out.getMemoryBlock();
    if (kind == Picture::truncatedPng)
        data.setSize (data.getSize() / 2);
    return data;
}

void StandInWebService::setPicture (const juce::String& path, Picture kind, juce::Colour colour)
{
    setFile (path, pictureBytes (kind, colour));
}

void StandInWebService::setReplyFor (const juce::String& path, const juce::String& field, const juce::String& value,
                                     const juce::String& body, int status)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // The Route is built without a content type of its own. At lookup the fault and delay come
    // from the path's plain route.
    Route route;
    route.body = juce::MemoryBlock (body.toRawUTF8(), body.getNumBytesAsUTF8());
    route.status = status;
    // A later call for the same path, field and value replaces the earlier reply instead of adding
    // a second entry.
    for (auto& known : fieldRoutes)
        if (known.path == path && known.field == field && known.value == value)
        {
            known.route = route;
            return;
        }
    fieldRoutes.push_back ({ path, field, value, route });
}

void StandInWebService::setRedirect (const juce::String& path, const juce::String& location, int status)
{
    const std::lock_guard<std::mutex> lock (mutex);
    auto& route = routes[path];
    route.body = juce::MemoryBlock ("moved", 5);
    route.contentType = "text/plain";
    route.status = status;
    route.location = location;
}

void StandInWebService::setFault (const juce::String& path, Fault fault, int delayMs)
{
    const std::lock_guard<std::mutex> lock (mutex);
    auto& route = routes[path];
    // Sets only the fault and delay; the body and status of the path stay as they were set.
    route.fault = fault;
    route.delayMs = delayMs;
}

StandInWebService::Route StandInWebService::routeFor (const juce::String& path) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Returns a copy taken under the lock; an unknown path gets a default Route.
    const auto it = routes.find (path);
    if (it != routes.end())
        return it->second;
    return {};
}

StandInWebService::Route StandInWebService::routeFor (const Entry& entry) const
{
    const auto has = [&entry] (const juce::String& field, const juce::String& value) {
        // A field matches when its name and value appear in the form body or the query string.
        for (const auto* fields : { &entry.form, &entry.query })
            for (const auto& f : *fields)
                if (f.name == field && f.value == value)
                    return true;
        return false;
    };
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Field routes are checked in the order they were first set, and the first match wins.
        for (const auto& known : fieldRoutes)
            if (known.path == entry.path && has (known.field, known.value))
            {
                auto route = known.route;
                if (const auto it = routes.find (entry.path); it != routes.end())
                {
                    route.fault = it->second.fault;
                    route.delayMs = it->second.delayMs;
                }
                return route;
            }
    }
    return routeFor (entry.path);
}

std::vector<StandInWebService::Entry> StandInWebService::getLog() const
{
    // Returns a copy, so callers can iterate while connection threads go on logging.
    const std::lock_guard<std::mutex> lock (mutex);
    return entries;
}

std::vector<StandInWebService::Entry> StandInWebService::getLog (const juce::String& path) const
{
    std::vector<Entry> matching;
    for (auto& e : getLog())
        if (e.path == path)
            matching.push_back (e);
    return matching;
}

void StandInWebService::clearLog()
{
    const std::lock_guard<std::mutex> lock (mutex);
    entries.clear();
}

bool StandInWebService::waitForRequests (size_t count, int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // Polls every 5 ms; the count covers every request since the last clearLog, not only new ones.
    while (getLog().size() < count)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}

void StandInWebService::releaseStalls()
{
    // Ends every stall, slow body and trickle that captured an older generation; later requests
    // stall again until the next release.
    ++stallGeneration;
}

void StandInWebService::log (Entry entry)
{
    const std::lock_guard<std::mutex> lock (mutex);
    entries.push_back (std::move (entry));
}

void StandInWebService::serve (juce::StreamingSocket& socket, Connection& connection)
{
    // Request line and headers.
    juce::MemoryBlock received;
    int headerEnd = -1;
    char buffer[8192];
    // Reads until the blank line that ends the headers; bytes read past it are the start of the
    // body.
    while ((headerEnd = indexOf (received, "\r\n\r\n", 0)) < 0)
    {
        // A client that sends nothing for five seconds, or a stop, ends the request without a log
        // entry.
        if (! connection.waitReadable (5000))
            return;
        const auto got = socket.read (buffer, (int) sizeof (buffer), false);
        if (got <= 0)
            return;
        received.append (buffer, (size_t) got);
    }

    const auto head = juce::String::fromUTF8 (static_cast<const char*> (received.getData()), headerEnd);
    auto lines = juce::StringArray::fromTokens (head, "\r\n", "");
    lines.removeEmptyStrings();
    if (lines.isEmpty())
        return;

    // The request line splits into the method, then the target with any query string.
    const auto requestLine = juce::StringArray::fromTokens (lines[0], " ", "");
    lines.remove (0);

    Entry entry;
    entry.method = requestLine[0];
    const auto target = requestLine[1];
    entry.path = target.upToFirstOccurrenceOf ("?", false, false);
    if (target.containsChar ('?'))
        entry.query = parseFields (target.fromFirstOccurrenceOf ("?", false, false));

    // The 100 Continue reply goes out before the body is read, so a client that waits for it sends
    // its body.
    if (headerValue (lines, "Expect").equalsIgnoreCase ("100-continue"))
    {
        entry.askedToContinue = true;
        const juce::String goOn ("HTTP/1.1 100 Continue\r\n\r\n");
        sendAll (socket, goOn);
    }

    // Body.
    const auto length = (size_t) headerValue (lines, "Content-Length").getLargeIntValue();
    juce::MemoryBlock body (static_cast<const char*> (received.getData()) + headerEnd + 4,
                            received.getSize() - (size_t) headerEnd - 4);
    while (body.getSize() < length)
    {
        if (! connection.waitReadable (5000))
            return;
        // Reads no more than the bytes still due, so the next request's bytes are never taken into
        // this body.
        const auto got = socket.read (buffer, (int) juce::jmin (sizeof (buffer), length - body.getSize()), false);
        if (got <= 0)
            return;
        body.append (buffer, (size_t) got);
    }

    const auto contentType = headerValue (lines, "Content-Type");
    if (contentType.startsWithIgnoreCase ("multipart/form-data"))
    {
        const auto boundary = "--" + contentType.fromFirstOccurrenceOf ("boundary=", false, true).trim();
        auto at = indexOf (body, boundary, 0);
        while (at >= 0)
        {
            // Each part's headers start just after its boundary line and its CRLF.
            const auto partStart = (size_t) at + (size_t) boundary.getNumBytesAsUTF8() + 2; // after "\r\n"
            const auto next = indexOf (body, "\r\n" + boundary, partStart);
            // The closing boundary line has no further boundary after it, so the loop ends there.
            if (next < 0)
                break;
            const auto partHeadEnd = indexOf (body, "\r\n\r\n", partStart);
            if (partHeadEnd < 0 || partHeadEnd > next)
                break;

            const auto partHead = juce::String::fromUTF8 (static_cast<const char*> (body.getData()) + partStart,
                                                          partHeadEnd - (int) partStart);
            const auto headers = juce::StringArray::fromTokens (partHead, "\r\n", "");
            const auto disposition = headerValue (headers, "Content-Disposition");
            juce::MemoryBlock data (static_cast<const char*> (body.getData()) + partHeadEnd + 4,
                                    (size_t) (next - partHeadEnd - 4));

            // A part with a filename becomes a file; any other part becomes a form field that is
            // never bare.
            if (disposition.contains ("filename=\""))
                entry.files.push_back ({ attribute (disposition, "name"), attribute (disposition, "filename"),
                                         headerValue (headers, "Content-Type"), data });
            else
                entry.form.push_back ({ attribute (disposition, "name"), data.toString(), false });

            // Skips the CRLF so that the next search starts at the next boundary.
            at = next + 2;
        }
    }
    else if (body.getSize() > 0)
    {
        // Any other non-empty body is read as URL-encoded fields.
        entry.form = parseFields (body.toString());
    }

    // A stall ends at the first release after the request was logged, even one that comes before
    // this thread reaches its stall: a test that saw the request and then released it must never
    // find it held (a busy machine can keep this thread from the stall for a long while).
    const auto route = routeFor (entry);
    const auto generation = stallGeneration.load();
    log (entry);

    // Counts requests whose reply is still being worked out or held back. The loop raises
    // mostConcurrent: if most is 2 and nowActive is 3, it becomes 3; if another thread set 4
    // first, the failed exchange reloads 4 and the loop stops.
    const auto nowActive = ++concurrent;
    for (auto most = mostConcurrent.load(); nowActive > most && ! mostConcurrent.compare_exchange_weak (most, nowActive);)
    {
    }

    auto status = route.status;
    auto payload = route.body;
    switch (route.fault)
    {
        // Waits, then falls through to the normal reply.
        case Fault::delay: connection.pause (route.delayMs); break;
        case Fault::notFound:
            status = 404;
            payload = juce::MemoryBlock ("<html>Not Found</html>", 22);
            break;
        case Fault::serverError:
            status = 500;
            payload = juce::MemoryBlock ("<html>Server Error</html>", 25);
            break;
        // Keeps the status, but the reply announces a Content-Length of 0.
        case Fault::emptyBody: payload.reset(); break;
        case Fault::notJson: payload = juce::MemoryBlock ("<html>Welcome</html>", 20); break;
        case Fault::deepBody:
        {
            // 100000 opening brackets, then as many closing ones: 200000 bytes.
            const auto deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
            payload = juce::MemoryBlock (deep.toRawUTF8(), deep.getNumBytesAsUTF8());
            break;
        }
        case Fault::oversizedBody:
        {
            // A valid JSON object of just over five mebibytes.
            const auto big = "{\"a\":\"" + juce::String::repeatedString ("x", 5 * 1024 * 1024) + "\"}";
            payload = juce::MemoryBlock (big.toRawUTF8(), big.getNumBytesAsUTF8());
            break;
        }
        case Fault::closeUnanswered:
            --concurrent;
            // Returns without writing a byte; run then closes the socket.
            return;
        // Announces 64 MiB but sends 512 zero bytes about every 20 ms until a release, a stop or
        // the client's exit. The request stops counting as concurrent once the headers are out,
        // and the chunks are not added to bodyBytesSent.
        case Fault::slowBody:
        {
            const juce::String head ("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                     "Content-Length: 67108864\r\nConnection: close\r\n\r\n");
            sendAll (socket, head);
            --concurrent;
            char chunk[512] = {};
            while (! connection.threadShouldExit() && ! stopping && stallGeneration.load() == generation)
            {
                if (! sendAll (socket, chunk, sizeof (chunk)))
                    return;
                connection.pause (20);
            }
            return;
        }
        case Fault::hugeBody:
        case Fault::hugeBodyNoLength:
        {
            // hugeBody announces hugeBodyBytes as its length; hugeBodyNoLength relies on
            // Connection: close to mark the end.
            const auto announced = route.fault == Fault::hugeBody;
            const juce::String head ("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                     + (announced ? "Content-Length: " + juce::String (hugeBodyBytes) + "\r\n" : juce::String())
                                     + "Connection: close\r\n\r\n");
            sendAll (socket, head);
            --concurrent;
            // One block of letters, sent again and again.
            juce::HeapBlock<char> chunk (0x10000);
            for (int i = 0; i < 0x10000; ++i)
                chunk[i] = (char) ('a' + i % 26);
            // Each block is added to bodyBytesSent only after it was wholly sent; a stop or a
            // client that has gone ends the body early.
            for (juce::int64 sent = 0; sent < hugeBodyBytes && ! connection.threadShouldExit() && ! stopping; sent += 0x10000)
            {
                if (! sendAll (socket, chunk.get(), 0x10000))
                    return;
                bodyBytesSent += 0x10000;
            }
            return;
        }
        // Announces the full length, then sends 32 bytes every 100 ms. A release, a stop or a
        // client that has gone ends it with the body shorter than announced. The request counts as
        // concurrent until it ends.
        case Fault::trickle:
        {
            const auto headerText = "HTTP/1.1 200 OK\r\nContent-Type: " + route.contentType + "\r\n"
                                    + "Content-Length: " + juce::String ((juce::int64) payload.getSize()) + "\r\n"
                                    + "Connection: close\r\n\r\n";
            sendAll (socket, headerText);
            const auto* bytes = static_cast<const char*> (payload.getData());
            for (size_t at = 0; at < payload.getSize(); at += 32)
            {
                if (connection.threadShouldExit() || stopping || stallGeneration.load() != generation)
                    break;
                const auto n = juce::jmin ((size_t) 32, payload.getSize() - at);
                if (! sendAll (socket, bytes + at, n))
                    break;
                bodyBytesSent += (juce::int64) n;
                connection.pause (100);
            }
            --concurrent;
            return;
        }
        // These get the normal reply below, with any holding back of the body done after the
        // headers.
        case Fault::none:
        case Fault::stallAfterHeaders:
        case Fault::stallMidBody:
        case Fault::pauseMidBody:
        case Fault::holdMidBody:
            break;
    }

    // A Location header goes out only for routes set by setRedirect.
    const auto headerText = "HTTP/1.1 " + juce::String (status) + " " + reasonFor (status) + "\r\n"
                            + "Content-Type: " + route.contentType + "\r\n"
                            + "Content-Length: " + juce::String ((juce::int64) payload.getSize()) + "\r\n"
                            + (route.location.isNotEmpty() ? "Location: " + route.location + "\r\n" : juce::String())
                            + "Connection: close\r\n\r\n";

    const auto resumes = route.fault == Fault::pauseMidBody || route.fault == Fault::holdMidBody;
    const auto stall = route.fault == Fault::stallAfterHeaders || route.fault == Fault::stallMidBody || resumes;
    // For example, with a 101-byte payload, stallMidBody, pauseMidBody and holdMidBody first send
    // 50 bytes, stallAfterHeaders sends 0, and any other fault sends all 101.
    const auto sentBeforeStall = route.fault == Fault::stallMidBody || resumes   ? payload.getSize() / 2
                                 : route.fault == Fault::stallAfterHeaders ? 0
                                                                           : payload.getSize();

    sendAll (socket, headerText);
    if (! stall)
        --concurrent; // answered: the rest is only bytes on their way
    // Counted only when the whole first piece was sent.
    if (sendAll (socket, payload.getData(), sentBeforeStall))
        bodyBytesSent += (juce::int64) sentBeforeStall;

    if (stall)
    {
        auto sent = sentBeforeStall;
        for (int waited = 0; ! connection.threadShouldExit() && ! stopping && stallGeneration.load() == generation; waited += 5)
        {
            juce::Thread::sleep (5);
            // Held connections keep a trickle going, keeping back at least one byte for the release.
            if (route.fault == Fault::holdMidBody && waited % 100 == 0 && sent + 32 < payload.getSize())
            {
                if (! sendAll (socket, static_cast<const char*> (payload.getData()) + sent, 32))
                    break;
                sent += 32;
                bodyBytesSent += 32;
            }
        }
        // The request stops counting as concurrent when the stall ends, before any rest of the
        // body goes out.
        --concurrent;

        // Only pauseMidBody and holdMidBody finish the body, and only after a release, not a stop.
        // The rest is not added to bodyBytesSent. The other stalls end with the socket closed
        // short.
        if (resumes && ! connection.threadShouldExit() && ! stopping)
            sendAll (socket, static_cast<const char*> (payload.getData()) + sent, payload.getSize() - sent);
    }
}
} // namespace quenvar::test
