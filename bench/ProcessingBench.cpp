// Processing cost of the product as a host sees it: the processor from the plug-in factory, a
// stereo stream in host blocks, in six configurations of its sub-effects and modulators, at 44.1,
// 48 and 96 kHz with blocks of 64, 512 and 2048 samples.
//
// Reported per run:
//   rt_factor       seconds of audio processed per second of CPU time spent in processBlock on
//                   the calling thread (realtime factor on one core)
//   cpu_per_s       the inverse: CPU seconds per second of audio
//   worst_block_pct the slowest block after the first (wall clock, so it includes any preemption
//                   by other work on the machine), as a percentage of the block's period
//   worst_cpu_pct   the same in CPU time of the calling thread: the block's own work, without
//                   preemption (on a virtual machine it still includes time the host took the
//                   virtual CPU away, and interrupts served on it)
//   p999_cpu_pct    the block CPU time that 99.9 % of the blocks after the first stay within, as a
//                   percentage of the period: a single outlier from the machine does not move it,
//                   work the product does every so often does
//
// And the cost of the tail: every section on at its most resonant, two seconds of full-scale
// noise, then ten seconds of digital silence (plain zeros, as a host sends them), in blocks of 512.
//   loud_cpu_per_s    CPU seconds per second of audio while the noise plays
//   silent_cpu_per_s  the same over the silence that follows, while the sections' tails die away
//   silent_vs_loud    their ratio: far above 1 when dying tails reach subnormal numbers
//
// scripts/compare-processing builds two commits with this file and runs them interleaved.
#include "bench/ProductRig.h"
#include "dsp/QuenvarProcessor.h"

#include <JuceHeader.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <vector>


namespace
{
double threadCpuSeconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

void processStream (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    const int blockSize = (int) state.range (1);
    const auto configuration = (quenvar::bench::Configuration) state.range (2);
    state.SetLabel (quenvar::bench::configurationName (configuration));

    auto processor = quenvar::bench::makeProduct (configuration, sampleRate, blockSize);

    // A second of the source, played in a loop, so the timed part is the processing alone.
    const auto source = quenvar::bench::makeSource (sampleRate, 1.0);
    const int sourceLength = source.getNumSamples();

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int readPosition = 0;
    double processingSeconds = 0.0, worstSeconds = 0.0, worstCpuSeconds = 0.0;
    int64_t blocks = 0;
    std::vector<double> blockCpuSeconds;
    blockCpuSeconds.reserve ((size_t) state.max_iterations);

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            int copied = 0;
            while (copied < blockSize)
            {
                const int n = std::min (blockSize - copied, sourceLength - (readPosition + copied) % sourceLength);
                buffer.copyFrom (ch, copied, source, ch, (readPosition + copied) % sourceLength, n);
                copied += n;
            }
        }
        readPosition = (readPosition + blockSize) % sourceLength;

        const auto cpuStart = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        processor->processBlock (buffer, midi);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const auto cpu = threadCpuSeconds() - cpuStart;
        processingSeconds += cpu;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));

        if (blocks++ > 0)
        {
            worstSeconds = std::max (worstSeconds, took.count());
            worstCpuSeconds = std::max (worstCpuSeconds, cpu);
            blockCpuSeconds.push_back (cpu);
        }
    }

    const double audioSeconds = (double) blocks * blockSize / sampleRate;
    state.SetItemsProcessed (blocks * blockSize);
    state.counters["rt_factor"] = processingSeconds > 0.0 ? audioSeconds / processingSeconds : 0.0;
    state.counters["cpu_per_s"] = audioSeconds > 0.0 ? processingSeconds / audioSeconds : 0.0;
    state.counters["worst_block_pct"] = 100.0 * worstSeconds / (blockSize / sampleRate);
    state.counters["worst_cpu_pct"] = 100.0 * worstCpuSeconds / (blockSize / sampleRate);

    double p999 = 0.0;
    if (! blockCpuSeconds.empty())
    {
        const auto rank = std::min (blockCpuSeconds.size() - 1, (size_t) ((double) blockCpuSeconds.size() * 0.999));
        std::nth_element (blockCpuSeconds.begin(), blockCpuSeconds.begin() + (std::ptrdiff_t) rank, blockCpuSeconds.end());
        p999 = blockCpuSeconds[rank];
    }
    state.counters["p999_cpu_pct"] = 100.0 * p999 / (blockSize / sampleRate);
    quenvar::bench::destroyProduct (processor);
}
} // namespace

BENCHMARK (processStream)
    ->ArgNames ({ "rate", "block", "config" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 64, 512, 2048 }, benchmark::CreateDenseRange (0, (int) quenvar::bench::Configuration::numConfigurations - 1, 1) })
    ->Unit (benchmark::kMicrosecond);

namespace
{
using Index = QuenvarProcessor::ParamIndex;

void processSilenceAfterNoise (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    constexpr int blockSize = 512;
    auto processor = quenvar::bench::makeProduct (quenvar::bench::Configuration::allOn, sampleRate, blockSize, 1.0f);
    for (const auto index : { Index::flangerFeedbackIndex, Index::chorusDepthIndex })
        processor->getParameters()[index]->setValueNotifyingHost (1.0f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (4);
    const auto play = [&] (bool loud) {
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* x = buffer.getWritePointer (ch);
            for (int i = 0; i < blockSize; ++i)
                x[i] = loud ? random.nextFloat() * 2.0f - 1.0f : 0.0f;
        }
        const auto start = threadCpuSeconds();
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        return threadCpuSeconds() - start;
    };

    const auto loudBlocks = (int) (2.0 * sampleRate / blockSize);
    double loudSeconds = 0.0, silentSeconds = 0.0;
    int64_t silentBlocks = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int b = 0; b < loudBlocks; ++b)
            loudSeconds += play (true);
        state.ResumeTiming();
        for (int b = 0; b < 5 * loudBlocks; ++b, ++silentBlocks)
            silentSeconds += play (false);
    }

    const auto loudAudio = (double) state.iterations() * loudBlocks * blockSize / sampleRate;
    const auto silentAudio = (double) silentBlocks * blockSize / sampleRate;
    state.counters["loud_cpu_per_s"] = loudSeconds / loudAudio;
    state.counters["silent_cpu_per_s"] = silentSeconds / silentAudio;
    state.counters["silent_vs_loud"] = (silentSeconds / silentAudio) / (loudSeconds / loudAudio);
    quenvar::bench::destroyProduct (processor);
}
} // namespace

BENCHMARK (processSilenceAfterNoise)
    ->ArgNames ({ "rate" })
    ->Args ({ 44100 })
    ->Args ({ 96000 })
    ->Iterations (3)
    ->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
