// Processing cost of the product as a host sees it: a stereo stream in blocks.
#include <JuceHeader.h>
#include <benchmark/benchmark.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
void processStream (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double sampleRate = (double) state.range (0);
    const int blockSize = (int) state.range (1);

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (1);
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    // Seconds of audio per iteration, so items/s reads as the realtime factor.
    state.SetItemsProcessed ((int64_t) state.iterations() * blockSize);
    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate,
                                                     benchmark::Counter::kIsRate);
    processor->releaseResources();
}
} // namespace

BENCHMARK (processStream)->ArgsProduct ({ { 44100, 48000 }, { 64, 512, 2048 } })->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
