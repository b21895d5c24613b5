/*
 * Runs a feedback comb whose loop holds a state-variable filter, tuned by its own fourth control.
 * setParameters turns the controls into the filter's g and damping, a shelf gain, a cubic feedback
 * amount and a pitch, then caps the feedback by an estimate of the loop filter's peak gain. Each
 * processSample reads the delay line about one period back, filters that read in double precision,
 * mixes the mode's weights, blocks DC, and writes the input plus the scaled output back through a
 * soft clip. getMagnitudeForFrequency evaluates the same loop as a linear system, and prepare must
 * run first so the loop and the input fade fit the rate.
 */
#include "dsp/filters/AdvancedComb.h"

using namespace filtermath;

namespace
{
/** The loop filter's damping in the shelving modes (quality 0.707). */
constexpr float shelfDamping = 1.4142135f;
} // namespace

AdvancedComb::AdvancedComb()
{
    mainParams = { { { "Cutoff", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz",
                       "Cutoff Frequency\nDetermines the center frequency of the filter. Lower values sound darker, higher values brighter." },
                     { "Tone", 0.0f, 100.0f, 66.0f, -1.0f, "%", "Tone\nControls the tonal character of the comb filter. Higher values brighten the metallic resonance." },
                     { "Shape", 0.01f, 10.0f, 1.0f, 2.0f, "", "Shape\nAdjusts the feedback structure of the comb. Higher values create more complex, ring-modulated textures." },
                     { "Tuning", 0.0f, 10.0f, 1.0f, -1.0f, "", "Tuning\nFine-tunes the pitch of the comb resonators. Useful for dialing in specific harmonic relationships." } } };
    shelfParams = { { { "Cutoff", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz", "Cutoff Frequency\nDetermines the center frequency of the shelving filter." },
                      { "Tone", 0.0f, 100.0f, 66.0f, -1.0f, "%", "Tone\nControls the tonal character of the comb filter in shelf mode." },
                      { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB", "Boost/Cut\nShelving boost or cut at the cutoff frequency." },
                      { "Tuning", 0.0f, 10.0f, 1.0f, -1.0f, "", "Tuning\nFine-tunes the pitch of the comb resonators." } } };
    setFilterMode (mode);
}

void AdvancedComb::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    loop.prepare (spec);
    // The fade takes 10 ms. At 48000 Hz that is 480 samples, so each step is 1/480; the floor of
    // one sample keeps the step at or below 1 at very low rates.
    inputRampStep = 1.0f / std::max (1.0f, 0.01f * (float) sampleRate);
    inputRamp = 0.0f;
    clearLoop();
}

void AdvancedComb::reset() noexcept
{
    clearLoop();
}

void AdvancedComb::clearLoop() noexcept
{
    loop.reset();
    // s1 and s2 are the loop filter's two integrator states, cleared together with the delay line
    // so no old energy stays in the loop.
    s1 = s2 = 0.0;
}

void AdvancedComb::setFilterMode (int newMode) noexcept
{
    mode = newMode;
    // The state-variable family's weights, except that this topology has no blend modes: 9 to 11
    // fall back to low-pass as every other unknown mode does.
    setStateVariableWeights (newMode < 9 ? newMode : 0);
}

void AdvancedComb::setTargetPitch (float hz) noexcept
{
    // retune returns true only when the period jumped by more than 6 % and the delay line was
    // cleared; the filter states are cleared with it so the new pitch starts from silence.
    if (loop.retune (hz))
        s1 = s2 = 0.0;
}

void AdvancedComb::setParameters (float newCutoff, float second, float third, float fourth) noexcept
{
    const auto rate = (float) sampleRate;
    // w is the cutoff in cycles per sample after the 20 Hz .. 0.48 fs limits; 1000 Hz at 48000 Hz
    // gives about 0.0208.
    const auto fc = newCutoff < 20.0f ? 20.0f : std::min (newCutoff, 0.48f * rate);
    const auto w = fc / rate;

    float shelf = 1.0f;
    // Outside the shelving modes the third control is the quality and damping is its inverse,
    // floored so it never exceeds 100; a shape of 2 gives a damping of 0.5.
    if (! isShelvingMode (mode))
        damping = 1.0f / std::max (third, 0.01f);
    else
    {
        damping = shelfDamping;
        // In the shelving modes the third control is a boost in dB, capped at 48 dB; -100 dB or
        // less sets the shelf gain to exactly 0.
        shelf = third <= -100.0f ? 0.0f : decibelsToGain (std::min (third, 48.0f));
    }
    stageGain[0] = shelf;

    g = prewarp (w);
    loopDelay = 2.0f * damping / (juce::MathConstants<float>::twoPi * w);
    // The tone is cubed before scaling, so the default 66 % gives 0.66^3 * 0.99, about 0.285.
    feedbackAmount = std::pow (juce::jlimit (0.0f, 100.0f, second) / 100.0f, 3.0f) * 0.99f;

    // Tuning maps linearly onto notes 24 .. 108, with note 69 at 440 Hz; the default tuning of 1
    // gives note 32.4, about 53 Hz.
    const auto note = 24.0f + 84.0f * juce::jlimit (0.0f, 10.0f, fourth) / 10.0f;
    setTargetPitch (440.0f * std::pow (2.0f, (note - 69.0f) / 12.0f));

    // With a boosting shelf the peak is taken as (shelf - 1) / damping + 1, otherwise the larger
    // of 1 / damping and 1. Dividing 0.99 by it keeps the loop gain under 0.99: a shape of 2 gives
    // a peak of 2 and a cap of 0.495.
    const auto peak = isShelvingMode (mode) && shelf > 1.0f ? (1.0f / damping) * (shelf - 1.0f) + 1.0f
                                                            : std::max (1.0f / damping, 1.0f);
    feedbackGain = std::min (0.99f / peak, feedbackAmount);
}

float AdvancedComb::processSample (float x) noexcept
{
    // The read point is one period less loopDelay, never closer than 3 samples.
    const auto a = (double) loop.read (std::max (loop.getPeriod() - loopDelay, 3.0f));
    const double gg = g, R = damping, G = stageGain[0];
    // Trapezoidal state-variable step: the high-pass comes from solving the implicit equation,
    // then band and low integrate from it.
    const auto hp = (a - s2 - (gg + R) * s1) / ((gg + R) * gg + 1.0);
    const auto bp = gg * hp + s1;
    const auto lp = gg * bp + s2;
    // The 0.9999 factor makes both states leak away slowly instead of holding a value forever.
    s1 = (2.0 * bp - s1) * 0.9999;
    s2 = (2.0 * lp - s2) * 0.9999;
    if (! std::isfinite (s1) || std::abs (s1) > 10.0)
        s1 = 0.0;
    if (! std::isfinite (s2) || std::abs (s2) > 10.0)
        s2 = 0.0;

    // Shelf terms are scaled by G - 1, so at a shelf gain of 1 they add nothing and the mix
    // reduces to the plain weights.
    auto m = wDry * a + wLow * lp + wBand * bp + wHigh * hp + (G - 1.0) * (wLowShelf * lp + wBandShelf * bp + wHighShelf * hp);
    if (! std::isfinite (m))
    {
        // Caught before the DC blocker, whose state would otherwise hold the fault.
        reset();
        return 0.0f;
    }
    // The mix is limited to ±2 before the DC blocker, and that blocked value is both the output
    // and the feedback source.
    const auto out = loop.blockDC ((float) juce::jlimit (-2.0, 2.0, m));
    // The ramp is advanced after use, so the first sample after prepare enters at zero level.
    const auto in = x * inputGain * inputRamp;
    if (inputRamp < 1.0f)
        inputRamp = std::min (1.0f, inputRamp + inputRampStep);
    // Only the loop carries the input to the output, so new input is heard one period later.
    loop.write (softClip (in + out * feedbackGain));
    return std::isfinite (out) ? out : 0.0f;
}

float AdvancedComb::getMagnitudeForFrequency (float hz, float rate) const noexcept
{
    // Before setParameters has set g, the response is reported as flat.
    if (rate <= 0.0f || g <= 0.0f)
        return 1.0f;
    // Linearised loop: m = HP F z^-D w, w = x + fb m, so m / x = HP F z^-D / (1 - fb HP F z^-D).
    const auto w = juce::MathConstants<double>::twoPi * hz / rate;
    // s is the prewarped frequency divided by g, matching the normalised analogue prototype the
    // sample loop discretises.
    const Complex s (0.0, warpedFrequency (std::max (0.0f, hz), rate) / g);
    const double R = damping, G = stageGain[0];
    const auto den = s * s + R * s + 1.0;
    const auto lp = 1.0 / den, bp = s / den, hp = s * s / den;
    const auto filter = wDry + wLow * lp + wBand * bp + wHigh * hp + (G - 1.0) * (wLowShelf * lp + wBandShelf * bp + wHighShelf * hp);
    const auto delay = std::polar (1.0, -w * std::max (loop.getPeriod() - loopDelay, 3.0f));
    // The open path is the DC blocker, the loop filter and the delay; closing it with the capped
    // feedback gives the comb's peaks.
    const auto path = loop.dcBlockerResponse (w) * filter * delay;
    return finiteMagnitude (std::abs (path / (1.0 - (double) feedbackGain * path)));
}
