#pragma once

#include "dsp/filters/FilterTopology.h"

/** A state-variable cascade (one to eight stages, laid out like CleanSVF) whose response morphs
    with its own cutoff: the cutoff's place on the mel frequency scale drives the morph modes,
    so in mode 9 a sweep from low to high cutoffs turns it from low-pass through band-pass into
    high-pass (pure low-pass up to a quarter of the scale, pure high-pass from three quarters).
    Outside the shelving modes the third control drives a soft input saturation.

    Controls: cutoff Hz; second: resonance 0.01 .. 10 (boost in dB in modes 5, 6, 7, 11);
    third: drive 0 .. 100 % (shape 0 .. 100 % in the shelving modes, which lowers the stages'
    damping); fourth: slope 12 .. 96 dB per octave. The morph follows every setParameters call,
    the cascade layout every 64th or the next after requestFullUpdate or a mode change. */
class MetamorphFilter final : public FilterTopology
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float x) noexcept override;
    void setParameters (float newCutoff, float second, float third, float fourth) noexcept override;
    void updateCoefficients() noexcept override;
    void updateCascade() noexcept override;
    void requestFullUpdate() noexcept override { updateCounter = 0; }
    [[nodiscard]] float getMagnitudeForFrequency (float hz, float rate) const noexcept override;
    void setFilterMode (int newMode) noexcept override;
    [[nodiscard]] bool supportsMorph() const noexcept override { return true; }

    /** The morph position 0 .. 1 the cutoff gives. */
    [[nodiscard]] float getMorph() const noexcept { return morph; }

private:
    void fillWeights() noexcept;

    int updateCounter = 0;
    int updateInterval = 64;
    std::array<float, 8> stageQ { 0.707f };
    float invStageCount = 1.0f;
    int numStages = 1;
    std::array<float, 8> coefK {};
    std::array<float, 8> coefH { 1.0f };
    double sampleRate = 44100.0;
    std::array<double, 8> state1 {}, state2 {};
    float cutoff = 1000.0f, resonance = 0.707f, boost = 0.0f, stageCount = 1.0f;
    float morph = 0.0f;
    std::array<float, 8> stageWet {};
    float driveAmount = 0.0f, driveGain = 1.0f, driveNorm = 1.0f;
};
