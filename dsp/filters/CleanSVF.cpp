/*
 * Implements the state-variable cascade with all per-stage values held in arrays of eight and
 * computed outside the sample loop, so processSample only multiplies and adds. setParameters
 * updates cutoff and resonance on every call, but redoes the stage layout only when updateCounter
 * is 0: every 64th call, or after requestFullUpdate, which setFilterMode calls. updateCascade sets
 * the per-stage mix weights, which updateCoefficients then reads to derive mixBand. LinearSVF's
 * prepare and setFilterMode also run both updates themselves.
 */
#include "dsp/filters/CleanSVF.h"

#include "dsp/filters/FilterMath.h"

using namespace filtermath;

CleanSVF::CleanSVF()
{
    // The third main control becomes the stereo spread, replacing whatever the base class had
    // there.
    mainParams[2] = { "Spread", 0.0f, 100.0f, 0.0f, -1.0f, "%",
                      "Spread\nStereo filter spread. Higher values create a wider stereo image by offsetting the cutoff between left and right channels." };
    mainParams[3].help = "Slope\nControls the steepness of the filter roll-off. Higher values provide sharper attenuation.";
    shelfParams[1].help = "Boost/Cut\nShelving boost or cut at the cutoff frequency.";
    shelfParams[2] = { "Spread", 0.0f, 100.0f, 0.0f, -1.0f, "%", "Spread\nStereo filter spread for the shelving filter." };
}

void CleanSVF::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRateF = (float) spec.sampleRate;
    maxCutoff = 0.49f * sampleRateF;
    // A zero rate gives an inverse of 0 rather than a division by zero.
    invSampleRate = sampleRateF > 0.0f ? 1.0f / sampleRateF : 0.0f;
    // This also asks for a full update, so the next setParameters lays out the stages for the new
    // rate.
    setFilterMode (mode);
    reset();
}

void CleanSVF::reset() noexcept
{
    state1.fill (0.0f);
    state2.fill (0.0f);
}

void CleanSVF::setFilterMode (int newMode) noexcept
{
    mode = newMode;
    setStateVariableWeights (newMode);
    // The weights reach the stages through the cascade update: make the next call run it.
    requestFullUpdate();
}

void CleanSVF::setParameters (float newCutoff, float second, float third, float fourth) noexcept
{
    cutoff = newCutoff;
    resonance = second;

    if (updateCounter == 0)
    {
        spread = juce::jlimit (0.0f, 1.0f, third * 0.01f);
        const auto slope = stateVariableSlope (mode, fourth);
        // Outside the shelving modes the boost is held at 0, so shelf weights have no effect
        // there.
        boost = isShelvingMode (mode) ? second : 0.0f;
        stageCount = slope.stageCount;
        if (slope.setsPeakQuality)
            peakQ = slope.peakQuality;
        updateCascade();
    }

    updateCoefficients();

    // The counter wraps at updateInterval, so with the default 64 the layout runs on calls 0, 64,
    // 128 and so on.
    if (++updateCounter >= updateInterval)
        updateCounter = 0;
}

void CleanSVF::updateCascade() noexcept
{
    const auto layout = layOutStages (stageCount, boost, state1, state2, stageShelfGain, stageWet, stageQ);
    // layOutStages gives both the continuous stage count, whose inverse spreads the resonance over
    // the stages, and the number of stages actually run.
    invStageCount = 1.0f / layout.stages;
    numStages = layout.numStages;

    // With stereoSide 1 and a spread of 100 %, the factor is 2^0.5, about 1.41, half an octave up.
    spreadFactor = std::pow (2.0f, (2.0f * stereoSide - 1.0f) * spread * 0.5f);
    // Only stage 0's shelf gain sets the mix weights, and all eight stages get the same weights.
    const auto G = (double) stageShelfGain[0];

    for (size_t i = 0; i < 8; ++i)
    {
        mixLow[i] = (float) (wLow + wLowShelf * (G - 1.0));
        mixHigh[i] = (float) (wHigh + wHighShelf * (G - 1.0));
        bandBase[i] = (float) (wBand + wBandShelf * (G - 1.0));
    }
}

float CleanSVF::getEffectiveCutoff() const noexcept
{
    // The spread factor is applied first, then the 20 Hz .. 0.49 fs limits.
    const auto fc = cutoff * spreadFactor;
    return fc < 20.0f ? 20.0f : std::min (fc, maxCutoff);
}

void CleanSVF::updateCoefficients() noexcept
{
    const auto g = prewarp (getEffectiveCutoff() * invSampleRate);
    const auto shelving = isShelvingMode (mode);
    // The resonance is mapped to dB and shared over the stages through invStageCount. A resonance
    // of 0.707 with one stage gives 10^0.096, about 1.25, and that factor multiplies each stage's
    // spaced quality.
    const auto k = shelving ? 1.0f
                            : std::pow (10.0f, ((2.7f * resonance - 3.0f) / 20.0f + 0.150515f) * invStageCount);
    const auto peak = peakQualityForBoost (peakQ, boost);

    for (size_t i = 0; i < 8; ++i)
    {
        coefG[i] = g;
        // Mode 7 ignores the stage spacing and gives every stage the boost-dependent peak quality.
        const auto q = mode == 7 ? peak : k * stageQ[i];
        const auto R = std::max (0.5f / q, 0.01f);
        coefR[i] = std::isfinite (R) ? R : 0.01f;
        // The band weight is multiplied by 2R, which is 1 / q, so a higher quality lowers the band
        // term.
        mixBand[i] = 2.0f * coefR[i] * bandBase[i];
        const auto stage = trapezoidalStage (g, coefR[i]);
        coefK[i] = stage.k;
        coefH[i] = stage.h;
    }
}

float CleanSVF::processSample (float x) noexcept
{
    auto u = x;
    const auto dry = (float) wDry;

    for (int n = 0; n < numStages; ++n)
    {
        const auto i = (size_t) n;
        const auto high = (u - state2[i] - coefK[i] * state1[i]) * coefH[i];
        const auto band = coefG[i] * high + state1[i];
        // Both states are updated trapezoidally; only the low-pass state also gets a tiny leak.
        state1[i] = 2.0f * band - state1[i];
        const auto low = coefG[i] * band + state2[i];
        state2[i] = (2.0f * low - state2[i]) * 0.999999f;
        const auto y = dry * u + mixLow[i] * low + mixBand[i] * band + mixHigh[i] * high;
        // stageWet is 0 .. 1, so a fractional last stage only partly replaces its input.
        u += stageWet[i] * (y - u);
        if (! isSaneLevel (u))
        {
            reset();
            return 0.0f;
        }
    }
    return u;
}

float CleanSVF::getMagnitudeForFrequency (float hz, float sampleRate) const noexcept
{
    // Each stage is evaluated with the damping 2R and the same mix weights the sample loop uses,
    // so the plot follows the running coefficients.
    return cascadeMagnitude (hz, sampleRate, stageWet, coefG, [this] (size_t i, double r) {
        const auto s = stageResponse (r, 2.0 * coefR[i]);
        return wDry + (double) mixLow[i] * s.low + (double) mixBand[i] * s.band + (double) mixHigh[i] * s.high;
    });
}

void LinearSVF::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRateF = (float) spec.sampleRate;
    maxCutoff = 0.49f * sampleRateF;
    invSampleRate = sampleRateF > 0.0f ? 1.0f / sampleRateF : 0.0f;
    // Unlike CleanSVF, the weights, layout and coefficients are all rebuilt here instead of
    // waiting for the next setParameters.
    setStateVariableWeights (mode);
    updateCascade();
    updateCoefficients();
    reset();
}

void LinearSVF::setFilterMode (int newMode) noexcept
{
    mode = newMode;
    setStateVariableWeights (newMode);
    updateCascade();
    updateCoefficients();
    // The boost and stage count read in the new mode come with the next setParameters.
    requestFullUpdate();
}
