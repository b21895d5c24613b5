/*
 * Runs up to eight single-precision trapezoidal state-variable sections in series, each mixing its
 * dry, low, band and high outputs by weights and blending the result into the running signal.
 * fillWeights turns the morph into weights on every setParameters call. Only updateCascade copies
 * them into the sections' low, band and high weights, so they reach the audio and the display only
 * when the layout rebuilds. updateCoefficients runs on every call and sets each section's
 * frequency and damping.
 */
#include "dsp/filters/MorphFilter.h"

using namespace filtermath;

void MorphFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRateF = (float) spec.sampleRate;
    maxCutoff = 0.49f * sampleRateF;
    // A zero rate gives a zero inverse instead of a division by zero.
    inverseSampleRate = sampleRateF > 0.0f ? 1.0f / sampleRateF : 0.0f;
    setFilterMode (mode);
    reset();
}

void MorphFilter::reset() noexcept
{
    s1.fill (0.0f);
    s2.fill (0.0f);
}

void MorphFilter::setFilterMode (int newMode) noexcept
{
    mode = newMode;
    fillWeights();
    // With the counter at 0, the next setParameters rebuilds the layout with the new weights.
    requestFullUpdate();
}

void MorphFilter::fillWeights() noexcept
{
    const auto f = (double) juce::jlimit (0.0f, 1.0f, morph);
    const auto theta = f * juce::MathConstants<double>::pi / 2.0;
    const auto t2 = theta * theta;
    // The Taylor series of cos theta to the sixth power: 1 at morph 0 and near 0 at morph 1.
    const auto c = 1.0 - t2 / 2.0 + t2 * t2 / 24.0 - t2 * t2 * t2 / 720.0;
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
            // At morph 0.5, c squared is about 0.5, which gives low 0.5, band 1 (its maximum) and
            // high 0.5.
            wLow = c * c;
            wBand = 4.0 * c * c * (1.0 - c * c);
            wHigh = 1.0 - c * c;
            break;
        case 10:
            // Morph 0 is high only, 0.5 is low plus high (a notch), and 1 is low only.
            wLow = std::min (2.0 * f, 1.0);
            wHigh = std::min (2.0 * (1.0 - f), 1.0);
            break;
        case 11:
            wDry = 1.0;
            // A linear crossfade from low shelf through band shelf to high shelf; morph 0.25 gives
            // 0.5 of each of the first two.
            if (f < 0.5)
            {
                wLowShelf = 1.0 - 2.0 * f;
                wBandShelf = 2.0 * f;
            }
            else
            {
                const auto h = 2.0 * (f - 0.5);
                wBandShelf = 1.0 - h;
                wHighShelf = h;
            }
            break;
        default: break;
    }
}

void MorphFilter::setParameters (float newCutoff, float second, float third, float fourth) noexcept
{
    // morph is not clamped here; fillWeights and the shelving resonance clamp it.
    morph = 0.01f * third;
    cutoff = newCutoff;
    if (! isShelvingMode (mode))
    {
        resonance = second;
        boost = 0.0f;
    }
    else
    {
        boost = second;
        // Resonance 0 .. 10 takes the shelving damping from 0.707 down to 0.307.
        resonance = 10.0f * juce::jlimit (0.0f, 1.0f, morph);
    }
    sectionCount = juce::jlimit (1.0f, 8.0f, fourth / 12.0f);
    fillWeights();
    // The counter runs 0 .. 63, so the layout rebuilds on the first call and on every 64th after
    // it.
    if (updateCounter == 0)
        updateCascade();
    updateCoefficients();
    if (++updateCounter >= updateInterval)
        updateCounter = 0;
}

void MorphFilter::updateCascade() noexcept
{
    const auto layout = layOutStages (sectionCount, boost, s1, s2, sectionShelfGain, sectionBlend, sectionQ);
    inverseSectionCount = 1.0f / layout.stages;
    activeSections = layout.numStages;
    // Section 0's shelf gain sets the weights of every section.
    const auto Ge = sectionShelfGain[0];
    layoutDry = (float) wDry;
    for (size_t k = 0; k < 8; ++k)
    {
        sectionLowWeight[k] = (float) ((Ge - 1.0) * wLowShelf + wLow);
        sectionHighWeight[k] = (float) ((Ge - 1.0) * wHighShelf + wHigh);
        sectionBandWeight[k] = (float) ((Ge - 1.0) * wBandShelf + wBand);
    }
}

void MorphFilter::updateCoefficients() noexcept
{
    const auto fc = cutoff < 20.0f ? 20.0f : std::min (cutoff, maxCutoff);
    const auto g = prewarp (fc * inverseSampleRate);
    const auto shelving = isShelvingMode (mode);
    // The resonance boost is shared out as a per-section factor, with its exponent divided by the
    // section count; it lowers each section's damping 1 / (2 Q G), floored at 0.05.
    const auto G = std::pow (10.0f, (0.1f * resonance * 24.0f / 20.0f + 0.150515f) * inverseSectionCount);
    for (size_t k = 0; k < 8; ++k)
    {
        const auto R = shelving ? std::max (0.707f - 0.04f * resonance, 0.3f)
                                : std::max (0.5f / (G * std::max (sectionQ[k], 1.0e-3f)), 0.05f);
        sectionG[k] = g;
        sectionDampingR[k] = R;
        const auto stage = trapezoidalStage (g, R);
        sectionDampingSum[k] = stage.k;
        sectionNorm[k] = stage.h;
        sectionBandWeight2R[k] = 2.0f * R * sectionBandWeight[k];
    }
}

float MorphFilter::processSample (float x) noexcept
{
    // Only the sections the layout counted run; the states of the rest are left untouched.
    for (int n = 0; n < activeSections; ++n)
    {
        const auto k = (size_t) n;
        const auto hp = (x - s2[k] - s1[k] * sectionDampingSum[k]) * sectionNorm[k];
        const auto bp = sectionG[k] * hp + s1[k];
        const auto lp = sectionG[k] * bp + s2[k];
        s1[k] = 2.0f * bp - s1[k];
        s2[k] = (2.0f * lp - s2[k]) * 0.999999f;
        const auto y = layoutDry * x + sectionLowWeight[k] * lp + sectionBandWeight2R[k] * bp + sectionHighWeight[k] * hp;
        // A blend of 0 passes the section's input through; a runaway level clears all states and
        // mutes the sample.
        x += (y - x) * sectionBlend[k];
        if (! isSaneLevel (x))
        {
            reset();
            return 0.0f;
        }
    }
    return x;
}

float MorphFilter::getMagnitudeForFrequency (float hz, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;
    const auto omega = warpedFrequency (juce::jlimit (20.0f, 0.499f * rate, hz), rate);
    double product = 1.0;
    for (size_t k = 0; k < 8; ++k)
    {
        // Bypassed sections add a factor of 1; the others multiply in the magnitude of the same
        // blend the audio path applies.
        const double b = sectionBlend[k];
        if (b < 0.001 || sectionG[k] <= 0.0f)
            continue;
        const auto s = stageResponse (omega / sectionG[k], 2.0 * sectionDampingR[k]);
        const auto y = (double) layoutDry + (double) sectionLowWeight[k] * s.low + (double) sectionBandWeight2R[k] * s.band
                       + (double) sectionHighWeight[k] * s.high;
        product *= std::abs (1.0 + b * (y - 1.0));
    }
    return finiteMagnitude (product);
}
