#pragma once

#include <JuceHeader.h>

#include "dsp/WaveGenProcessor.h"

/** Runs a block through an LFO-driven effect in pieces no longer than the LFO's buffer (sized at
    preparation): for each piece the LFO module renders into lfoBuffer through its own block road,
    then process (piece of the block, piece length, the LFO's first channel) runs on it. The
    block's MIDI goes to the first piece, emptyMidi to the others.
    Audio thread; allocates nothing. */
template <typename Process>
void processWithLfoInPieces (WaveGenProcessor& lfo, juce::AudioBuffer<float>& lfoBuffer,
                             juce::AudioBuffer<float>& block, juce::MidiBuffer& midi,
                             juce::MidiBuffer& emptyMidi, Process&& process)
{
    const auto n = block.getNumSamples();
    const auto piece = juce::jmax (1, lfoBuffer.getNumSamples());
    for (int start = 0; start < n; start += piece)
    {
        const auto count = juce::jmin (piece, n - start);
        juce::AudioBuffer<float> lfoView (lfoBuffer.getArrayOfWritePointers(), lfoBuffer.getNumChannels(), 0, count);
        lfo.processBlock (lfoView, start == 0 ? midi : emptyMidi);

        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), start, count);
        process (view, count, lfoBuffer.getReadPointer (0));
    }
}
