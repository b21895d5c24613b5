// The VST3 bundle's editor in a host built on JUCE's modules as installed (no patch of the tree's:
// its event module and its VST3 hosting as every JUCE-based host has them), while the host's
// audio thread automates a knob with setValueNotifyingHost before every block, as such a host's
// automation does: the knob moves and comes to rest on the host's last value; its label keeps
// showing the knob's name, since a host's write tells no one (what a label shows for a moment is
// a change the plug-in or the user made).
#include "tests/targets/EditorShots.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace
{
/** A transport that plays at 120 beats a minute in 4/4 from the start, moved on by every block. */
class PlayingTransport final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        const auto samples = position.load();
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / 48000.0);
        info.setPpqPosition ((double) samples / 24000.0);
        return info;
    }

    void advance (int samples) noexcept { position += samples; }

private:
    std::atomic<juce::int64> position { 0 };
};

/** A host's audio thread: 512-sample blocks at 48 kHz in real time, a tone while `signal` is set,
    and while `automate` is set every given parameter written a random value with
    setValueNotifyingHost before each block. */
class AutomatingPlayer
{
public:
    AutomatingPlayer (juce::AudioPluginInstance& i, std::vector<juce::AudioProcessorParameter*> automatedParameters, PlayingTransport* transport)
        : instance (i), automated (std::move (automatedParameters)), playing (transport)
    {
        audio = std::thread ([this] { run(); });
    }

    ~AutomatingPlayer()
    {
        stop = true;
        audio.join();
    }

    std::atomic<bool> automate { false }, signal { true };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        juce::Random random (66);
        auto next = std::chrono::steady_clock::now();
        for (int block = 0; ! stop; ++block)
        {
            if (automate)
                for (auto* param : automated)
                    param->setValueNotifyingHost (random.nextFloat());
            const auto level = signal ? 0.5f : 0.0f;
            for (int s = 0; s < 512; ++s)
            {
                const auto v = level * std::sin (juce::MathConstants<float>::twoPi * 220.0f * (float) (block * 512 + s) / 48000.0f);
                buffer.setSample (0, s, v);
                buffer.setSample (1, s, v);
            }
            instance.processBlock (buffer, midi);
            midi.clear();
            if (playing != nullptr)
                playing->advance (512);
            next += std::chrono::microseconds (10667);
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioPluginInstance& instance;
    const std::vector<juce::AudioProcessorParameter*> automated;
    PlayingTransport* const playing;
    std::atomic<bool> stop { false };
    std::thread audio;
};

class StockHostEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        format.findAllTypesForFile (types, QUENVAR_VST3_BUNDLE);
        ASSERT_EQ (types.size(), 1) << "bundle: " << QUENVAR_VST3_BUNDLE;
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    /** The product's parameters by name: the client's bypass switch and its stand-ins for MIDI
        controllers are left out. */
    static std::map<juce::String, juce::AudioProcessorParameter*> parametersByName (juce::AudioPluginInstance& instance)
    {
        std::map<juce::String, juce::AudioProcessorParameter*> byName;
        for (auto* param : instance.getParameters())
            if (param != instance.getBypassParameter() && ! param->getName (100).startsWith ("MIDI CC "))
                byName[param->getName (100)] = param;
        return byName;
    }

    /** Runs the host's message loop for a while. */
    static void settle (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

    static void save (const juce::Image& image, const juce::String& name)
    {
        auto folder = juce::File (QUENVAR_BUILD_DIR).getChildFile ("screenshots");
        folder.createDirectory();
        auto file = folder.getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        if (out.openedOk())
            png.writeImageToStream (image, out);
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
};
} // namespace

TEST_F (StockHostEditorTest, AnAutomatedKnobMovesAloneAndComesToRestOnTheHostsLastValue)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";
    quenvar::test::X11WindowFinder x11;
    ASSERT_TRUE (x11.isConnected());

    // Everything on, a tone playing, the transport stopped (no play head: the editor's writes
    // reach the plug-in from the host's message thread as well as with the blocks) or playing
    // (with the blocks alone). The host automates one knob, or every knob, for two seconds with
    // the editor open, then stops and the music falls silent. While one knob is automated, what
    // the window shows differs from a fresh editor at the host's last value in that knob's face
    // alone: its label shows its name, not the values the host writes. Once the automation has
    // stopped, the open editor shows what a freshly opened editor shows. (The circle scope and the
    // wave graph move on their own and are left out.)
    struct Case
    {
        bool playing;
        const char* automated; // a knob's name, or nullptr for every knob
    };
    for (const auto& c : { Case { false, "Flanger Mix" }, Case { true, "Flanger Mix" }, Case { false, nullptr } })
    {
        const auto what = juce::String (c.playing ? "playing, " : "stopped, ") + (c.automated != nullptr ? c.automated : "every knob");
        const auto name = juce::String (c.playing ? "playing-" : "stopped-") + (c.automated != nullptr ? "one" : "all");
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        auto params = parametersByName (*instance);
        for (const auto* enable : { "intPlugEnabled", "Flanger Enable", "Chorus Enable", "Stereo Enable" })
            params.at (enable)->setValueNotifyingHost (1.0f);
        std::vector<juce::AudioProcessorParameter*> automated;
        for (auto& [paramName, param] : params)
            if (c.automated != nullptr ? paramName == c.automated : param->getNumSteps() != 2)
                automated.push_back (param);

        PlayingTransport transport;
        if (c.playing)
            instance->setPlayHead (&transport);
        instance->prepareToPlay (48000.0, 512);

        juce::Image moving, rest, fresh, knobLow, knobHigh;
        {
            AutomatingPlayer player (*instance, automated, c.playing ? &transport : nullptr);
            {
                quenvar::test::OpenEditor open (*instance, "Quenvar stock host automated " + what, 628);
                ASSERT_NE (open.editor, nullptr) << what;
                settle (1500);
                player.automate = true;
                settle (2000);
                moving = open.shot (x11);
                player.automate = false;
                player.signal = false;
                settle (3000);
                rest = open.shot (x11);
            }
            {
                quenvar::test::OpenEditor open (*instance, "Quenvar stock host reopened " + what, 628);
                ASSERT_NE (open.editor, nullptr) << what;
                settle (3000);
                fresh = open.shot (x11);

                // The knob's face: where the window differs between the knob at its two ends.
                if (c.automated != nullptr)
                {
                    auto* knob = params.at (c.automated);
                    const auto last = knob->getValue();
                    for (auto [value, shot] : { std::pair<float, juce::Image*> { 0.0f, &knobLow }, { 1.0f, &knobHigh } })
                    {
                        knob->setValueNotifyingHost (value);
                        settle (1500);
                        *shot = open.shot (x11);
                    }
                    knob->setValueNotifyingHost (last);
                    settle (500);
                }
            }
        }
        instance->setPlayHead (nullptr);
        instance->releaseResources();

        ASSERT_TRUE (moving.isValid() && rest.isValid() && fresh.isValid()) << what;
        save (moving, "stock-host-editor-automating-" + name + ".png");
        save (rest, "stock-host-editor-automation-stopped-" + name + ".png");
        save (fresh, "stock-host-editor-automation-stopped-reopened-" + name + ".png");

        const auto animated = quenvar::test::animatedAreas (628);
        const auto stale = quenvar::test::compareShots (rest, fresh, 64, animated);
        EXPECT_EQ (stale.pixels, 0) << what << ": the open editor differs from a fresh one within " << stale.box.toString();

        if (c.automated != nullptr)
        {
            ASSERT_TRUE (knobLow.isValid() && knobHigh.isValid()) << what;
            const auto face = quenvar::test::compareShots (knobLow, knobHigh, 64, animated);
            ASSERT_GT (face.pixels, 0) << what << ": the knob shows no change between its ends";
            auto leftOut = animated;
            leftOut.add (face.box.expanded (2));
            const auto elsewhere = quenvar::test::compareShots (moving, fresh, 64, leftOut);
            EXPECT_EQ (elsewhere.pixels, 0) << what << ": while the host automates the knob (face " << face.box.toString()
                                            << "), the window also changes within " << elsewhere.box.toString();
        }
    }
}
