#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <memory>

/** Tells listeners on the message thread that a processor reported a program or state change
    (which preset is loaded may have changed), as the framework's audioProcessorChanged does on
    any thread. Latency and parameter-list reports, which a host switching sections makes every
    block, are not relayed.

    The relay is the processor's listener for the processor's whole life, so that the parts of
    an editor never join or leave the processor's own listener list: the framework also calls
    that list for every parameter write, on the host's audio thread in a plug-in, without the lock
    that guards it, and an editor part joining or leaving meanwhile was called half made or half
    destroyed (or the list was read while it grew). */
class ProgramChangeRelay : private juce::AudioProcessorListener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** One or more program or state changes were reported since the last call. Message
            thread. */
        virtual void programOrStateChanged() = 0;
    };

    /** Becomes the processor's listener. Message thread (or holding its lock). */
    explicit ProgramChangeRelay (juce::AudioProcessor& processorToFollow);

    /** Stops listening; a relay still posted does nothing. Message thread (or holding its lock). */
    ~ProgramChangeRelay() override;

    /** Message thread. */
    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

private:
    /** Any thread: posts one relay at a time (a relay still to run tells of every change
        before it), and allocates nothing for the reports it does not relay. */
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    /** Shared with the posted relay, which may run after the relay has gone. */
    struct Posted
    {
        std::atomic<bool> pending { false };
        ProgramChangeRelay* relay; // cleared on the message thread when the relay goes
    };

    juce::AudioProcessor& processor;
    juce::ListenerList<Listener> listeners;
    const std::shared_ptr<Posted> posted;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgramChangeRelay)
};
