#pragma once

#include <juce_dsp/juce_dsp.h>

/** Describes one control of a filter topology to whoever presents it (the library itself never
    reads it): its short name, range and default in the control's unit, the value at mid-travel
    (-1 for a linear control), the unit ("Hz", "dB", "%" or empty) and a two-line help text
    (title, line break, one line of explanation). */
struct FilterParamDescriptor
{
    juce::String name;
    float min = 0.0f;
    float max = 1.0f;
    float defaultValue = 0.0f;
    float centre = -1.0f;
    juce::String unit;
    juce::String help;
};
