#pragma once

#include <JuceHeader.h>

#include "engine/MessageThreadDrain.h"

#include <atomic>
#include <functional>
#include <type_traits>
#include <vector>

/** A lock-free single-producer queue of fixed-size records that the audio thread fills and the
    message thread drains, in order.

    The audio thread pushes with `push`, which never blocks, allocates, locks or calls the message
    thread; when the queue is full the record is dropped and the queue remembers that it
    overflowed, so the consumer can bring its state up to date in one step (`overflowHandler`).
    The message thread drains it through the process's one `MessageThreadDrain`, which wakes it
    only while records wait, or at once with `drainNow`: an idle queue costs no timer.

    One queue has exactly one producer thread at a time (the audio thread of the module that owns
    it). Construction and destruction happen on any thread but an audio thread; the storage is
    sized once, at construction.

    @tparam Record a trivially copyable record; copies of it travel through the queue. */
template <typename Record>
class AudioToMessageQueue final : public DrainTarget
{
    static_assert (std::is_trivially_copyable_v<Record>, "records are copied byte for byte");

public:
    /** Called on the message thread for every record, in push order. */
    using Handler = std::function<void (const Record&)>;

    /** Called on the message thread after a drain when records were dropped since the last one. */
    using OverflowHandler = std::function<void()>;

    /** Who empties the queue: the process's drain soon after records arrive, or only the owner
        through `drainNow`. */
    enum class Drain
    {
        automatic,
        manual
    };

    /** A queue holding up to `capacity` records (at least 1) whose records reach `handler` on the
        message thread. Any thread but an audio thread. */
    AudioToMessageQueue (int capacity, Handler recordHandler, Drain drainMode = Drain::automatic,
                         OverflowHandler onOverflow = {})
        : fifo (juce::jmax (1, capacity) + 1),
          storage ((size_t) (juce::jmax (1, capacity) + 1)),
          handler (std::move (recordHandler)),
          overflowHandler (std::move (onOverflow))
    {
        if (drainMode == Drain::automatic)
        {
            sharedDrain = std::make_unique<juce::SharedResourcePointer<MessageThreadDrain>>();
            drain = &sharedDrain->get();
            drain->add (*this);
        }
    }

    /** Any thread but an audio thread; waits for a drain of this queue running at that moment. */
    ~AudioToMessageQueue() override
    {
        if (drain != nullptr)
            drain->remove (*this);
    }

    /** Appends a record. Producer thread only (audio thread): wait-free, no allocation.
        Returns false, and marks the queue as overflowed, when it is full. */
    bool push (const Record& record) noexcept
    {
        const auto written = write (record);
        if (drain != nullptr)
            drain->notePending(); // after the write is complete, so the drain finds the record
        return written;
    }

    /** Records that can still be pushed. Producer thread (exact) or any thread (estimate). */
    [[nodiscard]] int getFreeSpace() const noexcept { return fifo.getFreeSpace(); }

    /** Records waiting to be drained. Any thread (an estimate outside the two queue threads). */
    [[nodiscard]] int getNumReady() const noexcept { return fifo.getNumReady(); }

    /** Hands every waiting record to the handler in push order, then runs the overflow handler
        when records were dropped. Message thread. Returns the number of records handled. */
    int drainNow() override
    {
        int handled = 0;

        for (;;)
        {
            Record record;

            {
                const auto scope = fifo.read (1);

                if (scope.blockSize1 + scope.blockSize2 != 1)
                    break;

                record = storage[(size_t) (scope.blockSize1 == 1 ? scope.startIndex1 : scope.startIndex2)];
            }

            ++handled;

            if (handler != nullptr)
                handler (record);
        }

        if (overflowed.exchange (false, std::memory_order_acq_rel) && overflowHandler != nullptr)
            overflowHandler();

        return handled;
    }

private:
    bool write (const Record& record) noexcept
    {
        const auto scope = fifo.write (1);

        if (scope.blockSize1 + scope.blockSize2 != 1)
        {
            overflowed.store (true, std::memory_order_release);
            return false;
        }

        storage[(size_t) (scope.blockSize1 == 1 ? scope.startIndex1 : scope.startIndex2)] = record;
        return true;
    }

    juce::AbstractFifo fifo;
    std::vector<Record> storage;
    Handler handler;
    OverflowHandler overflowHandler;
    std::atomic<bool> overflowed { false };
    std::unique_ptr<juce::SharedResourcePointer<MessageThreadDrain>> sharedDrain;
    MessageThreadDrain* drain = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioToMessageQueue)
};
