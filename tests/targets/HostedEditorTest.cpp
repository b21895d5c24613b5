// The VST3 bundle's editor as a musician sees it in a host: after the host's automation stops,
// or a state is loaded, while the editor is open, it shows what a freshly opened editor shows.
#include "tests/common/SanitizerSlowdown.h"
#include "tests/common/ToleratedAssertion.h"
#include "tests/common/UiTestSupport.h"
#include "tests/common/X11WindowFinder.h"
#include "tests/targets/EditorShots.h"
#include "tests/targets/HostChunks.h"
#include "tests/targets/HostedBundleTest.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace
{
constexpr const char* restartOffTheHostsThread = "juce_VST3PluginFormat.cpp:3635";

/** Plays blocks through an instance on a thread of its own, as a host's audio thread does: a sine
    or silence, with every given parameter written at random before each block while `automate`
    is set. */
class HostPlayer
{
public:
    HostPlayer (juce::AudioPluginInstance& i, int numChannels, std::vector<juce::AudioProcessorParameter*> automatedParameters)
        : instance (i), channels (numChannels), automated (std::move (automatedParameters))
    {
        audio = std::thread ([this] {
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> buffer (channels, 256);
            juce::Random random (5);
            for (int b = 0; ! stop.load(); ++b)
            {
                if (automate.load())
                    for (auto* param : automated)
                        param->setValue (random.nextFloat());
                const auto level = signal.load() ? 0.3f : 0.0f;
                for (int c = 0; c < channels; ++c)
                    for (int s = 0; s < 256; ++s)
                        buffer.setSample (c, s, level * std::sin (0.05f * (float) (b * 256 + s)));
                instance.processBlock (buffer, midi);
                ++blocks;
                juce::Thread::sleep (2);
            }
        });
    }
    ~HostPlayer()
    {
        stop = true;
        audio.join();
    }

    std::atomic<bool> automate { true }, signal { true };
    std::atomic<int> blocks { 0 };

private:
    juce::AudioPluginInstance& instance;
    const int channels;
    const std::vector<juce::AudioProcessorParameter*> automated;
    std::atomic<bool> stop { false };
    std::thread audio;
};

using quenvar::test::animatedAreas;
using quenvar::test::compareShots;
using quenvar::test::OpenEditor;

class HostedEditorTest : public HostedBundleTest
{
protected:
    /** Runs the message loop while the editor catches up, for `milliseconds` of a plain build
        (longer under ThreadSanitizer, which runs the editor's work many times slower). */
    void settle (int milliseconds) { pumpFor ((int) (milliseconds * quenvar::test::sanitizerSlowdown)); }

    /** Every product parameter of the instance. */
    static std::vector<juce::AudioProcessorParameter*> productParameters (juce::AudioPluginInstance& instance)
    {
        std::vector<juce::AudioProcessorParameter*> all;
        for (auto& [name, param] : parametersByName (instance))
            all.push_back (param);
        return all;
    }

    static void switchEverythingOn (juce::AudioPluginInstance& instance)
    {
        auto params = parametersByName (instance);
        for (const auto* name : { "intPlugEnabled", "Flanger Enable", "Chorus Enable", "Stereo Enable" })
            params.at (name)->setValueNotifyingHost (1.0f);
    }
};
} // namespace

TEST_F (HostedEditorTest, AfterTheHostsAutomationStopsTheOpenEditorShowsWhatAFreshEditorShows)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";
    quenvar::test::X11WindowFinder x11;
    ASSERT_TRUE (x11.isConnected());
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);

    // On mono and stereo buses, at the layout's size and twice it: a sine plays while the host
    // writes parameters before every block, with the editor open: one knob alone, or every
    // parameter, the switches among them. Then the automation stops where it is and the music
    // falls silent. Once the editor has had seconds to show it, it shows what a freshly opened
    // editor of the instance shows: no knob, bar, switch or label is left at a value the host
    // wrote before its last one. (The circle scope and the wave graph move on their own and are
    // left out.)
    struct Case
    {
        int channels, width;
        const char* automated; // a parameter's name, or nullptr for every parameter
    };
    const Case cases[] { { 2, 628, "Flanger Mix" }, { 1, 628, nullptr }, { 2, 628, nullptr }, { 1, 1256, nullptr }, { 2, 1256, nullptr } };
    for (const auto& c : cases)
    {
        const auto channels = c.channels, width = c.width;
        const auto what = juce::String (channels) + " channel(s), " + juce::String (width) + " wide, "
                          + (c.automated != nullptr ? juce::String (c.automated) + " automated" : juce::String ("everything automated"));
        auto instance = createInstance (48000.0, 256);
        ASSERT_NE (instance, nullptr);
        auto layout = instance->getBusesLayout();
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::canonicalChannelSet (channels);
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::canonicalChannelSet (channels);
        ASSERT_TRUE (instance->setBusesLayout (layout)) << what;
        switchEverythingOn (*instance);
        instance->prepareToPlay (48000.0, 256);
        auto automated = productParameters (*instance);
        if (c.automated != nullptr)
            automated = { parametersByName (*instance).at (c.automated) };
        HostPlayer player (*instance, channels, automated);

        // A few rounds: the last write before the automation stops lands at another moment
        // of the editor's frames each time.
        for (int round = 0; round < 2; ++round)
        {
            const auto where = what + ", round " + juce::String (round);
            player.automate = true;
            player.signal = true;
            juce::Image held, fresh;
            {
                OpenEditor open (*instance, "Quenvar automated " + where, width);
                ASSERT_NE (open.editor, nullptr) << where;
                settle (2500);
                player.automate = false;
                player.signal = false;
                settle (4000);
                held = open.shot (x11);
            }
            {
                OpenEditor open (*instance, "Quenvar reopened " + where, width);
                ASSERT_NE (open.editor, nullptr) << where;
                settle (4000);
                fresh = open.shot (x11);
            }
            ASSERT_TRUE (held.isValid() && fresh.isValid()) << where;
            const auto stale = compareShots (held, fresh, 64, animatedAreas (width));
            EXPECT_EQ (stale.pixels, 0) << where << ": the open editor differs from a fresh one within " << stale.box.toString();
            if (round == 0 || stale.pixels != 0)
            {
                const auto name = juce::String (channels) + "ch-" + juce::String (width) + (c.automated != nullptr ? "-one" : "-all")
                                  + (stale.pixels != 0 ? "-stale" : "");
                quenvar::uitest::saveImage (held, "vst3-editor-automation-stopped-" + name + ".png");
                quenvar::uitest::saveImage (fresh, "vst3-editor-automation-stopped-reopened-" + name + ".png");
            }
        }
    }
}

TEST_F (HostedEditorTest, AStateLoadedWhileTheEditorIsOpenLeavesItShowingWhatAFreshEditorShows)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";
    quenvar::test::X11WindowFinder x11;
    ASSERT_TRUE (x11.isConnected());
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);

    auto instance = createInstance (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    switchEverythingOn (*instance);
    instance->prepareToPlay (48000.0, 256);
    juce::MemoryBlock good;
    instance->getStateInformation (good);
    const auto tree = quenvar::test::pluginTreeOf (quenvar::test::componentStateOf (good));
    ASSERT_TRUE (tree.getChildWithName ("Quenvar").isValid());

    // A session the host restores while the editor is open, good (another Mix) or damaged
    // (values no instance writes, far too many modulators): once loaded, the open editor shows
    // what a freshly opened one shows, the presets box's name and its edited mark included.
    auto changed = tree.createCopy();
    changed.getChildWithName ("Quenvar").getChildWithName ("Mix").setProperty ("value", 30.0, nullptr);
    auto damaged = tree.createCopy();
    auto node = damaged.getChildWithName ("Quenvar");
    node.getChildWithName ("Mix").setProperty ("value", std::numeric_limits<double>::quiet_NaN(), nullptr);
    node.getChildWithName ("Freq").setProperty ("value", 1.0e30, nullptr);
    node.setProperty ("numOfMods", 1000000000, nullptr);
    for (int i = 0; i < 12; ++i)
        node.appendChild (juce::ValueTree ("mod" + juce::String (i)).setProperty ("modType", 1 + i % 8, nullptr), nullptr);

    HostPlayer player (*instance, 2, {});
    player.signal = false;
    for (const auto& [name, state] : { std::pair<const char*, juce::ValueTree> { "good", changed }, { "damaged", damaged } })
    {
        juce::MemoryOutputStream stream;
        state.writeToStream (stream);
        const auto chunk = quenvar::test::hostChunkFor (stream.getMemoryBlock());
        juce::Image loaded, fresh;
        {
            OpenEditor open (*instance, "Quenvar loading a " + juce::String (name) + " state", 628);
            ASSERT_NE (open.editor, nullptr) << name;
            settle (1500);
            instance->setStateInformation (chunk.getData(), (int) chunk.getSize());
            settle (5000);
            loaded = open.shot (x11);
        }
        {
            OpenEditor open (*instance, "Quenvar after a " + juce::String (name) + " state", 628);
            ASSERT_NE (open.editor, nullptr) << name;
            settle (5000);
            fresh = open.shot (x11);
        }
        ASSERT_TRUE (loaded.isValid() && fresh.isValid()) << name;
        quenvar::uitest::saveImage (loaded, "vst3-editor-" + juce::String (name) + "-state-loaded.png");
        quenvar::uitest::saveImage (fresh, "vst3-editor-" + juce::String (name) + "-state-reopened.png");
        const auto stale = compareShots (loaded, fresh, 64, animatedAreas (628));
        EXPECT_EQ (stale.pixels, 0) << name << " state: the open editor differs from a fresh one within " << stale.box.toString();
    }
}
