#include "dsp/MinBlepKernel.h"

#include <cmath>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

/** cos and sin of every angle p x 2pi / n that a direct transform of n values meets (p = j x k,
    0 <= j, k < n), each computed exactly as the transform would compute it (p x 2.0 x pi / n, in
    that order), so a transform reading them gives the same bits as one calling cos and sin itself.
    The master step's four transforms share one table: a quarter of the trigonometry. */
class Twiddles
{
public:
    explicit Twiddles (int size) : n (size)
    {
        const auto count = (size_t) (n > 0 ? (n - 1) * (n - 1) + 1 : 0);
        cosines.resize (count);
        sines.resize (count);
        for (size_t p = 0; p < count; ++p)
        {
            const double angle = (double) p * 2.0 * pi / n;
            cosines[p] = std::cos (angle);
            sines[p] = std::sin (angle);
        }
    }

    [[nodiscard]] int size() const noexcept { return n; }
    [[nodiscard]] double cosAt (int p) const noexcept { return cosines[(size_t) p]; }
    [[nodiscard]] double sinAt (int p) const noexcept { return sines[(size_t) p]; }

private:
    int n;
    std::vector<double> cosines, sines;
};

/** Direct transform of n complex values in place: X(j) = sum over k of x(k) e^(sign 2 pi i j k / n),
    divided by divisor. */
void directTransform (const Twiddles& twiddles, std::vector<double>& re, std::vector<double>& im, double sign, double divisor)
{
    const int n = twiddles.size();
    std::vector<double> outRe ((size_t) n), outIm ((size_t) n);

    for (int j = 0; j < n; ++j)
    {
        double sumRe = 0.0, sumIm = 0.0;

        for (int k = 0; k < n; ++k)
        {
            const double c = twiddles.cosAt (j * k), s = sign * twiddles.sinAt (j * k);
            sumRe += re[(size_t) k] * c - im[(size_t) k] * s;
            sumIm += re[(size_t) k] * s + im[(size_t) k] * c;
        }

        outRe[(size_t) j] = sumRe / divisor;
        outIm[(size_t) j] = sumIm / divisor;
    }

    re.swap (outRe);
    im.swap (outIm);
}

/** The cepstrum and minimum-phase steps of the master step, on one table of n. */
std::vector<double> realCepstrumWith (const Twiddles& twiddles, const std::vector<double>& values)
{
    const int n = twiddles.size();
    std::vector<double> re (values.begin(), values.begin() + n), im ((size_t) n, 0.0);
    directTransform (twiddles, re, im, -1.0, 1.0);

    for (int i = 0; i < n; ++i)
    {
        // A magnitude of exactly 0 has no logarithm; a floor far below any real bin keeps it finite.
        const double magnitude = std::hypot (re[(size_t) i], im[(size_t) i]);
        re[(size_t) i] = std::log (std::max (magnitude, 1.0e-100));
        im[(size_t) i] = 0.0;
    }

    directTransform (twiddles, re, im, 1.0, (double) n);
    return re;
}

std::vector<double> minimumPhaseWith (const Twiddles& twiddles, const std::vector<double>& folded)
{
    const int n = twiddles.size();
    std::vector<double> re (folded.begin(), folded.begin() + n), im ((size_t) n, 0.0);
    directTransform (twiddles, re, im, -1.0, 1.0);

    for (int i = 0; i < n; ++i)
    {
        const double magnitude = std::exp (re[(size_t) i]);
        const double phase = im[(size_t) i];
        re[(size_t) i] = magnitude * std::cos (phase);
        im[(size_t) i] = magnitude * std::sin (phase);
    }

    directTransform (twiddles, re, im, 1.0, (double) n);
    return re;
}
} // namespace

MinBlepKernel::MinBlepKernel()
{
    const auto& master = getMasterStep();
    points.setSize (1, (int) master.size());
    std::copy (master.begin(), master.end(), points.getWritePointer (0));
}

const std::vector<float>& MinBlepKernel::getMasterStep()
{
    // Built inside the first kernel's construction, so with that kernel's factor and crossings.
    static const std::vector<float> master = buildMasterStep (8.0f, 10);
    return master;
}

void MinBlepKernel::setCutoff (float newCutoff)
{
    if (! std::isfinite (newCutoff))
        newCutoff = 1.0f;

    cutoff = juce::jlimit (0.001f, 1.0f, newCutoff);
    resample();
}

void MinBlepKernel::resample()
{
    const auto& master = getMasterStep();
    const int masterLength = (int) master.size();

    // Single precision on purpose: it lands each level on its whole length (161 / 0.056 = 2875).
    const float divisor = cutoff * 0.5f * factor;
    int d = divisor > 0.0f ? (int) ((float) masterLength / divisor) : 1;
    d = juce::jmax (1, d);

    // A kernel resampled to a shorter curve keeps its allocation: one kernel can serve a run of
    // cut-offs, longest first, without fresh memory for each.
    points.setSize (1, d, false, false, true);
    auto* out = points.getWritePointer (0);

    for (int i = 0; i < d; ++i)
    {
        const double h = (double) i * masterLength / d;
        const int lower = (int) h;
        const int upper = std::min (lower + 1, masterLength - 1);
        const double weight = h - lower;
        out[i] = (float) (master[(size_t) lower] * (1.0 - weight) + master[(size_t) upper] * weight);
    }
}

void MinBlepKernel::dft (int n, std::vector<double>& re, std::vector<double>& im)
{
    directTransform (Twiddles (n), re, im, -1.0, 1.0);
}

void MinBlepKernel::inverseDft (int n, std::vector<double>& re, std::vector<double>& im)
{
    directTransform (Twiddles (n), re, im, 1.0, (double) n);
}

std::vector<double> MinBlepKernel::realCepstrum (int n, const std::vector<double>& values)
{
    return realCepstrumWith (Twiddles (n), values);
}

std::vector<double> MinBlepKernel::minimumPhase (int n, const std::vector<double>& folded)
{
    return minimumPhaseWith (Twiddles (n), folded);
}

std::vector<float> MinBlepKernel::buildMasterStep (float factor, int zeroCrossings)
{
    const int n = (int) ((float) zeroCrossings * 2.0f * factor) + 1;

    // Blackman-windowed sinc over -0.9 .. +0.9 of the zero crossings.
    std::vector<double> sinc ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const double x = -0.9 * zeroCrossings + (double) i / (n - 1) * 1.8 * zeroCrossings;
        const double s = std::abs (x) < 1.0e-12 ? 1.0 : std::sin (pi * x) / (pi * x);
        const double window = 0.42 - 0.5 * std::cos (2.0 * pi * i / (n - 1))
                              + 0.08 * std::cos (4.0 * pi * i / (n - 1));
        sinc[(size_t) i] = s * window;
    }

    const Twiddles twiddles (n);
    const auto cepstrum = realCepstrumWith (twiddles, sinc);

    // Fold the cepstrum onto its causal half for the minimum-phase reconstruction.
    std::vector<double> folded ((size_t) n, 0.0);
    folded[0] = cepstrum[0];
    const int half = n / 2;
    for (int i = 1; i < half; ++i)
        folded[(size_t) i] = 2.0 * cepstrum[(size_t) i];
    if (n % 2 == 0)
        folded[(size_t) half] = cepstrum[(size_t) half];

    const auto impulse = minimumPhaseWith (twiddles, folded);

    // Integrate into a step that ends at 1, then turn it into the residual 1 + T(0) - T(i).
    std::vector<double> step ((size_t) n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        sum += impulse[(size_t) i];
        step[(size_t) i] = sum;
    }

    const double last = step[(size_t) (n - 1)];
    if (last != 0.0 && std::isfinite (last))
        for (auto& v : step)
            v /= last;

    const double first = step[0];
    std::vector<float> residual ((size_t) n);
    for (int i = 0; i < n; ++i)
        residual[(size_t) i] = (float) (1.0 + first - step[(size_t) i]);

    residual[0] = 1.0f;
    return residual;
}
