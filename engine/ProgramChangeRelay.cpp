/*
 * Relays program and state reports to listeners on the message thread, posting one async call at a
 * time through a shared block that outlives the relay.
 */
#include "engine/ProgramChangeRelay.h"

ProgramChangeRelay::ProgramChangeRelay (juce::AudioProcessor& processorToFollow)
    : processor (processorToFollow), posted (std::make_shared<Posted>())
{
    posted->relay = this;
    processor.addListener (this);
}

ProgramChangeRelay::~ProgramChangeRelay()
{
    processor.removeListener (this);
    posted->relay = nullptr;
}

void ProgramChangeRelay::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    if (! details.programChanged && ! details.nonParameterStateChanged)
        return;
    // A call already posted also covers this report; it clears pending before notifying, so a
    // later report posts a new call.
    if (posted->pending.exchange (true))
        return;
    juce::MessageManager::callAsync ([shared = posted] {
        shared->pending = false;
        if (auto* relay = shared->relay)
            relay->listeners.call ([] (Listener& l) { l.programOrStateChanged(); });
    });
}
