#pragma once

#include <JuceHeader.h>

#include <atomic>

/** The overall deadline of one web request. The transfer library limits only the time to
    connect and the slowest rate it accepts, so a reply that trickles in just fast enough would
    hold its reader for as long as the server likes; this breaks off the request's connection
    once its time is up, wherever the reader waits (connecting, sending, reading).

    The owner registers each connection it opens with watch() (nullptr once it is dropped, before
    the stream is destroyed), and treats the request as failed when hasPassed() is true.
    A small thread of its own keeps the time; it ends with the object. */
class TransferDeadline : private juce::Thread
{
public:
    /** Starts counting: the request may take `milliseconds` from now. */
    explicit TransferDeadline (int milliseconds);

    /** Stops counting and waits for the timekeeper to end. Any thread but the timekeeper. */
    ~TransferDeadline() override;

    /** Moves the deadline to `milliseconds` after the request began (a download learns its
        length from its answer). Any thread. */
    void setLimit (juce::int64 milliseconds);

    /** Watches this connection (nullptr: none any more). Returns false, watching nothing, once
        the deadline has passed. Any thread. */
    bool watch (juce::WebInputStream* stream);

    /** True once the deadline has passed (and the watched connection was broken off). */
    [[nodiscard]] bool hasPassed() const noexcept { return passed.load(); }

private:
    void run() override;

    const double startMs;
    std::atomic<double> endMs;
    std::atomic<bool> passed { false };
    juce::CriticalSection lock;
    juce::WebInputStream* watched = nullptr; // guarded by lock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransferDeadline)
};
