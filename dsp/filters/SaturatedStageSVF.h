#pragma once

#include "dsp/filters/FilterTopology.h"

/** A cascade of one to eight linear two-pole state-variable stages in double precision, each
    followed by a biased soft clipper (asymmetric, so it adds even harmonics) whose offset is
    removed again, and a slow DC tracker per stage. The drive is shared out over the stages in
    use; each stage is scaled so that small signals pass at the linear response whatever the
    drive, and only loud ones saturate.

    Controls: cutoff Hz; second: resonance 0.01 .. 10 (boost in dB in modes 5, 6, 7, 11);
    third: drive 0 .. 100 %; fourth: slope 12 .. 96 dB per octave. The layout follows every
    64th setParameters call or the next one after requestFullUpdate or a mode change. */
class SaturatedStageSVF final : public FilterTopology
{
public:
    SaturatedStageSVF();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float x) noexcept override;
    void setParameters (float newCutoff, float second, float third, float fourth) noexcept override;
    void updateCoefficients() noexcept override;
    void updateCascade() noexcept override;
    void requestFullUpdate() noexcept override { updateCounter = 0; }
    [[nodiscard]] float getMagnitudeForFrequency (float hz, float rate) const noexcept override;
    void setFilterMode (int newMode) noexcept override;

    /** The loop gain of each stage (1 with no drive). */
    [[nodiscard]] double getStageDrive() const noexcept { return driveGain; }

private:
    int updateCounter = 0;
    int updateInterval = 64;
    std::array<float, 8> stageQ { 0.707f };
    float invStageCount = 1.0f;
    int numStages = 1;
    double sampleRate = 44100.0;
    float invSampleRate = 1.0f / 44100.0f;
    float maxCutoff = 21609.0f;
    std::array<double, 8> state1 {}, state2 {};
    float cutoff = 1000.0f, resonance = 0.707f, stageCount = 1.0f;
    float driveScale = 1.0f;
    double driveGain = 1.0;
    double bias = 0.1, biasLevel = 0.0, stageNorm = 1.0;
    float boost = 0.0f, peakQ = 0.707f;
    std::array<double, 8> dcLevel {};
    std::array<float, 8> stageWet {};
    std::array<float, 8> coefG {};
    std::array<float, 8> stageShelfGain { 1.0f };
    std::array<float, 8> coefR { 0.707f };

    void setDrive (double kd) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaturatedStageSVF)
};
