#pragma once

#include "engine/TreeFileWriter.h"

#include <JuceHeader.h>

#include <atomic>

/** A download of one address (a GET with its fields in the address) into one file, on its own
    thread, that never leaves a partial or wrong file behind.

    The file it writes (getTargetLocation()) is a temporary file of this task alone (one of
    TreeFileWriter's, so it fits beside any final name and no listing shows it); once the whole
    body is in it, the task renames it over the final file (getFinalTarget()) before it reports
    success, so the final name holds either the old file or the whole new one. The connection
    has a time-out, and a transfer that stalls (less than 100 bytes a second for the time-out)
    fails. The whole download has a deadline too: the answer must begin within twice the
    time-out, and its body must then arrive at minBytesPerSecond on average. A body larger than
    the task's byte limit is not written (or no further), and neither is one that does not fit
    in the process's disk space budget (DiskSpaceBudget): an announced length is reserved before
    the first byte is written, a body without one is reserved as it comes. Redirects are
    followed as WebRedirect allows for a GET. The file is created only after the server has
    answered with a 2xx status; it is deleted again unless the whole body (not empty, as long as
    the server said) arrived and took the final name. A cancelled task deletes its file and
    reports nothing; any other end is reported once through the listener's finished() on the
    task's thread, with progress() before each block. */
class FileDownloadTask : public juce::URL::DownloadTask,
                         private juce::Thread
{
public:
    /** Slowest average rate of a body, in bytes per second, that the deadline allows. */
    static constexpr juce::int64 minBytesPerSecond = 16 * 1024;

    /** What a download may write. */
    struct Limits
    {
        juce::int64 maxBytes; ///< the longest body taken
    };

    /** How a task ended. */
    enum class Outcome
    {
        running,       ///< not ended yet
        complete,      ///< the whole body is in the final file
        failed,        ///< no answer, an error status, a broken, short or late body, a write error, or a refused rename
        tooLarge,      ///< refused: the body is longer than the limit
        notEnoughRoom, ///< refused: the body would take the volume below the reserve
        cancelled      ///< cancelled; nothing was reported
    };

    /** Bytes a body without a length reserves at a time. */
    static constexpr juce::int64 reservationStep = 4 * 1024 * 1024;

    /** Starts the download of urlToFetch into a new temporary file beside target at once
        (connecting happens on the task's thread); timeout in ms. */
    FileDownloadTask (const juce::URL& urlToFetch, const juce::File& target,
                      juce::URL::DownloadTaskListener* listenerToUse, int timeout, Limits limits);

    /** Cancels a running download and waits for its thread to end. Never call it while holding
        a lock that the listener's callbacks take. */
    ~FileDownloadTask() override;

    /** The file the download is meant for; only a complete body replaces it. */
    [[nodiscard]] const juce::File& getFinalTarget() const noexcept { return finalTarget; }

    /** True once the task has ended (successfully or not) and its listener's finished call has
        returned. Any thread. */
    [[nodiscard]] bool hasEnded() const noexcept { return ended.load (std::memory_order_acquire); }

    /** How the task ended; set before the listener's finished call. Any thread. */
    [[nodiscard]] Outcome getOutcome() const noexcept { return outcome.load (std::memory_order_acquire); }

    /** Asks the task to stop and breaks off its connection; it then ends without a report.
        Any thread. */
    void cancel();

private:
    void run() override;

    const juce::URL url;
    const juce::File finalTarget;
    juce::URL::DownloadTaskListener* const listener;
    const int timeoutMs;
    const Limits limits;
    TreeFileWriter::Replacement replacement; // used by the task's thread only

    juce::CriticalSection streamLock;
    juce::WebInputStream* activeStream = nullptr; // guarded by streamLock
    std::atomic<bool> ended { false };
    std::atomic<Outcome> outcome { Outcome::running };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileDownloadTask)
};
