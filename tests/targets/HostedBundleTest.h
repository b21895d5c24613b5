#pragma once

#include "tests/common/QuenvarTest.h"

#include <JuceHeader.h>

#include <map>
#include <memory>

/** False for what the VST3 client adds to the product's parameters: its bypass switch and the
    stand-ins for MIDI controllers. */
inline bool isProductParameter (juce::AudioPluginInstance& instance, juce::AudioProcessorParameter& param)
{
    return &param != instance.getBypassParameter() && ! param.getName (100).startsWith ("MIDI CC ");
}

/** The product's parameters of a hosted instance by name. */
inline std::map<juce::String, juce::AudioProcessorParameter*> parametersByName (juce::AudioPluginInstance& instance)
{
    std::map<juce::String, juce::AudioProcessorParameter*> byName;
    for (auto* param : instance.getParameters())
        if (isProductParameter (instance, *param))
            byName[param->getName (100)] = param;
    return byName;
}

/** A test that hosts the built VST3 bundle through the framework's VST3 hosting, as a host does:
    the bundle is scanned once per test, and each instance is made from that description. */
class HostedBundleTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        format.findAllTypesForFile (types, QUENVAR_VST3_BUNDLE);
        ASSERT_EQ (types.size(), 1) << "bundle: " << QUENVAR_VST3_BUNDLE;
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
};
