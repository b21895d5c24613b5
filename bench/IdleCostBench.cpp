// Cost of products that sit idle: built by the plug-in factory, no editor, and either no audio at
// all or silence playing through every one of them on an audio thread of its own. Their queues,
// sweeps and refreshes must not keep the message thread (in a plug-in: the host's interface
// thread) busy, however many instances a session holds.
//
// The message loop runs as a host's does: it sleeps until an event arrives (runHostLoopFor; JUCE's
// own polling loop alone would cost more than the products). CPU time is measured per thread over a fixed interval, so a loaded machine stretches
// nothing but the spread between runs: compare repeated runs.
//
// Reported per run:
//   message_cpu_pct   CPU time of the message thread over the interval, as a percentage of one
//                     core (the goal: below 5 % with 64 products)
//   process_cpu_pct   CPU time of every thread of the process but the audio thread, likewise
//   audio_cpu_pct     with silence playing: CPU time of the audio thread per second of audio
//                     processed, as a percentage of one core (a processing cost, not an idle one)
#include "bench/HostLoop.h"
#include "bench/ScratchDataRoots.h"

#include <JuceHeader.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
using quenvar::bench::processCpuSeconds;
using quenvar::bench::runHostLoopFor;
using quenvar::bench::threadCpuSeconds;

/** Whether the idle products get audio blocks of silence or none at all. */
enum class IdleAudio
{
    none,
    silence
};

void idleProducts (benchmark::State& state, IdleAudio audio)
{
    quenvar::bench::useScratchDataRoots();
    juce::ScopedJuceInitialiser_GUI juce;
    juce::MessageManager::getInstance();

    std::vector<std::unique_ptr<juce::AudioProcessor>> products;
    for (int i = 0; i < (int) state.range (0); ++i)
        products.emplace_back (createPluginFilter());

    std::unique_ptr<quenvar::bench::RealTimePlayer> player;
    if (audio == IdleAudio::silence)
    {
        std::vector<juce::AudioProcessor*> played;
        for (auto& product : products)
            played.push_back (product.get());
        player = std::make_unique<quenvar::bench::RealTimePlayer> (played);
    }

    // Let construction's own posted work (loads, first refreshes, wavetables) settle first.
    runHostLoopFor (2000);

    double messageCpu = 0.0, processCpu = 0.0, wall = 0.0, audioCpu = 0.0, audioSeconds = 0.0;
    for (auto _ : state)
    {
        const auto startMessage = threadCpuSeconds();
        const auto startProcess = processCpuSeconds();
        const auto startAudio = player != nullptr ? player->getCpuSeconds() : 0.0;
        const auto startAudioSeconds = player != nullptr ? player->getAudioSeconds() : 0.0;
        const auto startWall = juce::Time::getMillisecondCounterHiRes();

        runHostLoopFor (1000);

        messageCpu += threadCpuSeconds() - startMessage;
        const auto playedCpu = player != nullptr ? player->getCpuSeconds() - startAudio : 0.0;
        processCpu += processCpuSeconds() - startProcess - playedCpu;
        audioCpu += playedCpu;
        audioSeconds += player != nullptr ? player->getAudioSeconds() - startAudioSeconds : 0.0;
        wall += (juce::Time::getMillisecondCounterHiRes() - startWall) * 0.001;
    }

    state.counters["message_cpu_pct"] = wall > 0.0 ? 100.0 * messageCpu / wall : 0.0;
    state.counters["process_cpu_pct"] = wall > 0.0 ? 100.0 * processCpu / wall : 0.0;
    if (player != nullptr)
        state.counters["audio_cpu_pct"] = audioSeconds > 0.0 ? 100.0 * audioCpu / audioSeconds : 0.0;

    player.reset();
    products.clear();
    runHostLoopFor (100);
}

void noAudio (benchmark::State& state) { idleProducts (state, IdleAudio::none); }
void silencePlaying (benchmark::State& state) { idleProducts (state, IdleAudio::silence); }
} // namespace

BENCHMARK (noAudio)->Name ("idleProducts")->Arg (8)->Arg (16)->Arg (32)->Arg (64)->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (silencePlaying)->Name ("idleProductsPlayingSilence")->Arg (8)->Arg (64)->Iterations (3)->Unit (benchmark::kMillisecond);
