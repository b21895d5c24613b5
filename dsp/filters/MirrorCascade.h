#pragma once

#include "dsp/filters/FilterTopology.h"

/** The common core of the mirror topologies: an eight-stage cascade in which every stage runs
    two state-variable filters side by side, A at the cutoff and B at the cutoff mirrored about a
    movable centre on the mel frequency scale; in each mode B takes the mirrored response (low
    against high, low shelf against high shelf). MirrorSVF adds the two; SkewedMirror crossfades
    them by where the cutoff sits in the range.

    Controls: cutoff Hz; second: resonance 0.01 .. 10 (boost in dB in modes 5, 6, 7, 11);
    third: mirror centre 25 .. 75 % of the range from 20 Hz to 0.49 fs; fourth: slope 12 .. 96 dB
    per octave. Every setParameters call recomputes everything. */
class MirrorCascade : public FilterTopology
{
public:
    /** How the two filters of a stage combine: added (MirrorSVF) or crossfaded by where the
        cutoff sits in the range (SkewedMirror). */
    enum class BranchMix
    {
        sum,
        skewed
    };

    explicit MirrorCascade (BranchMix mix);

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float x) noexcept override;
    void setParameters (float newCutoff, float second, float third, float fourth) noexcept override;
    void updateCoefficients() noexcept override;
    [[nodiscard]] float getMagnitudeForFrequency (float hz, float rate) const noexcept override;
    void setFilterMode (int newMode) noexcept override;

    /** The frequencies of filters A and B after the mirror and the limits, in Hz. */
    [[nodiscard]] float getFrequencyA() const noexcept { return frequencyA; }
    [[nodiscard]] float getFrequencyB() const noexcept { return frequencyB; }

    /** The weights of filter A and B in the crossfade (SkewedMirror; 1 and 1 for MirrorSVF). */
    [[nodiscard]] float getSkewA() const noexcept { return skewA; }
    [[nodiscard]] float getSkewB() const noexcept { return skewB; }

private:
    using Weights = std::array<double, 7>; // dry, low, band, high, low shelf, band shelf, high shelf

    const bool skewed;
    double sampleRate = 44100.0;
    std::array<double, 8> stateA1 {}, stateA2 {}, stateB1 {}, stateB2 {};
    std::array<float, 8> gainA {}, gainB {};
    Weights weightsA {}, weightsB {};
    float cutoff = 1000.0f, resonance = 0.707f, boost = 0.0f;
    float center = 0.5f;
    float stageCount = 1.0f;
    std::array<float, 8> stageWet {};
    float outScale = 1.0f;
    float peakQ = 0.707f;
    double mixTail = 0.0;
    float skewA = 1.0f, skewB = 0.0f;
    float frequencyA = 1000.0f, frequencyB = 1000.0f;
};
