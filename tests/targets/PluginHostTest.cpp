// Loads the built VST3 bundle the way a host does and drives it.
#include "tests/common/QuenvarTest.h"

namespace
{
class PluginHostTest : public QuenvarTest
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
} // namespace

TEST_F (PluginHostTest, DescribesItselfWithTheProductIdentity)
{
    const auto& d = *types[0];
    EXPECT_EQ (d.name, "Quenvar");
    EXPECT_EQ (d.manufacturerName, "Morvane Software");
    EXPECT_EQ (d.version, "9.42");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_TRUE (d.category.contains ("Fx")) << d.category;
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST_F (PluginHostTest, ProcessesAStereoBlockWithoutNonFiniteSamples)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);

    instance->prepareToPlay (48000.0, 512);
    juce::MidiBuffer midi;
    double energy = 0.0;
    for (int block = 0; block < 8; ++block)
    {
        auto buffer = quenvar::test::makeSine (2, 512, 440.0, 48000.0);
        instance->processBlock (buffer, midi);
        ASSERT_TRUE (quenvar::test::allFinite (buffer)) << "block " << block;
        energy += buffer.getRMSLevel (0, 0, 512);
    }
    EXPECT_GT (energy, 0.0);
    instance->releaseResources();
}

TEST_F (PluginHostTest, StateRoundTrips)
{
    auto first = createInstance();
    ASSERT_NE (first, nullptr);
    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    auto second = createInstance();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    second->getStateInformation (again);
    EXPECT_EQ (saved, again);
}
