/*
 * Implements a two-pole low-pass from two trapezoidal one-pole stages, with positive feedback
 * through a one-pole high-pass into the second stage. setParameters derives the drive gain, and
 * updateCoefficients derives the prewarped g and the feedback K. processSample solves the loop
 * with a linear estimate before soft-clipping, and getMagnitudeForFrequency uses the linear
 * prototype with damping 2 - K.
 */
#include "dsp/filters/Korg35Filter.h"

using namespace filtermath;

void Korg35Filter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    reset();
}

void Korg35Filter::reset() noexcept
{
    s1 = s2 = s3 = 0.0;
}

void Korg35Filter::setParameters (float newCutoff, float second, float third, float) noexcept
{
    cutoff = newCutoff;
    resonance = second;
    // Drive 0 gives 0.5 and 100 gives 4; processSample divides its output by this gain again.
    driveGain = juce::jlimit (0.1f, 20.0f, 3.5f * juce::jlimit (0.0f, 100.0f, third) / 100.0f + 0.5f);
    updateCoefficients();
}

void Korg35Filter::updateCoefficients() noexcept
{
    if (sampleRate <= 0.0)
        return;
    const auto rate = (float) sampleRate;
    const auto fc = cutoff < 20.0f ? 20.0f : std::min (cutoff, 0.48f * rate);
    g = prewarp (fc / rate);
    // Resonance 0.5 gives K = 1; from 0.99 up, K is held at 1.98 so that the damping 2 - K stays
    // at least 0.02.
    feedback = juce::jlimit (0.0, 1.98, 2.0 * (double) resonance);
}

float Korg35Filter::processSample (float x) noexcept
{
    if (! std::isfinite (s1) || ! std::isfinite (s2) || ! std::isfinite (s3)
        || std::abs (s1) > 50.0 || std::abs (s2) > 50.0 || std::abs (s3) > 50.0)
        reset();

    const double gg = g, G = gg / (1.0 + gg), K = feedback;
    const auto dx = (double) driveGain * x;

    // First low-pass.
    const auto v1 = (dx - s1) * G;
    const auto y1 = v1 + s1;
    s1 = y1 + v1;

    // Second low-pass y = G u + S2 with u = y1 + K hp (y), hp (y) = (1 - G) y - S3.
    const auto S2 = s2 * (1.0 - G);
    const auto S3 = s3 * (1.0 - G);
    // Solves the linear loop for y with the clipper ignored; the clipper then acts on the stage
    // input built from this estimate.
    const auto yEstimate = (G * y1 - G * K * S3 + S2) / (1.0 - K * G * (1.0 - G));
    const auto u = (double) softClip ((float) (y1 + K * ((1.0 - G) * yEstimate - S3)));
    const auto v2 = (u - s2) * G;
    const auto y = v2 + s2;
    s2 = y + v2;
    const auto v3 = (y - s3) * G; // the feedback high-pass is y minus this low-pass
    s3 = v3 + s3 + v3;

    const auto out = y / driveGain;
    if (! std::isfinite (out))
    {
        reset();
        return 0.0f;
    }
    return (float) out;
}

float Korg35Filter::getMagnitudeForFrequency (float hz, float rate) const noexcept
{
    if (rate <= 0.0f || g <= 0.0f)
        return 1.0f;
    const Complex s (0.0, warpedFrequency (std::max (0.0f, hz), rate) / g);
    const auto den = s * s + (2.0 - feedback) * s + 1.0;
    // Skips the division when the denominator vanishes.
    if (std::norm (den) < 1.0e-20)
        return 1.0f;
    return finiteMagnitude (std::abs (1.0 / den));
}
