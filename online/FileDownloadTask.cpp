#include "online/FileDownloadTask.h"

#include "online/WebRedirect.h"

FileDownloadTask::FileDownloadTask (const juce::URL& urlToFetch, const juce::File& target,
                                    juce::URL::DownloadTaskListener* listenerToUse, int timeout)
    : juce::Thread ("DownloadTask thread"),
      url (urlToFetch),
      finalTarget (target),
      listener (listenerToUse),
      timeoutMs (timeout)
{
    targetLocation = makeTemporaryFileFor (finalTarget);
    startThread();
}

juce::File FileDownloadTask::makeTemporaryFileFor (const juce::File& target)
{
    // Two clients (in one process or two) may fetch the same file at once: each writes its own
    // file, and whichever finishes last replaces the other's complete copy in one rename.
    juce::Random random;
    juce::File candidate;
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto token = juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16);
        candidate = juce::File (target.getFullPathName() + "." + token + ".tmp");
        if (! candidate.exists())
            break;
    }
    return candidate;
}

FileDownloadTask::~FileDownloadTask()
{
    cancel();
    waitForThreadToExit (-1);
}

void FileDownloadTask::cancel()
{
    signalThreadShouldExit();
    const juce::ScopedLock sl (streamLock);
    if (activeStream != nullptr)
        activeStream->cancel();
}

void FileDownloadTask::run()
{
    // Each connection is registered before the exit flag is read, so a cancel either breaks it
    // off or the task sees the flag.
    const auto track = [this] (juce::WebInputStream* s) {
        const juce::ScopedLock sl (streamLock);
        activeStream = s;
        return ! threadShouldExit();
    };

    auto stream = WebRedirect::open (url, WebRedirect::Method::get, timeoutMs, track);

    bool complete = false;
    int64_t received = 0, expected = -1;
    int status = -1;

    if (stream != nullptr && ! threadShouldExit())
    {
        status = stream->getStatusCode();
        expected = stream->getTotalLength();

        if (status >= 200 && status < 300)
        {
            targetLocation.deleteFile();
            juce::FileOutputStream out (targetLocation, 0x8000);
            bool writeFailed = ! out.openedOk();
            juce::HeapBlock<char> buffer (0x8000);

            while (! writeFailed && ! threadShouldExit() && ! stream->isExhausted() && ! stream->isError())
            {
                if (listener != nullptr)
                    listener->progress (this, received, expected);

                const auto wanted = expected < 0 ? (int64_t) 0x8000 : juce::jmin ((int64_t) 0x8000, expected - received);
                if (wanted <= 0)
                    break;

                const auto got = stream->read (buffer.get(), (int) wanted);
                if (got <= 0)
                    break;

                writeFailed = ! out.write (buffer.get(), (size_t) got);
                received += got;
            }

            out.flush();
            complete = ! writeFailed && out.getStatus().wasOk() && ! stream->isError()
                       && ! threadShouldExit() && received > 0 && (expected < 0 || received == expected);
        }
    }

    {
        const juce::ScopedLock sl (streamLock);
        activeStream = nullptr;
    }
    stream.reset();

    const bool cancelled = threadShouldExit();
    if (! complete || cancelled)
        targetLocation.deleteFile();

    downloaded = received;
    contentLength = expected;
    httpCode = status;
    error = ! complete;
    finished = true;
    ended.store (true, std::memory_order_release);

    if (! cancelled && listener != nullptr)
        listener->finished (this, complete);
}
