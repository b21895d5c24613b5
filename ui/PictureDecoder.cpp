/*
 * Runs picture reads on the worker and answers each one on the message thread only while its
 * ticket is still the component's entry in the shared request map. A new request or a cancel sets
 * the old read's stop flag and removes its entry, so a late result finds no ticket and is dropped.
 */
#include "ui/PictureDecoder.h"

PictureDecoder::PictureDecoder() = default;

PictureDecoder::~PictureDecoder()
{
    // Each pending read is told to stop first, so stopping the worker waits only until the running
    // read notices.
    for (auto& [target, request] : *requests)
        request.stop->store (true);
    worker.stop();
}

void PictureDecoder::decodeFile (juce::Component& target, const juce::File& file, Delivery deliver)
{
    JUCE_ASSERT_MESSAGE_THREAD
    cancel (target);

    auto stop = std::make_shared<std::atomic<bool>> (false);
    const auto ticket = nextTicket++;
    (*requests)[&target] = { ticket, stop };
    juce::Component::SafePointer<juce::Component> safe (&target);

    // When too many reads are waiting, the request is answered as stopped through the same posted
    // path. The caller still hears back if it is still the latest request.
    if (worker.getNumPosted() - worker.getNumFinished() >= maxWaiting)
    {
        SafePictureReader::Result dropped;
        dropped.verdict = SafePictureReader::Verdict::stopped;
        post (requests, safe, ticket, std::move (deliver), std::move (dropped));
        return;
    }

    worker.post ([requests = requests, safe, ticket, stop, file, deliver = std::move (deliver)]() mutable {
        SafePictureReader::Result result;
        result.verdict = SafePictureReader::Verdict::stopped;
        // A read stopped while it waited in the queue is skipped and answered as stopped.
        if (! stop->load())
            result = SafePictureReader::readFile (file, stop.get());
        post (std::move (requests), safe, ticket, std::move (deliver), std::move (result));
    });
}

void PictureDecoder::cancel (const juce::Component& target)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (const auto found = requests->find (&target); found != requests->end())
    {
        found->second.stop->store (true);
        requests->erase (found);
    }
}

void PictureDecoder::post (std::shared_ptr<Requests> requests, juce::Component::SafePointer<juce::Component> target,
                           juce::uint64 ticket, Delivery deliver, SafePictureReader::Result result)
{
    juce::MessageManager::callAsync ([requests = std::move (requests), target, ticket, deliver = std::move (deliver),
                                      result = std::move (result)] {
        // Only the latest request of a component that still exists is answered. The entry is
        // found by address, so the ticket tells a new component at a freed address from the old.
        const auto found = std::find_if (requests->begin(), requests->end(), [ticket] (const auto& entry) { return entry.second.ticket == ticket; });
        if (found == requests->end())
            return;
        requests->erase (found);
        if (target != nullptr)
            deliver (result);
    });
}
