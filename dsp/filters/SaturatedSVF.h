#pragma once

#include "dsp/filters/FilterTopology.h"

/** A cascade of one to eight two-pole state-variable stages (double precision) with a
    hyperbolic-tangent nonlinearity inside each stage's feedback loop, solved per sample by
    Newton iteration; both integrator states are soft-limited, every stage is detuned by a
    random component tolerance of up to +-1.5 % drawn when the instance is built, and the
    resonance is shared out over the stages.

    Controls: cutoff Hz; second: resonance 0.01 .. 10 (boost in dB in modes 5, 6, 7, 11);
    third: drive 0 .. 100 % (loop gain 1 .. 11); fourth: slope 12 .. 96 dB per octave. The
    layout (stage count, qualities, shelf gains) follows every 64th setParameters call or the
    next one after requestFullUpdate or a mode change. */
class SaturatedSVF final : public FilterTopology
{
public:
    SaturatedSVF();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float x) noexcept override;
    void setParameters (float newCutoff, float second, float third, float fourth) noexcept override;
    void updateCoefficients() noexcept override;
    void updateCascade() noexcept override;
    void requestFullUpdate() noexcept override { updateCounter = 0; }
    [[nodiscard]] float getMagnitudeForFrequency (float hz, float rate) const noexcept override;
    void setFilterMode (int newMode) noexcept override;

    /** Cutoff factor of stage i from the component tolerance (0.985 .. 1.015). */
    [[nodiscard]] float getTolerance (int i) const noexcept { return tolerance[(size_t) juce::jlimit (0, 7, i)]; }

private:
    double sampleRate = 44100.0;
    std::array<double, 8> state1 {}, state2 {};
    float cutoff = 1000.0f, resonance = 0.707f, stageCount = 1.0f;
    double driveGain = 1.0, invDriveGain = 1.0;
    double boost = 0.0;
    std::array<float, 8> appliedWet {};
    std::array<float, 8> tolerance {};
    int updateCounter = 0;
    int updateInterval = 64;
    std::array<float, 8> stageQ { 0.707f };
    float invStageCount = 1.0f;
    int numStages = 1;
    float peakQ = 0.707f;
    std::array<float, 8> stageShelfGain { 1.0f };
    std::array<float, 8> stageWet {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaturatedSVF)
};
