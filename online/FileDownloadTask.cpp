#include "online/FileDownloadTask.h"

#include "online/TransferDeadline.h"
#include "online/WebRedirect.h"

FileDownloadTask::FileDownloadTask (const juce::URL& urlToFetch, const juce::File& target,
                                    juce::URL::DownloadTaskListener* listenerToUse, int timeout, Limits limitsToUse)
    : juce::Thread ("DownloadTask thread"),
      url (urlToFetch),
      finalTarget (target),
      listener (listenerToUse),
      timeoutMs (timeout),
      limits (limitsToUse)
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

namespace
{
/** True when the volume of a folder has room for bytes more and keeps minFree free after them. */
bool hasRoom (const juce::File& folder, juce::int64 bytes, juce::int64 minFree)
{
    return folder.getBytesFreeOnVolume() - bytes >= minFree;
}
} // namespace

void FileDownloadTask::run()
{
    // Until the answer begins it may take twice the time-out; then its body gets the time its
    // length (or the longest body taken, when no length is given) needs at the slowest rate.
    TransferDeadline deadline (2 * timeoutMs);

    // Each connection is registered before the exit flag is read, so a cancel either breaks it
    // off or the task sees the flag.
    const auto track = [this, &deadline] (juce::WebInputStream* s) {
        const bool inTime = deadline.watch (s);
        const juce::ScopedLock sl (streamLock);
        activeStream = s;
        return inTime && ! threadShouldExit();
    };

    auto stream = WebRedirect::open (url, WebRedirect::Method::get, timeoutMs, track);

    bool complete = false;
    int64_t received = 0, expected = -1;
    int status = -1;

    if (stream != nullptr && ! threadShouldExit())
    {
        status = stream->getStatusCode();
        expected = stream->getTotalLength();
        const auto folder = targetLocation.getParentDirectory();
        const auto allowed = expected >= 0 ? expected : limits.maxBytes;
        deadline.setLimit (2 * (juce::int64) timeoutMs + allowed * 1000 / minBytesPerSecond);

        // A body longer than the limit, or than the disk can take, is not begun.
        const bool fits = expected <= limits.maxBytes && hasRoom (folder, juce::jmax ((int64_t) 0, expected), limits.minFreeBytes);

        if (status >= 200 && status < 300 && fits)
        {
            targetLocation.deleteFile();
            juce::FileOutputStream out (targetLocation, 0x8000);
            bool writeFailed = ! out.openedOk();
            juce::HeapBlock<char> buffer (0x8000);
            constexpr int64_t roomCheckInterval = 1 << 22;
            int64_t nextRoomCheck = roomCheckInterval;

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

                // Without a length given, the body is measured as it comes.
                if (received + got > limits.maxBytes)
                {
                    writeFailed = true;
                    break;
                }
                if (expected < 0 && received + got >= nextRoomCheck)
                {
                    nextRoomCheck += roomCheckInterval;
                    if (! hasRoom (folder, 0, limits.minFreeBytes))
                    {
                        writeFailed = true;
                        break;
                    }
                }

                writeFailed = ! out.write (buffer.get(), (size_t) got);
                received += got;
            }

            out.flush();
            complete = ! writeFailed && out.getStatus().wasOk() && ! stream->isError() && ! deadline.hasPassed()
                       && ! threadShouldExit() && received > 0 && (expected < 0 || received == expected);
        }
    }

    track (nullptr);
    stream.reset();

    const bool cancelled = threadShouldExit();
    if (! complete || cancelled)
        targetLocation.deleteFile();

    downloaded = received;
    contentLength = expected;
    httpCode = status;
    error = ! complete;
    finished = true;

    // The task ends once its listener has put the file in place (or thrown it away): whoever sees
    // it ended finds the file where it belongs.
    if (! cancelled && listener != nullptr)
        listener->finished (this, complete);
    ended.store (true, std::memory_order_release);
}
