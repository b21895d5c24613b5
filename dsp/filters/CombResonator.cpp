#include "dsp/filters/CombResonator.h"

using namespace filtermath;

namespace
{
/** The response of a biquad's coefficients (b0, b1, b2, a1, a2 with a0 = 1) at w radians per sample. */
Complex biquadResponse (const float* c, double w) noexcept
{
    const Complex z1 = std::polar (1.0, -w), z2 = z1 * z1;
    return ((double) c[0] + (double) c[1] * z1 + (double) c[2] * z2) / (1.0 + (double) c[3] * z1 + (double) c[4] * z2);
}
} // namespace

CombResonator::CombResonator()
    : dcBlocker (juce::dsp::IIR::Coefficients<float>::makeHighPass (44100.0, 20.0f))
{
    mainParams = { {
        { "Cutoff", 20.0f, 20000.0f, 440.0f, 2000.0f, "Hz", "Cutoff Frequency\nDetermines the fundamental pitch of the comb resonator." },
        { "Res", 0.1f, 20.0f, 1.0f, 2.0f, "", "Resonance\nControls the feedback amount of the comb filter. Higher values create longer, more pronounced ringing." },
        { "Drive", 0.0f, 100.0f, 50.0f, -1.0f, "%", "Drive\nAdds saturation to the comb feedback path. Higher values warm up the resonance." },
        { "Brightness", 0.0f, 100.0f, 100.0f, -1.0f, "%", "Brightness\nFilters the high-frequency content of the comb feedback. Lower values darken the resonance." } } };
    shelfParams = { {
        { "Cutoff", 20.0f, 20000.0f, 440.0f, 2000.0f, "Hz", "Cutoff Frequency\nDetermines the fundamental pitch of the comb resonator." },
        { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB", "Boost/Cut\nShelving boost or cut at the cutoff frequency." },
        { "Shape", 0.0f, 100.0f, 50.0f, -1.0f, "%", "Shape\nAdjusts the contour of the shelving curve." },
        { "Brightness", 0.0f, 100.0f, 100.0f, -1.0f, "%", "Brightness\nFilters the high-frequency content of the comb feedback." } } };
}

void CombResonator::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    maxDelay = std::max (4, (int) sampleRate);
    delayLine.prepare ({ spec.sampleRate, spec.maximumBlockSize, 1 });
    delayLine.setMaximumDelayInSamples (maxDelay);
    delayLine.reset();
    *dcBlocker.coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (sampleRate, 20.0f);
    dcBlocker.reset();
    dampingState = 0.0f;
}

void CombResonator::reset() noexcept
{
    delayLine.reset();
    dcBlocker.reset();
    dampingState = 0.0f;
}

void CombResonator::setTargetPitch (float hz) noexcept
{
    const auto rate = (float) sampleRate;
    const auto p = hz < 20.0f ? 20.0f : std::min (hz, 0.45f * rate);
    const auto P = rate / p;
    if (period > 0.0f && (P / period > 1.06f || P / period < 0.94f))
    {
        // A jump restarts the resonance from silence, the DC blocker's memory included.
        delayLine.reset();
        dcBlocker.reset();
        dampingState = 0.0f;
    }
    pitch = p;
    period = P;
}

void CombResonator::setParameters (float newCutoff, float p2, float p3, float p4) noexcept
{
    setTargetPitch (newCutoff);
    feedbackAmount = (juce::jlimit (0.1f, 20.0f, p2) - 0.1f) * 0.999f / 19.9f;
    inputGain = std::pow (10.0f, (juce::jlimit (0.0f, 100.0f, p3) - 50.0f) / 50.0f);
    const auto h = std::pow (1000.0f, juce::jlimit (0.0f, 100.0f, p4) / 100.0f);
    dampingCutoff = 20.0f * h < 20.0f ? 20.0f : std::min (20.0f * h, 0.45f * (float) sampleRate);
    const auto o = juce::MathConstants<float>::twoPi * dampingCutoff / (float) sampleRate;
    dampingCoeff = o / (o + 1.0f);
    dampingDelay = (1.0f - dampingCoeff) / dampingCoeff;
}

float CombResonator::processSample (float x) noexcept
{
    const auto a = delayLine.popSample (0, getDelayRead());
    const auto l = dampingState + (a - dampingState) * dampingCoeff;
    if (! std::isfinite (l))
    {
        // Caught before the DC blocker, whose state would otherwise hold the fault.
        reset();
        return 0.0f;
    }
    const auto c = dcBlocker.processSample (l);
    dampingState = c;
    const auto y = x * inputGain + feedbackAmount * c;
    delayLine.pushSample (0, std::isfinite (y) ? y : 0.0f);
    const auto out = softClip (y);
    return std::isfinite (out) ? out : 0.0f;
}

float CombResonator::getMagnitudeForFrequency (float hz, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;
    // The loop, linearised: y = gain x + fb HP (l), l = (1 - r) HP (l) z^-1 + r a, a = y z^-D.
    const auto w = juce::MathConstants<double>::twoPi * hz / rate;
    const auto hp = biquadResponse (dcBlocker.coefficients->getRawCoefficients(), w);
    const double r = dampingCoeff;
    const auto z1 = std::polar (1.0, -w);
    const auto damped = r * hp / (1.0 - (1.0 - r) * hp * z1);
    const auto loop = (double) feedbackAmount * damped * std::polar (1.0, -w * getDelayRead());
    return finiteMagnitude (std::abs ((double) inputGain / (1.0 - loop)));
}
