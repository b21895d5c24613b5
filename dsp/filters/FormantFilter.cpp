/*
 * Runs four parallel trapezoidal band-pass resonators whose centre frequencies and amplitudes are
 * blended between two neighbouring rows of a five-row vowel table and scaled together by the
 * cutoff. setParameters stores the controls and calls updateCoefficients, which derives the
 * blended formants, their prewarped gains, the damping and the output level. processSample sums
 * the four band outputs with alternating signs, and getMagnitudeForFrequency evaluates the same
 * sum from the stored coefficients, so both depend on updateCoefficients having run with a
 * positive sample rate.
 */
#include "dsp/filters/FormantFilter.h"

using namespace filtermath;

namespace
{
struct Vowel
{
    std::array<float, 4> frequency, amplitude;
};

// Each row holds four formant frequencies in Hz and their relative amplitudes; updateCoefficients
// interpolates between row a and row a + 1.
constexpr std::array<Vowel, 5> vowels { {
    { { 700.0f, 1200.0f, 2600.0f, 3800.0f }, { 1.0f, 0.8f, 0.6f, 0.4f } },
    { { 270.0f, 2300.0f, 3000.0f, 3800.0f }, { 1.0f, 0.9f, 0.5f, 0.3f } },
    { { 400.0f, 2000.0f, 2600.0f, 3800.0f }, { 1.0f, 0.8f, 0.6f, 0.4f } },
    { { 450.0f, 800.0f, 2600.0f, 3800.0f }, { 1.0f, 0.7f, 0.5f, 0.3f } },
    { { 300.0f, 870.0f, 2600.0f, 3800.0f }, { 1.0f, 0.7f, 0.5f, 0.3f } },
} };

constexpr std::array<double, 4> signs { 1.0, -1.0, 1.0, -1.0 };
} // namespace

void FormantFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    reset();
}

void FormantFilter::reset() noexcept
{
    s1.fill (0.0);
    s2.fill (0.0);
}

void FormantFilter::setParameters (float newCutoff, float second, float third, float fourth) noexcept
{
    cutoff = newCutoff;
    resonance = second;
    drive = third;
    // Maps the slope control onto a vowel position: 12 dB gives 0, 96 dB gives 4, and 54 dB gives
    // (54 - 12) / 21 = 2.
    vowel = (fourth - 12.0f) / 21.0f;
    updateCoefficients();
}

void FormantFilter::updateCoefficients() noexcept
{
    // A non-finite position falls back to row 0. For example, v = 2.5 blends rows 2 and 3 with t =
    // 0.5, while v = 4 gives a = b = 4, which is row 4 alone.
    const auto v = juce::jlimit (0.0f, 4.0f, std::isfinite (vowel) ? vowel : 0.0f);
    const auto a = (int) v;
    const auto b = std::min (a + 1, 4);
    const auto t = v - (float) a;
    // A cutoff of 1000 Hz gives k = 1 and 2000 Hz doubles every formant; the multiplier stays
    // within 0.1 .. 4.
    const auto k = juce::jlimit (0.1f, 4.0f, cutoff / 1000.0f);

    for (size_t i = 0; i < 4; ++i)
    {
        formantFreq[i] = ((1.0f - t) * vowels[(size_t) a].frequency[i] + t * vowels[(size_t) b].frequency[i]) * k;
        formantAmp[i] = (1.0f - t) * vowels[(size_t) a].amplitude[i] + t * vowels[(size_t) b].amplitude[i];
    }

    if (sampleRate > 0.0)
    {
        const auto rate = (float) sampleRate;
        for (size_t i = 0; i < 4; ++i)
        {
            // Each formant is held to 20 Hz .. 0.48 x rate before prewarping, and g is capped at
            // 0.97.
            const auto f = formantFreq[i] < 20.0f ? 20.0f : std::min (formantFreq[i], 0.48f * rate);
            formantG[i] = std::min (prewarp (f / rate), 0.97f);
            // For example, resonance 2 gives R = 0.5; resonance at or below 0.01 gives the heavy
            // damping 100.
            formantDamping[i] = resonance > 0.01f ? std::max (1.0f / resonance, 0.01f) : 100.0f;
        }
    }
    level = 1.0f + 9.0f * juce::jlimit (0.0f, 100.0f, drive) / 100.0f;
}

float FormantFilter::processSample (float x) noexcept
{
    double sum = 0.0;
    for (size_t i = 0; i < 4; ++i)
    {
        const double g = formantG[i], R = formantDamping[i];
        // Zero-delay solution for the band output of a trapezoidal state-variable stage; s1 is the
        // band integrator and s2 the low one, which leaks by 0.999999 each sample.
        const auto bp = g * (x - s2[i] - (g + R) * s1[i]) / ((g + R) * g + 1.0) + s1[i];
        s1[i] = 2.0 * bp - s1[i];
        s2[i] = (2.0 * (g * bp + s2[i]) - s2[i]) * 0.999999;
        // One runaway resonator clears all four and mutes this sample.
        if (! isSaneLevel (bp) || ! isSaneLevel (s2[i]))
        {
            reset();
            return 0.0f;
        }
        // Multiplying by R gives each band unity gain at its peak before the table amplitude; the
        // 0.25 below averages the four.
        sum += signs[i] * bp * R * formantAmp[i];
    }
    const auto out = sum * level * 0.25;
    return std::isfinite (out) ? (float) out : 0.0f;
}

float FormantFilter::getMagnitudeForFrequency (float hz, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;
    // The four unity-peak band-passes summed as complex responses, with their signs.
    const auto omega = warpedFrequency (std::max (0.0f, hz), rate);
    Complex sum = 0.0;
    for (size_t i = 0; i < 4; ++i)
    {
        if (formantG[i] <= 0.0f)
            continue;
        const Complex s (0.0, omega / formantG[i]);
        const double R = formantDamping[i];
        sum += signs[i] * formantAmp[i] * R * s / (s * s + R * s + 1.0);
    }
    return finiteMagnitude (std::abs (sum) * level * 0.25);
}
