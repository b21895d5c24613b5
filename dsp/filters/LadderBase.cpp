/*
 * Implements a four-stage trapezoidal ladder with nonlinear global feedback, shared by a classic
 * and a modern variant that differ in feedback gain, solver iterations, state checks and output
 * scaling. setParameters maps the controls, whose meanings differ in the shelving modes, and calls
 * updateCoefficients, which prewarps the cutoff and latches the resonance that processSample
 * reads. processSample saturates and dithers the input, solves the feedback loop by a bracketed
 * Newton iteration, runs the stages, then mixes blended-order outputs or a shelf.
 * getMagnitudeForFrequency treats the same structure as linear.
 */
#include "dsp/filters/LadderBase.h"

using namespace filtermath;

LadderBase::LadderBase (Variant variant) : modern (variant == Variant::modern)
{
    // This sets the slope descriptor and the shelving drive and shape descriptors. The
    // setFilterMode call, made inside the constructor, resolves to LadderBase::setFilterMode and
    // fills the weights for the default mode.
    mainParams[3] = { "Slope", 12.0f, 48.0f, 12.0f, -1.0f, "dB",
                      "Slope\nControls the steepness of the filter roll-off. Higher values provide sharper attenuation." };
    shelfParams[2] = { "Drive", 0.0f, 100.0f, 50.0f, -1.0f, "%",
                       "Drive\nSaturates the ladder filter stages. Higher values add analog-style warmth and compression." };
    shelfParams[3] = { "Shape", 0.0f, 100.0f, 50.0f, -1.0f, "%",
                       "Shape\nAdjusts the shelving response curve. Higher values create a steeper transition around the cutoff." };
    setFilterMode (mode);
}

void LadderBase::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    reset();
}

void LadderBase::reset() noexcept
{
    stageState.fill (0.0);
}

void LadderBase::setFilterMode (int newMode) noexcept
{
    mode = newMode;
    // The state-variable family's weights, except that this topology has no blend modes: 9 to 11
    // fall back to low-pass as every other unknown mode does.
    setStateVariableWeights (newMode < 9 ? newMode : 0);
}

float LadderBase::feedbackGain (float r) const noexcept
{
    // For example, r = 10 gives x = 1 and a gain of 3.75 (classic) or 3 (modern); r = 5 gives
    // 0.9375 or 0.75.
    const auto x = 0.1f * juce::jlimit (0.0f, 10.0f, r);
    return (modern ? 3.0f : 3.75f) * x * x;
}

void LadderBase::setParameters (float newCutoff, float second, float third, float fourth) noexcept
{
    cutoff = newCutoff;
    if (! isShelvingMode (mode))
    {
        resonance = second;
        // A slope of 12 .. 48 dB becomes 1 .. 4 poles; orderBlend limits the value later.
        orderValue = fourth / 12.0f;
    }
    else
    {
        shelfGain = decibelsToGain (juce::jlimit (-48.0f, 48.0f, second));
        // Shape 0 .. 100 % becomes 1 .. 4, and the resonance is held at 0.707 while shelving.
        orderValue = 1.0f + 3.0f * juce::jlimit (0.0f, 100.0f, fourth) / 100.0f;
        resonance = 0.707f;
    }
    // Drive 0 .. 100 % gives an input gain of 1 .. 10 (classic) or 1 .. 20 (modern).
    driveGain = 1.0f + (modern ? 19.0f : 9.0f) * juce::jlimit (0.0f, 100.0f, third) / 100.0f;
    updateCoefficients();
}

void LadderBase::updateCoefficients() noexcept
{
    if (sampleRate <= 0.0)
        return;
    const auto rate = (float) sampleRate;
    const auto fc = cutoff < 20.0f ? 20.0f : std::min (cutoff, 0.48f * rate);
    g = prewarp (fc / rate);
    // processSample reads the resonance only through this copy, so a new value reaches the audio
    // only once updateCoefficients runs with a positive sample rate.
    resonanceInUse = resonance;
}

namespace
{
/** The k-pole outputs (k = 1 .. 3) of the mode's family, from the input u0 and the stage outputs. */
template <typename T>
std::array<T, 3> familyOutputs (int mode, T u0, T y1, T y2, T y3)
{
    // Mode 2 forms high-pass outputs from binomial differences of the input and stages, mode 3
    // forms band-pass-like differences, and every other mode uses the plain stage outputs.
    if (mode == 2)
        return { u0 - y1, u0 - 2.0 * y1 + y2, u0 - 3.0 * y1 + 3.0 * y2 - y3 };
    if (mode == 3)
        return { 2.0 * y1 - 2.0 * y2, 2.0 * y1 - 2.0 * y2, 4.0 * y2 - 4.0 * y3 };
    return { y1, y2, y3 };
}

/** The order split: the blend from output idx (1 .. 3) to idx + 1 by f, the order limited to 1 .. 4. */
std::pair<int, double> orderBlend (float orderValue)
{
    // For example, order 2.5 gives idx 2 and f 0.5, an even blend of the 2- and 3-pole outputs;
    // order 4 gives idx 3 and f 1, the 4-pole output alone.
    const auto o = juce::jlimit (1.0f, 4.0f, orderValue);
    const auto idx = juce::jlimit (1, 3, (int) o);
    return { idx, (double) o - idx };
}
} // namespace

float LadderBase::processSample (float xIn) noexcept
{
    if (modern)
        for (auto s : stageState)
            if (! std::isfinite (s))
            {
                stageState.fill (0.0);
                break;
            }

    const double x = xIn;
    const auto kfb = (double) feedbackGain (resonanceInUse);
    const auto in = 0.75 * (double) softClip (driveGain * xIn);

    // A linear congruential step; r is roughly uniform in -0.5 .. 0.5, and the dither scales with
    // the input level, the drive and the feedback.
    noiseSeed = noiseSeed * 1103515245u + 12345u;
    const auto bits = (double) (noiseSeed & 0x7fffffffu);
    const auto r = modern ? bits / 2147483647.0 - 0.5 : bits * 4.65661287e-10 - 0.5;
    const auto inD = in + (std::abs (in) * 1.0e-5 * (0.2 * driveGain + 1.0) + kfb * 1.0e-6) * r;

    const double gg = g, h = 1.0 / (1.0 + gg);
    auto& s = stageState;
    const auto a = gg * h;
    const auto A4 = a * a * a * a;
    // S is the ladder output the states alone would produce, and A4 is the gain from the ladder
    // input to its output.
    const auto S = ((((s[0] * h) * gg + s[1]) * h * gg + s[2]) * h * gg + s[3]) * h;

    // y = A4 (in - sat (kfb y)) + S, bracketed Newton.
    double lo = S - 2.0, hi = S + 2.0, y = S;
    const auto iterations = modern ? 16 : 4;
    for (int it = 0; it < iterations; ++it)
    {
        const auto t = juce::jlimit (-20.0, 20.0, kfb * y);
        const auto A = (double) softClip ((float) t);
        const auto F = y - A4 * inD + A4 * A - S;
        if (modern && std::abs (F) < 1.0e-7)
            break;
        if (F >= 0.0)
            hi = y;
        else
            lo = y;
        auto D = 1.0 + kfb * A4 * (double) softClipSlope ((float) t);
        // Keeps the derivative away from zero while preserving its sign.
        if (std::abs (D) < 1.0e-6)
            D = D < 0.0 ? -1.0e-6 : 1.0e-6;
        y -= juce::jlimit (-0.25, 0.25, F / D);
        if (y < lo || y > hi)
            y = 0.5 * (lo + hi);
        if (modern && std::abs (hi - lo) < 1.0e-10)
            break;
    }
    if (! std::isfinite (y))
        y = S;

    // With y solved, the feedback-corrected input u0 drives the four stages, each state leaking by
    // 0.999999.
    const auto u0 = inD - (double) softClip ((float) juce::jlimit (-20.0, 20.0, kfb * y));
    const auto y1 = (gg * u0 + s[0]) * h;
    const auto y2 = (gg * y1 + s[1]) * h;
    const auto y3 = (gg * y2 + s[2]) * h;
    const auto y4 = (gg * y3 + s[3]) * h;
    s[0] = (2.0 * y1 - s[0]) * 0.999999;
    s[1] = (2.0 * y2 - s[1]) * 0.999999;
    s[2] = (2.0 * y3 - s[2]) * 0.999999;
    s[3] = (2.0 * y4 - s[3]) * 0.999999;

    // Binomial combinations of the stage outputs give the 4-pole high-pass and band-pass.
    const auto hp4 = u0 - 4.0 * y1 + 6.0 * y2 - 4.0 * y3 + y4;
    const auto bp4 = 4.0 * y2 - 8.0 * y3 + 4.0 * y4;
    const double G = shelfGain;

    double out;
    if (! isShelvingMode (mode))
    {
        const auto m4 = wDry * x + (wLow + wLowShelf * (G - 1.0)) * y4 + (wBand + wBandShelf * (G - 1.0)) * bp4
                        + (wHigh + wHighShelf * (G - 1.0)) * hp4;
        const auto m = familyOutputs (mode, u0, y1, y2, y3);
        // Index 0 is the dry input, 1 .. 3 are the family's 1- to 3-pole outputs, and 4 is the
        // mode-weighted 4-pole mix.
        const std::array<double, 5> outputs { x, m[0], m[1], m[2], m4 };
        const auto [idx, f] = orderBlend (orderValue);
        out = (1.0 - f) * outputs[(size_t) idx] + f * outputs[(size_t) idx + 1];
    }
    else
    {
        // Shape moves each shelf's filtered part from its 1-pole form (sh = 0) to its 4-pole form
        // (sh = 1).
        const auto sh = (double) (juce::jlimit (1.0f, 4.0f, orderValue) - 1.0f) / 3.0;
        out = x + (G - 1.0) * (wLowShelf * ((1.0 - sh) * y1 + sh * y4) + wHighShelf * ((1.0 - sh) * (x - y1) + sh * hp4) + wBandShelf * ((1.0 - sh) * (2.0 * y1 - 2.0 * y2) + sh * bp4));
    }

    if (modern)
        out *= 1.0 + kfb;
    if (! std::isfinite (out))
    {
        reset();
        return 0.0f;
    }
    return (float) out;
}

float LadderBase::getMagnitudeForFrequency (float hz, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;

    const auto fc = juce::jlimit (20.0f, 0.48f * rate, cutoff);
    // d is the frequency relative to the prewarped cutoff, so each stage responds as 1 / (1 + j
    // d).
    const auto d = warpedFrequency (std::max (0.0f, hz), rate) / std::tan (juce::MathConstants<double>::pi * fc / rate);
    const Complex H1 = 1.0 / Complex (1.0, d);
    const auto P = std::pow (Complex (1.0, d), 4);
    if (std::norm (P) < 1.0e-10)
        return 1.0f;
    const auto kfb = (double) feedbackGain (resonance);
    // The loop treated as linear: u0 (1 + kfb / (1 + j d)^4) equals the input, so the ladder input
    // is inputGain / Q.
    const auto Q = 1.0 + kfb / P;
    if (std::norm (Q) < 1.0e-10)
        return 1.0f;

    // Small signals see the input stage's gain 0.75 x drive before the ladder.
    const auto inputGain = 0.75 * driveGain;
    const Complex U = inputGain / Q;
    const auto Y1 = U * H1, Y2 = Y1 * H1, Y3 = Y2 * H1, Y4 = Y3 * H1;
    const auto HP4 = U - 4.0 * Y1 + 6.0 * Y2 - 4.0 * Y3 + Y4;
    const auto BP4 = 4.0 * Y2 - 8.0 * Y3 + 4.0 * Y4;
    const double G = shelfGain;
    const auto scale = modern ? 1.0 + kfb : 1.0;

    if (! isShelvingMode (mode))
    {
        const auto M4 = wDry + (wLow + wLowShelf * (G - 1.0)) * Y4 + (wBand + wBandShelf * (G - 1.0)) * BP4
                        + (wHigh + wHighShelf * (G - 1.0)) * HP4;
        const auto m = familyOutputs<Complex> (mode, U, Y1, Y2, Y3);
        const std::array<Complex, 5> outputs { 1.0, m[0], m[1], m[2], M4 };
        const auto [idx, f] = orderBlend (orderValue);
        return finiteMagnitude (std::abs ((1.0 - f) * outputs[(size_t) idx] + f * outputs[(size_t) idx + 1]) * scale);
    }

    const auto sh = (double) (juce::jlimit (1.0f, 4.0f, orderValue) - 1.0f) / 3.0;
    const auto T = 1.0 + (G - 1.0) * (wLowShelf * ((1.0 - sh) * Y1 + sh * Y4) + wHighShelf * ((1.0 - sh) * (1.0 - Y1) + sh * HP4) + wBandShelf * ((1.0 - sh) * (2.0 * Y1 - 2.0 * Y2) + sh * BP4));
    auto result = std::abs (T) * scale;
    // The modern shelf display is capped at 16.
    if (modern)
        result = std::min (result, 16.0);
    return finiteMagnitude (result);
}
