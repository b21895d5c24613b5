/*
 * Turns a single percentage knob into a constant modulation block, and saves and restores that
 * knob with the module.
 */
#include "engine/MetaMod.h"

MetaMod::MetaMod()
    : metaParam ("Meta", juce::NormalisableRange<float> (0.0f, 1.0f))
{
    addOwnParams ({ &metaParam });
    metaParam.setCurrentRange (-100.0f, 100.0f);
    metaParam.setUnits ("%");
    metaParam.setDefaultValue (0.0f, ValueScale::plain);
    metaParam.setPlainValue (0.0f);
    metaParam.takesBlockModulation = true;
    type = ModType::meta;
}

MetaMod::~MetaMod() = default;

void MetaMod::process (ModState* state)
{
    if (state == nullptr)
        return;

    // Maps -100..100 % to -1..1: at 50 % every sample gets 0.5.
    const auto v = metaParam.getPlainValue() / 100.0f;
    const auto n = state->resizeOutput (state->numSamples);
    juce::FloatVectorOperations::fill (state->output.getRawDataPointer(), v, n);
    pushDisplayValue (state);
}

void MetaMod::loadState (juce::ValueTree tree)
{
    AutoMod::loadState (tree);
    // The base state is read first, then the knob's own child.
    metaParam.readState (tree);
}

void MetaMod::saveState (juce::ValueTree tree)
{
    metaParam.writeState (tree);
}
