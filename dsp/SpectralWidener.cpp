#include "dsp/SpectralWidener.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float pi = 3.1415927f;
} // namespace

SpectralWidener::SpectralWidener (WindowedFft& transform, juce::Random random) : fft (transform)
{
    for (auto& p : phaseTable)
        p = random.nextFloat() * twoPi - pi;
}

int SpectralWidener::frameSizeForBlock (int maximumBlockSize) noexcept
{
    return std::min (WindowedFft::maximumSize,
                     std::max (512, WindowedFft::nextPowerOfTwoAtLeast (maximumBlockSize)));
}

void SpectralWidener::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    frameSize = fft.getSize();
    hopSize = frameSize / 4;
    rotationWidth = std::numeric_limits<float>::quiet_NaN(); // the frame size sets how many bins turn

    const auto n = (size_t) frameSize;
    history.assign (n, 0.0f);
    frame.assign (n, 0.0f);
    rightFrame.assign (n, 0.0f);
    spectrum.assign (n, {});
    rightSpectrum.assign (n, {});
    for (int ch = 0; ch < 2; ++ch)
    {
        accumulator[(size_t) ch].assign (n, 0.0f);
        ready[(size_t) ch].assign ((size_t) hopSize, 0.0f);
        dryDelay[(size_t) ch].assign (n, 0.0f);
    }
    reset();
}

void SpectralWidener::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    for (int ch = 0; ch < 2; ++ch)
    {
        std::fill (accumulator[(size_t) ch].begin(), accumulator[(size_t) ch].end(), 0.0f);
        std::fill (ready[(size_t) ch].begin(), ready[(size_t) ch].end(), 0.0f);
        std::fill (dryDelay[(size_t) ch].begin(), dryDelay[(size_t) ch].end(), 0.0f);
    }
    historyPos = 0;
    hopFill = 0;
    dryPos = 0;
}

void SpectralWidener::process (float* left, float* right, int n, const Settings& settings) noexcept
{
    if (hopSize <= 0 || left == nullptr)
        return;

    int done = 0;
    while (done < n)
    {
        const int chunk = std::min (hopSize - hopFill, n - done);
        float* l = left + done;
        float* r = right != nullptr ? right + done : nullptr;

        // Input: the mono sum goes into the history ring.
        for (int k = 0; k < chunk; ++k)
        {
            const float mono = r != nullptr ? (l[k] + r[k]) * 0.5f : l[k];
            history[(size_t) historyPos] = std::isfinite (mono) ? mono : 0.0f;
            if (++historyPos == frameSize)
                historyPos = 0;
        }

        // Output: what the last frame finished for this stretch of the hop.
        std::memcpy (l, ready[0].data() + hopFill, sizeof (float) * (size_t) chunk);
        if (r != nullptr)
            std::memcpy (r, ready[1].data() + hopFill, sizeof (float) * (size_t) chunk);

        hopFill += chunk;
        done += chunk;
        if (hopFill == hopSize)
        {
            processFrame (settings);
            hopFill = 0;
        }
    }
}

void SpectralWidener::processFrame (const Settings& settings) noexcept
{
    const int n = frameSize;
    const float* window = fft.getWindow();

    // Analysis frame: the history in time order, windowed.
    const int tail = n - historyPos;
    std::memcpy (frame.data(), history.data() + historyPos, sizeof (float) * (size_t) tail);
    std::memcpy (frame.data() + tail, history.data(), sizeof (float) * (size_t) historyPos);
    juce::FloatVectorOperations::multiply (frame.data(), window, n);

    const bool rotates = settings.width != 0.0f && std::isfinite (settings.width);
    int firstBin = 1, lastBin = 0;
    if (rotates)
    {
        const double binsPerHz = (double) n / sampleRate;
        firstBin = std::max (1, (int) std::ceil ((double) settings.minHz * binsPerHz));
        lastBin = std::min (n / 2 - 1, (int) std::floor ((double) settings.maxHz * binsPerHz));
    }

    if (firstBin <= lastBin)
    {
        fft.forward (frame.data(), spectrum.data(), WindowedFft::Windowing::none);
        std::copy (spectrum.begin(), spectrum.begin() + n / 2 + 1, rightSpectrum.begin());

        rotateBand (firstBin, lastBin, settings.width);
        fft.inverse (rightSpectrum.data(), rightFrame.data());
    }
    else
    {
        // Nothing rotates: the right channel resynthesises to the left one.
        std::memcpy (rightFrame.data(), frame.data(), sizeof (float) * (size_t) n);
    }

    driftPhase += driftPerFrame;
    if (driftPhase >= twoPi)
        driftPhase -= twoPi;

    // Synthesis window, overlap-add and hand over the finished hop. The left channel keeps every
    // phase, so its resynthesis is the analysis frame itself.
    const float* sources[2] = { frame.data(), rightFrame.data() };
    for (size_t ch = 0; ch < 2; ++ch)
    {
        auto* acc = accumulator[ch].data();
        const float* src = sources[ch];
        for (int k = 0; k < n; ++k)
            acc[k] += src[k] * window[k] * overlapGain;

        std::memcpy (ready[ch].data(), acc, sizeof (float) * (size_t) hopSize);
        std::memmove (acc, acc + hopSize, sizeof (float) * (size_t) (n - hopSize));
        std::fill (acc + n - hopSize, acc + n, 0.0f);
    }
}

void SpectralWidener::rotateBand (int firstBin, int lastBin, float width) noexcept
{
    // Each bin turns by width x (its random angle + 0.15 x sin (0.02 i + drift)), that is by the
    // random part, kept per width as a unit phasor, times the drifting part. The drifting part's
    // sine runs along the bins as a rotating phasor, and its angle (at most 0.15) goes through
    // short series that are exact to float precision: no trigonometric call per bin.
    const int tabled = std::min (frameSize / 2, phaseTableSize); // bins that have a random angle
    if (width != rotationWidth)
    {
        for (int i = 0; i < tabled; ++i)
        {
            const float angle = width * phaseTable[(size_t) i];
            rotations[(size_t) i] = { std::cos (angle), std::sin (angle) };
        }
        rotationWidth = width;
    }

    const double step = 0.02;
    double driftRe = std::cos (step * firstBin + driftPhase), driftIm = std::sin (step * firstBin + driftPhase);
    const double advanceRe = std::cos (step), advanceIm = std::sin (step);
    const float depth = width * 0.15f;
    auto* bins = reinterpret_cast<float*> (rightSpectrum.data());

    for (int i = firstBin; i <= lastBin; ++i)
    {
        const float a = depth * (float) driftIm;
        const float a2 = a * a;
        float turnRe = 1.0f - a2 * (0.5f - a2 * (1.0f / 24.0f - a2 * (1.0f / 720.0f)));
        float turnIm = a * (1.0f - a2 * (1.0f / 6.0f - a2 * (1.0f / 120.0f - a2 * (1.0f / 5040.0f))));
        if (i < tabled)
        {
            const auto r = rotations[(size_t) i];
            const float re = turnRe * r.real() - turnIm * r.imag();
            turnIm = turnRe * r.imag() + turnIm * r.real();
            turnRe = re;
        }

        const float x = bins[2 * i], y = bins[2 * i + 1];
        bins[2 * i] = x * turnRe - y * turnIm;
        bins[2 * i + 1] = x * turnIm + y * turnRe;

        const double re = driftRe * advanceRe - driftIm * advanceIm;
        driftIm = driftRe * advanceIm + driftIm * advanceRe;
        driftRe = re;
    }
}

void SpectralWidener::delayDry (float* const* channels, int numChannels, int n) noexcept
{
    if (frameSize <= 0 || channels == nullptr)
        return;

    const int chans = std::min (numChannels, 2);
    int pos = dryPos;
    for (int ch = 0; ch < chans; ++ch)
    {
        float* data = channels[ch];
        auto& ring = dryDelay[(size_t) ch];
        pos = dryPos;
        for (int k = 0; k < n; ++k)
        {
            const float delayed = ring[(size_t) pos];
            ring[(size_t) pos] = data[k];
            data[k] = delayed;
            if (++pos == frameSize)
                pos = 0;
        }
    }
    if (chans > 0)
        dryPos = pos;
}
