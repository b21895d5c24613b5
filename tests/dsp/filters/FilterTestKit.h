#pragma once

#include <JuceHeader.h>

#include "dsp/filters/CreateFilterTopology.h"
#include "dsp/filters/CreativeFilterEngine.h"
#include "dsp/filters/FilterMath.h"

#include <cmath>
#include <memory>
#include <vector>

/** Shared measurements of the creative filter tests. */
namespace filtertest
{
/** The four controls of a topology in its descriptor units. */
struct Controls
{
    float cutoff = 1000.0f, second = 0.707f, third = 0.0f, fourth = 12.0f;
};

/** A prepared topology with the mode and controls applied (the cascade layout included). */
inline std::unique_ptr<FilterTopology> makeTopology (int index, int mode, Controls c, double fs = 44100.0, float side = 0.0f)
{
    auto t = createFilterTopology (index);
    t->prepare ({ fs, 512, 2 });
    t->setStereoSide (side);
    t->setFilterMode (mode);
    t->requestFullUpdate();
    t->setParameters (c.cutoff, c.second, c.third, c.fourth);
    t->reset();
    return t;
}

/** The descriptor defaults of a topology for a mode (shelf descriptors in modes 5, 6, 7, 11). */
inline Controls defaultControls (int index, int mode)
{
    auto t = createFilterTopology (index);
    const auto& d = filtermath::isShelvingMode (mode) ? t->getShelfParams() : t->getMainParams();
    return { 1000.0f, d[1].defaultValue, d[2].defaultValue, d[3].defaultValue };
}

/** Steady-state gain of a sine at hz: the filter runs `settle` samples, then the RMS over a
    whole number of cycles (about 4096 samples) is divided by the input's RMS. */
inline double measureGain (FilterTopology& t, double hz, double fs, float amplitude, int settle = 8192)
{
    const auto cycles = std::max (1.0, std::floor (4096.0 * hz / fs));
    const auto length = (int) std::lround (cycles * fs / hz);
    const auto inc = juce::MathConstants<double>::twoPi * hz / fs;
    double sum = 0.0;
    for (int i = 0; i < settle + length; ++i)
    {
        const auto y = (double) t.processSample ((float) (amplitude * std::sin (inc * i)));
        if (i >= settle)
            sum += y * y;
    }
    return std::sqrt (sum / length) / (amplitude * std::sqrt (0.5));
}

/** A log sine sweep from 20 Hz to 20 kHz over the given number of samples. */
inline std::vector<float> logSweep (int numSamples, double fs, float amplitude)
{
    std::vector<float> s ((size_t) numSamples);
    const auto k = std::log (20000.0 / 20.0);
    const auto T = numSamples / fs;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = i / fs;
        const auto phase = juce::MathConstants<double>::twoPi * 20.0 * T / k * (std::exp (t / T * k) - 1.0);
        s[(size_t) i] = amplitude * (float) std::sin (phase);
    }
    return s;
}

/** Runs a buffer through a topology, returning the output. */
inline std::vector<float> run (FilterTopology& t, const std::vector<float>& input)
{
    std::vector<float> out (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        out[i] = t.processSample (input[i]);
    return out;
}

inline float peakOf (const std::vector<float>& x)
{
    float p = 0.0f;
    for (auto v : x)
        p = std::max (p, std::abs (v));
    return p;
}

inline bool allFinite (const std::vector<float>& x)
{
    for (auto v : x)
        if (! std::isfinite (v))
            return false;
    return true;
}

/** An engine prepared at fs that has fully changed to the topology (the three steps, then a
    silent block that commits the change and outlasts the fade). */
inline void selectType (CreativeFilterEngine& engine, int index, double fs = 44100.0)
{
    engine.setFilterType (index);
    engine.prepareFilterType (index);
    engine.typeChangePending.store (true, std::memory_order_release);
    juce::AudioBuffer<float> silence (2, (int) (fs * 0.02));
    silence.clear();
    juce::dsp::AudioBlock<float> block (silence);
    engine.process (juce::dsp::ProcessContextReplacing<float> (block));
}

inline float dB (double gain) { return (float) (20.0 * std::log10 (std::max (gain, 1.0e-12))); }
} // namespace filtertest
