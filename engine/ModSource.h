#pragma once

#include <JuceHeader.h>

/** One audio source that an audio modulator can follow. */
struct ModSource
{
    juce::String id;          ///< "input", "sidechain"
    juce::String displayName; ///< "Input", "Sidechain"
    int channel = 0;          ///< channel of the block buffer that is followed
};
