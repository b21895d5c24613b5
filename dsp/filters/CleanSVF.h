#pragma once

#include "dsp/filters/FilterTopology.h"

/** A cascade of one to eight linear two-pole state-variable stages (trapezoidal integrators,
    single precision). The slope control sets a continuous stage count (12 dB per stage; the
    last stage is blended in by its fraction), the stages take Butterworth-spaced qualities that
    the resonance raises together, the shelving modes share the boost out over the stages, and
    the third control spreads the cutoff of the left and right instance by up to half an octave
    each way.

    Controls: cutoff Hz; second: resonance 0.01 .. 10 (boost in dB in modes 5, 6, 7, 11);
    third: spread 0 .. 100 %; fourth: slope 12 .. 96 dB per octave. The stage layout (count,
    qualities, shelf gains, spread) is recomputed on every 64th setParameters call, or on the
    next one after requestFullUpdate or a mode change; cutoff and resonance on every call. */
class CleanSVF : public FilterTopology
{
public:
    CleanSVF();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float x) noexcept override;
    void setParameters (float newCutoff, float second, float third, float fourth) noexcept override;
    void updateCoefficients() noexcept override;
    void updateCascade() noexcept override;
    void requestFullUpdate() noexcept override { updateCounter = 0; }
    [[nodiscard]] float getMagnitudeForFrequency (float hz, float sampleRate) const noexcept override;
    void setFilterMode (int newMode) noexcept override;

    /** Stages the processing runs (1 .. 8). */
    [[nodiscard]] int getNumStages() const noexcept { return numStages; }

    /** The quality stage i runs with (after the resonance scaling). */
    [[nodiscard]] float getStageQuality (int i) const noexcept { return 0.5f / coefR[(size_t) juce::jlimit (0, 7, i)]; }

    /** How much of stage i's output replaces its input (0 .. 1). */
    [[nodiscard]] float getStageWetness (int i) const noexcept { return stageWet[(size_t) juce::jlimit (0, 7, i)]; }

    /** The cutoff this instance runs at, after the stereo spread and the limits. */
    [[nodiscard]] float getEffectiveCutoff() const noexcept;

protected:
    int updateCounter = 0;
    int updateInterval = 64;
    float spreadFactor = 1.0f;
    std::array<float, 8> stageQ { 0.707f };
    std::array<float, 8> bandBase {};
    float invStageCount = 1.0f;
    int numStages = 1;
    float sampleRateF = 44100.0f;
    float invSampleRate = 1.0f / 44100.0f;
    float maxCutoff = 21609.0f;
    std::array<float, 8> state1 {}, state2 {};
    float cutoff = 1000.0f;
    float resonance = 0.707f;
    float stageCount = 1.0f;
    float spread = 0.0f;
    float boost = 0.0f;
    float peakQ = 0.707f;
    std::array<float, 8> stageWet {};
    std::array<float, 8> coefG {};
    std::array<float, 8> stageShelfGain { 1.0f };
    std::array<float, 8> coefR { 0.707f };
    std::array<float, 8> coefK {};
    std::array<float, 8> coefH { 1.0f };
    std::array<float, 8> mixLow {}, mixBand {}, mixHigh {};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CleanSVF)
};

/** CleanSVF whose rate and mode changes reach the stages at once: prepare and setFilterMode
    run the cascade and coefficient updates themselves. The engine's starting topology. */
class LinearSVF final : public CleanSVF
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void setFilterMode (int newMode) noexcept override;
};
