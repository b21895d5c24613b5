// Cost of one frame of the circle scope's curve (512 samples, the most a frame takes) stroked
// into a picture of 150 or 600 pixels square, as the scope strokes it (two strokes, each with a
// radial gradient). Two signals:
// a tone, whose curve is smooth, and the same tone ring modulated by a carrier near a quarter of
// the sample rate, whose curve turns sharply at almost every sample and crosses every row many
// times (a host automating the carrier's frequency). A frame of the scope takes all of it once.
//
//   quenvar_bench --benchmark_filter=scopeTrace
#include <JuceHeader.h>
#include <benchmark/benchmark.h>

#include "editor/ScopeTrace.h"

#include <cmath>
#include <vector>

namespace
{
constexpr int frameLength = 512;

juce::Path frameCurve (bool ringModulated, int pictureSize)
{
    std::vector<float> samples ((size_t) frameLength);
    for (int i = 0; i < frameLength; ++i)
        samples[(size_t) i] = 0.8f * std::sin ((float) i * 0.06f) * (ringModulated ? std::sin ((float) i * 1.37f) : 1.0f);
    ScopeTrace::State state;
    juce::Path path;
    ScopeTrace::build (path, state, samples.data(), frameLength, 0.03f, (float) pictureSize, {});
    return path;
}

void scopeTraceStroke (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto pictureSize = (int) state.range (1);
    const auto path = frameCurve (state.range (0) != 0, pictureSize);
    juce::Image picture (juce::Image::ARGB, pictureSize, pictureSize, true);
    const auto centre = (float) pictureSize / 2.0f;
    for (auto _ : state)
    {
        juce::Graphics g (picture);
        g.setGradientFill (juce::ColourGradient (juce::Colours::orange.withAlpha (0.6f), 0.0f, 0.0f, juce::Colours::orange, centre, centre, true));
        g.strokePath (path, juce::PathStrokeType (1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, centre, centre, juce::Colours::cyan, centre / 2.0f, centre / 2.0f, true));
        g.strokePath (path, juce::PathStrokeType (1.2f));
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK (scopeTraceStroke)->ArgNames ({ "ringModulated", "size" })->ArgsProduct ({ { 0, 1 }, { 150, 600 } })->Unit (benchmark::kMicrosecond);
