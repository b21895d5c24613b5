#pragma once

#include "dsp/filters/CombDelayLoop.h"
#include "dsp/filters/FilterTopology.h"

/** A feedback comb tuned by its own "Tuning" control to a note between 24 and 108, with a full
    state-variable filter (every mode, shelving included) in the loop and a feedback gain limited
    by the loop filter's peak so the loop cannot run away. The output is the loop filter's.

    Controls outside modes 5, 6, 7 and 11: cutoff Hz (the loop filter); tone 0 .. 100 %
    (feedback 0 .. 0.99, cubic); shape 0.01 .. 10 (the loop filter's quality); tuning 0 .. 10
    (notes 24 .. 108). After prepare the input fades in over 10 ms. In modes 5, 6, 7 and 11: cutoff; tone; boost in dB of the loop filter's
    shelf (quality 0.707); tuning. */
class AdvancedComb final : public FilterTopology
{
public:
    AdvancedComb();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float x) noexcept override;
    void setParameters (float newCutoff, float second, float third, float fourth) noexcept override;
    void updateCoefficients() noexcept override {}
    [[nodiscard]] float getMagnitudeForFrequency (float hz, float rate) const noexcept override;
    void setTargetPitch (float hz) noexcept override;
    void setFilterMode (int newMode) noexcept override;

    [[nodiscard]] float getPitch() const noexcept { return loop.getPitch(); }
    [[nodiscard]] float getFeedbackAmount() const noexcept { return feedbackAmount; }
    [[nodiscard]] float getFeedbackGain() const noexcept { return feedbackGain; }

private:
    double sampleRate = 44100.0;
    CombDelayLoop loop;
    float inputGain = 1.0f;
    float feedbackAmount = 0.5f;
    float feedbackGain = 0.5f;
    double s1 = 0.0, s2 = 0.0;

    // A prepared instance lets its input in over 10 ms: the output is the loop's delayed signal
    // alone, so a new instance taking a running signal at full level would start its output
    // with a step one period later, after the engine's crossfade has ended.
    float inputRamp = 0.0f;
    float inputRampStep = 1.0f;

    void clearLoop() noexcept;
    float g = 0.0f;
    float damping = 0.707f;
    float loopDelay = 0.0f;
};
