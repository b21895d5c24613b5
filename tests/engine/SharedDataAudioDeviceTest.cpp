// The program's audio device through the shared data: opening the stored set-up or the default
// device, and storing the set-up in the program's settings. A device type of our own stands in for
// the sound card, so the results do not depend on the machine.
#include "engine/MySharedData.h"
#include "engine/SafeValueTreeReader.h"
#include "engine/SharedConstants.h"
#include "tests/common/QuenvarTest.h"

namespace
{
// Records the channels, rate and block size it is opened with. A rate or size that is not positive
// falls back to 48000 or 256. start tells the callback the device is about to start, and stop
// tells it that it stopped.
class StandInDevice final : public juce::AudioIODevice
{
public:
    explicit StandInDevice (const juce::String& name) : AudioIODevice (name, "Stand-in") {}
    // Closing in the destructor stops the device, so a callback still attached hears that it
    // stopped.
    ~StandInDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
    juce::StringArray getInputChannelNames() override { return { "Left", "Right" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 128, 256, 512 }; }
    int getDefaultBufferSize() override { return 256; }

    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double rate, int block) override
    {
        inputs = ins;
        outputs = outs;
        sampleRate = rate > 0.0 ? rate : 48000.0;
        blockSize = block > 0 ? block : 256;
        opened = true;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* cb) override
    {
        callback = cb;
        if (callback != nullptr)
            callback->audioDeviceAboutToStart (this);
    }
    void stop() override
    {
        // The callback is cleared before it is told, so a second stop or close does nothing and
        // isPlaying is false at once.
        if (auto* cb = std::exchange (callback, nullptr))
            cb->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return outputs; }
    juce::BigInteger getActiveInputChannels() const override { return inputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    juce::BigInteger inputs, outputs;
    double sampleRate = 0.0;
    int blockSize = 0;
    bool opened = false;
    juce::AudioIODeviceCallback* callback = nullptr;
};

/** Two devices, "Desk" (the default) and "Studio". */
class StandInDeviceType final : public juce::AudioIODeviceType
{
public:
    StandInDeviceType() : AudioIODeviceType ("Stand-in") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return { "Desk", "Studio" }; }
    // Index 0 makes Desk the default whenever no stored device opens.
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override
    {
        // A null device, or a name not in the list, gives -1.
        return device != nullptr ? getDeviceNames (false).indexOf (device->getName()) : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String& input) override
    {
        // Inputs and outputs are not separate, so the output name is preferred. An unknown name
        // such as Gone gives nullptr, and that is how a vanished device fails to open.
        const auto name = output.isNotEmpty() ? output : input;
        return getDeviceNames (false).contains (name) ? new StandInDevice (name) : nullptr;
    }
};

/** Makes this test process look like the running program ("Quenvar") while it lives. */
class ProgramName final : public juce::JUCEApplication
{
public:
    static std::unique_ptr<ProgramName> create()
    {
        // The framework lets only a standalone application construct one.
        const auto previous = juce::JUCEApplicationBase::createInstance;
        // createInstance returns a non-null function only while the object is built and is
        // restored right after, so the rest of the process sees the previous value.
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
        std::unique_ptr<ProgramName> app (new ProgramName());
        juce::JUCEApplicationBase::createInstance = previous;
        return app;
    }
    const juce::String getApplicationName() override { return "Quenvar"; }
    const juce::String getApplicationVersion() override { return "0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String&) override {}
    void shutdown() override {}

private:
    ProgramName() = default;
};

juce::String storedDeviceState()
{
    // Reads the audioDevice property from the program's settings file. An unreadable or missing
    // file yields an empty string, which the polling tests treat as not yet written.
    return SafeValueTreeReader::readFromFile (settingsFolder().getChildFile ("Quenvar.settings"))
        .getProperty ("audioDevice")
        .toString();
}
} // namespace

class SharedDataAudioDeviceTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        shared = getSharedData();
        app = ProgramName::create();
        // The device type is added before any test calls initAudioDevice, so the manager can find
        // Desk and Studio.
        shared->getAudioDeviceManager()->addAudioDeviceType (std::make_unique<StandInDeviceType>());
    }

    void TearDown() override
    {
        // The shared data is released before the application object, in the reverse of their
        // creation.
        shared.reset();
        app.reset();
        QuenvarTest::TearDown();
    }

    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<ProgramName> app;
};

TEST_F (SharedDataAudioDeviceTest, FirstRunOpensTheDefaultDeviceAndStoresItsState)
{
    // false means no stored set-up was applied; on a first run the default, Desk, opens instead.
    EXPECT_FALSE (shared->initAudioDevice (2, 2));
    auto* device = shared->getAudioDeviceManager()->getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getName(), "Desk");
    EXPECT_TRUE (shared->settingsReady.load());
    EXPECT_EQ (shared->deviceSetup.outputDeviceName, "Desk");
    // The shared sample rate follows the rate the device actually opened at.
    EXPECT_FLOAT_EQ (shared->getSampleRate(), (float) device->getCurrentSampleRate());

    // The device manager's first change after the settings are ready writes the file.
    ASSERT_TRUE (pumpUntil ([] { return storedDeviceState().isNotEmpty(); }));
    const auto state = juce::parseXML (storedDeviceState());
    ASSERT_NE (state, nullptr);
    EXPECT_TRUE (state->hasTagName ("DEVICESETUP"));
    EXPECT_EQ (state->getStringAttribute ("deviceType"), "Stand-in");
    EXPECT_EQ (state->getStringAttribute ("audioOutputDeviceName"), "Desk");

    // A later change of the set-up is stored at once.
    auto setup = shared->getAudioDeviceManager()->getAudioDeviceSetup();
    // 128 is one of StandInDevice's available sizes, so the change is accepted.
    setup.bufferSize = 128;
    ASSERT_TRUE (shared->getAudioDeviceManager()->setAudioDeviceSetup (setup, true).isEmpty());
    ASSERT_TRUE (pumpUntil ([] {
        const auto xml = juce::parseXML (storedDeviceState());
        return xml != nullptr && xml->getIntAttribute ("audioDeviceBufferSize") == 128;
    }));
    EXPECT_EQ (shared->deviceSetup.bufferSize, 128);
}

TEST_F (SharedDataAudioDeviceTest, StoredStateOpensItsDeviceOrFallsBackToTheDefault)
{
    struct Case
    {
        const char* what;
        juce::String stored;
        bool applied;
        const char* device;
    };
    const Case cases[] = {
        { "stored device", R"(<DEVICESETUP deviceType="Stand-in" audioOutputDeviceName="Studio" audioInputDeviceName="Studio"/>)", true, "Studio" },
        { "device that is gone", R"(<DEVICESETUP deviceType="Stand-in" audioOutputDeviceName="Gone" audioInputDeviceName="Gone"/>)", false, "Desk" },
        { "text that is not XML", "<DEVICESETUP deviceType=", false, "Desk" },
        { "elements nested without end", "<DEVICESETUP>" + juce::String::repeatedString ("<a>", 200000), false, "Desk" },
    };

    for (const auto& c : cases)
    {
        // Each case gets fresh shared data, so the device type is added again and the stored text
        // is set before initAudioDevice reads it.
        shared.reset();
        shared = getSharedData();
        shared->getAudioDeviceManager()->addAudioDeviceType (std::make_unique<StandInDeviceType>());
        shared->getSettings ("Quenvar").setProperty ("audioDevice", c.stored, nullptr);

        EXPECT_EQ (shared->initAudioDevice (2, 2), c.applied) << c.what;
        auto* device = shared->getAudioDeviceManager()->getCurrentAudioDevice();
        ASSERT_NE (device, nullptr) << c.what;
        EXPECT_EQ (device->getName(), c.device) << c.what;
        EXPECT_EQ (shared->deviceSetup.outputDeviceName, c.device) << c.what;
    }
}

TEST_F (SharedDataAudioDeviceTest, WithoutADeviceTheRatesStayUsable)
{
    shared.reset();
    // Without StandInDeviceType, the result depends on this machine's own devices, so both
    // outcomes are allowed below.
    shared = getSharedData(); // no stand-in type: this machine's devices, possibly none

    shared->initAudioDevice (-1, -1);
    EXPECT_TRUE (shared->settingsReady.load());
    if (shared->getAudioDeviceManager()->getCurrentAudioDevice() == nullptr)
        EXPECT_FLOAT_EQ (shared->getSampleRate(), 44100.0f) << "a missing device must not leave a rate of zero";
    EXPECT_GT (shared->getSampleRate(), 0.0f);
    // Samples per bar are derived from the rate, so they also stay above zero.
    EXPECT_GT (shared->getSamplesPerBar(), 0);
}
