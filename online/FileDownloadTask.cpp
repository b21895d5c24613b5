#include "online/FileDownloadTask.h"

FileDownloadTask::FileDownloadTask (const juce::URL& urlToFetch, const juce::File& target,
                                    juce::URL::DownloadTaskListener* listenerToUse, int timeout)
    : juce::Thread ("DownloadTask thread"),
      url (urlToFetch),
      listener (listenerToUse),
      timeoutMs (timeout)
{
    targetLocation = target;
    startThread();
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
    auto stream = std::make_unique<juce::WebInputStream> (url, false);
    stream->withConnectionTimeout (timeoutMs);

    {
        // Registered before the exit flag is read, so a cancel either sees the stream or the
        // task sees the flag.
        const juce::ScopedLock sl (streamLock);
        activeStream = stream.get();
    }

    bool complete = false;
    int64_t received = 0, expected = -1;
    int status = -1;

    if (! threadShouldExit() && stream->connect (nullptr) && ! threadShouldExit())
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
