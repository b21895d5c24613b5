// Cost on the message thread (in a plug-in: the host's interface thread) of products that sit
// idle: built by the plug-in factory, no editor, no audio. Their queues, sweeps and refreshes must
// not keep that thread busy, however many instances a session holds.
//
// Reported per run:
//   message_cpu_pct   CPU time of the message thread while it runs its loop for one second, as a
//                     percentage of one core (the goal: below 5 % with 64 products)
#include "bench/ScratchDataRoots.h"

#include <JuceHeader.h>
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
double threadCpuSeconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

void idleProducts (benchmark::State& state)
{
    quenvar::bench::useScratchDataRoots();
    juce::ScopedJuceInitialiser_GUI juce;
    auto* messages = juce::MessageManager::getInstance();

    std::vector<std::unique_ptr<juce::AudioProcessor>> products;
    for (int i = 0; i < (int) state.range (0); ++i)
        products.emplace_back (createPluginFilter());

    // Let construction's own posted work (loads, first refreshes) settle before measuring.
    messages->runDispatchLoopUntil (500);

    double cpu = 0.0, wall = 0.0;
    for (auto _ : state)
    {
        const auto startCpu = threadCpuSeconds();
        const auto startWall = juce::Time::getMillisecondCounterHiRes();
        messages->runDispatchLoopUntil (1000);
        cpu += threadCpuSeconds() - startCpu;
        wall += (juce::Time::getMillisecondCounterHiRes() - startWall) * 0.001;
    }

    state.counters["message_cpu_pct"] = wall > 0.0 ? 100.0 * cpu / wall : 0.0;
    products.clear();
    messages->runDispatchLoopUntil (100);
}
} // namespace

BENCHMARK (idleProducts)->Arg (8)->Arg (16)->Arg (32)->Arg (64)->Iterations (2)->Unit (benchmark::kMillisecond);
