#pragma once

#include "dsp/filters/FilterTopology.h"

/** Up to eight two-pole state-variable sections in series, each with a saturating input and a
    hyperbolic-tangent damping path solved per sample by Newton iteration, Butterworth-spaced
    damping that the resonance shares out through the root table, a continuous section count
    and per-section shelving. All eight sections always run; those beyond the count pass their
    input on.

    Controls outside the shelving modes: cutoff Hz; resonance 0.01 .. 10 (up to +24 dB in
    total); drive 0 .. 100 % (input gain 1 .. 10); slope 12 .. 96 dB per octave (1 .. 8
    sections). In modes 5, 6, 7 and 11: cutoff; boost in dB shared over the sections; shape
    0 .. 100 % (the resonance 0 .. 10); slope. */
class OberheimFilter final : public FilterTopology
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float x) noexcept override;
    void setParameters (float newCutoff, float second, float third, float fourth) noexcept override;
    void updateCoefficients() noexcept override;
    [[nodiscard]] float getMagnitudeForFrequency (float hz, float rate) const noexcept override;
    void setFilterMode (int newMode) noexcept override;

    /** How much of section i's output replaces its input (0 .. 1). */
    [[nodiscard]] float getSectionBlend (int i) const noexcept { return sectionBlend[(size_t) juce::jlimit (0, 7, i)]; }

private:
    double sampleRate = 44100.0;
    std::array<double, 8> bandState {}, lowState {};
    float cutoff = 1000.0f;
    float resonance = 0.707f;
    float driveGain = 1.0f;
    float sectionCount = 1.0f;
    float boost = 0.0f;
    float g = 0.0f;
    std::array<float, 8> sectionDamping { 0.707f };
    std::array<float, 8> sectionBlend {};
};
