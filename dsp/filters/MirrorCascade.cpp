/*
 * Runs an eight-stage cascade in which each stage feeds the same signal through two trapezoidal
 * state-variable filters, A at the cutoff and B at its mirror about the centre, and then either
 * sums or crossfades their weighted outputs before a per-stage wet blend. setFilterMode picks each
 * filter's output weights, and setParameters maps the controls and recomputes every coefficient.
 * processSample and getMagnitudeForFrequency read the same per-stage gains, damping, shelf gains
 * and wet amounts, so the display follows the audio path stage by stage. prepare must run first so
 * that the coefficients use the real sample rate.
 */
#include "dsp/filters/MirrorCascade.h"

#include "engine/SharedConstants.h"

using namespace filtermath;

namespace
{
// Slot indices into a Weights array; the three shelf slots are scaled by the stage's shelf gain
// less one.
enum
{
    dry,
    low,
    band,
    high,
    lowShelf,
    bandShelf,
    highShelf
};

// Forward and inverse mapping between Hz and a 0 .. 1 place on the mel scale from 20 Hz to 20 kHz;
// the mirror works on these places, not on Hz.
float melPosition (float hz) noexcept { return convertSpectrumNormalized_Mel (20.0f, 20000.0f, hz); }
float melFrequency (float p) noexcept { return convertSpectrumFullRange_Mel (20.0f, 20000.0f, p); }
} // namespace

MirrorCascade::MirrorCascade (BranchMix mix) : skewed (mix == BranchMix::skewed)
{
    // The third control becomes the mirror centre, 25 .. 75 % with a default of 50 %, in both the
    // filter and the shelving descriptors.
    mainParams[2] = { "Center", 25.0f, 75.0f, 50.0f, -1.0f, "%",
                      "Mirror Center\nShifts the spectral mirror point. Lower values move it toward the bass, higher values toward the treble." };
    mainParams[3].help = "Slope\nControls the steepness of the filter roll-off. Higher values provide sharper attenuation.";
    shelfParams[1].help = "Boost/Cut\nShelving boost or cut at the cutoff frequency.";
    shelfParams[2] = { "Center", 25.0f, 75.0f, 50.0f, -1.0f, "%", "Mirror Center\nShifts the spectral mirror point for the shelving filter." };
}

void MirrorCascade::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    // Rebuilding the weights also recomputes the coefficients at the new rate.
    setFilterMode (mode);
    reset();
}

void MirrorCascade::reset() noexcept
{
    for (auto* s : { &stateA1, &stateA2, &stateB1, &stateB2 })
        s->fill (0.0);
}

void MirrorCascade::setFilterMode (int newMode) noexcept
{
    mode = newMode;
    weightsA.fill (0.0);
    weightsB.fill (0.0);
    // Both tables are cleared first, so every slot a mode does not list stays 0.
    auto set = [] (Weights& w, std::initializer_list<int> slots) { for (auto s : slots) w[(size_t) s] = 1.0; };
    switch (newMode)
    {
        case 2:
            set (weightsA, { high });
            set (weightsB, { low });
            break;
        case 3:
            set (weightsA, { band });
            set (weightsB, { band });
            break;
        case 4:
        // Notch modes use low plus high on both filters; processSample subtracts the input, so
        // only the two band outputs remain.
        case 10:
            set (weightsA, { low, high });
            set (weightsB, { low, high });
            break;
        // The shelving modes keep the dry path and add a shelf; in 5 and 6, B takes the shelf
        // opposite to A's.
        case 5:
            set (weightsA, { dry, lowShelf });
            set (weightsB, { dry, highShelf });
            break;
        case 6:
            set (weightsA, { dry, highShelf });
            set (weightsB, { dry, lowShelf });
            break;
        case 7:
            set (weightsA, { dry, bandShelf });
            set (weightsB, { dry, bandShelf });
            break;
        case 9:
            weightsA = weightsB = Weights { 0.0, 0.5, 1.0, 0.5, 0.0, 0.0, 0.0 };
            break;
        case 11:
            set (weightsA, { dry, lowShelf, bandShelf, highShelf });
            set (weightsB, { dry, lowShelf, bandShelf, highShelf });
            break;
        // Every other mode, including 0, 1 and 8, puts low-pass on A and high-pass on B.
        default:
            set (weightsA, { low });
            set (weightsB, { high });
            break;
    }
    // mixTail and outScale depend on the new weights and mode.
    updateCoefficients();
}

void MirrorCascade::setParameters (float newCutoff, float second, float third, float fourth) noexcept
{
    // fourth over 12 gives the stage count, so 48 dB per octave is 4 stages, clamped to 1 .. 8.
    center = juce::jlimit (0.0f, 1.0f, third / 100.0f);
    const auto s = juce::jlimit (1.0f, 8.0f, fourth / 12.0f);
    cutoff = newCutoff;

    if (! isShelvingMode (mode))
    {
        resonance = second;
        boost = 0.0f;
        stageCount = s;
    }
    else
    {
        resonance = 0.707f;
        boost = second;
        if (mode == 7)
        {
            // In mode 7 the slope control sets the peak quality instead, from 0.707 at 1 stage up
            // to 10 at 8 (96 dB), and the cascade shrinks to one stage.
            peakQ = (s - 1.0f) / 7.0f * 9.293f + 0.707f;
            stageCount = 1.0f;
        }
        else
        {
            stageCount = s;
        }
    }
    updateCoefficients();
}

void MirrorCascade::updateCoefficients() noexcept
{
    if (sampleRate <= 0.0)
        return;

    // cascadeLayout splits the fractional count into full stages below lo, a partial stage lo with
    // fraction frac, and per-stage qualities.
    const auto layout = cascadeLayout (stageCount);
    const auto S = layout.stages;
    const auto lo = layout.lo;
    const auto frac = layout.frac;
    const auto top = 0.49f * (float) sampleRate;

    frequencyA = juce::jlimit (20.0f, top, cutoff);
    const auto nLow = melPosition (20.0f), nTop = melPosition (top);
    // B's place is A's reflected about the centre, 2 nC - nA, clamped to 0 .. 1; with A exactly on
    // the centre, B lands on A's frequency.
    const auto nC = nLow + (nTop - nLow) * center;
    const auto nA = melPosition (frequencyA);
    frequencyB = juce::jlimit (20.0f, top, melFrequency (juce::jlimit (0.0f, 1.0f, 2.0f * nC - nA)));

    const auto gA = prewarp (frequencyA / (float) sampleRate);
    const auto gB = prewarp (frequencyB / (float) sampleRate);
    // The boost is shared evenly: 12 dB over 4 stages gives each stage 3 dB of shelf gain.
    const auto G = decibelsToGain (boost / S);
    const auto closeness = std::max (1.0f - std::abs (nA - nC) / 400.0f, 0.0f);
    const auto shelving = isShelvingMode (mode);

    if (! skewed)
    {
        skewA = skewB = 1.0f;
        if (mode == 4 || mode == 10)
        {
            mixTail = 1.0;
            // The dry input is always added back, and outScale sets the notch depth: 0 at
            // resonance 0, and 1 - 10^-1.2 at 10.
            outScale = 1.0f - std::pow (10.0f, -0.12f * resonance);
        }
        else
        {
            // mixTail is 1 in the modes whose weights include dry and 0 otherwise.
            mixTail = std::max (weightsA[dry], weightsB[dry]);
            if (mode == 7)
                outScale = 1.0f / (1.0f + closeness);
            else if ((mode == 5 || mode == 6 || mode == 11) && G > 1.0f)
                outScale = (G / ((G - 1.0f) * 1.4142135f + 1.0f) - 1.0f) * closeness + 1.0f;
            else
                outScale = 1.0f;
        }
    }
    else
    {
        outScale = 1.0f;
        mixTail = std::max (weightsA[dry], weightsB[dry]);
        // skewA is the share of the mel range above A: A at 20 Hz gives A 1 and B 0, A at the top
        // gives the reverse, and a collapsed range keeps A alone.
        skewA = nTop > nLow ? juce::jlimit (0.0f, 1.0f, (nTop - nA) / (nTop - nLow)) : 1.0f;
        skewB = 1.0f - skewA;
    }

    const auto applyK = skewed ? ! shelving : mode != 7;
    // The resonance raises each stage's quality by k, whose exponent is divided by S so the
    // factors over S stages multiply to the same boost.
    const auto k = applyK ? std::pow (10.0f, (0.12f * resonance + 0.150515f) / S) : 1.0f;
    const auto peak = peakQualityForBoost (peakQ, boost);

    for (int n = 0; n < 8; ++n)
    {
        const auto i = (size_t) n;
        gainA[i] = gA;
        gainB[i] = gB;
        stageGain[i] = G;
        const auto q = mode == 7 ? peak * (applyK ? k : 1.0f) : layout.quality[i] * k;
        // The floors on q and on damping keep the quality at most 10 and the division finite.
        stageDamping[i] = std::max (1.0f / (2.0f * std::max (q, 1.0e-6f)), 0.05f);

        // Stages below lo are fully wet and those above are bypassed. The partial stage gets
        // (K^frac - 1) / (K - 1), so its blended peak 1 + w (K - 1) is exactly K^frac: K = 4 and
        // frac 0.5 give w = 1/3 and a gain of 2. Near K = 1 it falls back to frac.
        if (n < lo)
            stageWet[i] = 1.0f;
        else if (n > lo)
            stageWet[i] = 0.0f;
        else
        {
            const auto K = shelving ? G : q;
            stageWet[i] = std::abs (K - 1.0f) > 0.001f ? (std::pow (K, frac) - 1.0f) / (K - 1.0f) : frac;
        }
    }
}

float MirrorCascade::processSample (float x) noexcept
{
    double u = x;
    const auto dryOut = mixTail;

    for (size_t i = 0; i < 8; ++i)
    {
        const double R = stageDamping[i], G = stageGain[i], w = stageWet[i];

        auto runFilter = [&] (double g, double& s1, double& s2, const Weights& wt) {
            // hp + 2R bp + lp equals u exactly, and the band output is scaled by 2R for a unit
            // peak.
            const auto K = 2.0 * R + g;
            const auto hp = (u - s2 - K * s1) / (g * K + 1.0);
            const auto bp = g * hp + s1;
            const auto lp = g * bp + s2;
            s1 = 2.0 * bp - s1;
            s2 = (2.0 * lp - s2) * 0.999999;
            return (wt[low] + wt[lowShelf] * (G - 1.0)) * lp + (wt[band] + wt[bandShelf] * (G - 1.0)) * 2.0 * R * bp
                   + (wt[high] + wt[highShelf] * (G - 1.0)) * hp;
        };

        const auto yA = runFilter (gainA[i], stateA1[i], stateA2[i], weightsA);
        const auto yB = runFilter (gainB[i], stateB1[i], stateB2[i], weightsB);

        double v;
        if (! skewed)
        {
            // Each filter's low plus high is u less 2R times its band, so subtracting 2u leaves
            // both bands negated; scaled by outScale and added to the dry u, they give two
            // notches.
            const auto c = (mode == 4 || mode == 10)
                               ? (weightsA[low] + weightsA[lowShelf] * (G - 1.0)) + (weightsB[low] + weightsB[lowShelf] * (G - 1.0))
                               : 0.0;
            v = (yA + yB - c * u) * outScale + u * dryOut;
        }
        else
        {
            v = (yA * skewA + yB * skewB) * outScale + u * dryOut;
        }
        // A stage with w = 0 passes its input through, yet its filters still ran and updated their
        // states.
        u = v * w + (1.0 - w) * u;
        // A level that fails the check clears every state and mutes this sample.
        if (! isSaneLevel (u))
        {
            reset();
            return 0.0f;
        }
    }
    return (float) u;
}

float MirrorCascade::getMagnitudeForFrequency (float hz, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;
    const auto omega = warpedFrequency (juce::jlimit (20.0f, 0.499f * rate, hz), rate);
    double product = 1.0;

    for (size_t i = 0; i < 8; ++i)
    {
        const double w = stageWet[i];
        // Bypassed stages and gains still 0 before prepare add a factor of 1.
        if (w < 0.001 || gainA[i] <= 0.0f || gainB[i] <= 0.0f)
            continue;
        const double R = stageDamping[i], G = stageGain[i];

        auto response = [&] (double g, const Weights& wt) {
            const auto s = stageResponse (omega / g, 2.0 * R);
            return (wt[low] + wt[lowShelf] * (G - 1.0)) * s.low + (wt[band] + wt[bandShelf] * (G - 1.0)) * 2.0 * R * s.band
                   + (wt[high] + wt[highShelf] * (G - 1.0)) * s.high;
        };
        const auto yA = response (gainA[i], weightsA);
        const auto yB = response (gainB[i], weightsB);

        Complex v;
        if (! skewed)
        {
            const auto c = (mode == 4 || mode == 10)
                               ? (weightsA[low] + weightsA[lowShelf] * (G - 1.0)) + (weightsB[low] + weightsB[lowShelf] * (G - 1.0))
                               : 0.0;
            // The same combination for a unit input: c is subtracted as a constant and mixTail is
            // added as the dry term.
            v = (yA + yB - c) * (double) outScale + mixTail;
        }
        else
        {
            v = yA * (double) skewA + yB * (double) skewB + mixTail;
        }
        // The per-stage wet blend taken in magnitude; the product gives the series response.
        product *= std::abs (1.0 + w * (v - 1.0));
    }
    return finiteMagnitude (product);
}
