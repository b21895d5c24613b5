/*
 * Runs up to eight linear two-pole state-variable stages in a cascade. Each stage is followed by a
 * biased soft clipper, removal of the clipper's offset and a slow DC tracker, then blended with
 * its input by the stage's wet amount. setParameters lays out the stages through updateCascade on
 * its first call and every 64th after, or after requestFullUpdate. It sets the drive on every
 * call, then updateCoefficients derives each stage's g and damping R. getMagnitudeForFrequency
 * gives the response without the clipper.
 */
#include "dsp/filters/SaturatedStageSVF.h"

using namespace filtermath;

SaturatedStageSVF::SaturatedStageSVF()
{
    mainParams[2] = { "Drive", 0.0f, 100.0f, 25.0f, -1.0f, "%",
                      "Drive\nAdds analog-style saturation to each filter stage. Higher values deliver progressively warmer, grittier tone." };
    mainParams[3].help = "Slope\nControls the steepness of the filter roll-off. Higher values provide sharper attenuation.";
    shelfParams[1].help = "Boost/Cut\nShelving boost or cut at the cutoff frequency.";
    shelfParams[2] = { "Drive", 0.0f, 100.0f, 20.0f, -1.0f, "%", "Drive\nAdds analog-style saturation to the shelving filter." };
    setDrive (1.0);
}

void SaturatedStageSVF::setDrive (double kd) noexcept
{
    driveGain = kd;
    // The bias stays below the clipper's knee, so the offset never pins the signal to a rail.
    bias = std::min (0.1 * kd, 0.5);
    biasLevel = softClip ((float) bias);
    // Small signals see the slope at the bias point times kd: divide it out.
    stageNorm = 1.0 / (kd * (double) softClipSlope ((float) bias));
}

void SaturatedStageSVF::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    // A zero rate gives an inverse of 0 rather than a division by zero.
    invSampleRate = sampleRate > 0.0 ? (float) (1.0 / sampleRate) : 0.0f;
    maxCutoff = 0.49f * (float) sampleRate;
    // Reapplying the mode also schedules a full layout on the next setParameters call.
    setFilterMode (mode);
    reset();
}

void SaturatedStageSVF::reset() noexcept
{
    state1.fill (0.0);
    state2.fill (0.0);
    dcLevel.fill (0.0);
}

void SaturatedStageSVF::setFilterMode (int newMode) noexcept
{
    mode = newMode;
    setStateVariableWeights (newMode);
    requestFullUpdate();
}

void SaturatedStageSVF::setParameters (float newCutoff, float second, float third, float fourth) noexcept
{
    cutoff = newCutoff;
    resonance = second;

    if (updateCounter == 0)
    {
        const auto slope = stateVariableSlope (mode, fourth);
        boost = isShelvingMode (mode) ? second : 0.0f;
        stageCount = slope.stageCount;
        if (slope.setsPeakQuality)
            peakQ = slope.peakQuality;
        // The shelves' stage resonance rises with the slope.
        if (isShelvingMode (mode) && mode != 7)
            resonance = 0.5f + 9.5f * slope.slopeStages / 8.0f;
        updateCascade();
    }

    // Drive 0 .. 100 % gives 1 .. 11 divided over the stages in use. For example, 100 % with four
    // stages gives 1 + 10 / 4 = 3.5.
    setDrive (juce::jlimit (1.0, 20.0, 1.0 + juce::jlimit (0.0, 100.0, (double) third) / 100.0 * 10.0 * driveScale));
    updateCoefficients();
    if (++updateCounter >= updateInterval)
        updateCounter = 0;
}

void SaturatedStageSVF::updateCascade() noexcept
{
    const auto c = layOutStages (stageCount, boost, state1, state2, stageShelfGain, stageWet, stageQ);
    invStageCount = 1.0f / c.stages;
    numStages = c.numStages;
    // A stage count of 0 is treated as 1 here.
    driveScale = 1.0f / (float) std::max (numStages, 1);
}

void SaturatedStageSVF::updateCoefficients() noexcept
{
    // The upper bound stays at 20 or more, so a zero rate cannot invert the clamp.
    const auto fc = juce::jlimit (20.0f, std::max (20.0f, maxCutoff), cutoff);
    const auto g = prewarp (fc * invSampleRate);
    // Resonance adds 2.4 r dB in total over a fixed base, split over the stages through
    // invStageCount. For example, r = 10 with two stages scales each stage's quality by about 4.7.
    const auto k = isShelvingMode (mode) ? 1.0f
                                         : std::pow (10.0f, (resonance * 0.1f * 24.0f / 20.0f + 0.150515f) * invStageCount);
    const auto peak = peakQualityForBoost (peakQ, boost);
    for (size_t i = 0; i < 8; ++i)
    {
        coefG[i] = g;
        const auto q = mode == 7 ? peak : k * stageQ[i];
        // The damping floor of 0.01 keeps every stage damped.
        coefR[i] = std::max (1.0f / (2.0f * std::max (q, 1.0e-6f)), 0.01f);
    }
}

float SaturatedStageSVF::processSample (float x) noexcept
{
    double u = x;
    for (int n = 0; n < numStages; ++n)
    {
        const auto i = (size_t) n;
        const double g = coefG[i], R = coefR[i], G = stageShelfGain[i], w = stageWet[i];
        const auto K = 2.0 * R + g;
        // A trapezoidal zero-delay solve for the high output; band and low follow from it.
        const auto high = (u - state2[i] - K * state1[i]) / (K * g + 1.0);
        const auto band = g * high + state1[i];
        const auto low = g * band + state2[i];
        state1[i] = 2.0 * band - state1[i];
        state2[i] = 2.0 * low - state2[i];

        const auto y = wDry * u + (wLow + wLowShelf * (G - 1.0)) * low + (wBand + wBandShelf * (G - 1.0)) * 2.0 * R * band
                       + (wHigh + wHighShelf * (G - 1.0)) * high;
        // The bias makes the clip asymmetric. Subtracting biasLevel maps zero in to zero out, and
        // stageNorm restores unity gain for small signals.
        const auto a = ((double) softClip ((float) (y * driveGain + bias)) - biasLevel) * stageNorm;
        // A one-pole tracker with a time constant of about 2000 samples removes the DC that the
        // asymmetric clip leaves.
        dcLevel[i] = dcLevel[i] * 0.9995 + a * 0.0005;
        u = (a - dcLevel[i]) * w + (1.0 - w) * u;
    }

    // A non-finite result clears every state and outputs silence.
    if (! std::isfinite (u))
    {
        reset();
        return 0.0f;
    }
    return (float) u;
}

float SaturatedStageSVF::getMagnitudeForFrequency (float hz, float rate) const noexcept
{
    // The clipper and DC tracker are left out. Each band output is scaled by 2R, as in
    // processSample.
    return cascadeMagnitude (hz, rate, stageWet, coefG, [this] (size_t i, double r) {
        return mixedStage (r, coefR[i], stageShelfGain[i], 2.0 * coefR[i]);
    });
}
