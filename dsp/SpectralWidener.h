#pragma once

#include <JuceHeader.h>

#include "dsp/BlockDelay.h"

#include "dsp/WindowedFft.h"

#include <array>
#include <atomic>
#include <complex>
#include <limits>
#include <vector>

/** The widener's spectral core: turns a stereo stream into a pseudo-stereo pair built from its
    mono sum.

    The mono sum is cut into Hann-windowed frames of N samples at a hop of N/4, transformed, and
    resynthesised twice: the left channel keeps every phase, the right channel gets the phases of
    the bins inside [minHz, maxHz] rotated by width x (a fixed random angle per bin + 0.15 x a
    slowly drifting sinusoid). Both channels therefore carry the same magnitude in every bin and
    are fully correlated outside the band.

    Frames are cut from an input FIFO and leave through an output FIFO, so any host block size
    (441, 480, 1 ...) gives the same continuous output; the output lags the input by exactly
    getLatencySamples(). delayDry() delays a dry copy by the same amount so that a wet/dry mix
    does not comb-filter. At width 0 the output is the input's mono sum, delayed, at unity gain.

    The transform (frame size and window) belongs to the caller, who sizes it before prepare(). */
class SpectralWidener
{
public:
    /** Number of random phase offsets; bins beyond it get no random offset. */
    static constexpr int phaseTableSize = 4096;

    /** What one block is processed with. */
    struct Settings
    {
        float width = 0.5f;    ///< 0 (mono) .. 1 (widest)
        float minHz = 200.0f;  ///< lower edge of the rotated band, Hz
        float maxHz = 8000.0f; ///< upper edge of the rotated band, Hz
    };

    /** Draws the random phase table from the seed: the same seed always gives the same table.
        The transform must outlive this object. */
    SpectralWidener (WindowedFft& transform, juce::int64 seed);

    /** Asks for the phase table of another seed. Any thread: the table is drawn again by the
        thread that processes, before its next frame (or by the next prepare or reset). */
    void setSeed (juce::int64 seed) noexcept;

    /** The seed of the phase table (the one asked for last). Any thread. */
    [[nodiscard]] juce::int64 getSeed() const noexcept { return requestedSeed.load (std::memory_order_acquire); }

    /** Frame size used for a given maximum block: the smallest power of two at or above it, at
        least 512 and at most WindowedFft::maximumSize. */
    [[nodiscard]] static int frameSizeForBlock (int maximumBlockSize) noexcept;

    /** Sizes every buffer for the transform's current frame size N, clears the FIFOs and the
        dry delay and starts the drift from 0, so that the same input after any prepare gives the
        same output. spec.sampleRate is the rate of the stream in Hz (it maps bins to
        frequencies); frames do not depend on the block size. Not on the audio thread. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Clears the FIFOs and the dry delay, so the output starts again from silence; the drift
        runs on. */
    void reset() noexcept;

    /** Processes n samples in place. right may be null for a mono stream (then only left is read
        and written). Non-finite input samples count as silence. Any n; no allocation. Audio thread. */
    void process (float* left, float* right, int n, const Settings& settings) noexcept;

    /** Delays up to two channels of a dry copy of the input by getLatencySamples(), in place,
        for the n samples that the matching process() call handles. Audio thread. */
    void delayDry (float* const* channels, int numChannels, int n) noexcept;

    /** Output delay relative to the input in samples (the frame size N). */
    [[nodiscard]] int getLatencySamples() const noexcept { return frameSize; }

    /** Frame size N and hop N/4 as prepared. */
    [[nodiscard]] int getFrameSize() const noexcept { return frameSize; }
    [[nodiscard]] int getHopSize() const noexcept { return hopSize; }

    /** The slowly drifting phase in radians, always in [0, 2 pi). */
    [[nodiscard]] float getDriftPhase() const noexcept { return driftPhase; }

    /** Random phase offset of bin i (i < phaseTableSize), radians in [-pi, pi). */
    [[nodiscard]] float getPhaseOffset (int bin) const noexcept { return phaseTable[(size_t) bin]; }

    /** Gain that brings Hann analysis times Hann synthesis at hop N/4 (which overlap-add to 1.5)
        back to unity. */
    static constexpr float overlapGain = 1.0f / 1.5f;

    /** Drift phase added per frame, radians. */
    static constexpr float driftPerFrame = 0.002f;

private:
    void processFrame (const Settings& settings) noexcept;
    void drawRequestedTable() noexcept;
    void rotateBand (int firstBin, int lastBin, float width) noexcept;

    WindowedFft& fft;
    std::atomic<juce::int64> requestedSeed { 0 };
    juce::int64 tableSeed = 0; // the seed phaseTable was drawn from
    std::array<float, phaseTableSize> phaseTable {};
    std::array<float, phaseTableSize> rotationsRe {}, rotationsIm {}; // unit phasors of width x phaseTable
    float rotationWidth = std::numeric_limits<float>::quiet_NaN(); // the width rotations hold
    float driftPhase = 0.0f;
    double sampleRate = 44100.0;

    int frameSize = 0, hopSize = 0;
    std::vector<float> history; // ring of the last N mono samples
    int historyPos = 0;         // oldest sample, next to be overwritten
    int hopFill = 0;            // samples of the current hop already taken in
    std::vector<float> driftAngles;                // per turned bin of a frame: width x 0.15 x the drift's sine
    std::array<std::vector<float>, 2> accumulator; // overlap-add, N per channel
    std::array<std::vector<float>, 2> ready;       // finished output of the current hop
    BlockDelay dryDelay; // a frame (N samples) for the dry share

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectralWidener)
};
