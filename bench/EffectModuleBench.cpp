// Cost of the effect module's own block road (oversampling, strips, mix, fade, limiter) around an
// effect that does nothing, for a master at 44.1 kHz (oversampled twice) and at 96 kHz.
//
// Reported per run: rt_factor, seconds of audio processed per second spent in processBlock.
#include <JuceHeader.h>
#include <benchmark/benchmark.h>

#include "bench/ScratchDataRoots.h"

#include "engine/InternalPlugin.h"

#include <chrono>

namespace
{
class EmptyEffect final : public InternalPlugin
{
public:
    EmptyEffect()
        : InternalPlugin (BusesProperties()
                              .withInput ("In", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
    {
        loadDefaultPreset = false;
    }
    ~EmptyEffect() override { stopThreads(); }

    const juce::String getName() const override { return "EmptyEffect"; }
    void prepareEffect (double, int) override {}
    void processEffect (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::Component* createEffectComponent() override { return nullptr; }
};

void blockRoad (benchmark::State& state)
{
    quenvar::bench::useScratchDataRoots();
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto rate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);

    EmptyEffect module;
    module.setAsMasterProcessor (true);
    module.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (1);
    juce::MidiBuffer midi;
    double seconds = 0.0;
    std::int64_t blocks = 0;

    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);

        const auto start = std::chrono::steady_clock::now();
        module.processBlock (buffer, midi);
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        ++blocks;
    }

    state.counters["rt_factor"] = seconds > 0.0 ? (double) blocks * blockSize / rate / seconds : 0.0;
}
} // namespace

BENCHMARK (blockRoad)->Args ({ 44100, 512 })->Args ({ 44100, 64 })->Args ({ 96000, 512 })->Unit (benchmark::kMicrosecond);
