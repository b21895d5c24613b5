#include "dsp/filters/UnifiedSVF.h"

using namespace filtermath;

namespace
{
/** Keeps a state finite and within +-1e8, bending larger values back softly. */
double limitState (double s) noexcept
{
    if (! std::isfinite (s))
        return 0.0;
    if (std::abs (s) > 1.0e8)
        return 1.0e8 * (double) softClip ((float) (s / 1.0e8));
    return s;
}
/** The largest global feedback f for which 1 + f L^n has no zero in the right half plane,
    L = 1 / (s^2 + k s + 1): the smallest |L|^-n over the frequencies where n arg L is an odd
    multiple of -pi. */
double stableFeedbackLimit (int n, double k) noexcept
{
    double limit = 1.0e9;
    for (int m = 0; 2 * m + 1 < n; ++m)
    {
        const auto theta = (2 * m + 1) * juce::MathConstants<double>::pi / n;
        double w = 1.0;
        if (std::abs (theta - juce::MathConstants<double>::halfPi) > 1.0e-9)
        {
            const auto T = std::tan (theta);
            w = (-k + (T > 0.0 ? 1.0 : -1.0) * std::sqrt (k * k + 4.0 * T * T)) / (2.0 * T);
        }
        const auto inverseMagnitudeSquared = std::pow (1.0 - w * w, 2.0) + k * k * w * w;
        limit = std::min (limit, std::pow (inverseMagnitudeSquared, 0.5 * n));
    }
    return limit;
}
} // namespace

void UnifiedSVF::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    reset();
}

void UnifiedSVF::reset() noexcept
{
    state1.fill (0.0);
    state2.fill (0.0);
}

void UnifiedSVF::setParameters (float newCutoff, float second, float third, float fourth) noexcept
{
    cutoff = newCutoff;
    if (! isShelvingMode (mode))
    {
        resonance = second;
        drive = juce::jlimit (0.1f, 20.0f, 3.5f * juce::jlimit (0.0f, 100.0f, third) / 100.0f + 0.5f);
    }
    else
    {
        drive = decibelsToGain (juce::jlimit (-48.0f, 48.0f, second));
        resonance = 0.707f + 9.293f * juce::jlimit (0.0f, 100.0f, third) / 100.0f;
    }
    order = juce::jlimit (1.0f, 8.0f, fourth / 12.0f);
    updateCoefficients();
}

void UnifiedSVF::updateCoefficients() noexcept
{
    if (sampleRate <= 0.0)
        return;
    const auto rate = (float) sampleRate;
    const auto fc = cutoff < 20.0f ? 20.0f : std::min (0.48f * rate, cutoff);
    coefG = std::min (prewarp (fc / rate), 0.97f);

    // The resonance is shared out over the stages that run, so n stages at the same cutoff
    // peak together like one stage rather than n times over.
    const auto n = std::max (1, (int) std::ceil (order));
    auto d = resonance > 0.01f ? std::pow (2.0f * resonance, -1.0f / (float) n) : 1.0f;
    d = std::max (d, 0.05f);
    const auto c = n > 1 ? 1.0f / std::sqrt (std::pow (2.0f, 1.0f / (float) n) - 1.0f) : 1.0f;
    const auto rr = resonance / 0.707f;
    damping = std::max (d * (1.0f + (c - 1.0f) / (1.0f + rr * rr)), 0.05f);
    // The loop of n identical two-pole low-passes oscillates once f |L|^n reaches 1 where the
    // chain's phase crosses an odd multiple of -180 degrees; the drive sets how close to that
    // edge the feedback goes.
    const auto amount = std::min (1.0f - 1.0f / (1.0f + drive * drive), 0.995f);
    feedback = (isShelvingMode (mode) || n < 2) ? 0.0f : amount * 0.8f * (float) stableFeedbackLimit (n, damping);
}

double UnifiedSVF::tap (double in, double low, double band, double high) const noexcept
{
    const double G = drive;
    switch (mode)
    {
        case 2: return high;
        case 3: return band;
        case 4: return low + high;
        case 5: return in + (G - 1.0) * low;
        case 6: return in + (G - 1.0) * high;
        case 7: return in + (G - 1.0) * band;
        default: return low;
    }
}

float UnifiedSVF::processSample (float xIn) noexcept
{
    const double x = xIn, g = coefG, k = damping;
    const auto den = 1.0 + k * g + g * g;
    // The trapezoidal stage: high = (u - s2 - (k + g) s1) / den.
    const auto ks = k + g;
    const auto n = std::max (1, (int) std::ceil (order));

    auto runStage = [&] (size_t j, double high, double in) {
        const auto band = g * high + state1[j];
        const auto low = g * band + state2[j];
        state1[j] = limitState (2.0 * band - state1[j]);
        state2[j] = limitState ((2.0 * low - state2[j]) * 0.999999);
        return std::array<double, 2> { low, tap (in, low, band, high) };
    };

    double out;
    if (n == 1)
    {
        const auto high = (x - state2[0] - ks * state1[0]) / den;
        out = runStage (0, high, x)[1];
        loopResidual = 0.0;
        for (size_t j = 1; j < 8; ++j)
            state1[j] = state2[j] = 0.0;
    }
    else
    {
        // Zero-delay solution of the chain and the loop. Stage j (j >= 1) is driven by stage
        // j - 1's low output, low = g^2 high + a with a = g s1 + s2 its state part, so
        // high_j = E high_(j-1) + q_j with E = g^2 / den; closing the loop at stage 0 gives
        // high_0 = [x - s2 - (k + g) s1 - f (a_n + g^2 sum E^(n-1-j) q_j)] / (den + f g^2 E^(n-1)).
        const auto E = g * g / den;
        const double f = feedback;
        std::array<double, 8> high {};
        double acc = 0.0;
        for (int j = 1; j < n; ++j)
        {
            const auto J = (size_t) j;
            const auto a = g * state1[J - 1] + state2[J - 1];
            const auto q = (a - state2[J] - ks * state1[J]) / den;
            acc = acc * E + q;
        }
        const auto an = g * state1[(size_t) n - 1] + state2[(size_t) n - 1];
        const auto Epow = std::pow (E, n - 1);
        high[0] = (x - state2[0] - ks * state1[0] - f * (an + g * g * acc)) / (den + f * g * g * Epow);
        for (int j = 1; j < n; ++j)
        {
            const auto J = (size_t) j;
            const auto a = g * state1[J - 1] + state2[J - 1];
            high[J] = (g * g * high[J - 1] + a - state2[J] - ks * state1[J]) / den;
        }

        std::array<double, 9> taps {};
        taps[0] = x;
        double lastLow = 0.0;
        const auto s1Before = state1[0], s2Before = state2[0];
        for (int j = 0; j < n; ++j)
        {
            const auto J = (size_t) j;
            const auto r = runStage (J, high[J], taps[J]);
            lastLow = r[0];
            taps[J + 1] = r[1];
        }
        // Stage 0's own equation, with the input the loop gives it once every stage has run.
        loopResidual = high[0] * den + s2Before + ks * s1Before - (x - f * lastLow);

        for (int j = n; j < 8; ++j)
            state1[(size_t) j] = state2[(size_t) j] = 0.0;

        const auto m = std::min ((int) order, n);
        const auto m2 = std::min (m + 1, n);
        const auto t = (double) order - m;
        out = (1.0 - t) * taps[(size_t) m] + t * taps[(size_t) m2];
    }
    if (! isSaneLevel (out) || ! isSaneLevel (state1[0]) || ! isSaneLevel (state2[0]))
    {
        reset();
        return 0.0f;
    }
    return (float) out;
}

float UnifiedSVF::getMagnitudeForFrequency (float hz, float rate) const noexcept
{
    if (rate <= 0.0f || coefG <= 0.0f)
        return 1.0f;

    // The exact linear response of the chain, the loop and the taps at s = j r.
    const auto r = warpedFrequency (std::max (20.0f, hz), rate) / coefG;
    const auto s = stageResponse (r, damping);
    const auto n = std::max (1, (int) std::ceil (order));
    const double f = n > 1 ? feedback : 0.0;
    const double G = drive;

    const auto u0 = 1.0 / (1.0 + f * std::pow (s.low, n));
    std::array<Complex, 9> taps {};
    taps[0] = 1.0;
    Complex in = u0; // input of stage j
    for (int j = 0; j < n; ++j)
    {
        const auto low = s.low * in, band = s.band * in, high = s.high * in;
        Complex t;
        switch (mode)
        {
            case 2: t = high; break;
            case 3: t = band; break;
            case 4: t = low + high; break;
            case 5: t = taps[(size_t) j] + (G - 1.0) * low; break;
            case 6: t = taps[(size_t) j] + (G - 1.0) * high; break;
            case 7: t = taps[(size_t) j] + (G - 1.0) * band; break;
            default: t = low; break;
        }
        taps[(size_t) j + 1] = t;
        in = low;
    }
    const auto m = std::min ((int) order, n);
    const auto m2 = std::min (m + 1, n);
    const auto t = (double) order - m;
    return finiteMagnitude (std::abs ((1.0 - t) * taps[(size_t) m] + t * taps[(size_t) m2]));
}
