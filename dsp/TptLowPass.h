#pragma once

#include <JuceHeader.h>

#include <cmath>

/** One channel of a topology-preserving (trapezoidal) state-variable low-pass, 12 dB per octave,
    with the framework's default resonance of 1/sqrt 2. It computes exactly what
    juce::dsp::StateVariableTPTFilter<float> computes for a low-pass, sample for sample, but is
    defined here in full so that a per-sample loop can inline it (the framework's is compiled
    out of line). Audio thread, except prepare. */
class TptLowPass
{
public:
    /** Takes spec.sampleRate (Hz) as the rate the cut-off is relative to and clears the state.
        One channel whatever spec.numChannels says; nothing is allocated. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept
    {
        sampleRate = spec.sampleRate;
        reset();
        update();
    }

    /** Cut-off in Hz, below half the sample rate. */
    void setCutoffFrequency (float hz) noexcept
    {
        cutoff = hz;
        update();
    }

    [[nodiscard]] float getCutoffFrequency() const noexcept { return cutoff; }

    /** Clears both state variables. */
    void reset() noexcept { reset (0.0f); }

    /** Sets both state variables to value (a settled output of value for a constant input). */
    void reset (float value) noexcept { state.s1 = state.s2 = value; }

    /** Sets state variables of magnitude at most 1e-8 to 0, so that they never turn denormal. */
    void snapToZero() noexcept
    {
        for (auto* s : { &state.s1, &state.s2 })
            if (! (*s < -1.0e-8f || *s > 1.0e-8f))
                *s = 0.0f;
    }

    [[nodiscard]] float processSample (float x) noexcept
    {
        return step (coefficients.g, coefficients.r2, coefficients.h, state.s1, state.s2, x);
    }

    /** The filter's coefficients, fixed by the cut-off and the rate. */
    struct Coefficients
    {
        float g = 0.0f, r2 = 0.0f, h = 0.0f;
    };

    /** The filter's two state variables. */
    struct State
    {
        float s1 = 0.0f, s2 = 0.0f;
    };

    /** The coefficients for a cut-off in Hz at a rate in Hz, with the default resonance. */
    [[nodiscard]] static Coefficients coefficientsFor (float hz, double rate) noexcept
    {
        Coefficients c;
        c.g = static_cast<float> (std::tan (juce::MathConstants<double>::pi * hz / rate));
        c.r2 = static_cast<float> (1.0 / resonance);
        c.h = static_cast<float> (1.0 / (1.0 + c.r2 * c.g + c.g * c.g));
        return c;
    }

    /** One sample through a filter given by its coefficients and state variables: what
        processSample does, for a loop that keeps filters' values in locals. T is float, or a
        vector of floats running one filter per lane (each lane computes exactly what float does). */
    template <typename T>
    [[nodiscard]] static T step (T g, T r2, T h, T& s1, T& s2, T x) noexcept
    {
        const auto high = h * (x - s1 * (g + r2) - s2);
        const auto band = high * g + s1;
        s1 = high * g + band;
        const auto low = band * g + s2;
        s2 = band * g + low;
        return low;
    }

    [[nodiscard]] const Coefficients& getCoefficients() const noexcept { return coefficients; }
    [[nodiscard]] const State& getState() const noexcept { return state; }
    void setState (State newState) noexcept { state = newState; }

private:
    void update() noexcept { coefficients = coefficientsFor (cutoff, sampleRate); }

    static constexpr float resonance = 0.70710678118654752440f; // 1 / sqrt 2, as a float

    double sampleRate = 44100.0;
    float cutoff = 1000.0f;
    Coefficients coefficients;
    State state;
};
