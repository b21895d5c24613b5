/*
 * Implements the comb's delay loop. prepare sizes the one-channel delay line to one second and
 * redesigns the 20 Hz high-pass at the real rate, and retune turns a pitch into a period in
 * samples, clearing both when the period moves by more than 6 %. dcBlockerResponse evaluates the
 * same high-pass for plotting.
 */
#include "dsp/filters/CombDelayLoop.h"

CombDelayLoop::CombDelayLoop()
    : dcBlocker (juce::dsp::IIR::Coefficients<float>::makeHighPass (44100.0, 20.0f))
{
}

void CombDelayLoop::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    delayLine.prepare ({ spec.sampleRate, spec.maximumBlockSize, 1 });
    // At least 4 samples, so very low rates still leave room for the Lagrange reads.
    delayLine.setMaximumDelayInSamples (std::max (4, (int) sampleRate));
    *dcBlocker.coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (sampleRate, 20.0f);
    reset();
}

void CombDelayLoop::reset() noexcept
{
    delayLine.reset();
    dcBlocker.reset();
}

bool CombDelayLoop::retune (float hz) noexcept
{
    const auto rate = (float) sampleRate;
    // 440 Hz at 48000 Hz gives a period of about 109.1; moving to 466 Hz gives about 103.0, a
    // ratio near 0.944, so it glides without a reset.
    const auto p = hz < 20.0f ? 20.0f : std::min (hz, 0.45f * rate);
    const auto P = rate / p;
    // A zero period is treated as a first tuning and never resets.
    const auto jumped = period > 0.0f && (P / period > 1.06f || P / period < 0.94f);
    if (jumped)
        reset();
    pitch = p;
    period = P;
    return jumped;
}

filtermath::Complex CombDelayLoop::dcBlockerResponse (double w) const noexcept
{
    const auto* c = dcBlocker.coefficients->getRawCoefficients();
    const filtermath::Complex z1 = std::polar (1.0, -w), z2 = z1 * z1;
    // The raw coefficients are normalised, so a0 is 1 and the last two entries are a1 and a2.
    return ((double) c[0] + (double) c[1] * z1 + (double) c[2] * z2) / (1.0 + (double) c[3] * z1 + (double) c[4] * z2);
}
