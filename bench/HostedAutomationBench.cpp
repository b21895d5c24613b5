// Cost of host automation as a host runs it: the built VST3 bundle loaded through JUCE's VST3
// hosting, everything switched on (flanger, chorus, stereo), a 220 Hz tone played in real time at
// 48 kHz in 512-sample blocks, and the host's audio thread writing every knob a random value
// before every block with setValueNotifyingHost (the switches, the bypass and the "MIDI CC"
// stand-ins are left alone: a switch is a parameter of two steps; JUCE's VST3 hosting calls no
// hosted parameter boolean, so a host that tells switches by isBoolean writes the four effect
// switches too, which turns the effects on and off some 90 times a second and costs the message
// thread about twice as much). JUCE's host hands the latest written values to the edit controller
// 60 times a second on its message thread; while the transport is stopped the wrapper writes them
// into the plug-in there, and every value the plug-in repairs (a knob on a grid) makes it ask the
// host to reread all of its values.
//
// The host is built as hosts are: quenvar_hosted_automation_bench on JUCE's modules as installed
// (none of the tree's patches; see quenvar_stock_host_juce), quenvar_patched_host_automation_bench
// on the library's framework, whose patched event module every executable linking the library
// gets, to compare. The plug-in is the same bundle in both.
//
// The cases, each with its goal for the message thread and the process in a Release build:
//   hostedEditorAutomatedStopped     the editor in a host window (628 x 449), no play head, so
//                                    the transport reads as stopped: at most 12 % either way
//   hostedEditorAutomatedPlaying     the same with a play head that says it plays: at most 12 %
//                                    either way
//   hostedEditorKnobLatencyStopped   as the first, with one knob ("Flanger Mix") moved by the host
//                                    from one end to the other once a second instead of written
//                                    random values: it shows the host's latest value within 0.1 s
//                                    (the slider's pace for the host's moves,
//                                    MV_Slider::hostMoveLatencySeconds) and comes to rest on the
//                                    last one
//   hostedEditorKnobLatencyPlaying   the same with the transport playing
//   hostedAutomatedStopped           as the first without an editor (for reference)
//   hostedAutomatedPlaying           as the second without an editor (for reference)
// A knob's label keeps showing its name while the host writes it (a host's write tells no one):
// tests/targets/stockhost checks what the window shows in such a host.
// Run it under xvfb-run (it needs a display; bench/WindowBenchMain.cpp).
//
// With an editor open the plug-in's message work runs on the host's message thread (the host's
// run loop); without one, on a message thread of the plug-in's own, which the process's figure
// includes. The host's loop sleeps until an event arrives (HostLoop.h). CPU time is measured over
// a fixed interval; compare repeated runs on a loaded machine, pinned to the same cores.
//
// Profile: valgrind --tool=callgrind --instr-atstart=no --separate-threads=yes instruments the
// measured intervals alone (not the host's start, the plug-in's load and settling, nor the end).
//
// Reported per run:
//   message_cpu_pct   CPU time of the host's message thread over the interval, as a percentage of
//                     one core
//   process_cpu_pct   CPU time of every thread of the process over the interval, as a percentage
//                     of one core (the audio thread's included)
//   audio_cpu_pct     CPU time of the audio thread per second of audio processed, as a percentage
//                     of one core
//   audio_allocs      heap allocations made on the audio thread while measured (the goal: 0)
//   audio_locks       plain mutexes the plug-in's library locked on the audio thread while
//                     measured (the goal: 0; -1 when this build cannot count them)
// and by the latency cases, from the window's pictures taken on a thread of their own:
//   knob_latency_ms       median time from the host's first write of a knob's new value to the
//                         window showing the knob there (1000 when it did not within the second)
//   knob_latency_max_ms   the longest of those times
//   knob_rests_on_last    1 when, a second after the host's automation stopped, the knob shows
//                         the host's last value
#include "bench/CallgrindMarks.h"
#include "bench/HostLoop.h"
#include "bench/ScratchDataRoots.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/X11WindowFinder.h"
#include "tests/targets/EditorShots.h"
#include "tests/targets/HostWindow.h"
#include "tests/targets/LockCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using quenvar::bench::processCpuSeconds;
using quenvar::bench::RealTimePlayer;
using quenvar::bench::runHostLoopFor;
using quenvar::bench::threadCpuSeconds;

/** A host's transport that plays from the start at 120 beats a minute in 4/4, moved on by one
    block before every block. */
class PlayingTransport : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        const auto samples = position.load();
        const auto seconds = (double) samples / RealTimePlayer::sampleRate;
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (samples);
        info.setTimeInSeconds (seconds);
        info.setPpqPosition (seconds * 2.0);
        info.setPpqPositionOfLastBarStart (std::floor (seconds * 2.0 / 4.0) * 4.0);
        return info;
    }

    void advance (int samples) noexcept { position += samples; }

private:
    std::atomic<juce::int64> position { 0 };
};

/** The host's parameters of the product's knobs: the switches (two steps), the bypass and the
    stand-ins for MIDI controllers are left out, as the host sees them. */
juce::Array<juce::AudioProcessorParameter*> findKnobs (juce::AudioPluginInstance& instance)
{
    juce::Array<juce::AudioProcessorParameter*> knobs;
    for (auto* param : instance.getParameters())
        if (param != instance.getBypassParameter() && ! param->getName (100).startsWith ("MIDI CC ") && param->getNumSteps() != 2)
            knobs.add (param);
    return knobs;
}

/** The knob whose face the latency cases watch: one of the effects' knobs, in the editor's grid. */
constexpr const char* watchedKnobName = "Flanger Mix";

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* param : instance.getParameters())
        if (param->getName (100) == name)
            return param;
    return nullptr;
}

/** A 220 Hz tone (both channels, half scale) played through the instance in real time, every
    knob written a random value before every block as a host's automation does, with the audio
    thread's allocations and the plug-in's locks counted from the moment counting is switched on. */
class AutomatedTone
{
public:
    /** `held`, when given, is left out of the random writes: the host writes it the value set
        with holdAt before every block instead. */
    AutomatedTone (juce::AudioPluginInstance& instance, const juce::File& pluginLibrary, PlayingTransport* transport,
                   juce::AudioProcessorParameter* held = nullptr)
        : knobs (withoutHeld (findKnobs (instance), held)), library (pluginLibrary), playing (transport), heldKnob (held),
          player ({ &instance }, [this] (juce::AudioBuffer<float>& buffer) { fillTone (buffer); }, [this] { count(); })
    {
    }

    void startCounting() noexcept { counting = true; }

    /** Whether the knobs are written random values (they are from the start). Any thread. */
    void setAutomating (bool shouldAutomate) noexcept { automating = shouldAutomate; }

    /** Has the host write `value` into the held knob before every block from the next one on.
        Any thread. */
    void holdAt (float value) noexcept { heldValue = value; }

    /** When (juce::Time::getMillisecondCounterHiRes) the held knob's value last changed in the
        host's writes: the block before which it was first written. Any thread. */
    [[nodiscard]] double getHeldWrittenAt() const noexcept { return heldWrittenAt.load(); }
    [[nodiscard]] int getNumKnobs() const noexcept { return knobs.size(); }
    [[nodiscard]] std::int64_t getAllocations() const noexcept { return allocations.load(); }
    [[nodiscard]] std::int64_t getLocks() const noexcept { return locks.load(); }
    [[nodiscard]] double getCpuSeconds() const noexcept { return player.getCpuSeconds(); }
    [[nodiscard]] double getAudioSeconds() const noexcept { return player.getAudioSeconds(); }

private:
    static juce::Array<juce::AudioProcessorParameter*> withoutHeld (juce::Array<juce::AudioProcessorParameter*> knobs,
                                                                    juce::AudioProcessorParameter* held)
    {
        knobs.removeFirstMatchingValue (held);
        return knobs;
    }

    void fillTone (juce::AudioBuffer<float>& buffer)
    {
        if (automating)
            for (auto* knob : knobs)
                knob->setValueNotifyingHost (automation.nextFloat());

        if (heldKnob != nullptr)
        {
            const auto value = heldValue.load();
            if (value != lastHeldValue)
            {
                lastHeldValue = value;
                heldWrittenAt = juce::Time::getMillisecondCounterHiRes();
            }
            heldKnob->setValueNotifyingHost (value);
        }

        quenvar::bench::fillTone (buffer, phase);
        if (playing != nullptr)
            playing->advance (buffer.getNumSamples());
    }

    /** Audio thread, after each block: the counters live on that thread once counting is on. */
    void count()
    {
        if (counting && allocationCounter == nullptr)
        {
            // The lock counter allocates while it finds the library: it comes first.
#if QUENVAR_COUNTS_LOCKS
            lockCounter = std::make_unique<quenvar::test::LockCounter> (library);
#endif
            allocationCounter = std::make_unique<quenvar::test::AllocationCounter>();
        }
        if (allocationCounter != nullptr)
            allocations = allocationCounter->count();
#if QUENVAR_COUNTS_LOCKS
        if (lockCounter != nullptr)
            locks = lockCounter->isWatching() ? lockCounter->count() : -1;
#endif
    }

    const juce::Array<juce::AudioProcessorParameter*> knobs;
    const juce::File library;
    PlayingTransport* const playing;
    juce::AudioProcessorParameter* const heldKnob;
    std::atomic<bool> automating { true };
    std::atomic<float> heldValue { 0.0f };
    float lastHeldValue = -1.0f; // audio thread
    std::atomic<double> heldWrittenAt { 0.0 };
    juce::Random automation { 12 };
    double phase = 0.0;
    std::atomic<bool> counting { false };
    std::atomic<std::int64_t> allocations { 0 }, locks { -1 };
    std::unique_ptr<quenvar::test::AllocationCounter> allocationCounter;
    std::unique_ptr<quenvar::test::LockCounter> lockCounter;
    RealTimePlayer player; // last: its thread stops before the members it calls go
};

enum class Transport
{
    stopped,
    playing
};

enum class Editor
{
    none,
    shown
};

/** The bundle's instance in a host: everything switched on, a play head that says it plays when
    asked for, and the editor in a host window at the layout's first size when asked for. */
struct HostedInstance
{
    /** Empty `error` when the instance (and the editor, when asked for) is there. Message thread. */
    HostedInstance (Transport transport, Editor shown)
    {
        instance = quenvar::bench::createBundleInstance (QUENVAR_VST3_BUNDLE, RealTimePlayer::sampleRate, RealTimePlayer::blockSize, error);
        if (instance == nullptr)
            return;

        for (auto* param : instance->getParameters())
            for (const auto* name : { "intPlugEnabled", "Flanger Enable", "Chorus Enable", "Stereo Enable" })
                if (param->getName (100) == name)
                    param->setValueNotifyingHost (1.0f);

        if (transport == Transport::playing)
            instance->setPlayHead (&playHead);

        if (shown == Editor::shown)
        {
            editor.reset (instance->createEditorIfNeeded());
            if (editor == nullptr)
            {
                error = "the plug-in has no editor";
                return;
            }
            window = std::make_unique<quenvar::test::HostWindow> (*editor, windowTitle);
            // An editor opens at the size the last one closed at, which the settings keep: each run
            // sets the layout's first size.
            editor->setSize (628, 449);
        }
    }

    /** The window goes first, then the loop runs while the editor still lives: the host's
        embedding of the plug-in's window posts calls to itself as it hears of that window's moves. */
    ~HostedInstance()
    {
        window.reset();
        runHostLoopFor (300);
        if (editor != nullptr)
            instance->editorBeingDeleted (editor.get());
        editor.reset();
        runHostLoopFor (100);
    }

    [[nodiscard]] PlayingTransport* getPlayingTransport (Transport transport) noexcept
    {
        return transport == Transport::playing ? &playHead : nullptr;
    }

    static juce::File getLibrary() { return juce::File (QUENVAR_VST3_BUNDLE).getChildFile ("Contents/x86_64-linux/Quenvar.so"); }

    static constexpr const char* windowTitle = "Quenvar automated";

    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    PlayingTransport playHead;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<quenvar::test::HostWindow> window;
};

void hostedAutomation (benchmark::State& state, Transport transport, Editor shown)
{
    quenvar::bench::useScratchDataRoots();
    juce::ScopedJuceInitialiser_GUI juce;

    HostedInstance hosted (transport, shown);
    if (hosted.error.isNotEmpty())
    {
        state.SkipWithError (hosted.error.toRawUTF8());
        return;
    }

    AutomatedTone tone (*hosted.instance, HostedInstance::getLibrary(), hosted.getPlayingTransport (transport));

    // Construction's own posted work (settings, the default preset, wavetables) settles first.
    runHostLoopFor (3000);
    tone.startCounting();

    double messageCpu = 0.0, processCpu = 0.0, wall = 0.0, audioCpu = 0.0, audioSeconds = 0.0;
    for (auto _ : state)
    {
        const auto startMessage = threadCpuSeconds();
        const auto startProcess = processCpuSeconds();
        const auto startAudio = tone.getCpuSeconds();
        const auto startAudioSeconds = tone.getAudioSeconds();
        const auto startWall = juce::Time::getMillisecondCounterHiRes();

        CALLGRIND_START_INSTRUMENTATION;
        runHostLoopFor (1000);
        CALLGRIND_STOP_INSTRUMENTATION;

        messageCpu += threadCpuSeconds() - startMessage;
        processCpu += processCpuSeconds() - startProcess;
        audioCpu += tone.getCpuSeconds() - startAudio;
        audioSeconds += tone.getAudioSeconds() - startAudioSeconds;
        wall += (juce::Time::getMillisecondCounterHiRes() - startWall) * 0.001;
    }

    state.counters["message_cpu_pct"] = wall > 0.0 ? 100.0 * messageCpu / wall : 0.0;
    state.counters["process_cpu_pct"] = wall > 0.0 ? 100.0 * processCpu / wall : 0.0;
    state.counters["audio_cpu_pct"] = audioSeconds > 0.0 ? 100.0 * audioCpu / audioSeconds : 0.0;
    state.counters["audio_allocs"] = (double) tone.getAllocations();
    state.counters["audio_locks"] = (double) tone.getLocks();
    state.counters["knobs"] = tone.getNumKnobs();
}

/** Watches one knob's face in the host's window from a thread of its own (a display connection of
    its own, so the host's message thread does none of the work): the pixels where the knob at
    its two ends differs, compared with each end's picture. */
class KnobFaceWatcher
{
public:
    /** The window's pictures with the knob at 0 and at 1, taken while it rests; the parts of the
        window that move on their own (the scope and the wave graph) are left out. */
    KnobFaceWatcher (quenvar::test::WindowShot atLow, quenvar::test::WindowShot atHigh, unsigned long hostWindow)
        : ends { std::move (atLow), std::move (atHigh) }, window (hostWindow)
    {
        const auto animated = quenvar::test::animatedAreas (ends[0].width);
        for (size_t i = 0; i < ends[0].pixels.size() && ends[0].pixels.size() == ends[1].pixels.size(); ++i)
            if (! looksAlike (ends[0].pixels[i], ends[1].pixels[i])
                && ! animated.containsPoint ({ (int) i % ends[0].width, (int) i / ends[0].width }))
                face.push_back (i);
        watcher = std::thread ([this] { run(); });
    }

    ~KnobFaceWatcher()
    {
        stop = true;
        watcher.join();
    }

    /** Pixels of the knob's face (none: the knob's two ends look the same, nothing to watch). */
    [[nodiscard]] size_t getFaceSize() const noexcept { return face.size(); }

    /** Looks for the knob at this end (0 or 1) from now on. Any thread. */
    void expect (int end) noexcept
    {
        shownAt = 0.0;
        expected = end;
    }

    /** When (juce::Time::getMillisecondCounterHiRes) the window first showed the expected end,
        or 0 while it has not. Any thread. */
    [[nodiscard]] double getShownAt() const noexcept { return shownAt.load(); }

    /** Whether the window shows the knob at this end now. Blocks for one picture. */
    [[nodiscard]] bool shows (int end) const
    {
        quenvar::test::X11WindowFinder x11;
        return shows (x11.capture (window), end);
    }

private:
    static bool looksAlike (std::uint32_t a, std::uint32_t b) noexcept
    {
        for (int shift : { 0, 8, 16 })
            if (std::abs ((int) ((a >> shift) & 0xff) - (int) ((b >> shift) & 0xff)) > 64)
                return false;
        return true;
    }

    /** At least 98 % of the face's pixels as the end's picture has them. */
    bool shows (const quenvar::test::WindowShot& shot, int end) const
    {
        const auto& picture = ends[(size_t) end];
        if (face.empty() || shot.pixels.size() != picture.pixels.size())
            return false;
        size_t alike = 0;
        for (auto i : face)
            alike += looksAlike (shot.pixels[i], picture.pixels[i]) ? 1 : 0;
        return (double) alike >= 0.98 * (double) face.size();
    }

    void run()
    {
        quenvar::test::X11WindowFinder x11;
        while (! stop)
        {
            const auto end = expected.load();
            if (end >= 0 && shownAt.load() == 0.0)
            {
                const auto shot = x11.capture (window);
                const auto now = juce::Time::getMillisecondCounterHiRes();
                if (expected.load() == end && shows (shot, end))
                    shownAt = now;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    const std::array<quenvar::test::WindowShot, 2> ends;
    const unsigned long window;
    std::vector<size_t> face;
    std::atomic<int> expected { -1 };
    std::atomic<double> shownAt { 0.0 };
    std::atomic<bool> stop { false };
    std::thread watcher;
};

/** How soon a knob shows the host's latest value while the host automates every knob, and
    whether it comes to rest on the host's last value: the host moves the watched knob from one
    end to the other once a second (writing it before every block, as its automation does) while
    it writes the other knobs random values; the knob's face is watched in the host's window. */
void hostedKnobLatency (benchmark::State& state, Transport transport)
{
    quenvar::bench::useScratchDataRoots();
    juce::ScopedJuceInitialiser_GUI juce;

    HostedInstance hosted (transport, Editor::shown);
    auto* watched = hosted.instance != nullptr ? findParameter (*hosted.instance, watchedKnobName) : nullptr;
    if (hosted.error.isNotEmpty() || watched == nullptr)
    {
        state.SkipWithError (hosted.error.isNotEmpty() ? hosted.error.toRawUTF8() : "the knob is not there");
        return;
    }

    AutomatedTone tone (*hosted.instance, HostedInstance::getLibrary(), hosted.getPlayingTransport (transport), watched);
    tone.setAutomating (false);

    // The knob's two ends as the window shows them at rest, the other knobs still.
    quenvar::test::X11WindowFinder x11;
    runHostLoopFor (3000);
    const auto window = x11.findViewableWindow (HostedInstance::windowTitle);
    std::array<quenvar::test::WindowShot, 2> ends;
    for (int end : { 0, 1 })
    {
        tone.holdAt ((float) end);
        runHostLoopFor (1500);
        ends[(size_t) end] = x11.capture (window);
    }

    KnobFaceWatcher watcher (ends[0], ends[1], window);
    if (watcher.getFaceSize() == 0)
    {
        state.SkipWithError ("the knob's face does not change between its ends");
        return;
    }

    tone.setAutomating (true);
    runHostLoopFor (1000);

    std::vector<double> latencies;
    int end = 1;
    for (auto _ : state)
    {
        end = 1 - end;
        watcher.expect (end);
        tone.holdAt ((float) end);
        runHostLoopFor (1000);
        const auto shownAt = watcher.getShownAt();
        latencies.push_back (shownAt > 0.0 ? shownAt - tone.getHeldWrittenAt() : 1000.0);
    }

    tone.setAutomating (false);
    runHostLoopFor (1000);
    const auto rests = watcher.shows (end);

    std::sort (latencies.begin(), latencies.end());
    state.counters["knob_latency_ms"] = latencies.empty() ? 0.0 : latencies[latencies.size() / 2];
    state.counters["knob_latency_max_ms"] = latencies.empty() ? 0.0 : latencies.back();
    state.counters["knob_rests_on_last"] = rests ? 1.0 : 0.0;
}
} // namespace

BENCHMARK_CAPTURE (hostedAutomation, editorStopped, Transport::stopped, Editor::shown)
    ->Name ("hostedEditorAutomatedStopped")
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (hostedAutomation, editorPlaying, Transport::playing, Editor::shown)
    ->Name ("hostedEditorAutomatedPlaying")
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (hostedKnobLatency, stopped, Transport::stopped)
    ->Name ("hostedEditorKnobLatencyStopped")
    ->Iterations (10)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (hostedKnobLatency, playing, Transport::playing)
    ->Name ("hostedEditorKnobLatencyPlaying")
    ->Iterations (10)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (hostedAutomation, stopped, Transport::stopped, Editor::none)
    ->Name ("hostedAutomatedStopped")
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (hostedAutomation, playing, Transport::playing, Editor::none)
    ->Name ("hostedAutomatedPlaying")
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);
