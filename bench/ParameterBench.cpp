// Audio-thread cost of the parameter model: learned MIDI applied to a module's worth of mapped
// parameters per block (writes computed on the audio thread, notifications queued for the message
// thread), and the per-sample render of a modulated value.
//
// Reported per run: ns per block (manual time, measured on a thread that is not the message thread).
#include <JuceHeader.h>
#include <benchmark/benchmark.h>

#include "bench/ScratchDataRoots.h"

#include "engine/MidiParam.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{
void learnedMidiPerBlock (benchmark::State& state)
{
    quenvar::bench::useScratchDataRoots();
    const juce::ScopedJuceInitialiser_GUI gui;
    const int numParams = (int) state.range (0);
    const int eventsPerBlock = (int) state.range (1);

    std::vector<std::unique_ptr<MidiParam>> params;
    for (int i = 0; i < numParams; ++i)
    {
        params.push_back (std::make_unique<MidiParam> ("p" + juce::String (i), juce::NormalisableRange<float> (0.0f, 100.0f)));
        params.back()->addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1 + i % 16, i % 120, 0), juce::String()));
    }

    std::vector<juce::MidiBuffer> buffers (16);
    for (int b = 0; b < (int) buffers.size(); ++b)
        for (int e = 0; e < eventsPerBlock; ++e)
            buffers[(size_t) b].addEvent (juce::MidiMessage::controllerEvent (1 + e % 16, (e * 7) % 120, (b * 11 + e) % 128), e);

    for (auto _ : state)
    {
        double seconds = 0.0;
        std::thread audio ([&] {
            const auto start = std::chrono::steady_clock::now();
            for (int b = 0; b < 16; ++b)
                for (auto& p : params)
                    p->handleMidi (buffers[(size_t) b], {}, p->getValue());
            seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() / 16.0;
        });
        audio.join();
        state.SetIterationTime (seconds);

        for (auto& p : params)
            p->drainAudioEvents();
    }
}

void perSampleRender (benchmark::State& state)
{
    const int block = (int) state.range (0);
    ParameterValueObject vo;
    vo.setRangeSet (0, juce::NormalisableRange<float> (-60.0f, 12.0f, 0.0f, 0.5f));
    vo.setPlainValue (-6.0f, Notify::no);
    vo.setSampleModulation (true);
    vo.prepareModulation (block);
    std::vector<float> modulation ((size_t) block);
    for (int i = 0; i < block; ++i)
        modulation[(size_t) i] = 0.2f * std::sin (0.01f * (float) i);

    for (auto _ : state)
    {
        vo.prepareSampleModulation (block);
        vo.addSampleModulation (modulation.data(), block, 1.0f);
        vo.renderSampleModulation (block);
        benchmark::DoNotOptimize (vo.getRenderedSample (block - 1));
    }

    state.SetItemsProcessed (state.iterations() * block);
}
} // namespace

BENCHMARK (learnedMidiPerBlock)->Args ({ 64, 16 })->Args ({ 256, 16 })->Args ({ 256, 128 })->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (perSampleRender)->Arg (1024)->Arg (8192);
