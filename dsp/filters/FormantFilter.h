#pragma once

#include "dsp/filters/FilterTopology.h"

/** Four band-pass resonators in parallel, tuned to the formants of a vowel chosen from a table
    of five with a continuous blend between neighbours, shifted together by the cutoff and summed
    with alternating signs. The mode has no effect.

    Controls: cutoff Hz (formant shift: 1000 leaves the table as it is, limited to x0.1 .. x4);
    resonance (the formants' quality; damping 1 / r, 0.01 .. 100); drive 0 .. 100 % (output
    level 1 .. 10); slope 12 .. 96 dB read as the vowel position 0 .. 4. */
class FormantFilter final : public FilterTopology
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float x) noexcept override;
    void setParameters (float newCutoff, float second, float third, float fourth) noexcept override;
    void updateCoefficients() noexcept override;
    [[nodiscard]] float getMagnitudeForFrequency (float hz, float rate) const noexcept override;

    /** The shifted formant frequencies (Hz, before limiting) and amplitudes. */
    [[nodiscard]] float getFormantFrequency (int i) const noexcept { return formantFreq[(size_t) juce::jlimit (0, 3, i)]; }
    [[nodiscard]] float getFormantAmplitude (int i) const noexcept { return formantAmp[(size_t) juce::jlimit (0, 3, i)]; }

private:
    double sampleRate = 44100.0;
    std::array<double, 4> s1 {}, s2 {};
    std::array<float, 4> formantG {};
    std::array<float, 4> formantDamping { 0.707f };
    std::array<float, 4> formantFreq { 700.0f, 1200.0f, 2600.0f, 3800.0f };
    std::array<float, 4> formantAmp { 1.0f, 0.8f, 0.6f, 0.4f };
    float cutoff = 1.0f;
    float resonance = 0.707f;
    float drive = 0.0f;
    float vowel = 0.0f;
    float level = 1.0f;
};
