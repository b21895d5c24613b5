#pragma once

#include <JuceHeader.h>

#include "engine/MessageThreadDrain.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

/** A lock-free queue of fixed-size records that audio threads fill and the message thread
    drains, in order.

    The audio thread pushes with `push`, which never blocks, allocates, locks or calls the message
    thread; when the queue is full the record is dropped and the queue remembers that it
    overflowed, so the consumer can bring its state up to date in one step (`overflowHandler`).
    The message thread drains it through the process's one `MessageThreadDrain`, which wakes it
    only while records wait, or at once with `drainNow`: an idle queue costs no timer.

    Any number of threads may push at once: a host may write a module's parameters from two of
    its threads at the same moment (its processing threads, or a thread that once ran blocks and
    now forwards an edit), and a module's own processing thread posts beside them. Each push
    claims a slot with one compare-and-swap and publishes it through the slot's sequence number,
    so pushers never wait for one another; records of one thread arrive in the order it pushed
    them. A record claimed but not yet published holds back the records behind it until its
    pusher publishes it (and asks for the drain again). Construction and destruction happen on
    any thread but an audio thread; the storage is sized once, at construction.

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

    /** A queue holding up to `capacity` records (at least 2: a slot's sequence tells a record
        pushed one lap earlier from a free slot only with two) whose records reach `handler` on
        the message thread. Any thread but an audio thread. */
    AudioToMessageQueue (int capacity, Handler recordHandler, Drain drainMode = Drain::automatic,
                         OverflowHandler onOverflow = {})
        : numSlots ((std::uint64_t) juce::jmax (2, capacity)),
          slots (std::make_unique<Slot[]> ((size_t) numSlots)),
          handler (std::move (recordHandler)),
          overflowHandler (std::move (onOverflow))
    {
        // Slot i first takes the record pushed at position i.
        for (std::uint64_t i = 0; i < numSlots; ++i)
            slots[(size_t) i].sequence.store (i, std::memory_order_relaxed);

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

    /** Appends a record. Any thread, also several at once: lock-free, no allocation.
        Returns false, and marks the queue as overflowed, when it is full. */
    bool push (const Record& record) noexcept
    {
        const auto written = write (record);
        if (drain != nullptr)
            drain->notePending(); // after the write is complete, so the drain finds the record
        return written;
    }

    /** Records that can still be pushed. Any thread (an estimate while others push or drain). */
    [[nodiscard]] int getFreeSpace() const noexcept { return (int) (numSlots - used()); }

    /** Records pushed and not yet drained. Any thread (an estimate while others push or drain). */
    [[nodiscard]] int getNumReady() const noexcept { return (int) used(); }

    /** Hands every waiting record to the handler in push order, then runs the overflow handler
        when records were dropped. Message thread. Returns the number of records handled. */
    int drainNow() override
    {
        int handled = 0;

        for (;;)
        {
            const auto position = readPosition.load (std::memory_order_relaxed);
            auto& slot = slots[(size_t) (position % numSlots)];

            // Published once its pusher has moved the sequence one past the position.
            if (slot.sequence.load (std::memory_order_acquire) != position + 1)
                break;

            const Record record = slot.record;
            slot.sequence.store (position + numSlots, std::memory_order_release); // free for the next lap
            readPosition.store (position + 1, std::memory_order_release);

            ++handled;

            if (handler != nullptr)
                handler (record);
        }

        if (overflowed.exchange (false, std::memory_order_acq_rel) && overflowHandler != nullptr)
            overflowHandler();

        return handled;
    }

private:
    struct Slot
    {
        /** The position whose pusher may write the slot next, or one past the position whose
            record it holds, ready to be drained. */
        std::atomic<std::uint64_t> sequence { 0 };
        Record record {};
    };

    bool write (const Record& record) noexcept
    {
        auto position = writePosition.load (std::memory_order_relaxed);

        for (;;)
        {
            auto& slot = slots[(size_t) (position % numSlots)];
            const auto lap = (std::int64_t) (slot.sequence.load (std::memory_order_acquire) - position);

            if (lap == 0)
            {
                // Free for this position: claim it; another pusher that got there first moves
                // `position` on and the loop tries the next one.
                if (writePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    slot.record = record;
                    slot.sequence.store (position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (lap < 0)
            {
                // Still holds the record pushed one lap earlier: full.
                overflowed.store (true, std::memory_order_release);
                return false;
            }
            else
            {
                position = writePosition.load (std::memory_order_relaxed); // claimed by another pusher
            }
        }
    }

    std::uint64_t used() const noexcept
    {
        const auto read = readPosition.load (std::memory_order_acquire);
        const auto written = writePosition.load (std::memory_order_acquire);
        return written > read ? juce::jmin (written - read, numSlots) : 0;
    }

    const std::uint64_t numSlots;
    std::unique_ptr<Slot[]> slots;
    std::atomic<std::uint64_t> writePosition { 0 }, readPosition { 0 };
    Handler handler;
    OverflowHandler overflowHandler;
    std::atomic<bool> overflowed { false };
    std::unique_ptr<juce::SharedResourcePointer<MessageThreadDrain>> sharedDrain;
    MessageThreadDrain* drain = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioToMessageQueue)
};
