#include "online/FileDownloadTask.h"

#include "engine/DiskSpaceBudget.h"
#include "online/TransferDeadline.h"
#include "online/WebRedirect.h"

FileDownloadTask::FileDownloadTask (const juce::URL& urlToFetch, const juce::File& target,
                                    juce::URL::DownloadTaskListener* listenerToUse, int timeout, Limits limitsToUse)
    : juce::Thread ("DownloadTask thread"),
      url (urlToFetch),
      finalTarget (target),
      listener (listenerToUse),
      timeoutMs (timeout),
      limits (limitsToUse),
      // Unbuffered: each block has reached the file when it is reported to the budget.
      replacement (target, TreeFileWriter::Access::usual, 0)
{
    // Two clients (in one process or two) may fetch the same file at once: each writes its own
    // file, and whichever finishes last replaces the other's complete copy in one rename.
    targetLocation = replacement.getTemporaryFile();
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

    auto result = Outcome::failed;
    int64_t received = 0, expected = -1;
    int status = -1;

    if (stream != nullptr && ! threadShouldExit())
    {
        status = stream->getStatusCode();
        expected = stream->getTotalLength();
        const auto folder = targetLocation.getParentDirectory();
        const auto allowed = expected >= 0 ? expected : limits.maxBytes;
        deadline.setLimit (2 * (juce::int64) timeoutMs + allowed * 1000 / minBytesPerSecond);

        // A body longer than the limit is not begun; nor is one that the disk cannot take beside
        // what the other downloads and unpacking have still to write. An announced length is
        // held whole from the start; without one the body holds space a step ahead of itself.
        DiskSpaceBudget::Reservation space;
        if (status >= 200 && status < 300)
        {
            if (expected > limits.maxBytes)
                result = Outcome::tooLarge;
            else if (! (space = DiskSpaceBudget::getInstance().reserve (folder, juce::jmax ((int64_t) 0, expected))))
                result = Outcome::notEnoughRoom;
        }

        if (space)
        {
            bool writeFailed = ! replacement.open();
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

                // Without a length given, the body is measured as it comes.
                if (received + got > limits.maxBytes)
                {
                    result = Outcome::tooLarge;
                    writeFailed = true;
                    break;
                }
                if (received + got > space.getGrantedBytes()
                    && ! space.grow (juce::jmax ((juce::int64) reservationStep, received + got - space.getGrantedBytes())))
                {
                    result = Outcome::notEnoughRoom;
                    writeFailed = true;
                    break;
                }

                writeFailed = ! replacement.getStream().write (buffer.get(), (size_t) got);
                received += got;
                space.noteWritten (got);
            }

            const bool complete = ! writeFailed && ! stream->isError() && ! deadline.hasPassed() && ! threadShouldExit()
                                  && received > 0 && (expected < 0 || received == expected);
            if (complete)
                result = Outcome::complete;
        }
    }

    track (nullptr);
    stream.reset();

    const bool cancelled = threadShouldExit();
    if (cancelled)
        result = Outcome::cancelled;
    else if (result == Outcome::complete && ! replacement.commit())
        result = Outcome::failed;
    const bool complete = result == Outcome::complete;
    replacement.discard();

    downloaded = received;
    contentLength = expected;
    httpCode = status;
    error = ! complete;
    finished = true;
    outcome.store (result, std::memory_order_release);

    // The task ends once its listener has taken the file in: whoever sees it ended finds the
    // file where it belongs.
    if (! cancelled && listener != nullptr)
        listener->finished (this, complete);
    ended.store (true, std::memory_order_release);
}
