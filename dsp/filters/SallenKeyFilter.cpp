/*
 * Runs a two-pole Sallen-Key core one sample at a time. setFilterMode fills the seven output
 * weights. setParameters maps the four controls and calls updateCoefficients, which derives the
 * integrator gain g and the static feedback. processSample solves the core with a feedback that an
 * input envelope raises and a soft clip bends. getMagnitudeForFrequency evaluates the same core
 * linearly, with the static feedback and the leak. prepare sets the rate, reapplies the stored
 * mode and clears both states.
 */
#include "dsp/filters/SallenKeyFilter.h"

using namespace filtermath;

namespace
{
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
}

// Both control sets take a saturation control as their fourth entry, and the filter starts in
// low-pass mode.
SallenKeyFilter::SallenKeyFilter()
{
    mainParams[3] = { "Saturation", 0.0f, 100.0f, 50.0f, -1.0f, "%",
                      "Saturation\nControls the intensity of the input waveshaper. Higher values produce more aggressive harmonic content." };
    shelfParams[1].help = "Boost/Cut\nShelving boost or cut at the cutoff frequency.";
    shelfParams[2].help = "Shape\nAdjusts the contour of the shelving curve. Higher values create a steeper transition.";
    shelfParams[3] = { "Saturation", 0.0f, 100.0f, 50.0f, -1.0f, "%",
                       "Saturation\nControls the intensity of the input waveshaper for the shelving filter." };
    setFilterMode (1);
}

void SallenKeyFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    setFilterMode (ownMode);
    reset();
}

void SallenKeyFilter::reset() noexcept
{
    s1 = s2 = 0.0;
}

// Shelving modes add (S - 1) times one output to the dry input, so a 0 dB boost leaves the input
// unchanged. Modes 4 and 10 sum low and high. Modes 1, 8 and 11 and any unknown mode fall to
// low-pass.
void SallenKeyFilter::setFilterMode (int newMode) noexcept
{
    ownMode = newMode;
    mode = newMode;
    weights.fill (0.0);
    switch (newMode)
    {
        case 2: weights[high] = 1.0; break;
        case 3: weights[band] = 1.0; break;
        case 4:
        case 10:
            weights[low] = 1.0;
            weights[high] = 1.0;
            break;
        case 5:
            weights[dry] = 1.0;
            weights[lowShelf] = 1.0;
            break;
        case 6:
            weights[dry] = 1.0;
            weights[highShelf] = 1.0;
            break;
        case 7:
            weights[dry] = 1.0;
            weights[bandShelf] = 1.0;
            break;
        case 9:
            weights[low] = 0.5;
            weights[band] = 1.0;
            weights[high] = 0.5;
            break;
        default: weights[low] = 1.0; break;
    }
}

void SallenKeyFilter::setParameters (float newCutoff, float second, float third, float fourth) noexcept
{
    cutoff = newCutoff;
    // Saturation 0 .. 100 % gives a shaper gain of 1 .. 10, so 50 % gives 5.5.
    saturationGain = 1.0f + 9.0f * juce::jlimit (0.0f, 100.0f, fourth) / 100.0f;
    // Modes 5, 6 and 7 shelve (mode 11 is a low-pass here).
    if (ownMode == 5 || ownMode == 6 || ownMode == 7)
    {
        shelfGain = decibelsToGain (juce::jlimit (-48.0f, 48.0f, second));
        resonance = 0.707f + 9.293f * juce::jlimit (0.0f, 100.0f, third) / 100.0f;
        driveGain = 1.0f;
    }
    else
    {
        resonance = second;
        shelfGain = 1.0f;
        // Drive 0 .. 100 % gives 1 .. 10. Negative input is held at the floor of 0.1.
        driveGain = juce::jlimit (0.1f, 20.0f, 1.0f + 9.0f * third / 100.0f);
    }
    updateCoefficients();
}

void SallenKeyFilter::updateCoefficients() noexcept
{
    // With a zero or negative rate, the previous coefficients stay in place.
    if (sampleRate <= 0.0)
        return;
    const auto rate = (float) sampleRate;
    const auto fc = cutoff < 20.0f ? 20.0f : std::min (cutoff, 0.48f * rate);
    g = prewarp (fc / rate);
    // Feedback k = 3 - 1 / max (r, 0.5): r = 0.707 gives about 1.586, any r up to 0.5 gives 1, and
    // r = 10 gives 2.9. The cap of 2.95 keeps the damping 3 - k above zero.
    feedback = juce::jlimit (0.0, 2.95, 3.0 - 1.0 / std::max ((double) resonance, 0.5));
}

float SallenKeyFilter::processSample (float x) noexcept
{
    // The shaper bends loud input harder as the saturation rises, at unity small-signal gain.
    const auto in = (double) softClip (saturationGain * x) / saturationGain;
    // States that went non-finite or beyond +-50 are cleared before use.
    if (! std::isfinite (s1) || ! std::isfinite (s2) || std::abs (s1) > 50.0 || std::abs (s2) > 50.0)
        reset();

    if (! std::isfinite (envelope))
        envelope = 0.0;
    const auto level = std::isfinite (in) ? std::abs (in) : 0.0;
    // A peak follower that closes 5 % of the gap per sample when rising and 0.1 % when falling.
    envelope += (level - envelope) * (level > envelope ? 0.05 : 0.001);

    // The envelope adds 0.5 drive env min (5 env, 1). For env = 0.1 and drive 1, that is 0.5 * 0.1
    // * 0.5 = 0.025.
    auto ke = std::min (feedback, 2.98) + 0.5 * driveGain * envelope * std::min (5.0 * envelope, 1.0);
    // Scaling ke by clip (ke s2) / (ke s2) makes the feedback signal ke s2 equal its soft-clipped
    // value. The check avoids dividing by zero.
    if (ke * s2 != 0.0)
        ke *= (double) softClip ((float) (ke * s2)) / (ke * s2);

    const double gg = g;
    // The cap 3 + (g^2 + 0.9) / g keeps the denominator below at 0.1 or more, since at the cap (3
    // - G) g = -(g^2 + 0.9).
    const auto G = std::min (3.0 + (gg * gg + 0.9) / gg, ke);
    const auto lp = (gg * gg * in + gg * s1 + (2.0 * gg + 1.0) * s2) / ((3.0 - G) * gg + 1.0 + gg * gg);
    const auto F = ((G + gg) * lp + gg * in + s1) / (2.0 * gg + 1.0);
    const auto q = getLeak();
    // The leak q is below 1 only for resonance above 2; r = 10 gives 0.9988 per sample.
    s2 = (2.0 * lp - s2) * q;
    s1 = (2.0 * (F - G * lp) - s1) * q;
    const auto bp = (3.0 - G) * (F - lp);
    // High is the remainder, so low + band + high equals the input.
    const auto hp = in - bp - lp;

    const double S = shelfGain;
    // With the low shelf and S = 2 (+6 dB), in + lp at DC gives twice the input.
    const auto out = weights[dry] * in + (weights[low] + weights[lowShelf] * (S - 1.0)) * lp
                     + (weights[band] + weights[bandShelf] * (S - 1.0)) * bp + (weights[high] + weights[highShelf] * (S - 1.0)) * hp;
    if (! std::isfinite (out))
    {
        reset();
        return 0.0f;
    }
    return (float) out;
}

// Maps z on the unit circle through the leaky integrator to the analogue variable s, then
// evaluates the core.
float SallenKeyFilter::getMagnitudeForFrequency (float hz, float rate) const noexcept
{
    if (rate <= 0.0f || g <= 0.0f)
        return 1.0f;
    // The linear core with the static feedback (the shaper passes small signals unchanged).
    // Both integrators leak by q per sample: each is g (z + q) / (z - q), so s = (z - q) / (g (z + q)).
    const auto z = std::polar (1.0, juce::MathConstants<double>::twoPi * juce::jlimit (0.0f, 0.499f * rate, hz) / rate);
    const auto q = getLeak();
    const auto s = (z - q) / ((double) g * (z + q));
    const auto D = 3.0 - feedback;
    const auto den = s * s + D * s + 1.0;
    // Near a pole, 1 is returned in place of an undefined value.
    if (std::norm (den) < 1.0e-20)
        return 1.0f;
    const auto lp = 1.0 / den, bp = D * s / den, hp = s * s / den;
    const double S = shelfGain;
    const auto h = weights[dry] + (weights[low] + weights[lowShelf] * (S - 1.0)) * lp
                   + (weights[band] + weights[bandShelf] * (S - 1.0)) * bp + (weights[high] + weights[highShelf] * (S - 1.0)) * hp;
    return finiteMagnitude (std::abs (h));
}
