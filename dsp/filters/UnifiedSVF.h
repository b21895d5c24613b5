#pragma once

#include "dsp/filters/FilterTopology.h"

/** One to eight identical two-pole state-variable stages chained through their low-pass
    outputs, with a global negative feedback from the last stage's low-pass back to the input,
    solved without delay in the same sample. The output is taken from a tap between two stages,
    so a fractional order crossfades smoothly between neighbouring stage counts; the mode picks
    which output of each stage forms the tap.

    Controls outside the shelving modes: cutoff Hz; resonance 0.01 .. 10; drive 0 .. 100 % (the
    global feedback, 0.2 at 0 % to 0.94 at 100 %); slope 12 .. 96 dB per octave (order 1 .. 8).
    In modes 5, 6, 7 and 11: cutoff; boost in dB (the linear shelf gain); shape 0 .. 100 %
    (resonance 0.707 .. 10); slope. The shelving modes run without global feedback. */
class UnifiedSVF final : public FilterTopology
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float xIn) noexcept override;
    void setParameters (float newCutoff, float second, float third, float fourth) noexcept override;
    void updateCoefficients() noexcept override;
    [[nodiscard]] float getMagnitudeForFrequency (float hz, float rate) const noexcept override;

    /** The order (1 .. 8) and the global feedback amount (0 .. 0.995) in use. */
    [[nodiscard]] float getOrder() const noexcept { return order; }
    [[nodiscard]] float getFeedback() const noexcept { return feedback; }

    /** How far the last processed sample's loop equation, x - f low_last = input of stage 0,
        was from holding (0 up to rounding). */
    [[nodiscard]] double getLoopResidual() const noexcept { return loopResidual; }

private:
    [[nodiscard]] double tap (double in, double low, double band, double high) const noexcept;

    double sampleRate = 44100.0;
    std::array<double, 8> state1 {}, state2 {};
    float cutoff = 1000.0f;
    float resonance = 0.707f;
    float drive = 1.0f; // outside the shelving modes the feedback control, in them the shelf gain
    float order = 1.0f;
    float coefG = 0.0f;
    float damping = 0.707f;
    float feedback = 0.0f;
    double loopResidual = 0.0;
};
