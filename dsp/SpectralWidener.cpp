#include "dsp/SpectralWidener.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float pi = 3.1415927f;
} // namespace

SpectralWidener::SpectralWidener (WindowedFft& transform, juce::int64 seed) : fft (transform), requestedSeed (seed)
{
    tableSeed = seed + 1; // differs, so the table is drawn
    drawRequestedTable();
}

void SpectralWidener::setSeed (juce::int64 seed) noexcept
{
    requestedSeed.store (seed, std::memory_order_release);
}

void SpectralWidener::drawRequestedTable() noexcept
{
    const auto seed = requestedSeed.load (std::memory_order_acquire);
    if (seed == tableSeed)
        return;

    juce::Random random (seed);
    for (auto& p : phaseTable)
        p = random.nextFloat() * twoPi - pi;
    tableSeed = seed;
    rotationWidth = std::numeric_limits<float>::quiet_NaN(); // the rotations belong to the old table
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
    driftPhase = 0.0f;

    const auto n = (size_t) frameSize;
    history.assign (n, 0.0f);
    driftAngles.assign (n / 2 + 1, 0.0f);
    for (int ch = 0; ch < 2; ++ch)
    {
        accumulator[(size_t) ch].assign (n, 0.0f);
        ready[(size_t) ch].assign ((size_t) hopSize, 0.0f);
    }
    dryDelay.setDelaySamples (frameSize);
    dryDelay.prepare (spec);
    reset();
}

void SpectralWidener::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    for (int ch = 0; ch < 2; ++ch)
    {
        std::fill (accumulator[(size_t) ch].begin(), accumulator[(size_t) ch].end(), 0.0f);
        std::fill (ready[(size_t) ch].begin(), ready[(size_t) ch].end(), 0.0f);
    }
    dryDelay.reset();
    historyPos = 0;
    hopFill = 0;
    drawRequestedTable();
}

void SpectralWidener::process (float* left, float* right, int n, const Settings& settings) noexcept
{
    if (hopSize <= 0 || left == nullptr)
        return;

    drawRequestedTable();

    int done = 0;
    while (done < n)
    {
        const int chunk = std::min (hopSize - hopFill, n - done);
        float* l = left + done;
        float* r = right != nullptr ? right + done : nullptr;

        // Input: the mono sum goes into the history ring, in stretches that do not wrap.
        for (int k = 0; k < chunk;)
        {
            const int stretch = std::min (chunk - k, frameSize - historyPos);
            float* __restrict to = history.data() + historyPos;
            const float* __restrict fromL = l + k;
            if (r != nullptr)
            {
                const float* __restrict fromR = r + k;
                for (int j = 0; j < stretch; ++j)
                {
                    const float mono = (fromL[j] + fromR[j]) * 0.5f;
                    to[j] = std::isfinite (mono) ? mono : 0.0f;
                }
            }
            else
            {
                for (int j = 0; j < stretch; ++j)
                    to[j] = std::isfinite (fromL[j]) ? fromL[j] : 0.0f;
            }
            k += stretch;
            historyPos += stretch;
            if (historyPos == frameSize)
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

namespace
{
/** cos and sin of a small drift angle (radians) from their series, so that a loop of them
    vectorises. */
inline std::pair<float, float> driftTurn (float a) noexcept
{
    const float a2 = a * a;
    return { 1.0f - a2 * (0.5f - a2 * (1.0f / 24.0f - a2 * (1.0f / 720.0f))),
             a * (1.0f - a2 * (1.0f / 6.0f - a2 * (1.0f / 120.0f - a2 * (1.0f / 5040.0f)))) };
}

/** acc[k] += source[k] x scale x window[k] x gain, in that order, for k < n. */
void overlapAdd (float* __restrict acc, const float* __restrict source, const float* __restrict window,
                 float scale, float gain, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        acc[k] += source[k] * scale * window[k] * gain;
}
} // namespace

void SpectralWidener::processFrame (const Settings& settings) noexcept
{
    const int n = frameSize;
    const float* window = fft.getWindow();
    float* frame = fft.getFrame();
    if (frame == nullptr)
        return;

    // Analysis frame, straight into the transform's input: the history in time order, windowed.
    const int tail = n - historyPos;
    juce::FloatVectorOperations::multiply (frame, history.data() + historyPos, window, tail);
    juce::FloatVectorOperations::multiply (frame + tail, history.data(), window + tail, historyPos);

    const bool rotates = settings.width != 0.0f && std::isfinite (settings.width);
    int firstBin = 1, lastBin = 0;
    if (rotates)
    {
        const double binsPerHz = (double) n / sampleRate;
        firstBin = std::max (1, (int) std::ceil ((double) settings.minHz * binsPerHz));
        lastBin = std::min (n / 2 - 1, (int) std::floor ((double) settings.maxHz * binsPerHz));
    }

    // The right channel's resynthesis: the frame turned in the band, or (nothing turns) the
    // frame itself. The transform leaves its input as it was, so the frame serves the left one.
    const float* right = frame;
    float rightScale = 1.0f;
    if (firstBin <= lastBin)
    {
        fft.forwardInPlace();
        rotateBand (firstBin, lastBin, settings.width);
        fft.inverseInPlace();
        right = fft.getResynthesis();
        rightScale = 1.0f / (float) n;
    }

    driftPhase += driftPerFrame;
    if (driftPhase >= twoPi)
        driftPhase -= twoPi;

    // Synthesis window, overlap-add and hand over the finished hop. The left channel keeps every
    // phase, so its resynthesis is the analysis frame itself.
    const float* sources[2] = { frame, right };
    const float scales[2] = { 1.0f, rightScale };
    for (size_t ch = 0; ch < 2; ++ch)
    {
        auto* acc = accumulator[ch].data();
        overlapAdd (acc, sources[ch], window, scales[ch], overlapGain, n);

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
            rotationsRe[(size_t) i] = std::cos (angle);
            rotationsIm[(size_t) i] = std::sin (angle);
        }
        rotationWidth = width;
    }

    // The drift's phasor is one chain of products from bin to bin: it runs first, alone, and the
    // per-bin turns that depend on it only run after, as loops over independent bins.
    const double step = 0.02;
    double driftRe = std::cos (step * firstBin + driftPhase), driftIm = std::sin (step * firstBin + driftPhase);
    const double advanceRe = std::cos (step), advanceIm = std::sin (step);
    const float depth = width * 0.15f;
    const int count = lastBin - firstBin + 1;
    float* __restrict angles = driftAngles.data();
    for (int j = 0; j < count; ++j)
    {
        angles[j] = depth * (float) driftIm;
        const double re = driftRe * advanceRe - driftIm * advanceIm;
        driftIm = driftRe * advanceIm + driftIm * advanceRe;
        driftRe = re;
    }

    float* __restrict bins = reinterpret_cast<float*> (fft.getSpectrum() + firstBin);
    const float* __restrict rotRe = rotationsRe.data() + firstBin;
    const float* __restrict rotIm = rotationsIm.data() + firstBin;
    const int withTable = std::max (0, std::min (count, tabled - firstBin));
    for (int j = 0; j < withTable; ++j)
    {
        const auto [driftTurnRe, driftTurnIm] = driftTurn (angles[j]);
        const float turnRe = driftTurnRe * rotRe[j] - driftTurnIm * rotIm[j];
        const float turnIm = driftTurnRe * rotIm[j] + driftTurnIm * rotRe[j];

        const float x = bins[2 * j], y = bins[2 * j + 1];
        bins[2 * j] = x * turnRe - y * turnIm;
        bins[2 * j + 1] = x * turnIm + y * turnRe;
    }
    for (int j = withTable; j < count; ++j)
    {
        const auto [turnRe, turnIm] = driftTurn (angles[j]);

        const float x = bins[2 * j], y = bins[2 * j + 1];
        bins[2 * j] = x * turnRe - y * turnIm;
        bins[2 * j + 1] = x * turnIm + y * turnRe;
    }
}

void SpectralWidener::delayDry (float* const* channels, int numChannels, int n) noexcept
{
    if (frameSize <= 0 || channels == nullptr)
        return;

    dryDelay.process (channels, numChannels, n);
}
