#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>
#include <complex>

/** Small shared pieces of the creative filter library: the frequency warping, the saturator,
    the Butterworth section qualities, the mode groups and the complex responses of a
    state-variable stage. Pure functions; any thread; no allocation after first use. */
namespace filtermath
{
constexpr float pi = 3.1415927f;

/** The prewarped integrator gain of a normalised frequency w = f / fs (0 < w < 0.5): a rational
    approximation of tan (pi w), exact to a few parts in ten thousand up to w = 0.49. */
[[nodiscard]] inline float prewarp (float w) noexcept
{
    return pi * w * (1.0f - 0.721125f * w * w) / (1.0f - 4.0f * w * w);
}

/** The exact warped frequency tan (pi f / fs) of the bilinear transform, with f limited to
    0 .. 0.499 fs. Display responses use it: a trapezoidal stage with gain g answers at f exactly
    as its analogue prototype at s = j tan (pi f / fs) / g. */
[[nodiscard]] inline double warpedFrequency (double hz, double sampleRate) noexcept
{
    const auto f = juce::jlimit (0.0, 0.499 * sampleRate, hz);
    return std::tan (juce::MathConstants<double>::pi * f / sampleRate);
}

/** A monotonic soft clipper with unit slope at 0 and limits of +-1 (reached at |v| = 3):
    v (27 + v^2) / (27 + 9 v^2), a close and cheap stand-in for tanh. Loud signals are bent
    towards the limit, never back towards zero. */
[[nodiscard]] inline float softClip (float v) noexcept
{
    if (v >= 3.0f)
        return 1.0f;
    if (v <= -3.0f)
        return -1.0f;
    const auto v2 = v * v;
    return v * (27.0f + v2) / (27.0f + 9.0f * v2);
}

/** Slope of softClip at v. */
[[nodiscard]] inline float softClipSlope (float v) noexcept
{
    if (std::abs (v) >= 3.0f)
        return 0.0f;
    const auto v2 = v * v;
    const auto d = 27.0f + 9.0f * v2;
    return ((27.0f + 3.0f * v2) * d - v * (27.0f + v2) * 18.0f * v) / (d * d);
}

/** The quality of section k (0 .. n - 1) of an order-2n Butterworth cascade of n two-pole
    sections (n = 1 .. 8); n and k are limited to that range. */
[[nodiscard]] float butterworthQ (int n, int k) noexcept;

/** The process-wide table of 8 x 256 shares: row r, column j holds
    (0.1 + 19.9 j / 255)^(1 / (r + 1)), the share each of r + 1 cascaded stages carries of a
    resonance between 0.1 and 20. Built once on first use (thread-safe). */
[[nodiscard]] const std::array<std::array<float, 256>, 8>& rootTable() noexcept;

/** Response modes in which the second control is a boost in dB (low shelf, high shelf, peak
    and the shelf morph). */
[[nodiscard]] constexpr bool isShelvingMode (int mode) noexcept
{
    return mode == 5 || mode == 6 || mode == 7 || mode == 11;
}

/** 10^(dB / 20). */
[[nodiscard]] inline float decibelsToGain (float dB) noexcept { return std::pow (10.0f, dB * 0.05f); }

using Complex = std::complex<double>;

/** The three outputs of a two-pole state-variable stage at the normalised frequency r (the
    warped frequency divided by the stage's gain), with k = 1 / Q the total damping. */
struct StageResponse
{
    Complex low, band, high;
};

[[nodiscard]] inline StageResponse stageResponse (double r, double k) noexcept
{
    const Complex s (0.0, r);
    const auto den = s * s + k * s + 1.0;
    return { 1.0 / den, s / den, s * s / den };
}

/** A level far beyond anything the designs make of audio (peaks of a few units through a design
    gain of at most 80 dB). A stage output past it comes from a fault upstream, such as an
    absurd input sample; the topology then clears its state at once instead of letting the
    excess ring down for a large part of a second. */
constexpr double absurdLevel = 1.0e8;

/** True for a finite value below absurdLevel in magnitude (false for NaN and infinities). */
[[nodiscard]] inline bool isSaneLevel (double v) noexcept { return std::abs (v) < absurdLevel; }

/** |x|, or 0 when x is not finite. */
[[nodiscard]] inline float finiteMagnitude (double x) noexcept
{
    return std::isfinite (x) ? (float) std::abs (x) : 0.0f;
}

/** The magnitude of a cascade of up to eight stages at a frequency: each stage whose wet share is
    at least 0.001 and whose frequency ratio g is positive multiplies in |1 + wet (y - 1)|, where
    y = stageAt (i, omega / g[i]) is the stage's complex response and omega the warped frequency
    of `hz` (at least 20 Hz). 1 for a rate that is not positive; 0 when the product is not finite. */
template <typename StageResponse>
[[nodiscard]] float cascadeMagnitude (float hz, float rate, const std::array<float, 8>& wet,
                                      const std::array<float, 8>& g, StageResponse&& stageAt) noexcept
{
    if (rate <= 0.0f)
        return 1.0f;
    const auto omega = warpedFrequency (std::max (20.0f, hz), rate);
    double product = 1.0;
    for (size_t i = 0; i < 8; ++i)
    {
        const auto w = (double) wet[i];
        if (w < 0.001 || g[i] <= 0.0f)
            continue;
        product *= std::abs (1.0 + w * (stageAt (i, omega / g[i]) - 1.0));
    }
    return finiteMagnitude (product);
}
} // namespace filtermath

namespace filtermath
{
/** The layout of a cascade of up to eight two-pole stages for a continuous stage count (limited
    to 1 .. 8): the whole stages run fully, the next one is blended in by the fraction, and each
    stage takes the Butterworth quality of its place, interpolated between the two neighbouring
    whole orders. */
struct CascadeLayout
{
    float stages = 1.0f;             // S, the limited stage count
    int lo = 1, hi = 2;              // whole stages and the next order (at most 8)
    float frac = 0.0f;               // S - lo
    int numStages = 1;               // stages that run
    std::array<float, 8> wet {};     // clamp (S - i, 0, 1)
    std::array<float, 8> quality {}; // Butterworth quality of stage i
};

[[nodiscard]] CascadeLayout cascadeLayout (float stageCount) noexcept;

/** The cascade update the state-variable cascades share: lays out the stage count (see
    cascadeLayout), gives every stage the gain of its equal share of a boost in dB, its
    wetness and its Butterworth quality, and halves the state of the stages that stop running
    so they die away instead of stopping. Returns the layout. */
template <typename Sample>
CascadeLayout layOutStages (float stageCount, float boostDb, std::array<Sample, 8>& state1, std::array<Sample, 8>& state2,
                            std::array<float, 8>& shelfGain, std::array<float, 8>& wet, std::array<float, 8>& quality) noexcept
{
    const auto c = cascadeLayout (stageCount);
    for (int i = c.numStages; i < 8; ++i)
    {
        state1[(size_t) i] *= (Sample) 0.5;
        state2[(size_t) i] *= (Sample) 0.5;
    }
    const auto G = decibelsToGain (boostDb * (1.0f / c.stages));
    for (size_t i = 0; i < 8; ++i)
    {
        shelfGain[i] = G;
        wet[i] = c.wet[i];
        quality[i] = c.quality[i];
    }
    return c;
}

/** What the fourth control (slope, 12 .. 96 dB per octave) makes of a state-variable cascade in
    a mode. Outside the shelving modes the slope's stage count (slope / 12, limited to 1 .. 8);
    in the peak mode (7) one stage whose quality the slope sets (0.707 .. 10); in the shelf modes
    steeper slopes run fewer stages. */
struct SlopeSetting
{
    float slopeStages = 1.0f; // slope / 12, limited to 1 .. 8
    float stageCount = 1.0f;
    bool setsPeakQuality = false;
    float peakQuality = 0.707f;
};

[[nodiscard]] SlopeSetting stateVariableSlope (int mode, float slope) noexcept;

/** The peak mode's stage quality for a boost in dB: the slope's quality raised by a boost and
    lowered by a cut, by 10^(|boost| / 40). */
[[nodiscard]] inline float peakQualityForBoost (float peakQ, float boostDb) noexcept
{
    const auto A = std::pow (10.0f, std::abs (boostDb) * 0.025f);
    return boostDb > 0.0f ? peakQ * A : (boostDb < 0.0f ? peakQ / A : peakQ);
}

/** The two coefficients of a trapezoidal state-variable stage with integrator gain g and
    damping R: k = 2 R + g, which multiplies the first state in the high-pass output, and
    h = 1 / (k g + 1), the high-pass output's normaliser. */
struct TrapezoidalStage
{
    float k = 0.0f, h = 1.0f;
};

[[nodiscard]] inline TrapezoidalStage trapezoidalStage (float g, float R) noexcept
{
    const auto k = 2.0f * R + g;
    return { k, 1.0f / (k * g + 1.0f) };
}
} // namespace filtermath
