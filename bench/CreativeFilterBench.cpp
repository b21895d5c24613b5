// Cost of every creative filter topology in the stereo engine at 48 kHz, 512-frame blocks, with
// the cutoff swept from 80 Hz to 12 kHz and back every second through the per-sample modulation
// input (so coefficients are recomputed as they would be under an LFO). One row per topology;
// counter "realtime" is seconds of stereo audio processed per second of wall time.
//
//   quenvar_bench --benchmark_filter=creativeFilter
#include <JuceHeader.h>
#include <benchmark/benchmark.h>

#include "dsp/filters/CreativeFilterEngine.h"

#include <cmath>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

const char* const topologyNames[] { "CleanSVF", "SaturatedSVF", "SaturatedStageSVF", "UnifiedSVF", "Oberheim", "Korg35",
                                    "Biquad", "SallenKey", "MultiPeak", "CombResonator", "AdvancedComb", "Ladder",
                                    "ModernLadder", "LinearSVF", "Metamorph", "Formant", "MirrorSVF", "SkewedMirror", "Morph" };

void creativeFilter (benchmark::State& state)
{
    const auto type = (int) state.range (0);
    state.SetLabel (topologyNames[type]);

    CreativeFilterEngine engine;
    engine.setResonance (2.0f);
    engine.setDrive (30.0f);
    engine.setOrder (48.0f);
    engine.prepare ({ sampleRate, blockSize, 2 });
    engine.setFilterMode (1);
    engine.setFilterType (type);
    engine.prepareFilterType (type);
    engine.typeChangePending.store (true);

    // One second of a logarithmic sweep up and down, read block by block.
    std::vector<float> sweep ((size_t) sampleRate);
    for (size_t i = 0; i < sweep.size(); ++i)
    {
        const auto t = (double) i / (double) sweep.size();
        const auto p = t < 0.5 ? 2.0 * t : 2.0 * (1.0 - t);
        sweep[i] = (float) (80.0 * std::pow (150.0, p));
    }

    juce::AudioBuffer<float> noise (2, blockSize), buffer (2, blockSize);
    juce::Random random (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            noise.setSample (ch, i, random.nextFloat() * 0.5f - 0.25f);

    size_t position = 0;
    for (auto _ : state)
    {
        buffer.makeCopyOf (noise, true);
        if (position + blockSize > sweep.size())
            position = 0;
        engine.setModulation (sweep.data() + position, nullptr, nullptr, nullptr, blockSize);
        position += blockSize;
        juce::dsp::AudioBlock<float> block (buffer);
        engine.process (juce::dsp::ProcessContextReplacing<float> (block));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate,
                                                     benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (creativeFilter)->DenseRange (0, 18)->Unit (benchmark::kMicrosecond);
