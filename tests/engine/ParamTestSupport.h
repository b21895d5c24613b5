/*
 * Helpers for the parameter tests: a do-nothing AudioProcessor that owns parameters and logs every
 * value change and gesture callback in arrival order, a counter of change messages, a MidiBuffer
 * builder and a linear range maker. ParameterHost listens to itself from construction to
 * destruction, so each parameter added through add reports via the private callbacks into events,
 * which expectBalancedGestures and count then read.
 */
#pragma once

#include <JuceHeader.h>

#include "engine/MidiParam.h"

#include <gtest/gtest.h>

#include <map>

#include <vector>

namespace quenvar::test
{
/** A do-nothing processor that gives parameters a host index, so gestures and value changes reach
    its listeners as they would reach a host. */
class ParameterHost final : public juce::AudioProcessor,
                            private juce::AudioProcessorListener
{
public:
    // Registers itself as listener for its whole life, so no callback from an added parameter is
    // missed.
    ParameterHost() { addListener (this); }
    ~ParameterHost() override { removeListener (this); }

    /** Registers the parameter (the processor owns it from then on). */
    MidiParam& add (MidiParam* param)
    {
        // addParameter gives the processor ownership; the returned reference stays valid while the
        // host lives.
        addParameter (param);
        return *param;
    }

    // One logged callback; newValue is only meaningful for value events and is 0 for begin and
    // end.
    struct Event
    {
        enum Kind
        {
            value,
            begin,
            end
        } kind;
        int index;
        float newValue;
    };

    std::vector<Event> events;

    /** Every begin has its end, and no value reached the host outside a gesture. */
    void expectBalancedGestures() const
    {
        // Open gestures per parameter index; operator[] inserts 0 for an unseen index, so an end
        // or a value on an index never begun fails the greater-than-zero check. For example begin,
        // value, end on index 2 takes depth to 1, checks 1 > 0, then returns to 0.
        std::map<int, int> depth;
        for (const auto& e : events)
        {
            if (e.kind == Event::begin)
                ++depth[e.index];
            else if (e.kind == Event::end)
            {
                EXPECT_GT (depth[e.index], 0) << "end without begin, parameter " << e.index;
                --depth[e.index];
            }
            else
                EXPECT_GT (depth[e.index], 0) << "value change outside a gesture, parameter " << e.index;
        }
        // Any depth left above 0 is a gesture that was never ended.
        for (const auto& [index, open] : depth)
            EXPECT_EQ (open, 0) << "gesture left open, parameter " << index;
    }

    [[nodiscard]] int count (Event::Kind kind) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.kind == kind ? 1 : 0;
        return n;
    }

    // The remaining overrides only satisfy juce::AudioProcessor and do nothing.
    const juce::String getName() const override { return "host"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    // Each callback appends in arrival order; begin and end carry no value.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float v) override { events.push_back ({ Event::value, index, v }); }
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.push_back ({ Event::begin, index, 0.0f }); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.push_back ({ Event::end, index, 0.0f }); }
};

/** Counts change messages of a broadcaster (delivered on the message thread). */
class ChangeCounter final : public juce::ChangeListener
{
public:
    // The broadcaster is held by reference and must outlive the counter, which unregisters in its
    // destructor.
    explicit ChangeCounter (juce::ChangeBroadcaster& b) : broadcaster (b) { broadcaster.addChangeListener (this); }
    ~ChangeCounter() override { broadcaster.removeChangeListener (this); }
    // juce::ChangeBroadcaster coalesces messages sent before delivery, so several changes can
    // count once; tests check count > 0, not an exact number.
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;

private:
    juce::ChangeBroadcaster& broadcaster;
};

// Each message gets the next sample position, 0, 1, 2 and so on, keeping the given order.
inline juce::MidiBuffer midiOf (std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer buffer;
    int position = 0;
    for (const auto& m : messages)
        buffer.addEvent (m, position++);
    return buffer;
}

// Interval 0 gives a continuous range, and the skew stays at its default of 1, which is linear.
inline juce::NormalisableRange<float> linearRange (float start, float end, float interval = 0.0f)
{
    return juce::NormalisableRange<float> (start, end, interval);
}
} // namespace quenvar::test
