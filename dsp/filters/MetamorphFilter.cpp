/*
 * Implements a cascade of trapezoidal state-variable stages whose response morphs with the cutoff.
 * setParameters maps the cutoff through a mel table to a morph value of 0 .. 1, and fillWeights
 * turns that value into mix weights for modes 9 to 11. updateCascade lays out the stage count,
 * gains, wet amounts and Q only when updateCounter is 0, while updateCoefficients recomputes each
 * stage's g and damping on every call. processSample sends the optionally driven input through
 * numStages stages, blending each stage's mix with that stage's input by its wet amount.
 */
#include "dsp/filters/MetamorphFilter.h"

#include "engine/SharedConstants.h"

using namespace filtermath;

namespace
{
/** Mel-scale positions of 20 + 19980 i / 255 Hz, i = 0 .. 255. */
const std::array<float, 256>& melPositionTable() noexcept
{
    // Built once on first use: 256 evenly spaced frequencies from 20 Hz to 20 kHz, mapped to
    // normalised mel positions.
    static const auto table = [] {
        std::array<float, 256> t {};
        for (int i = 0; i < 256; ++i)
            t[(size_t) i] = convertSpectrumNormalized_Mel (20.0f, 20000.0f, 20.0f + 19980.0f * (float) i / 255.0f);
        return t;
    }();
    return table;
}

/** cos^2 (m pi / 2) by the series of the cosine to the sixth power. */
double cosSquaredSeries (double m) noexcept
{
    // A cosine series up to the sixth power, then squared: m = 0 gives 1, and m = 1 gives about
    // 0.0001 rather than 0.
    const auto h = std::pow (m * juce::MathConstants<double>::pi / 2.0, 2.0);
    const auto c = 1.0 - h / 2.0 + h * h / 24.0 - h * h * h / 720.0;
    return c * c;
}
} // namespace

void MetamorphFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    setFilterMode (mode);
    reset();
}

void MetamorphFilter::reset() noexcept
{
    state1.fill (0.0);
    state2.fill (0.0);
}

void MetamorphFilter::setFilterMode (int newMode) noexcept
{
    mode = newMode;
    fillWeights();
    requestFullUpdate();
}

void MetamorphFilter::fillWeights() noexcept
{
    const auto m = (double) juce::jlimit (0.0f, 1.0f, morph);
    // The morph's own blends at 9 to 11; the state-variable family's table otherwise.
    if (mode < 9 || mode > 11)
    {
        setStateVariableWeights (mode);
        return;
    }

    clearWeights();
    switch (mode)
    {
        case 9:
        {
            // m = 0 gives the low output only, and the high weight rises as c falls; the band
            // weight peaks at 1 when c = 0.5.
            const auto c = cosSquaredSeries (m);
            wLow = c;
            wBand = 4.0 * c * (1.0 - c);
            wHigh = 1.0 - c;
            break;
        }
        case 10:
            // m = 0 gives the high output only, m = 0.5 gives low and high at 1 each, and m = 1
            // gives the low output only.
            wLow = juce::jlimit (0.0, 1.0, 2.0 * m);
            wHigh = juce::jlimit (0.0, 1.0, 2.0 * (1.0 - m));
            break;
        case 11:
            // Keeps the dry input and slides the shelf from low (m = 0) through band (m = 0.5) to
            // high (m = 1).
            wDry = 1.0;
            if (m < 0.5)
            {
                wLowShelf = 1.0 - 2.0 * m;
                wBandShelf = 2.0 * m;
            }
            else
            {
                const auto t = 2.0 * (m - 0.5);
                wBandShelf = 1.0 - t;
                wHighShelf = t;
            }
            break;
        default: break;
    }
}

void MetamorphFilter::setParameters (float newCutoff, float second, float third, float fourth) noexcept
{
    cutoff = newCutoff;
    resonance = second;
    // A slope of 12 .. 96 dB gives a stage-count value of 1 .. 8.
    const auto s = juce::jlimit (1.0f, 8.0f, fourth / 12.0f);

    const auto& T = melPositionTable();
    // Linear interpolation into the table; for example, a cutoff of 10010 Hz gives p = 127.5,
    // halfway between entries 127 and 128.
    const auto p = juce::jlimit (0.0f, 1.0f, (newCutoff - 20.0f) / 19980.0f) * 255.0f;
    const auto i = (int) p;
    const auto pos = T[(size_t) i] + (T[(size_t) std::min (i + 1, 255)] - T[(size_t) i]) * (p - (float) i);
    // Mel positions 0.25 .. 0.75 map to a morph of 0 .. 1; positions outside that range are
    // clamped.
    morph = juce::jlimit (0.0f, 1.0f, (pos - 0.25f) * 2.0f);

    stageCount = s;
    if (! isShelvingMode (mode))
    {
        boost = 0.0f;
        driveAmount = juce::jlimit (0.0f, 1.0f, third / 100.0f);
        driveGain = 3.0f * driveAmount + 1.0f;
        // driveNorm rescales the clipped signal so that a unit input stays at unit output at any
        // drive.
        driveNorm = 1.0f / softClip (driveGain);
    }
    else
    {
        driveAmount = 0.0f;
        boost = second;
        // In the shelving modes, the second control becomes the boost and the third sets the
        // resonance from 0 to 10.
        resonance = 10.0f * juce::jlimit (0.0f, 1.0f, third / 100.0f);
    }

    fillWeights();
    // The slower layout runs only when the counter is 0, so once every updateInterval calls;
    // coefficients follow on every call.
    if (updateCounter == 0)
        updateCascade();
    updateCoefficients();
    if (++updateCounter >= updateInterval)
        updateCounter = 0;
}

void MetamorphFilter::updateCascade() noexcept
{
    const auto c = layOutStages (stageCount, boost, state1, state2, stageGain, stageWet, stageQ);
    invStageCount = 1.0f / c.stages;
    numStages = c.numStages;
}

void MetamorphFilter::updateCoefficients() noexcept
{
    if (sampleRate <= 0.0)
        return;
    const auto rate = (float) sampleRate;
    const auto fc = juce::jlimit (20.0f, 0.49f * rate, cutoff);
    const auto g = prewarp (fc / rate);
    const auto shelving = isShelvingMode (mode);
    // The resonance gain is spread across the stages through invStageCount; for example, resonance
    // 0 on one stage gives k ≈ 1.414.
    const auto k = std::pow (10.0f, (0.12f * resonance + 0.150515f) * invStageCount);
    // Shelves use a fixed damping falling from 0.707 to 0.307 at resonance 10, never below 0.3.
    const auto shelfR = std::max (0.707f - 0.4f * resonance / 10.0f, 0.3f);

    for (size_t i = 0; i < 8; ++i)
    {
        const auto R = shelving ? shelfR : std::max (0.5f / (k * stageQ[i]), 0.05f);
        stageG[i] = g;
        stageDamping[i] = R;
        const auto stage = trapezoidalStage (g, R);
        coefK[i] = stage.k;
        coefH[i] = stage.h;
    }
}

float MetamorphFilter::processSample (float x) noexcept
{
    double u = x;
    // Mixes in the normalised clipped signal by driveAmount; skipped in the shelving modes and
    // near zero drive.
    if (! isShelvingMode (mode) && driveAmount > 0.001f)
        u += ((double) softClip (driveGain * (float) u) * driveNorm - u) * driveAmount;

    for (int n = 0; n < numStages; ++n)
    {
        const auto i = (size_t) n;
        const double g = stageG[i], G = stageGain[i], w = stageWet[i];
        const auto high = (u - state2[i] - coefK[i] * state1[i]) * coefH[i];
        const auto band = g * high + state1[i];
        state1[i] = 2.0 * band - state1[i];
        const auto low = g * band + state2[i];
        state2[i] = (2.0 * low - state2[i]) * 0.999999;
        const auto y = (wLow + wLowShelf * (G - 1.0)) * low + wDry * u + (wBand + wBandShelf * (G - 1.0)) * band
                       + (wHigh + wHighShelf * (G - 1.0)) * high;
        // w = 1 takes the stage mix, and w = 0 passes the stage input unchanged.
        u = y * w + (1.0 - w) * u;
        if (! isSaneLevel (u))
        {
            reset();
            return 0.0f;
        }
    }
    return (float) u;
}

float MetamorphFilter::getMagnitudeForFrequency (float hz, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;
    const auto omega = warpedFrequency (juce::jlimit (20.0f, 0.499f * rate, hz), rate);
    double product = 1.0;
    for (size_t i = 0; i < 8; ++i)
    {
        const double w = stageWet[i];
        // Slots with near-zero wet or g not yet set are skipped, counting as a pass-through.
        if (w < 0.001 || stageG[i] <= 0.0f)
            continue;
        // Each slot contributes |1 + w (y - 1)|, the same wet blend as processSample, and the
        // product gives the cascade's magnitude.
        const auto y = mixedStage (omega / stageG[i], stageDamping[i], stageGain[i], 1.0);
        product *= std::abs (1.0 + w * (y - 1.0));
    }
    return finiteMagnitude (product);
}
