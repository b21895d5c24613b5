#pragma once

#include "dsp/filters/FilterTopology.h"

/** A two-pole low-pass of the Korg 35 kind: two trapezoidal one-pole low-passes with the output
    fed back positively through a one-pole high-pass into the second stage, the loop solved
    without delay and its input soft-clipped. The feedback gain 2 x resonance, limited to 1.98,
    approaches self-oscillation (quality 1 / (2 - K)). The mode has no effect.

    Controls: cutoff Hz; resonance 0.01 .. 10 (0.99 and above is the feedback limit); drive
    0 .. 100 % (input gain 0.5 .. 4, the output scaled back by the same); the fourth control is
    not used. */
class Korg35Filter final : public FilterTopology
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float x) noexcept override;
    void setParameters (float newCutoff, float second, float third, float fourth) noexcept override;
    void updateCoefficients() noexcept override;
    [[nodiscard]] float getMagnitudeForFrequency (float hz, float rate) const noexcept override;

    [[nodiscard]] double getFeedback() const noexcept { return feedback; }
    [[nodiscard]] float getDriveGain() const noexcept { return driveGain; }

private:
    double sampleRate = 44100.0;
    double s1 = 0.0, s2 = 0.0, s3 = 0.0;
    double feedback = 0.0;
    float cutoff = 1000.0f;
    float resonance = 0.707f;
    float driveGain = 1.0f;
    float g = 0.0f;
};
