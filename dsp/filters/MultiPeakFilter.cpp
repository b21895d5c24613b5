/*
 * Drives the input through a soft clipper into four trapezoidal state-variable filters at fixed
 * ratios of the cutoff. It then either averages their chosen outputs or adds them, scaled by the
 * peak gain less one, to the unclipped input. setParameters maps the controls per mode and
 * recomputes the band coefficients only when cutoff or resonance changes.
 */
#include "dsp/filters/MultiPeakFilter.h"

using namespace filtermath;

namespace
{
// Each band frequency is clamped on its own, so a cutoff of 20 kHz at 44.1 kHz stacks the top
// three bands at 0.48 fs.
constexpr std::array<float, 4> ratios { 1.0f, 1.25f, 1.5f, 2.0f };
}

void MultiPeakFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    reset();
}

void MultiPeakFilter::reset() noexcept
{
    s1.fill (0.0);
    s2.fill (0.0);
}

void MultiPeakFilter::setParameters (float newCutoff, float second, float third, float) noexcept
{
    float r;
    if (mode == 7)
    {
        peakGain = decibelsToGain (juce::jlimit (-24.0f, 24.0f, second));
        // Shape 0 .. 100 % maps linearly to resonance 0.707 .. 10.
        r = 0.707f + 9.293f * juce::jlimit (0.0f, 100.0f, third) / 100.0f;
        drive = 1.0f;
    }
    else
    {
        r = juce::jlimit (0.1f, 20.0f, second);
        // Drive 0 % is a gain of 1 and 100 % a gain of 10.
        drive = juce::jlimit (0.1f, 10.0f, 1.0f + 9.0f * third / 100.0f);
        peakGain = 1.0f;
    }
    // Drive and peak gain act at once; the coefficients wait for a change of cutoff or resonance.
    if (newCutoff != cutoff || r != resonance)
    {
        cutoff = newCutoff;
        resonance = r;
        updateCoefficients();
    }
}

void MultiPeakFilter::updateCoefficients() noexcept
{
    if (sampleRate <= 0.0)
        return;
    const auto rate = (float) sampleRate;
    auto lim = [rate] (float f) { return f < 20.0f ? 20.0f : std::min (f, 0.48f * rate); };
    const auto f = lim (cutoff);
    // R is the damping term, the inverse of the resonance.
    const auto R = 1.0f / juce::jlimit (0.1f, 20.0f, resonance);
    for (size_t i = 0; i < 4; ++i)
    {
        bandGain[i] = prewarp (lim (f * ratios[i]) / rate);
        bandDamping[i] = R;
    }
}

float MultiPeakFilter::processSample (float x) noexcept
{
    const auto in = (double) softClip (x * drive);
    double sum = 0.0;
    for (size_t i = 0; i < 4; ++i)
    {
        const double g = bandGain[i], R = bandDamping[i];
        const auto hp = (in - s2[i] - (g + R) * s1[i]) / (g * (g + R) + 1.0);
        const auto bp = g * hp + s1[i];
        const auto lp = g * bp + s2[i];
        s1[i] = (2.0 * bp - s1[i]) * 0.9999989867210388;
        s2[i] = (2.0 * lp - s2[i]) * 0.9999989867210388;
        // The band output is scaled by R for a unit peak, and mode 7 builds its peaks from it.
        sum += (float) (mode == 2 ? hp : (mode == 3 || mode == 7) ? R * bp
                                                                  : lp);
    }
    // Mode 7 adds to the raw x, not the clipped signal, so a boost of 0 dB passes x through.
    const auto y = mode == 7 ? (peakGain - 1.0) * sum + x : 0.25 * sum;
    const auto out = y * drive;
    if (! std::isfinite (out))
    {
        reset();
        return 0.0f;
    }
    return (float) out;
}

float MultiPeakFilter::getMagnitudeForFrequency (float hz, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;
    // The four bands summed as complex responses, behind the clipper's small-signal gain.
    const auto omega = warpedFrequency (std::max (0.0f, hz), rate);
    Complex sum = 0.0;
    for (size_t i = 0; i < 4; ++i)
    {
        if (bandGain[i] <= 0.0f)
            continue;
        const Complex s (0.0, omega / bandGain[i]);
        const double R = bandDamping[i];
        const auto den = s * s + R * s + 1.0;
        sum += mode == 2 ? s * s / den : (mode == 3 || mode == 7) ? R * s / den
                                                                  : 1.0 / den;
    }
    // The drive enters twice, as in processSample, with the clipper taken at unit slope.
    const auto y = mode == 7 ? ((double) peakGain - 1.0) * sum * (double) drive + 1.0 : 0.25 * sum * (double) drive;
    return finiteMagnitude (std::abs (y) * drive);
}
