/*
 * Runs one to eight second-order sections that all share a single coefficient object, so one
 * design serves every section. setParameters only stores the controls and marks them dirty; the
 * next processSample calls updateCoefficients, which designs one section, rejects non-finite
 * results and folds the make-up gain into the numerator. processSample runs the whole sections,
 * then crossfades in the next one by the fractional count, and getMagnitudeForFrequency raises one
 * section's response to the same count so the plot matches.
 */
#include "dsp/filters/BiquadFilter.h"

using namespace filtermath;

BiquadFilter::BiquadFilter()
    : coefficients (new Coefficients (juce::dsp::IIR::ArrayCoefficients<double>::makeLowPass (44100.0, 1000.0, 0.707)))
{
    mainParams = { { { "Freq", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz",
                       "Cutoff Frequency\nDetermines the center frequency of the filter. Lower values sound darker, higher values brighter." },
                     { "Q", 0.01f, 10.0f, 0.707f, 2.0f, "",
                       "Q Factor\nControls the sharpness of the filter resonance. Higher Q creates a more pronounced peak at the cutoff." },
                     { "Gain", -24.0f, 24.0f, 0.0f, 0.0f, "dB",
                       "Gain\nAdjusts the output level of the filter. Positive values boost, negative values cut." },
                     { "Slope", 12.0f, 96.0f, 12.0f, -1.0f, "dB",
                       "Slope\nControls the steepness of the filter roll-off. Higher values provide sharper attenuation." } } };
    shelfParams = { { { "Freq", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz", "Cutoff Frequency\nDetermines the center frequency of the shelving filter." },
                      { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB", "Boost/Cut\nShelving boost or cut at the cutoff frequency." },
                      { "Q", 0.01f, 10.0f, 0.707f, 2.0f, "", "Q Factor\nControls the sharpness of the shelving resonance." },
                      { "Slope", 12.0f, 96.0f, 12.0f, -1.0f, "dB", "Slope\nControls the steepness of the shelving filter roll-off." } } };

    // Every section points at the same object, so writing into it later updates all eight at once.
    for (auto& s : sections)
        s.coefficients = coefficients;
}

void BiquadFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    reset();
}

void BiquadFilter::reset() noexcept
{
    for (auto& s : sections)
        s.reset();
}

void BiquadFilter::setParameters (float newCutoff, float second, float third, float fourth) noexcept
{
    cutoff = newCutoff;
    if (! isShelvingMode (mode))
    {
        q = second;
        // Outside the shelving modes the second control is Q and the third an output gain limited
        // to ±24 dB.
        gainDb = juce::jlimit (-24.0f, 24.0f, third);
    }
    else
    {
        // In the shelving modes the second control is the boost, allowed up to ±48 dB.
        gainDb = juce::jlimit (-48.0f, 48.0f, second);
        // Shelves above a quality of 2 overshoot, and the overshoot multiplies over the sections.
        q = mode == 5 || mode == 6 ? juce::jlimit (0.1f, 2.0f, third) : third;
    }
    q = juce::jlimit (0.01f, 100.0f, std::isfinite (q) ? q : 0.707f);
    // Each section adds 12 dB per octave: 48 gives 4 sections, 30 gives 2.5 (two whole and one
    // half-blended).
    sectionCount = juce::jlimit (1.0f, 8.0f, fourth / 12.0f);
    coefficientsDirty = true;
}

std::array<double, 6> BiquadFilter::design (double rate, double& makeUp) const noexcept
{
    using Design = juce::dsp::IIR::ArrayCoefficients<double>;
    const auto f = cutoff < 20.0f ? 20.0 : std::min ((double) cutoff, 0.48 * rate);
    const auto n = (double) std::max (sectionCount, 1.0f);
    // The boost is split evenly in dB: 12 dB over 4 sections is 3 dB each, a factor of about 1.41.
    const auto shelfFactor = std::pow (10.0, (double) gainDb / n / 20.0);
    const double Q = q;

    const auto outputDb = (mode >= 1 && mode <= 4) ? (double) gainDb : 0.0;
    // In modes 0, 1, 2 and 8 and above, the make-up is limited so the resonance peak plus the gain
    // stays at 24 dB. With Q 2 and two sections the peak is about 12 dB, so a gain of 18 dB is cut
    // to about 12 dB, about 6 dB per section; a peak above 24 dB gives a negative make-up.
    if (mode <= 2 || mode >= 8)
    {
        // The resonance peak of all sections, in dB; the make-up stops where the total reaches 24 dB.
        const auto peak = Q > 0.707 ? 20.0 * n * std::log10 (Q) : 0.0;
        const auto e = peak + outputDb > 24.0 ? 24.0 - peak : outputDb;
        makeUp = std::pow (10.0, e / n / 20.0);
    }
    else if (mode == 3 || mode == 4)
        makeUp = std::pow (10.0, outputDb / n / 20.0);
    else
        makeUp = 1.0;

    switch (mode)
    {
        case 2: return Design::makeHighPass (rate, f, Q);
        case 3: return Design::makeBandPass (rate, f, Q);
        case 4: return Design::makeNotch (rate, f, Q);
        case 5: return Design::makeLowShelf (rate, f, Q, shelfFactor);
        case 6: return Design::makeHighShelf (rate, f, Q, shelfFactor);
        case 7: return Design::makePeakFilter (rate, f, Q, shelfFactor);
        // Modes 0, 1 and anything from 8 up use the low-pass design.
        default: return Design::makeLowPass (rate, f, Q);
    }
}

void BiquadFilter::updateCoefficients() noexcept
{
    coefficientsDirty = false;
    // The dirty flag is cleared even when nothing is designed, so a zero rate is not retried on
    // every sample.
    if (sampleRate <= 0.0)
        return;

    double makeUp = 1.0;
    auto c = design (sampleRate, makeUp);
    for (auto v : c)
        if (! std::isfinite (v))
            return; // keep the last good design
    // Scaling only b0 .. b2 scales each section's output by the make-up.
    c[0] *= makeUp;
    c[1] *= makeUp;
    c[2] *= makeUp;
    *coefficients = c; // same size as before: no allocation
}

float BiquadFilter::processSample (float x) noexcept
{
    if (coefficientsDirty)
        updateCoefficients();

    // A count of 2.5 runs two full sections and blends the third in at 50 %.
    const auto whole = (int) sectionCount;
    const auto fraction = (double) sectionCount - whole;
    double y = x;
    for (int i = 0; i < whole; ++i)
    {
        y = sections[(size_t) i].processSample (y);
        // Checked after every section so a fault in one stops the chain and clears all of them.
        if (! isSaneLevel (y))
        {
            reset();
            return 0.0f;
        }
    }

    // The next section is blended in by the fraction (its state runs on, so no click).
    if (whole < 8)
    {
        // At eight whole sections there is no further section to blend.
        const auto next = sections[(size_t) whole].processSample (y);
        y += fraction * (next - y);
    }
    if (! isSaneLevel (y))
    {
        reset();
        return 0.0f;
    }
    return (float) y;
}

float BiquadFilter::getMagnitudeForFrequency (float hz, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;
    if (hz <= 0.0f)
        return (mode == 1 || mode == 5 || mode == 0 || mode > 7) ? 1.0f : 0.0f;

    double makeUp = 1.0;
    const auto c = design (rate, makeUp);
    const auto w = juce::MathConstants<double>::twoPi * hz / rate;
    const Complex z1 = std::polar (1.0, -w), z2 = z1 * z1;
    // One section's transfer function at z^-1 = e^-jw, with the make-up applied as processSample
    // does.
    const auto h = makeUp * (c[0] + c[1] * z1 + c[2] * z2) / (c[3] + c[4] * z1 + c[5] * z2);
    const auto whole = (int) sectionCount;
    const auto fraction = (double) sectionCount - whole;
    // The blend term (1 - f) + f h is the same crossfade processSample applies to the partial
    // section.
    const auto total = std::pow (h, whole) * (whole < 8 ? (1.0 - fraction) + fraction * h : Complex (1.0));
    return finiteMagnitude (std::abs (total));
}
