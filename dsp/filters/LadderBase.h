#pragma once

#include "dsp/filters/FilterTopology.h"

/** The common core of the two ladder topologies: four trapezoidal one-pole low-pass stages in
    series, a global feedback through a soft clipper solved per sample by a bracketed Newton
    iteration, a saturating input stage with a faint dither, an order control that blends the
    1- to 4-pole outputs, and shelving modes that add a filtered part to the dry input.

    Controls outside the shelving modes: cutoff Hz; resonance 0.01 .. 10 (feedback gain
    3.75 (0.1 r)^2, or 3 (0.1 r)^2 for the modern ladder); drive 0 .. 100 %; slope 12 .. 48 dB
    per octave (1 .. 4 poles). In modes 5, 6, 7 and 11: cutoff; boost in dB; drive; shape
    0 .. 100 % (from the 1-pole to the 4-pole shelf). Mode 11 passes the input. */
class LadderBase : public FilterTopology
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float xIn) noexcept override;
    void setParameters (float newCutoff, float second, float third, float fourth) noexcept override;
    void updateCoefficients() noexcept override;
    [[nodiscard]] float getMagnitudeForFrequency (float hz, float rate) const noexcept override;
    void setFilterMode (int newMode) noexcept override;

    /** The feedback gain the resonance gives. */
    [[nodiscard]] float getFeedbackGain() const noexcept { return feedbackGain (resonanceInUse); }

protected:
    /** The classic ladder or the modern one (lower feedback gain). */
    enum class Variant
    {
        classic,
        modern
    };

    explicit LadderBase (Variant variant);

private:
    [[nodiscard]] float feedbackGain (float r) const noexcept;

    const bool modern;
    double sampleRate = 44100.0;
    float cutoff = 1000.0f;
    float resonance = 0.707f;
    float driveGain = 1.0f;
    float orderValue = 1.0f;
    float shelfGain = 1.0f;
    std::array<double, 4> stageState {};
    float g = 0.0f;
    float resonanceInUse = 0.707f;
    juce::uint32 noiseSeed = 987654321u;
};
