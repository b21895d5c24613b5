// Cost of host automation as a host runs it: the built VST3 bundle loaded through JUCE's VST3
// hosting, everything switched on (flanger, chorus, stereo), a 220 Hz tone played in real time at
// 48 kHz in 512-sample blocks, and the host's audio thread writing every knob a random value
// before every block with setValueNotifyingHost (the switches, the bypass and the "MIDI CC"
// stand-ins are left alone). JUCE's host hands the latest written values to the edit controller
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
//   hostedAutomatedStopped           as the first without an editor (for reference)
//   hostedAutomatedPlaying           as the second without an editor (for reference)
// With the editor open, a knob shows the host's latest value within 0.1 s (the slider's pace for
// the host's moves, MV_Slider::hostMoveLatencySeconds) and comes to rest on the last one, and its
// label keeps showing its name (a host's write tells no one): tests/targets/stockhost checks what
// the window shows in such a host.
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
#include "bench/CallgrindMarks.h"
#include "bench/HostLoop.h"
#include "bench/ScratchDataRoots.h"
#include "tests/common/AllocationCounter.h"
#include "tests/targets/HostWindow.h"
#include "tests/targets/LockCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <memory>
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

/** A 220 Hz tone (both channels, half scale) played through the instance in real time, every
    knob written a random value before every block as a host's automation does, with the audio
    thread's allocations and the plug-in's locks counted from the moment counting is switched on. */
class AutomatedTone
{
public:
    AutomatedTone (juce::AudioPluginInstance& instance, const juce::File& pluginLibrary, PlayingTransport* transport)
        : knobs (findKnobs (instance)), library (pluginLibrary), playing (transport),
          player ({ &instance }, [this] (juce::AudioBuffer<float>& buffer) { fillTone (buffer); }, [this] { count(); })
    {
    }

    void startCounting() noexcept { counting = true; }
    [[nodiscard]] int getNumKnobs() const noexcept { return knobs.size(); }
    [[nodiscard]] std::int64_t getAllocations() const noexcept { return allocations.load(); }
    [[nodiscard]] std::int64_t getLocks() const noexcept { return locks.load(); }
    [[nodiscard]] double getCpuSeconds() const noexcept { return player.getCpuSeconds(); }
    [[nodiscard]] double getAudioSeconds() const noexcept { return player.getAudioSeconds(); }

private:
    void fillTone (juce::AudioBuffer<float>& buffer)
    {
        for (auto* knob : knobs)
            knob->setValueNotifyingHost (automation.nextFloat());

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

void hostedAutomation (benchmark::State& state, Transport transport, Editor shown)
{
    quenvar::bench::useScratchDataRoots();
    juce::ScopedJuceInitialiser_GUI juce;

    juce::String error;
    auto instance = quenvar::bench::createBundleInstance (QUENVAR_VST3_BUNDLE, RealTimePlayer::sampleRate, RealTimePlayer::blockSize, error);
    if (instance == nullptr)
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    for (auto* param : instance->getParameters())
        for (const auto* name : { "intPlugEnabled", "Flanger Enable", "Chorus Enable", "Stereo Enable" })
            if (param->getName (100) == name)
                param->setValueNotifyingHost (1.0f);

    PlayingTransport playHead;
    if (transport == Transport::playing)
        instance->setPlayHead (&playHead);

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<quenvar::test::HostWindow> window;
    if (shown == Editor::shown)
    {
        editor.reset (instance->createEditorIfNeeded());
        if (editor == nullptr)
        {
            state.SkipWithError ("the plug-in has no editor");
            return;
        }
        window = std::make_unique<quenvar::test::HostWindow> (*editor, "Quenvar automated");
        // An editor opens at the size the last one closed at, which the settings keep: each run
        // sets the layout's first size.
        editor->setSize (628, 449);
    }

    const auto library = juce::File (QUENVAR_VST3_BUNDLE).getChildFile ("Contents/x86_64-linux/Quenvar.so");
    AutomatedTone tone (*instance, library, transport == Transport::playing ? &playHead : nullptr);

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

    // The window goes first, then the loop runs while the editor still lives: the host's embedding
    // of the plug-in's window posts calls to itself as it hears of that window's moves.
    window.reset();
    runHostLoopFor (300);
    if (editor != nullptr)
        instance->editorBeingDeleted (editor.get());
    editor.reset();
    runHostLoopFor (100);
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
BENCHMARK_CAPTURE (hostedAutomation, stopped, Transport::stopped, Editor::none)
    ->Name ("hostedAutomatedStopped")
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (hostedAutomation, playing, Transport::playing, Editor::none)
    ->Name ("hostedAutomatedPlaying")
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);
