/*
 * Declares a processor whose name, MIDI answers, zero tail, editor flag and single program are
 * answered inline, while the layout check, processing, editor creation and state handling are in
 * the source file.
 */
#pragma once

#include <JuceHeader.h>

/** Stands in for the product until the product processor exists: stereo in and out, one MIDI
    input, audio passed through unchanged, no parameters, a generic editor. */
class PassThroughProcessor final : public juce::AudioProcessor
{
public:
    PassThroughProcessor();

    const juce::String getName() const override { return "Quenvar"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    /* Exactly one program that cannot be switched or renamed, so a host asking for programs always
       gets index 0. */
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

private:
    /* Starts as an empty tree of type "state", so state can be saved before any has been restored,
       and it is the one type setStateInformation takes back. */
    juce::ValueTree state { "state" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PassThroughProcessor)
};
