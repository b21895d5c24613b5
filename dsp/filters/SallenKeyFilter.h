#pragma once

#include "dsp/filters/FilterTopology.h"

/** A two-pole Sallen-Key core with an input waveshaper, a feedback that an envelope of the
    input raises and that saturates itself, mixed into the library's mode outputs (its own copy
    of the weights: mode 11 is a plain low-pass here).

    Controls outside the shelving modes: cutoff Hz; resonance 0.01 .. 10 (feedback
    k = 3 - 1 / max (r, 0.5), up to 2.95); drive 0 .. 100 % (how far the envelope raises the
    feedback); saturation 0 .. 100 % (input shaper gain 1 .. 10). In modes 5, 6 and 7: cutoff;
    boost in dB; shape 0 .. 100 % (resonance 0.707 .. 10); saturation. */
class SallenKeyFilter final : public FilterTopology
{
public:
    SallenKeyFilter();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float x) noexcept override;
    void setParameters (float newCutoff, float second, float third, float fourth) noexcept override;
    void updateCoefficients() noexcept override;
    [[nodiscard]] float getMagnitudeForFrequency (float hz, float rate) const noexcept override;
    void setFilterMode (int newMode) noexcept override;

    /** The static feedback k (0 .. 2.95) and the leak factor per sample. */
    [[nodiscard]] double getFeedback() const noexcept { return feedback; }
    [[nodiscard]] double getLeak() const noexcept { return 1.0 - std::max ((double) resonance - 2.0, 0.0) * 0.00015; }

private:
    double sampleRate = 44100.0;
    double s1 = 0.0, s2 = 0.0;
    double feedback = 0.0;
    float cutoff = 1000.0f;
    float resonance = 0.707f;
    float driveGain = 1.0f;
    float saturationGain = 1.0f;
    float shelfGain = 1.0f;
    double envelope = 0.0;
    std::array<double, 7> weights {}; // dry, low, band, high, low shelf, band shelf, high shelf
    int ownMode = 1;
    float g = 0.0f;
};
