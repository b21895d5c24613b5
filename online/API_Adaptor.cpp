#include "online/API_Adaptor.h"

#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "engine/StopThreadWithoutKilling.h"
#include "online/FileDownloadTask.h"
#include "online/JsonToJuceReader.h"
#include "online/TransferDeadline.h"
#include "online/WebRedirect.h"

namespace
{
juce::CriticalSection userDataLock;

juce::ValueTree& sharedUserData()
{
    static juce::ValueTree tree { "userData" };
    return tree;
}

/** The reply as text. Bytes that are not UTF-8 are taken one by one as Latin-1 characters, so a
    stray byte neither trips the string class nor loses the text. */
juce::String replyText (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = (int) bytes.getSize();
    if (size == 0)
        return {};
    if (juce::CharPointer_UTF8::isValidString (data, size))
        return juce::String::fromUTF8 (data, size);

    juce::MemoryOutputStream out;
    for (int i = 0; i < size; ++i)
        out.appendUTF8Char ((juce::juce_wchar) (juce::uint8) data[i]);
    return out.toUTF8();
}
} // namespace

API_Adaptor::API_Adaptor()
    : juce::Thread ("API connection")
{
    if (crashLogFile().existsAsFile())
        sendCrashLog();
}

API_Adaptor::~API_Adaptor()
{
    shuttingDown = true;
    stopTimer();

    // The worker may be converting a reply it already has, which abandoning cannot break off;
    // the reader's limits keep that short, so the last wait ends soon after the first.
    abandonRequest();
    if (! stopThreadWithoutKilling (*this, 2000))
        waitForThreadToExit (-1);
    stopTimer(); // the worker may have started it again while it was finishing

    masterReference.clear();

    // Cancel every download first so they wind down together, then wait for each thread; no
    // lock is held while a task is deleted, since its thread may be storing a result.
    std::vector<std::unique_ptr<FileDownloadTask>> tasks;
    {
        const juce::ScopedLock sl (downloadLock);
        tasks.swap (downloadTasks);
    }
    for (auto& task : tasks)
        if (task != nullptr)
            task->cancel();
    tasks.clear();

    responseCallback = nullptr;
    clearResultsAndQueue();
}

//==================================================================================================
// Account and addresses

void API_Adaptor::setUserData (const juce::ValueTree& accountTree)
{
    auto copy = accountTree.createCopy();
    const juce::ScopedLock sl (userDataLock);
    sharedUserData() = copy;
}

juce::ValueTree API_Adaptor::getUserData()
{
    const juce::ScopedLock sl (userDataLock);
    return sharedUserData();
}

juce::String API_Adaptor::userEmail()
{
    return getUserData().getProperty ("email").toString();
}

juce::String API_Adaptor::getBaseAddress()
{
    // Never creates the shared data: a client thread still running while the shared data goes
    // (its library's threads) would otherwise build a new one. Without it nothing is sent.
    const auto shared = findSharedData();
    return shared != nullptr ? shared->getServiceSetting (MySharedData::webServiceBaseAddressKey) : juce::String();
}

juce::URL API_Adaptor::endpoint (const juce::String& path)
{
    return juce::URL (getBaseAddress() + path);
}

bool API_Adaptor::isAllowedAddress (const juce::URL& url)
{
    const auto address = url.toString (false);
    const auto scheme = address.upToFirstOccurrenceOf ("://", false, false).toLowerCase();
    const auto authority = address.fromFirstOccurrenceOf ("://", false, false).upToFirstOccurrenceOf ("/", false, false);

    // A user name in the address ("127.0.0.1:80@elsewhere") would hide the real host.
    if (authority.isEmpty() || authority.containsChar ('@') || ! address.contains ("://"))
        return false;

    if (scheme == "https")
        return true;

    const auto host = authority.upToLastOccurrenceOf (":", false, false); // the whole text without a port
    return scheme == "http" && host == "127.0.0.1";
}

//==================================================================================================
// Sending

juce::String API_Adaptor::post (const juce::URL& url, int timeoutMs, API_Adaptor* client, Breakable breakable, int* status)
{
    if (status != nullptr)
        *status = 0;

    // The time-out bounds the whole exchange, however slowly the reply comes.
    TransferDeadline deadline (timeoutMs);

    // A request that can be broken off is registered before its flag is read, so abandoning it
    // either breaks its connection off or the request sees the flag and never connects.
    juce::WebInputStream* registered = nullptr;
    const auto track = [client, breakable, &deadline, &registered] (juce::WebInputStream* stream) {
        const bool inTime = deadline.watch (stream);
        if (client == nullptr || breakable == Breakable::no)
            return inTime;

        const juce::ScopedLock sl (client->activeStreamLock);
        if (breakable == Breakable::workerRequest)
        {
            client->activeStream = stream;
            return inTime && ! client->threadShouldExit();
        }

        client->waitingStreams.removeFirstMatchingValue (registered);
        registered = stream;
        if (stream != nullptr)
            client->waitingStreams.add (stream);
        return inTime && ! client->waitingCallsAbandoned;
    };

    auto stream = WebRedirect::open (url, WebRedirect::Method::post, timeoutMs, track);
    if (stream == nullptr)
        return {};

    juce::MemoryBlock reply;
    bool refused = false;
    juce::HeapBlock<char> buffer (0x4000);
    for (;;)
    {
        const auto got = stream->read (buffer.get(), 0x4000);
        if (got <= 0)
            break;
        if (reply.getSize() + (size_t) got > (size_t) maxReplyBytes)
        {
            refused = true; // too long for a reply of this service: read no further
            break;
        }
        reply.append (buffer.get(), (size_t) got);
    }
    refused = refused || stream->isError();

    track (nullptr);
    refused = refused || deadline.hasPassed();
    if (status != nullptr && ! refused)
        *status = stream->getStatusCode();
    return refused ? juce::String() : replyText (reply);
}

juce::ValueTree API_Adaptor::postForTree (const juce::URL& url, int timeoutMs, const juce::Identifier& type, int* status)
{
    juce::ValueTree tree (type);
    JsonToJuceReader().parse (post (url, timeoutMs, nullptr, Breakable::no, status), tree);
    return tree;
}

void API_Adaptor::abandonWaitingCalls()
{
    const juce::ScopedLock sl (activeStreamLock);
    waitingCallsAbandoned = true;
    for (auto* stream : waitingStreams)
        stream->cancel();
}

void API_Adaptor::allowWaitingCalls()
{
    const juce::ScopedLock sl (activeStreamLock);
    waitingCallsAbandoned = false;
}

void API_Adaptor::abandonRequest()
{
    signalThreadShouldExit();
    const juce::ScopedLock sl (activeStreamLock);
    if (activeStream != nullptr)
        activeStream->cancel();
}

//==================================================================================================
// Queue

void API_Adaptor::addRequest (const juce::URL& url, int type, const juce::String& tag)
{
    const auto key = url.toString (true);
    {
        const juce::ScopedLock sl (requests.getLock());

        for (int i = requests.size(); --i >= 0;)
            if (requests.getReference (i).url.toString (true) == key)
                return;

        requests.add ({ url, type, tag });
    }

    if (shuttingDown)
        return;

    if (isThreadRunning())
        startTimer (100);
    else
        startThread();
}

API_Adaptor::Response API_Adaptor::sendRequest (const juce::URL& url, Call call)
{
    if (getBaseAddress().isEmpty())
        return {};

    if (call == Call::queued)
    {
        addRequest (url, formRequest);
        return {};
    }

    const auto text = post (url, waitingRequestTimeoutMs, this, Breakable::waitingCall);
    Response stored;
    const bool wasStored = handleReply (url, text, &stored);
    sendChangeMessage();

    // A reply is only ever mistaken for another when it was dropped.
    if (wasStored)
        return stored;
    return text.startsWith ("file") ? getLatestResponse() : Response();
}

int API_Adaptor::getNumQueuedRequests() const
{
    const juce::ScopedLock sl (requests.getLock()); // the array's size() itself takes no lock
    return requests.size();
}

int API_Adaptor::getNumRequestsInFlight() const
{
    int count = 0;
    {
        // Leaving the queue and becoming busy happen under this lock together, and the worker
        // becomes idle only after a download it started is held: read in this order, nothing
        // in between is missed.
        const juce::ScopedLock sl (requests.getLock());
        count = requests.size() + (workerBusy ? 1 : 0);
    }
    return count + getNumRunningDownloads();
}

juce::Array<API_Adaptor::Request> API_Adaptor::getQueuedRequests() const
{
    const juce::ScopedLock sl (requests.getLock());
    juce::Array<Request> copy;
    for (const auto& r : requests)
        copy.add (r);
    return copy;
}

API_Adaptor::Response API_Adaptor::getLatestResponse() const
{
    const juce::ScopedLock sl (responses.getLock());
    return responses.isEmpty() ? Response() : responses.getLast();
}

juce::Array<API_Adaptor::Response> API_Adaptor::getResponses()
{
    const juce::ScopedLock sl (responses.getLock());
    if (responses.size() > 9)
        removeOldResponses();

    juce::Array<Response> copy;
    for (const auto& r : responses)
        copy.add (r);
    return copy;
}

void API_Adaptor::removeOldResponses()
{
    const auto now = juce::Time::getMillisecondCounter();
    const juce::ScopedLock sl (responses.getLock());
    for (int i = responses.size(); --i >= 0;)
        if ((juce::uint32) (now - responses.getReference (i).time) > resultLifetimeMs)
            responses.remove (i);
}

void API_Adaptor::removeResponse (const Response& r)
{
    const auto key = r.url.toString (true);
    const juce::ScopedLock sl (responses.getLock());
    for (int i = responses.size(); --i >= 0;)
        if (responses.getReference (i).url.toString (true) == key)
            responses.remove (i);
}

void API_Adaptor::clearResultsAndQueue()
{
    responses.clear();
    const juce::ScopedLock sl (requests.getLock());
    requests.clearQuick();
    requests.minimiseStorageOverheads();
}

//==================================================================================================
// Worker

void API_Adaptor::run()
{
    if (! shuttingDown)
        startTimer (100);

    Request request;
    {
        const juce::ScopedLock sl (requests.getLock());
        if (requests.isEmpty())
            return;
        request = requests.getFirst();
        requests.remove (0);
        workerBusy = true;
    }
    // A download's task is counted among the running downloads before the worker leaves it.
    const juce::ScopeGuard idle { [this] { workerBusy = false; } };

    switch (request.type)
    {
        case formRequest:
        {
            int status = 0;
            const auto text = post (request.url, formTimeoutMs, this, Breakable::workerRequest, &status);

            // The crash log goes only once the service has taken it: after a failure, a time-out
            // or an abandoned upload it stays for the next start to send again.
            if (isCrashReport (request.url) && status >= 200 && status < 300)
                crashLogFile().deleteFile();

            if (threadShouldExit())
                return; // abandoned: no result, no change message
            handleReply (request.url, text);
            break;
        }

        case downloadRequest:
            startDownload (request.url, juce::File (request.tag));
            break;

        case longFormRequest:
        {
            longRequestRunning = true;
            const auto text = post (request.url, longFormTimeoutMs, this, Breakable::workerRequest);
            handleReply (request.url, text);
            longRequestRunning = false;
            break;
        }

        default:
            break;
    }

    sendChangeMessage();
}

void API_Adaptor::timerCallback()
{
    if (isThreadRunning())
        return;

    stopTimer();
    serviceQueue();
}

void API_Adaptor::serviceQueue()
{
    if (! shuttingDown && getNumQueuedRequests() > 0)
        startThread();
    removeOldResponses();
}

bool API_Adaptor::handleReply (const juce::URL& url, const juce::String& text, Response* stored)
{
    // The worker's exit flag stays set until the worker next starts, which may be never: it only
    // voids the abandoned worker's own reply, while replies of waiting calls and downloads stand
    // until the client shuts down.
    if (shuttingDown || (juce::Thread::getCurrentThread() == this && threadShouldExit()))
        return false;

    Response response;
    response.text = text;
    response.url = url;

    if (text.startsWith ("file"))
        return false;

    JsonToJuceReader().parse (text, response.tree);
    response.time = juce::Time::getMillisecondCounter();

    {
        // A newer reply of an address replaces every older one of that address, whatever its
        // fields.
        const auto key = url.toString (false);
        const juce::ScopedLock sl (responses.getLock());
        for (int i = responses.size(); --i >= 0;)
            if (responses.getReference (i).url.toString (false) == key)
                responses.remove (i);
        responses.add (response);
    }

    if (stored != nullptr)
        *stored = response;

    if (responseCallback)
        responseCallback();
    return true;
}
