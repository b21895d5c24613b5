#pragma once

#include "dsp/filters/CombDelayLoop.h"
#include "dsp/filters/FilterTopology.h"

/** A feedback comb tuned to a pitch that follows the cutoff: a delay line of one period, a
    one-pole damping low-pass and a 20 Hz DC blocker in the loop, an input gain and a soft-clipped
    output. A pitch jump of more than 6 % clears the loop so the old pitch does not smear into the
    new one; smaller changes glide. The mode has no effect.

    Controls: cutoff Hz (the pitch, limited to 20 Hz .. 0.45 fs); resonance 0.1 .. 20 (feedback
    0 .. 0.999); drive 0 .. 100 % (input gain 0.1 .. 10, unity at 50 %); brightness 0 .. 100 %
    (damping cutoff 20 Hz .. 20 kHz). */
class CombResonator final : public FilterTopology
{
public:
    CombResonator();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float x) noexcept override;
    void setParameters (float newCutoff, float second, float third, float fourth) noexcept override;
    void updateCoefficients() noexcept override {}
    [[nodiscard]] float getMagnitudeForFrequency (float hz, float rate) const noexcept override;
    void setTargetPitch (float hz) noexcept override;

    /** Samples per cycle of the tuned pitch, and the loop's delay read in samples. */
    [[nodiscard]] float getPeriod() const noexcept { return loop.getPeriod(); }
    [[nodiscard]] float getDelayRead() const noexcept { return std::max (loop.getPeriod() - dampingDelay, 2.0f); }
    [[nodiscard]] float getFeedbackAmount() const noexcept { return feedbackAmount; }
    [[nodiscard]] float getDampingCutoff() const noexcept { return dampingCutoff; }

private:
    double sampleRate = 44100.0;
    CombDelayLoop loop;
    float inputGain = 1.0f;
    float feedbackAmount = 0.5f;
    float dampingCutoff = 20000.0f;
    float dampingCoeff = 1.0f;
    float dampingDelay = 0.0f;
    float dampingState = 0.0f;
};
