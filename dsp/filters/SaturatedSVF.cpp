#include "dsp/filters/SaturatedSVF.h"

using namespace filtermath;

SaturatedSVF::SaturatedSVF()
{
    mainParams[2] = { "Drive", 0.0f, 100.0f, 25.0f, 50.0f, "%",
                      "Drive\nAdds analog-style saturation with randomized component tolerances for a rich, organic character." };
    mainParams[3].help = "Slope\nControls the steepness of the filter roll-off. Higher values provide sharper attenuation.";
    shelfParams[1].help = "Boost/Cut\nShelving boost or cut at the cutoff frequency.";
    shelfParams[2] = { "Drive", 0.0f, 100.0f, 25.0f, -1.0f, "%", "Drive\nAdds analog-style saturation to the shelving filter." };

    juce::Random random; // seeded from the clock: every instance has its own components
    for (auto& t : tolerance)
        t = 1.0f + 0.015f * (2.0f * random.nextFloat() - 1.0f);
}

void SaturatedSVF::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    setFilterMode (mode);
    reset();
}

void SaturatedSVF::reset() noexcept
{
    state1.fill (0.0);
    state2.fill (0.0);
}

void SaturatedSVF::setFilterMode (int newMode) noexcept
{
    mode = newMode;
    // The state-variable family's weights, except that this topology has no blend modes: 9 to 11
    // fall back to low-pass as every other unknown mode does.
    setStateVariableWeights (newMode < 9 ? newMode : 0);
    // The boost and stage count of the new mode come with the next cascade update.
    requestFullUpdate();
}

void SaturatedSVF::setParameters (float newCutoff, float second, float third, float fourth) noexcept
{
    cutoff = newCutoff;
    resonance = second;
    driveGain = juce::jlimit (1.0, 20.0, 1.0 + 10.0 * (double) third / 100.0);
    invDriveGain = 1.0 / driveGain;

    if (updateCounter == 0)
    {
        const auto slope = stateVariableSlope (mode, fourth);
        boost = isShelvingMode (mode) ? second : 0.0f;
        stageCount = slope.stageCount;
        if (slope.setsPeakQuality)
            peakQ = slope.peakQuality;
        updateCascade();
    }

    updateCoefficients();
    if (++updateCounter >= updateInterval)
        updateCounter = 0;
}

void SaturatedSVF::updateCascade() noexcept
{
    const auto c = layOutStages (stageCount, (float) boost, state1, state2, stageShelfGain, stageWet, stageQ);
    invStageCount = 1.0f / c.stages;
    numStages = c.numStages;

    // The resonance as a total gain, shared out over the whole stages through the root table.
    const auto A = std::pow (10.0f, (3.0f * resonance - 3.0f) / 20.0f);
    const auto x = (A - 0.1f) * 0.05025f;
    const auto column = x < 0.0f ? 0 : juce::jlimit (0, 255, (int) (std::min (1.0f, x) * 255.0f + 0.5f));
    const auto row = juce::jlimit (0, 7, c.lo - 1);
    const auto scale = isShelvingMode (mode) ? 1.0f : rootTable()[(size_t) row][(size_t) column];

    for (auto& q : stageQ)
        q *= scale;
}

void SaturatedSVF::updateCoefficients() noexcept
{
    if (sampleRate <= 0.0)
        return;
    const auto fc = cutoff < 20.0f ? 20.0f : std::min (cutoff, 0.49f * (float) sampleRate);
    const auto g = prewarp (fc / (float) sampleRate);
    for (size_t i = 0; i < 8; ++i)
    {
        stageG[i] = g * tolerance[i];
        stageGain[i] = stageShelfGain[i];
        appliedWet[i] = stageWet[i];
        const auto q = mode == 7 ? peakQualityForBoost (peakQ, (float) boost) : stageQ[i];
        stageDamping[i] = std::max (1.0f / (2.0f * std::max (q, 1.0e-6f)), 0.01f);
    }
}

float SaturatedSVF::processSample (float x) noexcept
{
    double u = x;
    const auto kd = driveGain;

    for (int n = 0; n < numStages; ++n)
    {
        const auto i = (size_t) n;
        const double g = stageG[i], R = stageDamping[i], G = stageGain[i];
        const auto K = 2.0 * R + g;
        const auto diff = u - state2[i];
        const auto s1 = state1[i];

        // Band output b of b = s1 + g tanh (kd (diff - K b)) / kd. The right side falls as b
        // rises, so the one root lies between s1 and diff / K, where the tanh term changes
        // sign. Newton steps start from the linear solution and stay inside that bracket,
        // which shrinks with every step; a step that would leave it halves it instead. Near
        // the top of the range (g of 30 and more) the root sits far from any saturated guess.
        auto lo = s1, hi = diff / K;
        if (lo > hi)
            std::swap (lo, hi);
        auto b = std::min (std::max ((s1 + g * diff) / (1.0 + g * K), lo), hi);
        for (int it = 0; it < 8; ++it)
        {
            const auto t = std::tanh (kd * (diff - K * b));
            const auto F = g * t * invDriveGain + s1 - b;
            if (std::abs (F) < 1.0e-12)
                break;
            if (F > 0.0)
                lo = b;
            else
                hi = b;
            const auto next = b - F / (-1.0 - K * g * (1.0 - t * t));
            b = next > lo && next < hi ? next : 0.5 * (lo + hi);
        }
        if (! std::isfinite (b))
            b = s1;

        const auto low = g * b + state2[i];
        const auto high = diff - K * b;
        state1[i] = 3.0 * softClip ((float) ((2.0 * b - s1) * 0.333333)) * 0.999999;
        state2[i] = 3.0 * softClip ((float) ((2.0 * low - state2[i]) * 0.333333)) * 0.999999;

        const auto y = wDry * u + (wBand + wBandShelf * (G - 1.0)) * 2.0 * R * b
                       + (wLow + wLowShelf * (G - 1.0)) * low + (wHigh + wHighShelf * (G - 1.0)) * high;
        u = appliedWet[i] * y + (1.0 - appliedWet[i]) * u;
    }
    if (! std::isfinite (u))
    {
        reset();
        return 0.0f;
    }
    return (float) u;
}

float SaturatedSVF::getMagnitudeForFrequency (float hz, float rate) const noexcept
{
    return cascadeMagnitude (hz, rate, appliedWet, stageG, [this] (size_t i, double r) {
        return mixedStage (r, stageDamping[i], stageGain[i], 2.0 * stageDamping[i]);
    });
}
