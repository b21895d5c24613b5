#pragma once

#include "dsp/filters/FilterTopology.h"

/** Four two-pole state-variable filters in parallel at 1, 1.25, 1.5 and 2 times the cutoff,
    after a saturating input drive: averaged in the filter modes, or added to the input as four
    peaks in mode 7.

    Controls outside mode 7: cutoff Hz; resonance 0.1 .. 20; drive 0 .. 100 % (gain 1 .. 10,
    applied before the clipper and again at the output); the fourth control is not used. In
    mode 7: cutoff; boost in dB of the peaks; shape 0 .. 100 % (the peaks' resonance
    0.707 .. 10). Mode 2 high-pass, 3 band-pass, every other mode low-pass. */
class MultiPeakFilter final : public FilterTopology
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float x) noexcept override;
    void setParameters (float newCutoff, float second, float third, float fourth) noexcept override;
    void updateCoefficients() noexcept override;
    [[nodiscard]] float getMagnitudeForFrequency (float hz, float rate) const noexcept override;

private:
    double sampleRate = 44100.0;
    std::array<double, 4> s1 {}, s2 {};
    std::array<float, 4> bandGain {};
    std::array<float, 4> bandDamping { 0.707f };
    float cutoff = 1000.0f;
    float resonance = 0.707f;
    float drive = 1.0f;
    float peakGain = 1.0f;
};
