// Loads the built VST3 bundle the way a host does and drives it.
#include "dsp/QuenvarProcessor.h"
#include "engine/MidiMapEntry.h"
#include "engine/MidiParam.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/SanitizerSlowdown.h"
#include "tests/common/ToleratedAssertion.h"
#include "tests/common/UiTestSupport.h"
#include "tests/common/X11WindowFinder.h"
#include "tests/targets/BareVst3Host.h"
#include "tests/targets/TwoRoadHost.h"
#include "tests/targets/HostChunks.h"
#include "tests/targets/HostWindow.h"
#include "tests/targets/LockCounter.h"
#include "tests/targets/HostedBundleTest.h"

#include "engine/MySharedData.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <functional>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
class PluginHostTest : public HostedBundleTest
{
protected:
    /** Plays audio through a prepared instance on an audio thread of its own, at about twice the
        speed it lasts, while this thread serves the host's messages (as a host's user-interface
        thread does), then serves them a moment longer for what the plug-in tells the host
        afterwards. */
    void play (juce::AudioPluginInstance& instance, double seconds)
    {
        std::atomic<bool> done { false };
        std::thread audio ([&] {
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> buffer (2, 512);
            const auto blocks = (int) (seconds * 48000.0 / 512.0);
            for (int b = 0; b < blocks; ++b)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample (c, i, 0.2f * std::sin (0.03f * (float) (b * 512 + i)));
                instance.processBlock (buffer, midi);
                juce::Thread::sleep (4);
            }
            done = true;
        });
        pumpUntil ([&] { return done.load(); }, 60000);
        audio.join();
        pumpFor (200);
    }

    /** The host's view of every product parameter once every value the plug-in reported back
        has arrived (see the definition). */
    std::map<juce::String, float> reportedHostValues (juce::AudioPluginInstance& instance);

    /** Opens the instance's editor in a host window and clicks its menu button with the display's
        own pointer, as a user does: the plug-in's menu must open (the plug-in hears of the click
        only from the display's events) and close again on the Escape key (see the definition). */
    void expectItsEditorHearsTheDisplay (juce::AudioPluginInstance& instance, const quenvar::test::X11WindowFinder& x11);
};
} // namespace

TEST_F (PluginHostTest, TheBundleCarriesItsTransformLibraryInsideAndExportsOnlyItsEntryPoints)
{
    // A host machine without FFTW installed must still load the plug-in, and another plug-in in
    // the same process that uses FFTW must never share (and race on) our planner.
    const auto library = juce::File (QUENVAR_VST3_BUNDLE).getChildFile ("Contents/x86_64-linux/Quenvar.so");
    ASSERT_TRUE (library.existsAsFile()) << library.getFullPathName();

    const auto run = [] (const juce::StringArray& command) {
        juce::ChildProcess process;
        EXPECT_TRUE (process.start (command)) << command.joinIntoString (" ");
        const auto output = process.readAllProcessOutput();
        EXPECT_EQ (process.getExitCode(), 0u) << command.joinIntoString (" ");
        return output;
    };

    const auto dynamic = run ({ "readelf", "-d", library.getFullPathName() });
    ASSERT_TRUE (dynamic.contains ("NEEDED")) << dynamic;
    EXPECT_FALSE (dynamic.containsIgnoreCase ("fftw")) << dynamic;

    const auto exported = run ({ "nm", "-D", "--defined-only", library.getFullPathName() });
    EXPECT_TRUE (exported.contains ("GetPluginFactory")) << exported;
    EXPECT_FALSE (exported.containsIgnoreCase ("fftw")) << exported;
}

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

namespace
{
/** Counts the processes that the watched thread starts (the fork, whatever it then runs). */
struct ForkWatch
{
    ForkWatch()
    {
        static const bool installed = [] {
            return pthread_atfork ([] { if (watching) ++forks; }, nullptr, nullptr) == 0;
        }();
        EXPECT_TRUE (installed);
        forks = 0;
        watching = true;
    }

    ~ForkWatch() { watching = false; }

    static inline thread_local bool watching = false;
    static inline thread_local int forks = 0;
};

/** Counts the processes that any thread of this process starts while it lives. */
struct ProcessForkWatch
{
    ProcessForkWatch()
    {
        static const bool installed = [] {
            return pthread_atfork ([] { if (watching.load()) ++forks; }, nullptr, nullptr) == 0;
        }();
        EXPECT_TRUE (installed);
        forks = 0;
        watching = true;
    }

    ~ProcessForkWatch() { watching = false; }

    static inline std::atomic<bool> watching { false };
    static inline std::atomic<int> forks { 0 };
};
} // namespace

TEST_F (PluginHostTest, ItsFirstInstanceStartsNoProgramOnTheHostsThread)
{
    // Creating and preparing an instance is on the host's critical path (a session opening, a
    // track insert). Bringing up the plug-in's desktop there made the first instance of a
    // process wait for the framework to run the system's settings program (for its dark mode)
    // and connect to the display: work for the plug-in's message thread, and for the editor.
    std::unique_ptr<juce::AudioPluginInstance> instance;
    {
        const ForkWatch watch;
        instance = createInstance();
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (48000.0, 512);
        EXPECT_EQ (ForkWatch::forks, 0);
    }
    instance->releaseResources();
}

TEST_F (PluginHostTest, AStateWithModulatorsOfEveryKindStartsNoProgramBeforeAnEditorOpens)
{
    // Restoring a session builds its modules, strips, modulators and meta knobs off the message
    // thread (the host's thread, the load thread). Each takes its icons and colours from the
    // style sheet, never from the framework's default look-and-feel, which would bring up the
    // plug-in's desktop there: the system's settings program run and the display connected on
    // that thread. One state holds every kind, one per slot, and a meta knob.
    const std::vector<int> kinds { ModType::lfo,  ModType::env,   ModType::adsr, ModType::seq,
                                   ModType::curve, ModType::audio, ModType::blank, ModType::midi };
    juce::MemoryBlock productState;
    {
        QuenvarProcessor product;
        product.setAsMasterProcessor (true);
        product.registerParameters();
        product.setNumMods ((int) kinds.size());
        for (int i = 0; i < (int) kinds.size(); ++i)
            product.setModType (i, kinds[(size_t) i]);
        ASSERT_NE (product.addMetaMod(), nullptr);
        product.getStateInformation (productState);
    }
    const auto chunk = quenvar::test::hostChunkFor (productState);
    const auto savedKinds = [] (const juce::MemoryBlock& state) {
        const auto tree = quenvar::test::pluginTreeOf (quenvar::test::componentStateOf (state)).getChildWithName ("Quenvar");
        std::multiset<int> found;
        for (int i = 0; i < tree.getNumChildren(); ++i)
            if (tree.getChild (i).getType().toString().startsWith ("mod"))
                found.insert ((int) tree.getChild (i).getProperty ("modType", -1));
        return found;
    };
    const auto expected = savedKinds (chunk);
    for (const auto kind : { ModType::lfo, ModType::env, ModType::adsr, ModType::seq, ModType::curve, ModType::audio })
        ASSERT_EQ (expected.count (kind), 1u) << "kind " << kind << " not in the saved state";

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    {
        const ProcessForkWatch watch;
        instance->setStateInformation (chunk.getData(), (int) chunk.getSize());
        ASSERT_TRUE (pumpUntil ([&] {
            juce::MemoryBlock saved;
            instance->getStateInformation (saved);
            return savedKinds (saved) == expected;
        }, 10000));
        pumpFor (200);
        EXPECT_EQ (ProcessForkWatch::forks.load(), 0);
    }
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
        if (isProductParameter (*instance, *param))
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
    auto peakNear = [&] (double hz, double halfWidthHz) {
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
        if (! isProductParameter (*instance, *param))
            continue;
        const auto name = param->getName (100);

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

namespace
{
/** The names in the program list a VST3 host reads from the plug-in's unit information. */
juce::StringArray programNamesAHostSees (juce::AudioPluginInstance& instance)
{
    juce::StringArray names;
    auto* component = static_cast<Steinberg::Vst::IComponent*> (instance.getPlatformSpecificData());
    if (component == nullptr)
        return names;

    Steinberg::Vst::IUnitInfo* units = nullptr;
    if (component->queryInterface (Steinberg::Vst::IUnitInfo::iid, (void**) &units) != Steinberg::kResultOk || units == nullptr)
        return names;

    for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
    {
        Steinberg::Vst::ProgramListInfo info {};
        if (units->getProgramListInfo (list, info) != Steinberg::kResultOk)
            continue;
        for (Steinberg::int32 program = 0; program < info.programCount; ++program)
        {
            Steinberg::Vst::String128 name {};
            if (units->getProgramName (info.id, program, name) == Steinberg::kResultOk)
                names.add (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))));
        }
    }
    units->release();
    return names;
}
} // namespace

TEST_F (PluginHostTest, ItsOneProgramIsNamedAfterTheLoadedPresetOrDefault)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (programNamesAHostSees (*instance), juce::StringArray ("Default"));

    // A host restores a state that was saved with a preset loaded: the instance's own state, with
    // the name of a preset written into it.
    juce::MemoryBlock hostChunk;
    instance->getStateInformation (hostChunk);
    auto state = quenvar::test::pluginTreeOf (quenvar::test::componentStateOf (hostChunk));
    auto product = state.getChildWithName ("Quenvar");
    ASSERT_TRUE (product.isValid()) << state.toXmlString();
    product.setProperty ("loaded_preset", "Glass Bells", nullptr);

    juce::MemoryOutputStream named;
    state.writeToStream (named);
    hostChunk = quenvar::test::hostChunkFor (named.getMemoryBlock());
    instance->setStateInformation (hostChunk.getData(), (int) hostChunk.getSize());

    EXPECT_TRUE (pumpUntil ([&] { return programNamesAHostSees (*instance) == juce::StringArray ("Glass Bells"); }))
        << programNamesAHostSees (*instance).joinIntoString (", ");
}

namespace
{
/** On Linux a plug-in whose host has attached no run loop (no editor open) serves its messages on
    a thread of its own, so its latency reports reach the host's restartComponent from there. JUCE's
    host notes that with an assertion, then moves the restart onto its own message thread and reads
    the new latency there (checked below): nothing is lost. */
constexpr const char* restartOffTheHostsThread = "juce_VST3PluginFormat.cpp:3635";

/** Runs blocks on a thread of their own, as a host's audio thread does. */
template <typename Body>
void onAudioThread (Body&& body)
{
    std::thread audio (std::forward<Body> (body));
    audio.join();
}
} // namespace

TEST_F (PluginHostTest, EveryParameterWrittenByTheHostChangesTheSound)
{
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int numBlocks = 48;

    // What is measured: channel 0, or the widener's side signal L - R (its phases differ per
    // instance, so only its level compares), whole or below a few hundred hertz (where a raised
    // lower edge of the widened band takes all of it away, whatever the phases).
    enum class Measure
    {
        output,
        side,
        lowSide
    };
    struct Case
    {
        const char* name;
        float value;
        Measure measure;
        std::vector<std::pair<const char*, float>> also;
    };
    constexpr auto output = Measure::output, side = Measure::side, lowSide = Measure::lowSide;
    const std::vector<Case> cases {
        { "intPlugEnabled", 0.0f, output, {} },
        { "Mix", 0.5f, output, {} },
        { "Freq", 0.3f, output, {} },
        { "Warp", 0.9f, output, {} },
        { "Phase", 0.9f, output, {} },
        { "Tone", 0.5f, output, {} },
        // Depth shapes the corrections at the sync resets: a fourth (whose resets jump, unlike an
        // octave of a sine) on a fast carrier, so resets fall inside the measured stretch.
        { "ToneDepth", 1.0f, output, { { "Tone", 5.0f / 24.0f }, { "Freq", 0.0f } } },
        { "Flanger Enable", 0.0f, output, {} },
        { "Flanger Mix", 0.3f, output, {} },
        { "Flanger F", 0.9f, output, {} },
        { "Flanger Feedback", 0.9f, output, {} },
        { "Chorus Enable", 0.0f, output, {} },
        { "Chorus Mix", 0.3f, output, {} },
        { "Chorus F", 0.9f, output, {} },
        { "Chorus Depth", 0.1f, output, {} },
        { "Stereo Enable", 0.0f, output, {} },
        { "Stereo Mix", 0.2f, side, { { "Stereo Width", 1.0f } } },
        { "Stereo Width", 1.0f, side, {} },
        { "Stereo Min", 0.95f, lowSide, { { "Stereo Width", 1.0f } } },
        { "Stereo Max", 0.3f, side, { { "Stereo Width", 1.0f } } },
    };

    // Level of the last half of what the case measures, and that signal itself.
    auto render = [&] (const Case& c, bool write, std::vector<float>& out) {
        auto instance = createInstance (rate, blockSize);
        auto params = parametersByName (*instance);
        // "Enabled" is remembered in the settings across instances: every run starts switched on.
        for (const auto* name : { "intPlugEnabled", "Flanger Enable", "Chorus Enable", "Stereo Enable" })
            params.at (name)->setValueNotifyingHost (1.0f);
        params.at ("Stereo Width")->setValueNotifyingHost (0.0f);
        for (const auto& [name, value] : c.also)
            params.at (name)->setValueNotifyingHost (value);
        instance->prepareToPlay (rate, blockSize);

        double level = 0.0;
        float lowPassed = 0.0f;
        onAudioThread ([&] {
            juce::Random random (21);
            juce::MidiBuffer midi;
            for (int b = 0; b < numBlocks; ++b)
            {
                if (write && b == numBlocks / 4)
                    params.at (c.name)->setValueNotifyingHost (c.value);
                juce::AudioBuffer<float> buffer (2, blockSize);
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto v = 0.25f * (random.nextFloat() - 0.5f);
                    buffer.setSample (0, i, v);
                    buffer.setSample (1, i, v);
                }
                instance->processBlock (buffer, midi);
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto difference = buffer.getSample (0, i) - buffer.getSample (1, i);
                    lowPassed += 0.05f * (difference - lowPassed); // one pole at about 390 Hz
                    const auto v = c.measure == Measure::output ? buffer.getSample (0, i)
                                                                : (c.measure == Measure::side ? difference : lowPassed);
                    out.push_back (v);
                    if (b >= numBlocks / 2)
                        level += (double) v * v;
                }
            }
        });
        instance->releaseResources();
        return std::sqrt (level / (numBlocks / 2 * blockSize));
    };

    for (const auto& c : cases)
    {
        std::vector<float> before, after;
        constexpr bool keepDefaults = false, writeTheParameter = true;
        const auto levelBefore = render (c, keepDefaults, before);
        const auto levelAfter = render (c, writeTheParameter, after);
        if (c.measure != Measure::output)
        {
            EXPECT_GT (std::abs (std::log (juce::jmax (1.0e-9, levelAfter) / juce::jmax (1.0e-9, levelBefore))), std::log (1.25))
                << c.name << ": side level " << levelBefore << " -> " << levelAfter;
        }
        else
        {
            double difference = 0.0;
            for (size_t i = before.size() / 2; i < before.size(); ++i)
                difference = std::max (difference, (double) std::abs (after[i] - before[i]));
            EXPECT_GT (difference, 0.01 * juce::jmax (levelBefore, 0.01)) << c.name;
        }
    }
}

TEST_F (PluginHostTest, RandomAutomationSoakStaysFiniteBoundedAndEndsSilent)
{
    // Every parameter automated at random, blocks of 1 to 4096 samples, a -6 dBFS noise input,
    // then silence: no sample may be non-finite or above +24 dBFS, and the tail must die away.
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const int channels : { 1, 2 })
        {
            juce::String error;
            auto instance = format.createInstanceFromDescription (*types[0], rate, 4096, error);
            ASSERT_NE (instance, nullptr) << error;
            const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (set);
            layout.outputBuses.add (set);
            ASSERT_TRUE (instance->setBusesLayout (layout)) << channels << " channel(s)";
            instance->prepareToPlay (rate, 4096);

            auto params = parametersByName (*instance);
            std::vector<juce::AudioProcessorParameter*> all;
            for (auto& [name, param] : params)
                all.push_back (param);

            float peak = 0.0f, tail = 0.0f;
            bool finite = true;
            onAudioThread ([&] {
                juce::Random random (channels * 1000 + (int) rate);
                juce::MidiBuffer midi;
                const auto playing = (int) (1.5 * rate), total = (int) (4.0 * rate);
                for (int pos = 0; pos < total;)
                {
                    const auto n = juce::jmin (1 + random.nextInt (4096), total - pos);
                    if (pos < playing)
                        for (int k = 0; k < 3; ++k)
                            all[(size_t) random.nextInt ((int) all.size())]->setValueNotifyingHost (random.nextFloat());
                    juce::AudioBuffer<float> buffer (channels, n);
                    for (int ch = 0; ch < channels; ++ch)
                        for (int i = 0; i < n; ++i)
                            buffer.setSample (ch, i, pos < playing ? 0.5f * (2.0f * random.nextFloat() - 1.0f) : 0.0f);
                    instance->processBlock (buffer, midi);
                    finite = finite && quenvar::test::allFinite (buffer);
                    for (int ch = 0; ch < channels; ++ch)
                    {
                        const auto m = buffer.getMagnitude (ch, 0, n);
                        peak = std::max (peak, m);
                        if (pos > total - (int) (0.5 * rate))
                            tail = std::max (tail, m);
                    }
                    pos += n;
                }
            });
            instance->releaseResources();

            EXPECT_TRUE (finite) << rate << " Hz, " << channels << " channel(s)";
            EXPECT_LT (peak, juce::Decibels::decibelsToGain (24.0f)) << rate << " Hz, " << channels << " channel(s)";
            EXPECT_LT (tail, 1.0e-3f) << rate << " Hz, " << channels << " channel(s)";
        }
    }
}

TEST_F (PluginHostTest, TheHostLearnsTheLatencyWhenItsAudioThreadSwitchesTheWidener)
{
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);
    auto instance = createInstance (48000.0, 512);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);
    // What the oversampler's filters add (a few samples) stays; the widener adds its frame.
    const auto filters = instance->getLatencySamples();
    EXPECT_LT (filters, 16);
    auto* widener = parametersByName (*instance).at ("Stereo Enable");

    const auto switchAndPlay = [&] (float value) {
        onAudioThread ([&] {
            widener->setValueNotifyingHost (value);
            juce::MidiBuffer midi;
            for (int b = 0; b < 8; ++b)
            {
                juce::AudioBuffer<float> buffer (2, 512);
                buffer.clear();
                instance->processBlock (buffer, midi);
            }
        });
    };

    switchAndPlay (1.0f);
    EXPECT_TRUE (pumpUntil ([&] { return instance->getLatencySamples() == filters + 512; }))
        << instance->getLatencySamples();
    switchAndPlay (0.0f);
    EXPECT_TRUE (pumpUntil ([&] { return instance->getLatencySamples() == filters; }))
        << instance->getLatencySamples();
    instance->releaseResources();
}

TEST_F (PluginHostTest, TheHostsBypassRampsLikeEnabledAndKeepsTheReportedLatency)
{
    // The client's bypass switch, thrown on the audio thread while a sine plays: entering and
    // leaving it may step no more than steady playback does on either side, and bypassed, the
    // output is the input delayed by the latency the host was told (with the widener on, a frame).
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int bypassAt = 48 * blockSize, returnAt = 120 * blockSize, total = 180 * blockSize;

    for (const bool widener : { false, true })
    {
        auto instance = createInstance (rate, blockSize);
        ASSERT_NE (instance, nullptr);
        auto* bypass = instance->getBypassParameter();
        ASSERT_NE (bypass, nullptr);
        auto params = parametersByName (*instance);
        for (const auto* name : { "Flanger Enable", "Chorus Enable" })
            params.at (name)->setValueNotifyingHost (0.0f);
        params.at ("intPlugEnabled")->setValueNotifyingHost (1.0f);
        params.at ("Stereo Enable")->setValueNotifyingHost (widener ? 1.0f : 0.0f);
        params.at ("Stereo Width")->setValueNotifyingHost (0.0f);
        params.at ("Freq")->setValueNotifyingHost (0.0f);
        bypass->setValueNotifyingHost (0.0f);
        instance->prepareToPlay (rate, blockSize);

        const auto input = [] (int i) { return 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate); };
        std::vector<float> out;
        onAudioThread ([&] {
            juce::MidiBuffer midi;
            for (int pos = 0; pos < total; pos += blockSize)
            {
                if (pos == bypassAt || pos == returnAt)
                    bypass->setValueNotifyingHost (pos == bypassAt ? 1.0f : 0.0f);
                juce::AudioBuffer<float> buffer (2, blockSize);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (c, i, input (pos + i));
                instance->processBlock (buffer, midi);
                out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
            }
        });
        // The oversampler's few samples, and the widener's frame when it is on.
        ASSERT_TRUE (pumpUntil ([&] { return (instance->getLatencySamples() >= blockSize) == widener; }));
        const auto latency = instance->getLatencySamples();
        instance->releaseResources();

        const auto maxStep = [&] (int from, int to) {
            float step = 0.0f;
            for (int i = from; i < to; ++i)
                step = std::max (step, std::abs (out[(size_t) i] - out[(size_t) i - 1]));
            return step;
        };
        const auto playing = std::max (maxStep (bypassAt / 2, bypassAt - blockSize), maxStep (returnAt + 24 * blockSize, total));
        const auto bypassed = maxStep (bypassAt + 24 * blockSize, returnAt - blockSize);
        const auto steady = std::max (playing, bypassed);
        EXPECT_LT (maxStep (bypassAt - blockSize, bypassAt + 24 * blockSize), 1.25f * steady) << "widener " << widener;
        EXPECT_LT (maxStep (returnAt - blockSize, returnAt + 24 * blockSize), 1.25f * steady) << "widener " << widener;

        float error = 0.0f;
        for (int i = bypassAt + 24 * blockSize; i < returnAt; ++i)
            error = std::max (error, std::abs (out[(size_t) i] - input (i - latency)));
        EXPECT_LT (error, 0.01f) << "widener " << widener << ": bypassed output against the input "
                                 << latency << " samples earlier";
    }
}

TEST_F (PluginHostTest, ItsAudioThreadAllocatesNothingWhileTheHostAutomatesIt)
{
    // The whole plug-in as a host runs it: the client's buffer mapping, the host's parameter
    // changes handed over with every other block, and the product with every sub-effect on. The
    // counter sees the plug-in's allocations too, since the process has one allocator.
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);
    for (const int channels : { 1, 2 })
    {
        auto instance = createInstance (44100.0, 256);
        ASSERT_NE (instance, nullptr);
        auto layout = instance->getBusesLayout();
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::canonicalChannelSet (channels);
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::canonicalChannelSet (channels);
        ASSERT_TRUE (instance->setBusesLayout (layout));
        auto params = parametersByName (*instance);
        for (const auto* name : { "intPlugEnabled", "Flanger Enable", "Chorus Enable", "Stereo Enable" })
            params.at (name)->setValueNotifyingHost (1.0f);
        instance->prepareToPlay (44100.0, 256);

        std::int64_t allocations = 0;
        onAudioThread ([&] {
            juce::Random random (8);
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> buffer (channels, 256);
            for (int b = 0; b < 600; ++b)
            {
                if (b % 2 == 0)
                    for (auto& [name, param] : params)
                        if (! name.contains ("Enable"))
                            param->setValue (random.nextFloat());
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample (c, i, 0.2f * std::sin (0.03f * (float) (b * 256 + i)));

                const quenvar::test::AllocationCounter counter;
                instance->processBlock (buffer, midi);
                if (b >= 100) // the first blocks may still settle
                    allocations += counter.count();
            }
        });
        instance->releaseResources();
        EXPECT_EQ (allocations, 0) << channels << " channel(s)";
    }
}

namespace
{
/** The product processor inside a hosted instance of the bundle, found while the host creates
    the instance: the plug-in's factory makes it with one new, so it is the block of its size
    whose virtual table lies in the bundle. The bundle is built from the same library as this
    test, so the test's view of the class is the bundle's, and virtual calls run the bundle's
    own code. Null when no such block, or more than one, was made. */
QuenvarProcessor* productInside (const quenvar::test::AllocationWatch& watch)
{
    QuenvarProcessor* found = nullptr;
    for (auto* block : watch.found())
    {
        Dl_info info {};
        const auto* table = *static_cast<void* const*> (block);
        if (dladdr (table, &info) == 0 || info.dli_fname == nullptr
            || juce::File (info.dli_fname).getFileName() != "Quenvar.so")
            continue;
        if (found != nullptr)
            return nullptr;
        found = static_cast<QuenvarProcessor*> (block);
    }
    return found;
}

/** The state locks of every parameter of every module of the product tree. */
std::vector<juce::CriticalSection*> parameterStateLocks (QuenvarProcessor& product)
{
    std::vector<InternalPlugin*> modules { &product,
                                           &product.getCarrier(),
                                           &product.getStereoizer(),
                                           &product.getStereoizer().getFftModule(),
                                           &product.getFlanger(),
                                           &product.getFlanger().getLfo(),
                                           &product.getChorus(),
                                           &product.getChorus().getLfo() };
    std::set<juce::CriticalSection*> locks;
    for (auto* module : modules)
        for (int i = 0; i < module->getNumParams(); ++i)
            if (auto* param = module->getParam (i))
                locks.insert (&param->getParamStateLock());
    return { locks.begin(), locks.end() };
}
} // namespace

TEST_F (PluginHostTest, ItsAudioThreadNeverWaitsForAParameterStateLockWhileTheHostAutomatesIt)
{
    // Another thread holds the state lock of every parameter of the product tree (as a write on
    // the message thread does while it records the new value) while the host automates every
    // parameter at random each block, the band edges pushing each other: every block has to
    // finish while the locks are still held, since a block that waited for one would not.
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);
    constexpr double rate = 44100.0;
    constexpr int blockSize = 256, numBlocks = 400;

    std::unique_ptr<juce::AudioPluginInstance> instance;
    QuenvarProcessor* product = nullptr;
    {
        const quenvar::test::AllocationWatch watch (sizeof (QuenvarProcessor));
        instance = createInstance (rate, blockSize);
        product = productInside (watch);
    }
    ASSERT_NE (instance, nullptr);
    ASSERT_NE (product, nullptr) << "the product processor inside the bundle";
    ASSERT_EQ (product->getName(), "Quenvar");
    const auto locks = parameterStateLocks (*product);
    ASSERT_GT (locks.size(), 20u);

    auto params = parametersByName (*instance);
    ASSERT_EQ (params.size(), 20u);
    for (const auto* name : { "intPlugEnabled", "Flanger Enable", "Chorus Enable", "Stereo Enable" })
        params.at (name)->setValueNotifyingHost (1.0f);
    instance->prepareToPlay (rate, blockSize);

    juce::WaitableEvent held, blocksDone;
    std::atomic<int> blocksRun { 0 };
    bool finishedWhileHeld = false;
    int blocksRunWhileHeld = 0;

    std::thread holder ([&] {
        for (auto* lock : locks)
            lock->enter();
        held.signal();
        finishedWhileHeld = blocksDone.wait (60000);
        blocksRunWhileHeld = blocksRun.load();
        for (auto* lock : locks)
            lock->exit();
    });

    onAudioThread ([&] {
        held.wait();
        juce::Random random (30);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int b = 0; b < numBlocks; ++b)
        {
            for (auto& [name, param] : params)
                param->setValue (random.nextFloat());
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, 0.2f * (random.nextFloat() - 0.5f));
            instance->processBlock (buffer, midi);
            ++blocksRun;
        }
        blocksDone.signal();
    });
    holder.join();

    EXPECT_TRUE (finishedWhileHeld) << "blocks run while the locks were held: " << blocksRunWhileHeld << " of " << numBlocks;
    pumpFor (200);
    instance->releaseResources();
}

TEST_F (PluginHostTest, ItsAudioThreadNeverAsksTheMessageManagerWhileTheHostAutomatesIt)
{
#if QUENVAR_COUNTS_LOCKS
    // JUCE 7's MessageManager::isThisTheMessageThread locks a mutex: a thread check on the audio
    // thread for every host write (and for the widener's latency report when it switches) would
    // make the audio thread wait whenever the message thread holds it. A host write before every
    // block, every sub-effect on and switching; the client's own calls around the product's count
    // too. The thread is known as the audio thread from its first block on.
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);
    auto instance = createInstance (48000.0, 512);
    ASSERT_NE (instance, nullptr);
    auto params = parametersByName (*instance);
    for (const auto* name : { "intPlugEnabled", "Flanger Enable", "Chorus Enable", "Stereo Enable" })
        params.at (name)->setValueNotifyingHost (1.0f);
    std::vector<juce::AudioProcessorParameter*> all;
    for (auto& [name, param] : params)
        all.push_back (param);
    instance->prepareToPlay (48000.0, 512);

    const auto library = juce::File (QUENVAR_VST3_BUNDLE).getChildFile ("Contents/x86_64-linux/Quenvar.so");
    std::int64_t locks = -1;
    int blocks = 0;
    onAudioThread ([&] {
        juce::Random random (29);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, 512);
        std::unique_ptr<quenvar::test::LockCounter> counter;
        for (int b = 0; b < 400; ++b)
        {
            // A random parameter each block; every eighth block the widener switches.
            if (b % 8 == 0)
                params.at ("Stereo Enable")->setValue ((b / 8) % 2 == 0 ? 0.0f : 1.0f);
            else
                all[(size_t) random.nextInt ((int) all.size())]->setValue (random.nextFloat());
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, 0.2f * std::sin (0.03f * (float) (b * 512 + i)));
            instance->processBlock (buffer, midi);
            if (counter == nullptr)
                counter = std::make_unique<quenvar::test::LockCounter> (library);
            else
                ++blocks;
        }
        locks = counter->isWatching() ? counter->count() : -1;
    });
    instance->releaseResources();
    EXPECT_EQ (locks, 0) << "plain mutex locks by the plug-in on its audio thread in " << blocks << " blocks";
#else
    GTEST_SKIP() << "sanitizer builds keep their own mutex functions";
#endif
}

TEST_F (PluginHostTest, MidiControllersReachALearnedParameterThroughTheHostsStandIns)
{
    // Learned in this process's own copy of the product: "Mix" follows controller 7 on MIDI
    // channel 2. Its settings file, written when the copy goes, is what the plug-in reads.
    {
        std::unique_ptr<juce::AudioProcessor> product (createPluginFilter());
        auto* module = dynamic_cast<InternalPlugin*> (product.get());
        ASSERT_NE (module, nullptr);
        ASSERT_TRUE (pumpUntilSettingsLoaded (*module)); // a load finishing later would drop the mapping
        auto* mix = dynamic_cast<MidiParam*> (product->getParameters()[QuenvarProcessor::mixIndex]);
        ASSERT_NE (mix, nullptr);
        mix->addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (2, 7, 100), juce::String()));
    }

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    // A VST3 host sees a stand-in parameter for each controller of each channel, after the
    // product's own, named by channel index and controller number.
    juce::StringArray standIns;
    juce::AudioProcessorParameter* channel2Controller7 = nullptr;
    for (auto* param : instance->getParameters())
        if (const auto name = param->getName (100); name.startsWith ("MIDI CC "))
        {
            standIns.add (name);
            if (name == "MIDI CC 1|7")
                channel2Controller7 = param;
        }
    ASSERT_EQ (standIns.size(), 16 * 130);
    EXPECT_EQ (standIns[0], "MIDI CC 0|0");
    EXPECT_EQ (standIns[129], "MIDI CC 0|129");
    EXPECT_EQ (standIns[130], "MIDI CC 1|0");
    EXPECT_EQ (standIns[16 * 130 - 1], "MIDI CC 15|129");
    ASSERT_NE (channel2Controller7, nullptr);
    EXPECT_EQ (channel2Controller7->getValue(), 0.0f);

    auto* mix = parametersByName (*instance).at ("Mix");
    ASSERT_TRUE (pumpUntil ([&] { return mix->getValue() == 1.0f; }));

    // The host turns the track's controller into a change of its stand-in; the plug-in hears the
    // controller and the learned mapping moves "Mix".
    instance->prepareToPlay (48000.0, 512);
    channel2Controller7->setValue (0.25f);
    onAudioThread ([&] {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int block = 0; block < 4; ++block)
        {
            buffer.clear();
            instance->processBlock (buffer, midi);
        }
    });
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (mix->getValue() - 0.25f) < 0.01f; })) << mix->getValue();
    instance->releaseResources();
}

namespace
{
using quenvar::test::HostWindow;
using quenvar::test::closeHostWindow;

/** Light-blue pixels of the menu button at the right end of the editor's top bar. */
int menuButtonPixels (const juce::Image& image, float scale)
{
    int count = 0;
    const auto right = image.getWidth();
    for (int y = (int) (4 * scale); y < (int) (21 * scale); ++y)
        for (int x = right - (int) (25 * scale); x < right - (int) (4 * scale); ++x)
            if (const auto c = image.getPixelAt (x, y); c.getBlue() > 150 && c.getBlue() > c.getRed())
                ++count;
    return count;
}
} // namespace

TEST_F (PluginHostTest, TheEditorOpensInTheHostsWindowAndFollowsItsSizes)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";
    quenvar::test::X11WindowFinder x11;
    ASSERT_TRUE (x11.isConnected());

    // A colour scheme stored before: the editor opens in it (a green seed).
    {
        juce::ValueTree node ("Quenvar");
        node.setProperty ("UISeedColor", "ff20c040", nullptr);
        ASSERT_TRUE (getSharedData()->saveSettingsFile ("Quenvar", node));
    }

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        auto hostWindow = std::make_unique<HostWindow> (*editor, "Quenvar VST3 editor");
        const auto settle = [&] { pumpFor ((int) (600 * quenvar::test::sanitizerSlowdown)); };
        settle();

        // At scale 1: the layout (628 × 449) and the editor's 4 pixels below it. The host keeps the
        // editor's aspect ratio (the layout's), which may trim that strip.
        const auto aspect = 628.0 / 449.0;
        const auto keepsTheAspect = [&] (int width) {
            return editor->getWidth() == width && editor->getHeight() >= (int) (width / aspect)
                   && editor->getHeight() <= (int) (width / aspect) + 4;
        };
        EXPECT_TRUE (keepsTheAspect (628)) << editor->getBounds().toString();
        const auto window = x11.findViewableWindow ("Quenvar VST3 editor");
        ASSERT_NE (window, 0u);
        // The window's first picture takes longer than the settling on a busy machine: the
        // capture is taken again until the top bar shows, for a few seconds at most.
        juce::Image image;
        for (int tries = (int) (50 * quenvar::test::sanitizerSlowdown); --tries >= 0;)
        {
            image = quenvar::uitest::toImage (x11.capture (window));
            if (image.isValid() && menuButtonPixels (image, 1.0f) > 20)
                break;
            pumpFor (100);
        }
        ASSERT_TRUE (image.isValid());
        EXPECT_TRUE (image.isValid() && quenvar::uitest::saveImage (image, "vst3-editor.png"));
        EXPECT_GT (menuButtonPixels (image, 1.0f), 20) << "the top bar shows";

        // The background takes the stored seed's hue (green, turned a little by the palette): in
        // the top bar, between its buttons (the panel below animates).
        const auto background = image.getPixelAt (150, 12);
        EXPECT_NEAR (background.getHue(), juce::Colour (0xff20c040).getHue() + 0.04f, 0.05f) << background.toString();
        EXPECT_GT (background.getSaturation(), 0.2f) << background.toString();

        // Host sizes: 1.5 times; a wide one keeps the aspect ratio and, below 98.5 %, shows the
        // panel alone (no top bar).
        editor->setSize (942, 677);
        settle();
        EXPECT_TRUE (keepsTheAspect (942)) << editor->getBounds().toString();

        editor->setSize (900, 400);
        settle();
        EXPECT_EQ (editor->getHeight(), 400);
        EXPECT_NEAR (editor->getWidth(), 400.0 * 628.0 / 449.0, 1.0);
        image = quenvar::uitest::toImage (x11.capture (window));
        EXPECT_TRUE (image.isValid() && quenvar::uitest::saveImage (image, "vst3-editor-resized.png"));
        EXPECT_EQ (menuButtonPixels (image, 1.0f), 0) << "the panel alone fills the editor";

        // Closed at 1.5 times: a later instance opens there.
        editor->setSize (942, 677);
        settle();
        closeHostWindow (hostWindow);
        instance->editorBeingDeleted (editor.get());
    }

    auto later = createInstance();
    ASSERT_NE (later, nullptr);
    std::unique_ptr<juce::AudioProcessorEditor> editor (later->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    auto hostWindow = std::make_unique<HostWindow> (*editor, "Quenvar VST3 editor");
    pumpFor (600);
    EXPECT_EQ (editor->getWidth(), 942);
    closeHostWindow (hostWindow);
    later->editorBeingDeleted (editor.get());
}

namespace
{
/** Whether a socket address is where Xlib connects for a local display number (":N"): the
    server's abstract address first, then its file. */
bool isDisplaySocket (const sockaddr_un& address, socklen_t length, int display)
{
    const auto path = "/tmp/.X11-unix/X" + std::to_string (display);
    const auto pathLength = (socklen_t) (length - offsetof (sockaddr_un, sun_path));
    const auto* name = address.sun_path;
    if (pathLength > 0 && name[0] == '\0')
        return (size_t) pathLength - 1 == path.size() && std::memcmp (name + 1, path.data(), path.size()) == 0;
    return std::strncmp (name, path.c_str(), sizeof (address.sun_path)) == 0;
}

/** The process's sockets (by inode) that are connected to a local X display. */
std::set<ino_t> connectionsToDisplay (int display)
{
    // The descriptors are read straight from the folder: the framework's file search leaves out
    // the links to sockets, which lead to no file.
    std::vector<int> descriptors;
    if (auto* folder = opendir ("/proc/self/fd"))
    {
        while (const auto* entry = readdir (folder))
            if (entry->d_name[0] != '.')
                descriptors.push_back (std::atoi (entry->d_name));
        closedir (folder);
    }

    // A socket's inode from the descriptor's link ("socket:[inode]") rather than from fstat: the
    // plug-in may be opening a descriptor on another thread meanwhile, and the link is no access
    // to the descriptor that ThreadSanitizer would have to order with that.
    std::set<ino_t> found;
    for (const auto fd : descriptors)
    {
        char link[64] {};
        const auto path = "/proc/self/fd/" + std::to_string (fd);
        const auto length = readlink (path.c_str(), link, sizeof (link) - 1);
        unsigned long long inode = 0;
        if (length <= 0 || std::sscanf (link, "socket:[%llu]", &inode) != 1)
            continue;
        sockaddr_un peer {};
        socklen_t peerLength = sizeof (peer);
        if (getpeername (fd, reinterpret_cast<sockaddr*> (&peer), &peerLength) == 0 && peer.sun_family == AF_UNIX
            && isDisplaySocket (peer, peerLength, display))
            found.insert ((ino_t) inode);
    }
    return found;
}

/** The connections this process has made to a local display since this was made. */
class NewDisplayConnections
{
public:
    explicit NewDisplayConnections (int displayNumber)
        : display (displayNumber), before (connectionsToDisplay (displayNumber))
    {
    }

    bool any() const
    {
        for (auto inode : connectionsToDisplay (display))
            if (before.count (inode) == 0)
                return true;
        return false;
    }

private:
    int display;
    std::set<ino_t> before;
};

/** The number of the local display that DISPLAY names (":N" or ":N.S"), or -1 for none. */
int localDisplayNumber()
{
    const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    return display.startsWithChar (':') ? display.substring (1).upToFirstOccurrenceOf (".", false, false).getIntValue() : -1;
}

/** A socket listening at a local display's abstract address, where Xlib knocks first; -1 when
    a server (or anything else) holds that address already. */
int listenAsDisplay (int display)
{
    const auto path = "/tmp/.X11-unix/X" + std::to_string (display);
    auto listener = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy (address.sun_path + 1, path.data(), path.size());
    const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + path.size());
    if (listener >= 0 && (bind (listener, reinterpret_cast<sockaddr*> (&address), length) != 0 || listen (listener, 8) != 0))
    {
        close (listener);
        listener = -1;
    }
    return listener;
}

/** Display 0, as a program that falls back to it finds it: a server of another user or test
    already there, or else a stand-in socket listening at its abstract address for the time of
    the test, which tells whether anything knocked. */
class DisplayZero
{
public:
    DisplayZero() = default;

    ~DisplayZero()
    {
        if (standIn >= 0)
            close (standIn);
    }

    /** Whether the process connected to display 0 since this was made. Lets go of the stand-in,
        so that a connection waiting for its server's answer ends. */
    bool connectedTo()
    {
        if (standIn >= 0)
        {
            pollfd knock { standIn, POLLIN, 0 };
            const auto knocked = poll (&knock, 1, 0) > 0;
            close (standIn);
            standIn = -1;
            return knocked;
        }
        return connections.any();
    }

private:
    int standIn = listenAsDisplay (0); // -1: a server is there already
    NewDisplayConnections connections { 0 };
};
} // namespace

TEST_F (PluginHostTest, ThePluginConnectsToTheHostsDisplayOnceTheHostIsIdle)
{
    // The plug-in's message thread leaves the display alone while the host creates instances
    // (loading the X libraries then holds up every thread the instances start), and connects
    // once it has had nothing to do for a while, so that an editor opened later finds the
    // connection made, with its events watched by that thread.
    const auto number = localDisplayNumber();
    if (number < 0)
        GTEST_SKIP() << "no local display: run through scripts/test (xvfb-run)";
    const NewDisplayConnections connections (number);

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);

    EXPECT_TRUE (pumpUntil ([&] { return connections.any(); }, 3000));
    instance->releaseResources();
}

/** The host's window is where HostWindow puts it; the menu button sits at the right end of the
    editor's top bar, which is waited for first. */
void PluginHostTest::expectItsEditorHearsTheDisplay (juce::AudioPluginInstance& instance, const quenvar::test::X11WindowFinder& x11)
{
    ASSERT_TRUE (quenvar::uitest::hasXdotool()) << "xdotool is needed";
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    auto hostWindow = std::make_unique<HostWindow> (*editor, "Quenvar VST3 editor");

    const auto window = x11.findViewableWindow ("Quenvar VST3 editor");
    ASSERT_NE (window, 0u);
    ASSERT_TRUE (pumpUntil ([&] { return menuButtonPixels (quenvar::uitest::toImage (x11.capture (window)), 1.0f) > 20; }, 5000))
        << "the editor never drew its top bar";
    ASSERT_EQ (x11.findViewableWindow ("menu"), 0u);

    const auto button = juce::Point<int> (60 + editor->getWidth() - 14, 60 + 12);
    // One call, so that the server has the pointer there before the click (a synced move to
    // where the pointer already is would wait for a motion that never comes).
    ASSERT_TRUE (quenvar::uitest::xdotool ({ "mousemove", juce::String (button.x), juce::String (button.y), "click", "1" }));
    EXPECT_TRUE (pumpUntil ([&] { return x11.findViewableWindow ("menu") != 0; }, 5000)) << "the plug-in never heard the click";

    ASSERT_TRUE (quenvar::uitest::xdotool ({ "key", "Escape" }));
    EXPECT_TRUE (pumpUntil ([&] { return x11.findViewableWindow ("menu") == 0; }, 5000)) << "the plug-in never heard the key";

    closeHostWindow (hostWindow);
    instance.editorBeingDeleted (editor.get());
}

TEST_F (PluginHostTest, AnEditorOpenedAsTheFirstInstanceIsMadeHearsTheDisplaysEvents)
{
    // Opened at once, before the plug-in's message thread has been idle long enough to connect
    // to the display of its own accord: the editor connects as it opens.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";
    quenvar::test::X11WindowFinder x11;
    ASSERT_TRUE (x11.isConnected());

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    expectItsEditorHearsTheDisplay (*instance, x11);
}

TEST_F (PluginHostTest, AnEditorOpenedOnceThePluginHasConnectedHearsTheDisplaysEvents)
{
    // Opened once the plug-in's message thread has connected to the display beside it: the
    // editor takes that connection, whose events reach it all the same.
    const auto number = localDisplayNumber();
    if (number < 0)
        GTEST_SKIP() << "no local display: run through scripts/test (xvfb-run)";
    quenvar::test::X11WindowFinder x11;
    ASSERT_TRUE (x11.isConnected());
    const NewDisplayConnections connections (number);

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return connections.any(); }, 10000)) << "the plug-in never connected to the display";
    expectItsEditorHearsTheDisplay (*instance, x11);
}

TEST_F (PluginHostTest, AHostUnloadingThePluginWhileItConnectsToASlowDisplayWaitsForTheAttemptToEnd)
{
    // A display that answers late (a remote one, a server under load): the host tears the plug-in
    // down and closes its library while the plug-in's message thread is still connecting to it.
    // The teardown lasts until the attempt has ended, and nothing of it runs after the library
    // has gone (a crash otherwise). The stand-in display takes the connection, says nothing for a
    // while, then goes away.
    int number = -1;
    int listener = -1;
    for (int candidate = 187; candidate < 250 && listener < 0; ++candidate)
        if (! juce::File ("/tmp/.X11-unix/X" + juce::String (candidate)).exists())
            if ((listener = listenAsDisplay (candidate)) >= 0)
                number = candidate;
    ASSERT_GE (listener, 0) << "no free display number";

    struct DisplayNamed
    {
        explicit DisplayNamed (int n) { setenv ("DISPLAY", (":" + std::to_string (n)).c_str(), 1); }
        ~DisplayNamed()
        {
            if (previous.isNotEmpty())
                setenv ("DISPLAY", previous.toRawUTF8(), 1);
            else
                unsetenv ("DISPLAY");
        }
        const juce::String previous = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    };

    std::atomic<bool> knocked { false };
    juce::WaitableEvent tornDown;
    std::thread slowDisplay ([&] {
        pollfd knock { listener, POLLIN, 0 };
        int client = -1;
        if (poll (&knock, 1, 20000) > 0)
        {
            client = accept (listener, nullptr, nullptr);
            knocked = true;
        }
        // Silent until the host has begun its teardown, and a while after.
        tornDown.wait (20000);
        juce::Thread::sleep (300);
        if (client >= 0)
            close (client);
        close (listener);
    });

    {
        const DisplayNamed named (number);
        quenvar::test::BareVst3Host host (juce::File (QUENVAR_VST3_BUNDLE));
        auto instance = host.createInstance();
        EXPECT_NE (instance, nullptr);
        EXPECT_TRUE (pumpUntil ([&] { return knocked.load(); }, 20000)) << "the plug-in never connected to the display";
        tornDown.signal();
        if (instance != nullptr)
        {
            instance->disconnect();
            instance->controller->terminate();
            instance->component->terminate();
            instance.reset();
        }
    }
    tornDown.signal();
    slowDisplay.join();
}

TEST_F (PluginHostTest, WorksInAHostWithoutADisplay)
{
    // A headless host (a render server, a session opened from a script): no display to connect
    // to, and nothing that the plug-in does before an editor opens needs one. It connects to none
    // of its own accord either: a display of another user, which the host's process would not
    // survive losing, is no display of this host's.
    struct NoDisplay
    {
        NoDisplay() { unsetenv ("DISPLAY"); }
        ~NoDisplay()
        {
            if (display.isNotEmpty())
                setenv ("DISPLAY", display.toRawUTF8(), 1);
        }
        const juce::String display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    };
    const NoDisplay noDisplay;
    DisplayZero displayZero;
    {
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (48000.0, 512);
        float peak = 0.0f;
        onAudioThread ([&] {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            for (int block = 0; block < 20; ++block)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample (c, i, 0.3f * std::sin (0.05f * (float) (block * 512 + i)));
                instance->processBlock (buffer, midi);
                peak = juce::jmax (peak, buffer.getMagnitude (0, 512));
            }
        });
        EXPECT_GT (peak, 0.01f);
        EXPECT_TRUE (std::isfinite (peak));

        juce::MemoryBlock chunk;
        instance->getStateInformation (chunk);
        auto restored = createInstance();
        ASSERT_NE (restored, nullptr);
        restored->setStateInformation (chunk.getData(), (int) chunk.getSize());
        // Long enough for the plug-in's message thread to fall idle, when it would connect to a
        // display of its own accord.
        pumpFor (1000);
        instance->releaseResources();
        EXPECT_FALSE (displayZero.connectedTo());
    }
}

namespace
{
/** The host's view of every product parameter, by name. */
std::map<juce::String, float> hostValues (juce::AudioPluginInstance& instance)
{
    std::map<juce::String, float> values;
    for (auto& [name, param] : parametersByName (instance))
        values[name] = param->getValue();
    return values;
}

/** The names whose host value lies further than `tolerance` from the expected one, with both. */
juce::String valuesOff (const std::map<juce::String, float>& expected, const std::map<juce::String, float>& actual,
                        float tolerance = 1.0e-6f)
{
    juce::String off;
    for (const auto& [name, value] : expected)
        if (const auto found = actual.find (name); found == actual.end() || std::abs (found->second - value) > tolerance)
            off << name << ": " << (found == actual.end() ? -1.0f : found->second) << " (expected " << value << "); ";
    return off;
}

/** A host's edit from its own user interface: a gesture around one write. */
void hostEdit (juce::AudioProcessorParameter& param, float value)
{
    param.beginChangeGesture();
    param.setValueNotifyingHost (value);
    param.endChangeGesture();
}

/** The state a host saves, restored into an instance. */
void restore (juce::AudioPluginInstance& instance, const juce::MemoryBlock& chunk)
{
    instance.setStateInformation (chunk.getData(), (int) chunk.getSize());
}

juce::MemoryBlock saved (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock chunk;
    instance.getStateInformation (chunk);
    return chunk;
}

} // namespace

/** A write that the plug-in repairs or quantises (a band edge that moves the other, a value off a
    grid) is reported back from the plug-in's own message thread after the host's call has
    returned, so the host learns it a message later; on a loaded machine that can take longer than
    any fixed wait. Serves the host's messages until the host shows every parameter as the plug-in
    holds it (read from a fresh instance restored from what the plug-in saves), then returns the
    host's view; a report that never arrives leaves the host's view as it is after 10 s. */
std::map<juce::String, float> PluginHostTest::reportedHostValues (juce::AudioPluginInstance& instance)
{
    pumpUntil ([&] {
        auto held = createInstance();
        if (held == nullptr)
            return true;
        restore (*held, saved (instance));
        return valuesOff (hostValues (*held), hostValues (instance)).isEmpty();
    }, 10000);
    return hostValues (instance);
}

TEST_F (PluginHostTest, SavedAndRestoredStatesGiveEveryHostValueBack)
{
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);

    // A fresh instance holds what it reports as its defaults, and keeps them once it plays.
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    const auto defaults = [&] {
        std::map<juce::String, float> values;
        for (auto& [name, param] : parametersByName (*instance))
            values[name] = param->getDefaultValue();
        return values;
    }();
    EXPECT_EQ (valuesOff (defaults, hostValues (*instance)), "") << "fresh";
    {
        auto reopened = createInstance();
        ASSERT_NE (reopened, nullptr);
        restore (*reopened, saved (*instance));
        EXPECT_EQ (valuesOff (defaults, hostValues (*reopened)), "") << "fresh, saved and reopened";
    }
    instance->prepareToPlay (48000.0, 512);
    play (*instance, 2.0);
    EXPECT_EQ (valuesOff (defaults, hostValues (*instance)), "") << "after 2 s of audio";

    // Values off every parameter's grid (switches, beat ranges, semitones, snapped frequencies)
    // are held as the value they stand for, and the host is told so when it writes them.
    for (const auto written : { 0.25f, 0.7f, 0.333f })
    {
        for (auto& [name, param] : parametersByName (*instance))
            hostEdit (*param, written);
        const auto expected = reportedHostValues (*instance);
        EXPECT_EQ (expected.at ("Chorus Enable"), written > 0.5f ? 1.0f : 0.0f) << "a switch is on or off, and the host is told which";

        auto chunk = saved (*instance);
        std::unique_ptr<juce::AudioPluginInstance> fresh;
        for (int round = 0; round < 5; ++round)
        {
            fresh = createInstance();
            ASSERT_NE (fresh, nullptr);
            restore (*fresh, chunk);
            EXPECT_EQ (valuesOff (expected, hostValues (*fresh)), "") << written << ", fresh instance, round " << round;

            restore (*instance, chunk);
            EXPECT_EQ (valuesOff (expected, hostValues (*instance)), "") << written << ", same instance, round " << round;
            chunk = saved (round % 2 == 0 ? *instance : *fresh);
        }

        // The same once the loads have landed and played.
        fresh->prepareToPlay (48000.0, 512);
        play (*fresh, 0.5);
        play (*instance, 0.5);
        EXPECT_EQ (valuesOff (expected, hostValues (*fresh)), "") << written << ", fresh instance after its load";
        EXPECT_EQ (valuesOff (expected, hostValues (*instance)), "") << written << ", same instance after its load";
        fresh->releaseResources();
    }
    instance->releaseResources();
}

TEST_F (PluginHostTest, ABandEdgeRepairReportedLateNeverUndoesARestoredState)
{
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);

    // Writing the lower band edge past the upper one moves the upper one, and the host is told
    // afterwards, from the plug-in's message thread. A state restored before or while that report
    // travels keeps its values: in the host's view, in the plug-in and in what it saves next.
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    auto params = parametersByName (*instance);
    hostEdit (*params.at ("Stereo Max"), 0.4f);
    hostEdit (*params.at ("Stereo Min"), 0.2f);
    const auto restored = reportedHostValues (*instance);
    const auto state = saved (*instance);
    instance->prepareToPlay (48000.0, 512);

    for (int round = 0; round < 6; ++round)
    {
        hostEdit (*params.at ("Stereo Max"), 0.5f);
        hostEdit (*params.at ("Stereo Min"), 0.6f); // moves "Stereo Max" up to about 0.7
        if (round % 2 == 1)
            juce::Thread::sleep (round); // the report may go before, during or after the restore
        restore (*instance, state);
        pumpFor (200);
        EXPECT_EQ (valuesOff (restored, hostValues (*instance)), "") << "round " << round;

        play (*instance, 0.1);
        EXPECT_EQ (valuesOff (restored, hostValues (*instance)), "") << "round " << round << ", played";

        auto reopened = createInstance();
        ASSERT_NE (reopened, nullptr);
        restore (*reopened, saved (*instance));
        EXPECT_EQ (valuesOff (restored, hostValues (*reopened)), "") << "round " << round << ", saved and reopened";
    }
    instance->releaseResources();
}

TEST_F (PluginHostTest, ABandEdgeMovedByTheOtherEdgesHostWriteIsReportedToTheHost)
{
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);

    // The band keeps its edges a tenth apart: a host write of one edge past the other moves the
    // other, which the host did not write and learns only from the plug-in. Both edges are first
    // set on their grid and settled, so the move is the one thing left to report.
    struct Case
    {
        const char* written;
        float value;
        const char* moved;
        float movedAtLeast, movedAtMost;
    };
    const std::vector<Case> cases {
        { "Stereo Min", 0.6f, "Stereo Max", 0.69f, 0.71f },
        { "Stereo Max", 0.3f, "Stereo Min", 0.19f, 0.21f },
    };

    for (const auto& c : cases)
    {
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        auto params = parametersByName (*instance);
        hostEdit (*params.at ("Stereo Max"), 0.5f);
        hostEdit (*params.at ("Stereo Min"), 0.4f);
        const auto before = reportedHostValues (*instance);
        ASSERT_LT (before.at ("Stereo Min"), 0.41f);
        ASSERT_GT (before.at ("Stereo Max"), 0.49f);

        hostEdit (*params.at (c.written), c.value);
        const auto shown = reportedHostValues (*instance);
        auto held = createInstance();
        ASSERT_NE (held, nullptr);
        restore (*held, saved (*instance));
        const auto inPlugin = hostValues (*held);
        EXPECT_GE (inPlugin.at (c.moved), c.movedAtLeast) << c.written;
        EXPECT_LE (inPlugin.at (c.moved), c.movedAtMost) << c.written;
        EXPECT_EQ (valuesOff (inPlugin, shown), "") << c.written << " written: the host shows what the plug-in holds";
    }
}

TEST_F (PluginHostTest, WhatTheHostWritesWinsOverStatesLoadsAndTheDefaultPreset)
{
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);

    // Every kind of parameter: switches, continuous ones, beat ranges and quantised ones.
    const std::vector<std::pair<const char*, const char*>> table {
        { "Chorus Enable", "switch" },   { "Stereo Enable", "switch" }, { "Mix", "continuous" },
        { "Chorus Depth", "continuous" }, { "Freq", "beat range" },     { "Flanger F", "beat range" },
        { "Tone", "quantised" },          { "Stereo Min", "quantised" },
    };

    // Three values of each, as the parameter holds them: the state's, the default preset's and
    // the one the host writes.
    const auto onGrid = [&] (float raw) {
        auto probe = createInstance();
        auto params = parametersByName (*probe);
        for (const auto& [name, kind] : table)
            hostEdit (*params.at (name), raw);
        const auto values = reportedHostValues (*probe);
        return std::make_pair (values, saved (*probe));
    };
    const auto state = onGrid (0.21f), preset = onGrid (0.04f), written = onGrid (0.83f);
    const auto& stateValues = state.first;
    const auto& presetValues = preset.first;
    const auto& writtenValues = written.first;
    for (const auto& [name, kind] : table)
    {
        EXPECT_NE (writtenValues.at (name), stateValues.at (name)) << name;
        EXPECT_NE (writtenValues.at (name), presetValues.at (name)) << name;
    }

    // A "Default" preset on disk, which a fresh instance loads when it is first prepared.
    {
        juce::ValueTree file ("Preset");
        file.setProperty ("name", "Default", nullptr).setProperty ("product_name", "Quenvar", nullptr);
        file.appendChild (juce::ValueTree ("asset"), nullptr);
        file.appendChild (quenvar::test::pluginTreeOf (quenvar::test::componentStateOf (preset.second)).getChildWithName ("Quenvar").createCopy(), nullptr);
        const auto path = userRoot.getChildFile ("Presets/Quenvar/User/Default.fx");
        ASSERT_TRUE (path.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.createXml()->writeTo (path));
    }

    // The first case writes nothing and sets no state: the default preset loads, which shows
    // that the cases after it would see it replace what they hold.
    enum class When
    {
        never,
        beforeTheFirstPrepare,
        rightAfterTheState,
        duringItsLoad,
        afterItsLoad
    };
    const std::pair<When, const char*> timings[] = {
        { When::never, "nothing written and no state" },
        { When::beforeTheFirstPrepare, "before the first prepare" },
        { When::rightAfterTheState, "right after setStateInformation" },
        { When::duringItsLoad, "while the state loads" },
        { When::afterItsLoad, "after the state has loaded" },
    };

    for (const auto& [when, description] : timings)
    {
        SCOPED_TRACE (description);
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        auto params = parametersByName (*instance);
        const auto writeAll = [&] {
            for (const auto& [name, kind] : table)
                hostEdit (*params.at (name), writtenValues.at (name));
        };

        if (when == When::never || when == When::beforeTheFirstPrepare)
        {
            if (when == When::beforeTheFirstPrepare)
                writeAll();
            instance->prepareToPlay (48000.0, 512);
        }
        else
        {
            // When the state call returns, the host reads the state's values (and saves them).
            restore (*instance, state.second);
            EXPECT_EQ (valuesOff (stateValues, hostValues (*instance)), "") << "as setStateInformation returns";

            if (when == When::rightAfterTheState)
                writeAll();
            instance->prepareToPlay (48000.0, 512);
            if (when == When::duringItsLoad)
            {
                play (*instance, 0.05);
                writeAll();
            }
            if (when == When::afterItsLoad)
            {
                play (*instance, 1.0);
                EXPECT_EQ (valuesOff (stateValues, hostValues (*instance)), "") << "once loaded";
                writeAll();
            }
        }

        play (*instance, 2.0);
        std::map<juce::String, float> expected;
        for (const auto& [name, kind] : table)
            expected[name] = (when == When::never ? presetValues : writtenValues).at (name);
        EXPECT_EQ (valuesOff (expected, hostValues (*instance)), "") << "after 2 s of audio";

        // What the plug-in holds, as a fresh instance restored from its save reads it.
        auto reopened = createInstance();
        ASSERT_NE (reopened, nullptr);
        restore (*reopened, saved (*instance));
        EXPECT_EQ (valuesOff (expected, hostValues (*reopened)), "") << "saved and reopened";
        instance->releaseResources();
    }
}

namespace
{
/** Notes every value the host's parameters hear, and whether it came on the host's own thread. */
struct ThreadsHeard : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float value) override
    {
        if (std::this_thread::get_id() != hostThread)
            offTheHostsThread.push_back (value);
    }

    void parameterGestureChanged (int, bool) override {}

    const std::thread::id hostThread = std::this_thread::get_id();
    std::vector<float> offTheHostsThread; // written on another thread only while the host waits
};
} // namespace

TEST_F (PluginHostTest, ARepairedHostWriteIsRereadByTheHostOnItsOwnThreadNotToldAsAnEdit)
{
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);

    // An edit told from the plug-in's thread reaches the host whenever that thread gets to it,
    // as the host's newest value: after a state the host restored or a write it made meanwhile,
    // which the edit would then undo. A value the plug-in repaired is therefore never told as an
    // edit: the host rereads it on its own thread, after whatever it did before.
    struct Case
    {
        const char* written;
        float value;
        const char* repaired; // the parameter whose value the plug-in changes
    };
    const std::vector<Case> cases {
        { "Tone", 0.333f, "Tone" },             // off the semitone grid
        { "Chorus Enable", 0.3f, "Chorus Enable" }, // a switch is on or off
        { "Stereo Min", 0.8f, "Stereo Max" },   // moves the other band edge
    };

    for (const auto& c : cases)
    {
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        auto params = parametersByName (*instance);
        hostEdit (*params.at ("Stereo Max"), 0.5f); // on its grid, and room above it for the band
        ThreadsHeard heard;
        for (auto& [name, param] : params)
            param->addListener (&heard);

        const auto before = hostValues (*instance);
        hostEdit (*params.at (c.written), c.value);
        const auto shown = reportedHostValues (*instance);
        auto held = createInstance();
        ASSERT_NE (held, nullptr);
        restore (*held, saved (*instance));
        EXPECT_EQ (valuesOff (hostValues (*held), shown), "") << c.written << ": the host shows what the plug-in holds";
        const auto unrepaired = juce::String (c.written) == c.repaired ? c.value : before.at (c.repaired);
        EXPECT_GT (std::abs (shown.at (c.repaired) - unrepaired), 1.0e-4f) << c.written << ": the value was repaired";
        EXPECT_TRUE (heard.offTheHostsThread.empty()) << c.written << ": told as an edit from the plug-in's thread, "
                                                      << heard.offTheHostsThread.size() << " times";

        for (auto& [name, param] : params)
            param->removeListener (&heard);
    }
}

namespace
{
using BareInstance = quenvar::test::BareVst3Host::Instance;

// The host stops processing, then tears the instance down as a host does.
void tearDown (std::unique_ptr<quenvar::test::TwoRoadHost>& host, BareInstance& instance)
{
    host.reset();
    instance.disconnect();
    instance.controller->terminate();
    instance.component->terminate();
}

// A script writes "Freq" off its grid by the processor alone: the plug-in snaps it, and the host
// hears where (the controller reads what the host shows), however long it waits.
void expectTheRepairOfAnOffGridFreqToReachTheHost (quenvar::test::TwoRoadHost& host, BareInstance& instance, Steinberg::Vst::ParamID freq,
                                                    const juce::String& before = {})
{
    host.setTiming ({ quenvar::test::TwoRoadHost::Road::processorOnly, true, 0 });
    host.write (freq, 0.3);
    const auto repaired = host.waitUntil ([&] {
        return std::abs (host.shown (freq) - 0.3) > 1.0e-4 && std::abs (instance.controller->getParamNormalized (freq) - host.shown (freq)) < 1.0e-6;
    }, 100, 5000);
    EXPECT_TRUE (repaired) << "Freq 0.3 is off its grid: the host shows " << host.shown (freq) << ", the controller reads "
                           << instance.controller->getParamNormalized (freq) << (before.isEmpty() ? "" : " (" + before + ")");
}
} // namespace

TEST_F (PluginHostTest, WritesThatReachTheControllerAndTheProcessorInAnyOrderHoldWhenTheHostRereadsARepairedOne)
{
    // A host writes each value by two roads, the edit controller and the processor's next block,
    // in its own order, or by the processor alone: Ardour 7 hands a script's writes to the
    // processor and leaves the controller as it was. "Freq" is written off its grid, so the plug-in snaps it and asks the
    // host to reread every value; whatever the order and the delays, the host then reads each of
    // the four as the plug-in holds it: three as written, Freq on its grid. Nothing the plug-in
    // tells the host may carry an older value back.
    using Host = quenvar::test::TwoRoadHost;
    quenvar::test::BareVst3Host bare (juce::File (QUENVAR_VST3_BUNDLE));
    auto instance = bare.createInstance();
    ASSERT_NE (instance, nullptr);
    auto host = std::make_unique<Host> (*instance, 7);

    struct Write
    {
        const char* name;
        double value;
    };
    // The script's writes and the values they replace, written in turn.
    const std::vector<Write> sets[] = {
        { { "Flanger Enable", 1.0 }, { "Mix", 0.75 }, { "Freq", 0.25 }, { "Flanger Feedback", 0.4 } },
        { { "Flanger Enable", 0.0 }, { "Mix", 1.0 }, { "Freq", 0.3 }, { "Flanger Feedback", 0.2 } },
    };
    const auto freq = host->idOf ("Freq");

    // What each set reads back as: the values written, and Freq where the plug-in snaps it, told
    // back with the writes made by the controller alone, one by one.
    std::map<Steinberg::Vst::ParamID, double> expected[2];
    host->setTiming ({ Host::Road::controllerFirst, false, 0 });
    for (size_t s = 0; s < 2; ++s)
    {
        double freqWritten = 0.0;
        for (const auto& w : sets[s])
        {
            host->write (host->idOf (w.name), w.value);
            expected[s][host->idOf (w.name)] = w.value;
            if (host->idOf (w.name) == freq)
                freqWritten = w.value;
        }
        const auto snapped = host->waitUntil ([&] { return std::abs (host->shown (freq) - freqWritten) > 1.0e-4; }, 300, 10000);
        if (! snapped)
        {
            ADD_FAILURE() << "Freq " << freqWritten << " is off its grid, and the host is told where the plug-in puts it";
            return tearDown (host, *instance);
        }
        expected[s][freq] = host->shown (freq);
    }

    const auto describe = [&] (const std::map<Steinberg::Vst::ParamID, double>& want) {
        juce::String text;
        for (const auto& w : sets[0])
        {
            const auto id = host->idOf (w.name);
            text << w.name << ": host " << host->shown (id) << ", controller " << instance->controller->getParamNormalized (id)
                 << " (expected " << want.at (id) << "); ";
        }
        return text;
    };

    const std::pair<Host::Road, const char*> roads[] = {
        { Host::Road::processorFirst, "processor first, controller later" },
        { Host::Road::processorOnly, "processor alone" },
        { Host::Road::controllerFirst, "controller first, processor with a later block" },
        { Host::Road::bothOnProcessingThread, "both from the processing thread" },
        { Host::Road::controllerFirstBlockByBlock, "each value, the one it replaces and it again on the controller, the processor blocks behind" },
    };
    int failures = 0; // a few failing runs tell enough: each waits for its time-out
    for (int run = 0; run < 200 && failures < 3; ++run)
    {
        // Each road writes both sets, with the transport stopped and rolling.
        const auto roadCount = (int) std::size (roads);
        const auto& [road, description] = roads[(size_t) ((run / 2) % roadCount)];
        const bool playing = (run / (2 * roadCount)) % 2 == 1;
        host->setTiming ({ road, playing, 3 });

        const auto& want = expected[(size_t) run % 2];
        const auto& replaced = sets[(size_t) (run + 1) % 2];
        for (size_t i = 0; i < sets[(size_t) run % 2].size(); ++i)
        {
            // Written, undone and written again (A, B, A): the processor has B after the
            // controller's second A, and the plug-in's value (B, or Freq's repair of it) must not
            // reach the host then.
            const auto& w = sets[(size_t) run % 2][i];
            host->write (host->idOf (w.name), w.value);
            if (road == Host::Road::controllerFirstBlockByBlock)
            {
                host->write (host->idOf (w.name), replaced[i].value);
                host->write (host->idOf (w.name), w.value);
            }
        }

        const auto held = host->waitUntil ([&] {
            for (const auto& [id, value] : want)
                if (std::abs (host->shown (id) - value) > 1.0e-5 || std::abs (instance->controller->getParamNormalized (id) - value) > 1.0e-5)
                    return false;
            return true;
        }, 250, 3000);
        EXPECT_TRUE (held) << "run " << run << ", " << description << (playing ? ", playing" : ", stopped") << ": " << describe (want);
        failures += held ? 0 : 1;
    }
    tearDown (host, *instance);
}

TEST_F (PluginHostTest, AStateTheHostLoadsReplacesTheWritesItHadNotYetHandedToTheProcessor)
{
    // A playing host writes "Freq" on the controller, then loads a state before the processor has
    // had the write, and drops the write it had queued. The state replaces that write: when the
    // host then writes Freq off its grid by the processor alone, the plug-in's repair of it
    // reaches the host, and is not held back for the write the state replaced.
    using Host = quenvar::test::TwoRoadHost;
    const auto state = quenvar::test::componentStateOf ([&] {
        auto source = createInstance();
        hostEdit (*parametersByName (*source).at ("Mix"), 0.3f);
        return saved (*source);
    }());
    quenvar::test::BareVst3Host bare (juce::File (QUENVAR_VST3_BUNDLE));
    auto instance = bare.createInstance();
    ASSERT_NE (instance, nullptr);
    auto host = std::make_unique<Host> (*instance, 11);
    const auto freq = host->idOf ("Freq");
    host->setTiming ({ Host::Road::controllerOnly, true, 0 });
    // A block that says the transport rolls, so that the controller's write stays its own.
    EXPECT_TRUE (host->waitUntil ([] { return true; }, 50, 1000));
    host->write (freq, 0.25);

    EXPECT_TRUE (quenvar::test::BareVst3Host::setState (*instance->component, state));
    quenvar::test::BareVst3Host::setComponentState (*instance->controller, state);
    EXPECT_TRUE (host->waitUntil ([] { return true; }, 200, 5000));

    expectTheRepairOfAnOffGridFreqToReachTheHost (*host, *instance, freq);

    tearDown (host, *instance);
}

TEST_F (PluginHostTest, AHostThatMergesControllerWritesIntoOneChangeHearsTheRepairOfItsNextWrite)
{
    // A playing host drags "Freq" on the controller (three writes) and hands the processor only
    // the last of them, one change with its next block. Later a script writes Freq off its grid by
    // the processor alone: the plug-in snaps it, and the host must hear where, and never read back
    // the value the drag left on the controller.
    using Host = quenvar::test::TwoRoadHost;
    quenvar::test::BareVst3Host bare (juce::File (QUENVAR_VST3_BUNDLE));
    auto instance = bare.createInstance();
    ASSERT_NE (instance, nullptr);
    auto host = std::make_unique<Host> (*instance, 13);
    const auto freq = host->idOf ("Freq");
    host->setTiming ({ Host::Road::controllerOnly, true, 0 });
    // A block that says the transport rolls, so that the controller's writes stay its own.
    EXPECT_TRUE (host->waitUntil ([] { return true; }, 50, 1000));

    // The drag: the first two writes reach the controller alone, the last both roads.
    host->write (freq, 0.2);
    host->write (freq, 0.22);
    host->setTiming ({ Host::Road::controllerFirst, true, 0 });
    host->write (freq, 0.25);
    EXPECT_TRUE (host->waitUntil ([&] { return std::abs (host->shown (freq) - 0.25) > 1.0e-4; }, 200, 5000))
        << "Freq 0.25 is off its grid, and the host is told where the plug-in puts it";
    const auto dragged = host->shown (freq);

    expectTheRepairOfAnOffGridFreqToReachTheHost (*host, *instance, freq, "the drag left " + juce::String (dragged));

    tearDown (host, *instance);
}

TEST_F (PluginHostTest, ABandEdgeTheHostWroteBackAndForthStillReportsEveryMoveThePluginMakes)
{
    // A playing host writes "Stereo Max" A, B, A on the controller and hands the processor one
    // change with the last A: which of the two A's the processor has had cannot be told. Then
    // the host writes "Stereo Min" past Max, twice, by the processor alone, and the plug-in moves
    // Max ahead of it each time: both moves must reach the host. (The first move's own echo,
    // the host handing it to the processor, must not hold the second back.)
    using Host = quenvar::test::TwoRoadHost;
    quenvar::test::BareVst3Host bare (juce::File (QUENVAR_VST3_BUNDLE));
    auto instance = bare.createInstance();
    ASSERT_NE (instance, nullptr);
    auto host = std::make_unique<Host> (*instance, 17);
    const auto minEdge = host->idOf ("Stereo Min"), maxEdge = host->idOf ("Stereo Max");
    const auto reads = [&] (Steinberg::Vst::ParamID id, double atLeast, double atMost) {
        const auto shown = host->shown (id), controller = instance->controller->getParamNormalized (id);
        return shown >= atLeast && shown <= atMost && std::abs (controller - shown) < 1.0e-6;
    };
    const auto describe = [&] {
        return "the host shows Stereo Max " + juce::String (host->shown (maxEdge)) + ", the controller reads "
             + juce::String (instance->controller->getParamNormalized (maxEdge));
    };

    host->setTiming ({ Host::Road::controllerFirst, true, 0 });
    host->write (maxEdge, 0.5);
    host->write (minEdge, 0.4);
    ASSERT_TRUE (host->waitUntil ([&] { return reads (maxEdge, 0.49, 0.51) && reads (minEdge, 0.39, 0.41); }, 100, 5000)) << describe();

    host->setTiming ({ Host::Road::controllerOnly, true, 0 });
    host->write (maxEdge, 0.55);
    host->write (maxEdge, 0.6);
    host->setTiming ({ Host::Road::controllerFirst, true, 0 });
    host->write (maxEdge, 0.55);
    ASSERT_TRUE (host->waitUntil ([&] { return reads (maxEdge, 0.54, 0.56); }, 100, 5000)) << describe();

    host->setTiming ({ Host::Road::processorOnly, true, 0 });
    host->write (minEdge, 0.7);
    EXPECT_TRUE (host->waitUntil ([&] { return reads (maxEdge, 0.79, 0.81); }, 100, 5000)) << "Min 0.7: " << describe();
    host->write (minEdge, 0.85);
    EXPECT_TRUE (host->waitUntil ([&] { return reads (maxEdge, 0.94, 0.96); }, 100, 5000)) << "Min 0.85: " << describe();

    tearDown (host, *instance);
}

TEST_F (PluginHostTest, AHostThatMergedABackAndForthDragHearsTheRepairOfItsNextWriteByTheProcessorAlone)
{
    // A playing host writes "Freq" A, B, A on the controller and hands the processor one change
    // with the last A: which of the two A's the processor has had cannot be told at first. Then a
    // script writes Freq off its grid once, by the processor alone, and writes nothing more: the
    // plug-in snaps it, and the host must hear where, however long it waits.
    using Host = quenvar::test::TwoRoadHost;
    quenvar::test::BareVst3Host bare (juce::File (QUENVAR_VST3_BUNDLE));
    auto instance = bare.createInstance();
    ASSERT_NE (instance, nullptr);
    auto host = std::make_unique<Host> (*instance, 19);
    const auto freq = host->idOf ("Freq");
    host->setTiming ({ Host::Road::controllerOnly, true, 0 });
    EXPECT_TRUE (host->waitUntil ([] { return true; }, 50, 1000));

    host->write (freq, 0.25);
    host->write (freq, 0.2);
    host->setTiming ({ Host::Road::controllerFirst, true, 0 });
    host->write (freq, 0.25);
    EXPECT_TRUE (host->waitUntil ([&] { return std::abs (host->shown (freq) - 0.25) > 1.0e-4; }, 200, 5000));

    expectTheRepairOfAnOffGridFreqToReachTheHost (*host, *instance, freq);

    tearDown (host, *instance);
}

TEST_F (PluginHostTest, AHostAutomatingAValueThePluginRepairsIsAskedToRereadWhenTheRepairsPause)
{
    // A playing host's automation writes "Freq" off its grid with every block (here every 10 ms,
    // by the processor). The plug-in snaps every write; a host rereads every parameter when
    // asked, so it is asked once the repairs pause, and meanwhile at most twice a second rather
    // than with every repair. Once the automation stops the host reads where the plug-in put
    // its last write.
    using Host = quenvar::test::TwoRoadHost;
    quenvar::test::BareVst3Host bare (juce::File (QUENVAR_VST3_BUNDLE));
    auto instance = bare.createInstance();
    ASSERT_NE (instance, nullptr);
    auto host = std::make_unique<Host> (*instance, 23);
    const auto freq = host->idOf ("Freq");
    host->setTiming ({ Host::Road::processorOnly, true, 0 });

    juce::Random random (56);
    const auto before = host->getNumRereads();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    int writes = 0;
    while (juce::Time::getMillisecondCounterHiRes() - start < 2000.0)
    {
        host->write (freq, 0.2 + 0.6 * random.nextDouble());
        ++writes;
        juce::Thread::sleep (10);
    }
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
    const auto rereads = host->getNumRereads() - before;
    EXPECT_GE (rereads, 1) << "the host hears of the repairs while the automation runs";
    EXPECT_LE (rereads, (int) std::ceil (2.0 * seconds) + 1) << writes << " writes in " << seconds << " s";

    expectTheRepairOfAnOffGridFreqToReachTheHost (*host, *instance, freq, "after the automation");

    tearDown (host, *instance);
}

TEST_F (PluginHostTest, InstancesTornDownAsTheirStatesFinishLoadingNeverMeetTheirMessageThreadsWork)
{
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);

    // A state's load ends on the plug-in's message thread, which tells the host's client about
    // it (parameter information, latency, program, values) through the client's own listener
    // calls. Without an editor open that thread is not the host's, and the host tears its client
    // down on its own thread. Instances are destroyed at every moment around the end of their
    // loads: the teardown never runs beside the message thread's work for the same client (a
    // crash, or a race that ThreadSanitizer reports, otherwise).
    const auto state = [&] {
        auto source = createInstance();
        auto params = parametersByName (*source);
        hostEdit (*params.at ("Mix"), 0.3f);
        hostEdit (*params.at ("Stereo Enable"), 1.0f);
        return saved (*source);
    }();

    juce::Random random (29);
    for (int round = 0; round < 120; ++round)
    {
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        restore (*instance, state);
        const auto until = juce::Time::getMillisecondCounterHiRes() + random.nextDouble() * 6.0;
        while (juce::Time::getMillisecondCounterHiRes() < until)
            EXPECT_FALSE (hostValues (*instance).empty());
    }
}

namespace
{
/** A host's component handler that holds the first call of one kind the plug-in's message thread
    makes to it, until the host has torn the instance down or `holdMs` have passed, and notes
    which came first. Calls on any other thread pass at once. */
class HoldingComponentHandler final : public Steinberg::Vst::IComponentHandler
{
public:
    explicit HoldingComponentHandler (juce::String callToHold) : heldCall (std::move (callToHold)) {}

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        return quenvar::test::queryOneInterface<Steinberg::Vst::IComponentHandler> (this, iid, obj);
    }

    // The test owns the handler and keeps it past the instance.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID) override { return called ("beginEdit"); }
    Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue) override { return called ("performEdit"); }
    Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID) override { return called ("endEdit"); }
    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32) override { return called ("restartComponent"); }

    /** The calls made so far, each with the thread it came on. */
    juce::String describeCalls() const
    {
        const juce::ScopedLock sl (callsLock);
        return calls.joinIntoString (", ");
    }

    static constexpr int holdMs = 400;
    const std::thread::id hostThread = std::this_thread::get_id();
    juce::WaitableEvent holding, tornDown, released;
    std::atomic<bool> tornDownWhileHeld { false };

private:
    Steinberg::tresult called (const char* name)
    {
        {
            const juce::ScopedLock sl (callsLock);
            calls.add (juce::String (name) + (std::this_thread::get_id() == hostThread ? " (host's thread)" : " (other thread)"));
        }
        if (std::this_thread::get_id() != hostThread && heldCall == name && ! held.exchange (true))
        {
            holding.signal();
            tornDownWhileHeld = tornDown.wait (holdMs);
            released.signal();
        }
        return Steinberg::kResultOk;
    }

    const juce::String heldCall;
    std::atomic<bool> held { false };
    juce::CriticalSection callsLock;
    juce::StringArray calls;
};
} // namespace

TEST_F (PluginHostTest, AHostsTeardownReturnsWhileItsHandlerHoldsThePluginsCallAndNothingOfTheControllerRunsAfter)
{
    // A state's load ends on the plug-in's message thread, which then has the controller reread
    // the parameters' information and ask the host to restart (restartComponent). Without an
    // editor open that thread is not the host's, and the host tears the controller down on its
    // own thread, then frees it. The host's handler holds the plug-in's thread inside that call
    // (as a handler does that waits for a lock the host holds around its teardown): the host's
    // teardown (its handler removed or not, then terminated, and the controller released)
    // returns all the same, and once the held call returns, nothing of the freed controller runs
    // and no further call reaches the handler.
    auto tree = quenvar::test::pluginTreeOf (quenvar::test::componentStateOf ([&] {
        auto source = createInstance();
        hostEdit (*parametersByName (*source).at ("Mix"), 0.3f);
        return saved (*source);
    }()));
    // The carrier's frequency shown in hertz rather than in measures: a unit the host learns
    // as new parameter information once the state has loaded.
    const std::function<juce::ValueTree (const juce::ValueTree&)> findFreq = [&] (const juce::ValueTree& node) {
        for (const auto& child : node)
            if (const auto found = child.hasType ("Freq") ? child : findFreq (child); found.isValid())
                return found;
        return juce::ValueTree();
    };
    auto freq = findFreq (tree);
    ASSERT_TRUE (freq.isValid()) << tree.toXmlString();
    ASSERT_NE (freq["units"].toString(), "Hz");
    freq.setProperty ("units", "Hz", nullptr);
    juce::MemoryOutputStream state;
    tree.writeToStream (state);

    for (const bool removesHandler : { true, false })
    {
        SCOPED_TRACE (removesHandler ? "handler removed before terminate" : "terminated only");
        HoldingComponentHandler handler ("restartComponent");
        quenvar::test::BareVst3Host host (juce::File (QUENVAR_VST3_BUNDLE));
        auto instance = host.createInstance();
        ASSERT_NE (instance, nullptr);

        EXPECT_EQ (instance->controller->setComponentHandler (&handler), Steinberg::kResultOk);

        // A host disconnects the pair before it terminates them, and the component's disconnect
        // waits for the message thread to be between two messages. The controller stays the
        // processor's listener until it is terminated, so a load that ends after the disconnect
        // reaches it all the same: the state is handed in after the disconnect, so that its load
        // always ends there.
        instance->disconnect();
        EXPECT_TRUE (quenvar::test::BareVst3Host::setState (*instance->component, state.getMemoryBlock()));
        const auto held = handler.holding.wait (30000);
        EXPECT_TRUE (held) << "the message thread never asked for a restart; calls: " << handler.describeCalls();

        if (removesHandler)
            instance->controller->setComponentHandler (nullptr);
        instance->controller->terminate();
        instance->controllerPoint->release();
        instance->controllerPoint = nullptr;
        instance->controller->release();
        instance->controller = nullptr;
        handler.tornDown.signal();

        if (held)
            handler.released.wait (-1);
        EXPECT_TRUE (handler.tornDownWhileHeld.load()) << "the host's teardown waited for its own handler's call";
        const auto callsAtTeardown = handler.describeCalls();
        juce::Thread::sleep (300);
        EXPECT_EQ (handler.describeCalls(), callsAtTeardown) << "a call reached the handler after the teardown";
        instance->component->terminate();
    }
}

TEST_F (PluginHostTest, AComponentThatOutlivesItsControllerTakesABypassedStateWithoutCallingIt)
{
    // A host may release the edit controller before the component and still hand the component
    // a state (or play it). The bypass switch the client adds belongs to the component's
    // processor, and a state's bypass flag sets it: whatever listened to the switch for the
    // controller must have gone with the controller, or the switch calls into freed memory.
    const quenvar::test::ScopedToleratedAssertion latencyReports (restartOffTheHostsThread);
    const auto bypassed = quenvar::test::componentStateOf ([&] {
        auto source = createInstance (48000.0, 512);
        source->getBypassParameter()->setValueNotifyingHost (1.0f);
        source->prepareToPlay (48000.0, 512);
        std::thread audio ([&] {
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            juce::MidiBuffer midi;
            source->processBlock (buffer, midi);
        });
        audio.join();
        source->releaseResources();
        return saved (*source);
    }());

    quenvar::test::BareVst3Host host (juce::File (QUENVAR_VST3_BUNDLE));
    {
        // The state has the switch on: a whole instance's controller shows it after the state.
        auto whole = host.createInstance();
        ASSERT_NE (whole, nullptr);
        Steinberg::Vst::ParamID bypassId = 0;
        for (Steinberg::int32 i = 0; i < whole->controller->getParameterCount(); ++i)
        {
            Steinberg::Vst::ParameterInfo info {};
            if (whole->controller->getParameterInfo (i, info) == Steinberg::kResultOk && (info.flags & Steinberg::Vst::ParameterInfo::kIsBypass) != 0)
                bypassId = info.id;
        }
        ASSERT_NE (bypassId, 0u);
        EXPECT_TRUE (quenvar::test::BareVst3Host::setState (*whole->component, bypassed));
        quenvar::test::BareVst3Host::setComponentState (*whole->controller, bypassed);
        EXPECT_EQ (whole->controller->getParamNormalized (bypassId), 1.0);
        whole->disconnect();
        whole->controller->terminate();
        whole->component->terminate();
    }

    auto instance = host.createInstance();
    ASSERT_NE (instance, nullptr);
    instance->disconnect();
    instance->controller->terminate();
    instance->controllerPoint->release();
    instance->controllerPoint = nullptr;
    instance->controller->release();
    instance->controller = nullptr;
    EXPECT_TRUE (quenvar::test::BareVst3Host::setState (*instance->component, bypassed));
    instance->component->terminate();
}
