/*
 * Passes audio through by leaving the host's buffer as it is, apart from silencing output channels
 * that have no matching input and emptying the MIDI buffer. The only state is a value tree that
 * goes out through getStateInformation and comes back through setStateInformation, which replaces
 * it only with a readable tree of type "state".
 */
#include "targets/PassThroughProcessor.h"

PassThroughProcessor::PassThroughProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

bool PassThroughProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    // Mono or stereo is accepted only when input and output match, so mono in with stereo out is
    // refused and every output channel has an input of its own.
    return (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo())
        && layouts.getMainInputChannelSet() == out;
}

void PassThroughProcessor::prepareToPlay (double, int) {}

void PassThroughProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    // Output channels beyond the inputs would carry whatever the buffer held; with matching
    // layouts this loop runs zero times.
    for (auto ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());
    // Incoming MIDI is dropped so none leaves the block, which matches producesMidi returning
    // false.
    midi.clear();
}

juce::AudioProcessorEditor* PassThroughProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

void PassThroughProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::MemoryOutputStream out (destData, false);
    state.writeToStream (out);
}

void PassThroughProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A negative size is clamped to zero before the cast to size_t, so it cannot turn into a huge
    // length.
    auto tree = juce::ValueTree::readFromData (data, (size_t) juce::jmax (0, sizeInBytes));
    // An unreadable tree or a tree of another type leaves the current state unchanged.
    if (tree.isValid() && tree.hasType ("state"))
        state = tree;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PassThroughProcessor();
}
