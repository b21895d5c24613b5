/*
 * Runs up to eight state-variable sections in series whose damping path saturates through tanh, so
 * each sample solves every section's implicit equation with a bracketed Newton iteration.
 * setFilterMode sets the output weights, and setParameters maps the controls and calls
 * updateCoefficients. That method derives one frequency gain for all sections plus per-section
 * damping, shelf gain and blend. getMagnitudeForFrequency draws the linearised form of the same
 * sections.
 */
#include "dsp/filters/OberheimFilter.h"

using namespace filtermath;

void OberheimFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    reset();
}

void OberheimFilter::reset() noexcept
{
    bandState.fill (0.0);
    lowState.fill (0.0);
}

void OberheimFilter::setFilterMode (int newMode) noexcept
{
    mode = newMode;
    setStateVariableWeights (newMode);

    // Mode 7 is this filter's notch (low plus high less twice the band) in place of the band shelf.
    if (newMode == 7)
    {
        clearWeights();
        wLow = 1.0;
        wBand = -2.0;
        wHigh = 1.0;
    }
}

void OberheimFilter::setParameters (float newCutoff, float second, float third, float fourth) noexcept
{
    cutoff = newCutoff;
    if (! isShelvingMode (mode))
    {
        resonance = second;
        boost = 0.0f;
        // Drive 0 .. 100 % gives a gain of 1 .. 10; in the shelving modes the third control is
        // shape (resonance 0 .. 3) and the drive stays at 1.
        driveGain = juce::jlimit (1.0f, 20.0f, 1.0f + 9.0f * third / 100.0f);
    }
    else
    {
        boost = second;
        resonance = 3.0f * juce::jlimit (0.0f, 1.0f, third / 100.0f);
        driveGain = 1.0f;
    }
    sectionCount = juce::jlimit (1.0f, 8.0f, fourth / 12.0f);
    updateCoefficients();
}

void OberheimFilter::updateCoefficients() noexcept
{
    if (sampleRate <= 0.0)
        return;
    const auto rate = (float) sampleRate;
    const auto fc = cutoff < 20.0f ? 20.0f : std::min (cutoff, 0.48f * rate);
    // g is capped at 0.97 on top of the 0.48 fs cutoff limit.
    g = std::min (prewarp (fc / rate), 0.97f);

    const auto r = juce::jlimit (0.0f, 10.0f, resonance);
    // Resonance 0 .. 10 maps to a quality of 1 .. 10^1.2.
    const auto Q = std::pow (10.0f, r / 10.0f * 24.0f / 20.0f);
    const auto shelf = decibelsToGain (boost / sectionCount);
    stageGain.fill (shelf);

    // The quality picks a column of rootTable and the whole section count picks the row; resonance
    // 0 (Q = 1) gives x of about 0.066, which is column 17.
    const auto x = (Q / 0.70710677f - 0.1f) / 19.9f;
    const auto column = x < 0.0f ? 0 : juce::jlimit (0, 255, (int) (std::min (x, 1.0f) * 255.0f + 0.5f));
    const auto row = juce::jlimit (0, 7, (int) sectionCount - 1);
    const auto share = rootTable()[(size_t) row][(size_t) column];

    // The damping follows the cosines of (2i + 1) pi / (4N), the Butterworth section angles for N
    // sections, divided by the table's share and floored at 0.04.
    const auto N = std::min ((int) std::ceil (sectionCount), 8);
    for (int i = 0; i < 8; ++i)
    {
        const auto theta = (float) (2 * i + 1) * pi / (float) (4 * N);
        const auto t2 = theta * theta;
        const auto c = 1.0f - t2 / 2.0f + t2 * t2 * 0.041666668f - t2 * t2 * t2 * 0.0013888889f;
        sectionDamping[(size_t) i] = std::max (2.0f * c / share, 0.04f);
        // A fractional count blends the last section in: 2.5 gives 1, 1, 0.5 and then 0.
        sectionBlend[(size_t) i] = juce::jlimit (0.0f, 1.0f, sectionCount - (float) i);
    }
}

float OberheimFilter::processSample (float x) noexcept
{
    double v = x;
    const double gg = g;
    // Each section's input stage saturates with the drive at unity small-signal gain; the
    // drive's make-up gain applies once, at the output.
    const auto makeUp = 1.0 + 0.15 * (driveGain - 1.0);
    const auto inverseDrive = 1.0 / driveGain;

    for (size_t i = 0; i < 8; ++i)
    {
        const double R = sectionDamping[i], Gs = stageGain[i], b = sectionBlend[i];
        const auto s1 = bandState[i], s2 = lowState[i];
        const auto h = (double) softClip (driveGain * (float) v) * inverseDrive;
        const auto m = gg * s1 + s2;
        // t solves the section with tanh replaced by its slope R and is the starting guess for hp.
        const auto t = (h - m) / (R * gg + 1.0 + gg * gg);
        // The bracket spans 2 either side of t; F rises with u, so its sign tells which end to
        // move.
        double lo = t - 2.0, hi = t + 2.0, u = t;
        for (int it = 0; it < 4; ++it)
        {
            const auto A = std::tanh (R * (gg * u + s1));
            const auto F = (1.0 + gg * gg) * u - h + m + A;
            if (std::abs (F) < 1.0e-12)
                break; // converged: a further step would only bounce off the bracket
            if (F > 0.0)
                hi = u;
            else
                lo = u;
            // A Newton step on a derivative kept away from zero, limited to 0.25; a step that
            // leaves the bracket falls back to the bracket's midpoint.
            auto D = (1.0 - A * A) * R * gg + 1.0 + gg * gg;
            if (std::abs (D) < 1.0e-6)
                D = D < 0.0 ? -1.0e-6 : 1.0e-6;
            u -= juce::jlimit (-0.25, 0.25, F / D);
            if (u < lo || u > hi)
                u = 0.5 * (lo + hi);
        }
        // A non-finite solve falls back to the linear guess.
        if (! std::isfinite (u))
            u = t;

        const auto hp = u;
        const auto bp = gg * u + s1;
        const auto lp = gg * bp + s2;
        bandState[i] = (2.0 * bp - s1) * 0.999999;
        lowState[i] = (2.0 * lp - s2) * 0.999999;

        const auto mix = wDry * v + (wLow + wLowShelf * (Gs - 1.0)) * lp + (wBand + wBandShelf * (Gs - 1.0)) * bp
                         + (wHigh + wHighShelf * (Gs - 1.0)) * hp;
        // A blend of 0 passes the section's input through unchanged.
        v = mix * b + (1.0 - b) * v;
    }
    v *= makeUp;
    if (! std::isfinite (v))
    {
        reset();
        return 0.0f;
    }
    return (float) v;
}

float OberheimFilter::getMagnitudeForFrequency (float hz, float rate) const noexcept
{
    // Before the coefficients exist g is 0, and the display is flat.
    if (rate <= 0.0f || g <= 0.0f)
        return 1.0f;

    // The linearised sections: the tanh damping path as its slope R, the section blend, the
    // shelf gain and the output's make-up gain.
    const auto d = warpedFrequency (std::max (0.0f, hz), rate) / g;
    const auto makeUp = 1.0 + 0.15 * (driveGain - 1.0);
    // The input clipper is left out; each section uses the unscaled band output, as processSample
    // does.
    double product = makeUp;
    for (size_t i = 0; i < 8; ++i)
    {
        const double b = sectionBlend[i];
        if (b <= 0.0)
            continue;
        const double R = sectionDamping[i], Gs = stageGain[i];
        const Complex s (0.0, d);
        const auto den = s * s + R * s + 1.0;
        const auto lp = 1.0 / den, bp = s / den, hp = s * s / den;
        const auto mix = wDry + (wLow + wLowShelf * (Gs - 1.0)) * lp + (wBand + wBandShelf * (Gs - 1.0)) * bp
                         + (wHigh + wHighShelf * (Gs - 1.0)) * hp;
        product *= std::abs (mix * b + (1.0 - b));
    }
    return finiteMagnitude (product);
}
