// Cost of the wavetable oscillator per sample, and its aliasing: for each built-in shape at
// fundamentals near 100 Hz, 1 kHz and 5 kHz at 96 kHz, the strongest component below 20 kHz
// that is not a harmonic, relative to the fundamental (counter "alias_dB"; "fundamental_Hz" is
// the exact frequency used, chosen so whole cycles fill the analysis window).
//
//   quenvar_bench --benchmark_filter=waveGenerator
#include <JuceHeader.h>
#include <benchmark/benchmark.h>

#include "dsp/BlepTable.h"
#include "dsp/WaveGenerator.h"
#include "dsp/WavetableManager.h"
#include "tests/dsp/RenderedShapes.h"

#include <cmath>

namespace
{
constexpr double sampleRate = 96000.0;
constexpr int fftOrder = 16;
constexpr int fftSize = 1 << fftOrder;

struct AliasFigure
{
    double fundamentalHz = 0.0;
    double aliasDb = 0.0;
};

AliasFigure measureAliasing (const WaveGenerator& generator, const WavetableGrid::Ptr& table, double targetHz)
{
    // Coherent sampling: the fundamental and every harmonic land exactly on a bin, so no window
    // is needed and anything between harmonics is aliasing (or interpolation error).
    const int fundamentalBin = (int) std::lround (targetHz * fftSize / sampleRate);
    const double fundamentalHz = fundamentalBin * sampleRate / fftSize;
    const double increment = juce::MathConstants<double>::twoPi * fundamentalBin / fftSize;

    std::vector<float> work ((size_t) fftSize * 2, 0.0f);
    double phase = 0.0;
    for (int i = 0; i < fftSize; ++i)
    {
        work[(size_t) i] = generator.sample (table, (float) phase, 1.0f);
        phase = std::fmod (phase + increment, juce::MathConstants<double>::twoPi);
    }

    juce::dsp::FFT fft (fftOrder);
    fft.performFrequencyOnlyForwardTransform (work.data());

    const int limitBin = (int) (20000.0 * fftSize / sampleRate);
    const float fundamental = work[(size_t) fundamentalBin];
    float strongest = 0.0f;

    for (int bin = 2; bin <= limitBin; ++bin)
    {
        const int nearestHarmonic = (int) std::lround ((double) bin / fundamentalBin) * fundamentalBin;
        if (std::abs (bin - nearestHarmonic) <= 1)
            continue;
        strongest = std::max (strongest, work[(size_t) bin]);
    }

    return { fundamentalHz, juce::Decibels::gainToDecibels (strongest / fundamental, -200.0f) };
}

void waveGeneratorAliasing (benchmark::State& state)
{
    const int type = (int) state.range (0);
    const double targetHz = (double) state.range (1);
    const float depth = (float) state.range (2);

    WaveGenerator generator;
    generator.setWaveType (type);
    generator.setBlepOvertoneDepth (depth);
    const auto table = quenvar::test::renderedShape (type);

    const auto figure = measureAliasing (generator, table, targetHz);

    // Timed part: one block of 512 samples at the fundamental.
    const float increment = (float) (juce::MathConstants<double>::twoPi * figure.fundamentalHz / sampleRate);
    float phase = 0.0f;
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < 512; ++i)
        {
            sink += generator.sample (table, phase, 1.0f);
            phase += increment;
            if (phase >= juce::MathConstants<float>::twoPi)
                phase -= juce::MathConstants<float>::twoPi;
        }
        benchmark::DoNotOptimize (sink);
    }

    state.SetItemsProcessed ((int64_t) state.iterations() * 512);
    state.counters["alias_dB"] = figure.aliasDb;
    state.counters["fundamental_Hz"] = figure.fundamentalHz;
    state.counters["depth"] = depth;
}
} // namespace

// Shapes 0 to 5; fundamentals; band-limit depths 0 (most overtones), 50 (the oscillator's own
// default), 75 and 100 (the waveform generator effect plays 100 minus its "Tone Depth": 75 at
// that parameter's default of 25, 100 at its initial value of 0).
BENCHMARK (waveGeneratorAliasing)
    ->ArgsProduct ({ { 0, 1, 2, 3, 4, 5 }, { 100, 1000, 5000 }, { 0, 50, 75, 100 } })
    ->ArgNames ({ "shape", "Hz", "depth" })
    ->Unit (benchmark::kNanosecond);

namespace
{
/** One built-in shape rendered into a fresh grid: 65 frames at 11 levels (the work the renderer
    thread does before a shape can play), and the step tables' one-time build. */
void renderShape (benchmark::State& state)
{
    const auto type = (int) state.range (0);
    for (auto _ : state)
    {
        WavetableGrid grid;
        benchmark::DoNotOptimize (WavetableManager::renderAlgorithmic (grid, type));
    }
}

void buildStepTables (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (buildBlepTables());
}
} // namespace

BENCHMARK (renderShape)->DenseRange (0, 5)->ArgName ("shape")->Unit (benchmark::kMillisecond);
BENCHMARK (buildStepTables)->Unit (benchmark::kMillisecond);
