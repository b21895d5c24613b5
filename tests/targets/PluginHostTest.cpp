// Loads the built VST3 bundle the way a host does and drives it.
#include "tests/common/QuenvarTest.h"

#include <cmath>
#include <vector>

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

    // A restored state saves as itself: restored once more, it gives the same bytes again.
    juce::MemoryBlock again, once;
    for (auto* target : { &again, &once })
    {
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        const auto& source = target == &again ? saved : again;
        instance->setStateInformation (source.getData(), (int) source.getSize());
        pumpFor (300);
        instance->getStateInformation (*target);
    }
    EXPECT_GT (again.getSize(), 0u);
    EXPECT_EQ (again, once);
}

TEST_F (PluginHostTest, ExposesTheProductsTwentyParametersByName)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    // The product's own and carrier controls go by their identifiers, the sub-effects' by the
    // names the product gives them.
    const juce::StringArray expected {
        "intPlugEnabled", "Mix", "Freq", "Warp", "Phase", "Tone", "ToneDepth",
        "Flanger Enable", "Flanger Mix", "Flanger F", "Flanger Feedback",
        "Chorus Enable", "Chorus Mix", "Chorus F", "Chorus Depth",
        "Stereo Enable", "Stereo Mix", "Stereo Width", "Stereo Min", "Stereo Max"
    };

    // The VST3 client adds its own bypass switch and stands in parameters for MIDI controllers.
    juce::StringArray names;
    for (auto* param : instance->getParameters())
        if (param != instance->getBypassParameter() && ! param->getName (100).startsWith ("MIDI CC "))
            names.add (param->getName (100));
    EXPECT_EQ (names, expected) << names.joinIntoString (", ");
}

TEST_F (PluginHostTest, RingModulatesTheInputByItsCarrier)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    auto instance = createInstance (rate, blockSize);
    ASSERT_NE (instance, nullptr);

    // Carrier "Freq" at the bottom of its range: 1/256 measure, 128 Hz at the default 120 BPM.
    auto& parameters = instance->getParameters();
    ASSERT_GT (parameters.size(), 2);
    parameters[2]->setValueNotifyingHost (0.0f);

    instance->prepareToPlay (rate, blockSize);
    constexpr int total = 65536;
    constexpr double fi = 3000.0;
    const auto input = quenvar::test::makeSine (2, total, fi, rate);
    std::vector<float> output ((size_t) total);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += blockSize)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int ch = 0; ch < 2; ++ch)
        {
            buffer.copyFrom (ch, 0, input, ch, pos, blockSize);
            buffer.applyGain (ch, 0, blockSize, 0.25f);
        }
        instance->processBlock (buffer, midi);
        ASSERT_TRUE (quenvar::test::allFinite (buffer));
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize, output.begin() + pos);
    }
    instance->releaseResources();

    // Past the fade-in after preparing: input x carrier x 2 puts half of 0.5 at fi - fc and at
    // fi + fc, and nothing at fi.
    constexpr int fftSize = 32768;
    const auto spectrum = quenvar::test::magnitudeSpectrum (output.data() + total - fftSize, fftSize);
    auto peakNear = [&] (double hz, double halfWidthHz)
    {
        std::pair<float, double> best { 0.0f, 0.0 };
        for (int k = (int) ((hz - halfWidthHz) * fftSize / rate); k <= (int) ((hz + halfWidthHz) * fftSize / rate); ++k)
            if (spectrum[(size_t) k] > best.first)
                best = { spectrum[(size_t) k], k * rate / fftSize };
        return best;
    };

    const auto lower = peakNear (fi - 128.0, 20.0);
    const auto upper = peakNear (fi + 128.0, 20.0);
    EXPECT_NEAR (lower.first, 0.25f, 0.03f);
    EXPECT_NEAR (upper.first, 0.25f, 0.03f);
    EXPECT_NEAR ((lower.second + upper.second) * 0.5, fi, 2.0) << "sidebands symmetric about the input";
    EXPECT_NEAR ((upper.second - lower.second) * 0.5, 128.0, 3.0) << "carrier rate";
    EXPECT_LT (peakNear (fi, 3.0).first, 0.0025f) << "the input itself is suppressed";
}

TEST_F (PluginHostTest, ReportsFreshValuesAsDefaultsAndSwitchesAsTwoStates)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    // A host's reset to default must give the sound of a fresh instance, and its switches are
    // drawn as toggles.
    const juce::StringArray switches { "intPlugEnabled", "Flanger Enable", "Chorus Enable", "Stereo Enable" };
    int checked = 0;
    for (auto* param : instance->getParameters())
    {
        const auto name = param->getName (100);
        if (param == instance->getBypassParameter() || name.startsWith ("MIDI CC "))
            continue;

        ++checked;
        EXPECT_NEAR (param->getDefaultValue(), param->getValue(), 1.0e-4f) << name;
        if (switches.contains (name))
        {
            EXPECT_EQ (param->getNumSteps(), 2) << name;
            EXPECT_TRUE (param->isDiscrete()) << name;
        }
    }
    EXPECT_EQ (checked, 20);
}
