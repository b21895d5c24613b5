#pragma once

#include "dsp/filters/FilterTopology.h"

/** One to eight identical second-order sections in series (transposed direct form II, double
    precision) from the framework's standard designs, with a make-up gain per mode that stops
    short of letting the resonance peak exceed +24 dB. A fractional section count blends the
    last section in, so slope changes are smooth.

    Controls outside modes 5, 6, 7 and 11: frequency Hz; Q 0.01 .. 10; gain -24 .. 24 dB (output
    make-up in modes 1 to 4); slope 12 .. 96 dB per octave (1 .. 8 sections). In modes 5, 6, 7
    and 11: frequency; boost in dB shared over the sections; Q; slope. Coefficients are rebuilt
    on the next sample after a control change, without allocating. */
class BiquadFilter final : public FilterTopology
{
public:
    BiquadFilter();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float x) noexcept override;
    void setParameters (float newCutoff, float second, float third, float fourth) noexcept override;
    void updateCoefficients() noexcept override;
    [[nodiscard]] float getMagnitudeForFrequency (float hz, float rate) const noexcept override;

private:
    using Coefficients = juce::dsp::IIR::Coefficients<double>;

    /** One section's design (b0, b1, b2, a0, a1, a2) and its make-up factor for a rate. */
    [[nodiscard]] std::array<double, 6> design (double rate, double& makeUp) const noexcept;

    double sampleRate = 44100.0;
    Coefficients::Ptr coefficients;
    std::array<juce::dsp::IIR::Filter<double>, 8> sections;
    float cutoff = 1000.0f;
    float q = 0.707f;
    float gainDb = 0.0f;
    float sectionCount = 1.0f;
    bool coefficientsDirty = true;
};
