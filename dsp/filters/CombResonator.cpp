/*
 * Runs a pitched comb resonator: the cutoff sets the loop's pitch, resonance the feedback, drive
 * the input gain and brightness a one-pole low-pass inside the loop. Each sample reads the loop,
 * damps it with the one-pole, blocks DC, and writes the input plus the fed-back signal back into
 * the delay line; only the output is soft-clipped. getMagnitudeForFrequency evaluates the same
 * path as a linear system.
 */
#include "dsp/filters/CombResonator.h"

using namespace filtermath;

CombResonator::CombResonator()
{
    mainParams = { { { "Cutoff", 20.0f, 20000.0f, 440.0f, 2000.0f, "Hz", "Cutoff Frequency\nDetermines the fundamental pitch of the comb resonator." },
                     { "Res", 0.1f, 20.0f, 1.0f, 2.0f, "", "Resonance\nControls the feedback amount of the comb filter. Higher values create longer, more pronounced ringing." },
                     { "Drive", 0.0f, 100.0f, 50.0f, -1.0f, "%", "Drive\nAdds saturation to the comb feedback path. Higher values warm up the resonance." },
                     { "Brightness", 0.0f, 100.0f, 100.0f, -1.0f, "%", "Brightness\nFilters the high-frequency content of the comb feedback. Lower values darken the resonance." } } };
    shelfParams = { { { "Cutoff", 20.0f, 20000.0f, 440.0f, 2000.0f, "Hz", "Cutoff Frequency\nDetermines the fundamental pitch of the comb resonator." },
                      { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB", "Boost/Cut\nShelving boost or cut at the cutoff frequency." },
                      { "Shape", 0.0f, 100.0f, 50.0f, -1.0f, "%", "Shape\nAdjusts the contour of the shelving curve." },
                      { "Brightness", 0.0f, 100.0f, 100.0f, -1.0f, "%", "Brightness\nFilters the high-frequency content of the comb feedback." } } };
}

void CombResonator::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    loop.prepare (spec);
    dampingState = 0.0f;
}

void CombResonator::reset() noexcept
{
    loop.reset();
    dampingState = 0.0f;
}

void CombResonator::setTargetPitch (float hz) noexcept
{
    // A jump restarts the resonance from silence, the DC blocker's memory included.
    if (loop.retune (hz))
        dampingState = 0.0f;
}

void CombResonator::setParameters (float newCutoff, float second, float third, float fourth) noexcept
{
    setTargetPitch (newCutoff);
    // Resonance 0.1 .. 20 maps linearly onto feedback 0 .. 0.999; the default 1 gives about 0.045.
    feedbackAmount = (juce::jlimit (0.1f, 20.0f, second) - 0.1f) * 0.999f / 19.9f;
    // Drive 0 .. 100 % maps to an input gain of 0.1 .. 10, with 50 % at unity.
    inputGain = std::pow (10.0f, (juce::jlimit (0.0f, 100.0f, third) - 50.0f) / 50.0f);
    // Brightness sweeps the damping cutoff over three decades from 20 Hz, so 50 % gives about 632
    // Hz and 100 % gives 20 kHz, limited to 0.45 fs.
    const auto h = std::pow (1000.0f, juce::jlimit (0.0f, 100.0f, fourth) / 100.0f);
    dampingCutoff = 20.0f * h < 20.0f ? 20.0f : std::min (20.0f * h, 0.45f * (float) sampleRate);
    const auto o = juce::MathConstants<float>::twoPi * dampingCutoff / (float) sampleRate;
    dampingCoeff = o / (o + 1.0f);
    // With a coefficient of 0.5 this is 1 sample.
    dampingDelay = (1.0f - dampingCoeff) / dampingCoeff;
}

float CombResonator::processSample (float x) noexcept
{
    const auto a = loop.read (getDelayRead());
    // The one-pole's memory is the DC-blocked value stored below, so the blocker sits inside the
    // damping filter's recursion.
    const auto l = dampingState + (a - dampingState) * dampingCoeff;
    if (! std::isfinite (l))
    {
        // Caught before the DC blocker, whose state would otherwise hold the fault.
        reset();
        return 0.0f;
    }
    const auto c = loop.blockDC (l);
    dampingState = c;
    const auto y = x * inputGain + feedbackAmount * c;
    // The delay line receives the unclipped sum; only the returned output passes through softClip.
    loop.write (std::isfinite (y) ? y : 0.0f);
    const auto out = softClip (y);
    return std::isfinite (out) ? out : 0.0f;
}

float CombResonator::getMagnitudeForFrequency (float hz, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;
    // The loop, linearised: y = gain x + fb HP (l), l = (1 - r) HP (l) z^-1 + r a, a = y z^-D.
    const auto w = juce::MathConstants<double>::twoPi * hz / rate;
    const auto hp = loop.dcBlockerResponse (w);
    const double r = dampingCoeff;
    const auto z1 = std::polar (1.0, -w);
    // The blocker's response appears in the one-pole's feedback term because dampingState holds
    // the blocked value, as in processSample.
    const auto damped = r * hp / (1.0 - (1.0 - r) * hp * z1);
    const auto loop = (double) feedbackAmount * damped * std::polar (1.0, -w * getDelayRead());
    // Closing the loop around the input gain gives the resonant peaks at multiples of the pitch.
    return finiteMagnitude (std::abs ((double) inputGain / (1.0 - loop)));
}
