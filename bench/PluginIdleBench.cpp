// Cost of plug-in instances that sit idle in a host: the built VST3 bundle loaded through JUCE's
// VST3 hosting, N instances created and prepared (48 kHz, 512-sample blocks), no editor and no
// audio. The host's message loop sleeps until an event arrives, as a host's does, so what the
// process spends is the plug-in's own: its message thread, timers and worker threads.
//
// The instances settle for three seconds first (their first loads, refreshes and wavetables);
// then each iteration measures the CPU time of every thread of the process over two seconds.
//
// Reported per run:
//   cpu_ms_per_s               CPU time of the whole process per second of wall time, in ms
//   cpu_ms_per_s_per_instance  the same, divided by the number of instances
//
// CPU time, unlike wall time, is hardly stretched by other work on the machine, but a busy
// machine still moves it a little: compare repeated runs made one after the other. The host
// process runs under a display, as a host does (the plug-in's message thread connects to it):
// run this under xvfb-run when there is none.
//
//   quenvar_plugin_idle_bench [benchmark options]
#include "bench/HostLoop.h"
#include "bench/ScratchDataRoots.h"

#include <JuceHeader.h>
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <vector>

namespace
{
using quenvar::bench::processCpuSeconds;
using quenvar::bench::runHostLoopFor;

void idleInstances (benchmark::State& state)
{
    quenvar::bench::useScratchDataRoots();
    juce::ScopedJuceInitialiser_GUI juce;

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (int i = 0; i < (int) state.range (0); ++i)
    {
        juce::String error;
        auto instance = quenvar::bench::createBundleInstance (QUENVAR_VST3_BUNDLE, 48000.0, 512, error);
        if (instance == nullptr)
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
        instance->prepareToPlay (48000.0, 512);
        instances.push_back (std::move (instance));
    }

    runHostLoopFor (3000);

    double cpu = 0.0, wall = 0.0;
    for (auto _ : state)
    {
        const auto startCpu = processCpuSeconds();
        const auto startWall = juce::Time::getMillisecondCounterHiRes();
        runHostLoopFor (2000);
        cpu += processCpuSeconds() - startCpu;
        wall += (juce::Time::getMillisecondCounterHiRes() - startWall) * 0.001;
    }

    const auto perSecond = wall > 0.0 ? 1000.0 * cpu / wall : 0.0;
    state.counters["cpu_ms_per_s"] = perSecond;
    state.counters["cpu_ms_per_s_per_instance"] = perSecond / (double) instances.size();

    for (auto& instance : instances)
        instance->releaseResources();
    instances.clear();
    runHostLoopFor (100);
}
} // namespace

BENCHMARK (idleInstances)->Name ("idlePluginInstances")->Arg (16)->Iterations (3)->Unit (benchmark::kMillisecond);
