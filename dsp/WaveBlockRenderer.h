#pragma once

#include <JuceHeader.h>

#include "dsp/BlepCorrection.h"
#include "dsp/LockFreeQueue.h"
#include "dsp/WaveGenerator.h"

#include <array>

/** The block rendering of the waveform generator effect: runs the master phase and, while the
    "Tone" interval is above a unison, a hard-synced slave phase whose resets are softened by
    band-limited step corrections; smooths rate, phase offset and level; feeds the display queue.

    Audio thread only, except prepare. Nothing allocates or locks while rendering (the
    generator's table fetch is lock-free and the step tables are built at the generator's
    construction). */
class WaveBlockRenderer
{
public:
    /** What the effect's parameters ask of one block. */
    struct Settings
    {
        float level = 1.0f;        ///< output level 0 .. 1 (clamped)
        float phaseDegrees = 0.0f; ///< phase offset, degrees
        float tone = 0.0f;         ///< hard-sync interval, semitones (hard sync while 2^(tone/12) > 1.001)
        float toneDepth = 0.0f;    ///< overtone depth, 0 .. 100 %
    };

    /** Threshold above which a jump at a block start is treated as a real discontinuity. */
    static constexpr float blockStartThreshold = 0.01f;

    WaveBlockRenderer();

    /** Stores spec.sampleRate, resets the smoothers to their targets with 50 ms ramps, restarts
        the slave phase and frees the correction slots. The master phase is kept; any block
        length renders. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Starts over as a new renderer does: master and slave phase at 0, rate, phase offset and
        level at 0 (the next block ramps them to its values), no corrections. Not while the audio
        thread renders. */
    void startOver() noexcept;

    /** Frees the correction slots, so that no correction of earlier output is mixed into the
        next block. The phases and smoothers keep running, so the wave stays continuous. */
    void reset() noexcept;

    /** Sets the phase increment (radians per sample) that the rate ramps to over 50 ms. */
    void setIncrementTarget (float radiansPerSample) noexcept;

    /** The increment that the rate ramp has reached. */
    [[nodiscard]] float getCurrentIncrement() const noexcept { return increment.getCurrentValue(); }

    /** Sets the master and slave phases (radians; brought into [0, 2pi) on the next sample). */
    void setPhase (double radians) noexcept;

    /** Renders n samples of the wave into out0 and out1 (each at least n long). */
    void render (float* out0, float* out1, int n, const Settings& settings, WaveGenerator& generator,
                 LockFreeQueue* displayQueue) noexcept;

    /** Registers a correction that starts offset samples (fractional) after the block's start:
        merged into a pending slot starting within 0.001 samples, else into a free slot, else
        replacing the slot with the smaller delay. */
    void addBlepCorrection (double offset, float stepL, float stepR, float rampL, float rampR, float level) noexcept;

    /** Adds both slots' corrections into n samples of two channels (which may be the same). */
    void mixBlepCorrections (float* out0, float* out1, int n) noexcept;

    /** Master phase, radians in [0, 2pi). */
    [[nodiscard]] float getPhase() const noexcept { return (float) phase; }
    /** Slave phase, radians. */
    [[nodiscard]] double getSyncPhase() const noexcept { return syncPhase; }
    /** Correction curve entries per output sample (the rate in Hz / 10). */
    [[nodiscard]] double getCorrectionStep() const noexcept { return correctionStep; }
    /** Samples between two display samples. */
    [[nodiscard]] int getDisplayStep() const noexcept { return displayStep; }
    /** The two correction slots (for inspection). */
    [[nodiscard]] const std::array<BlepCorrection, 2>& getCorrections() const noexcept { return corrections; }
    /** The level target of the last block. */
    [[nodiscard]] float getLastGain() const noexcept { return lastGain; }

    /** Correction table level for an overtone depth: min (6 - depth / 100 × 6, 9). */
    [[nodiscard]] static float correctionLevel (float toneDepth) noexcept;
    /** Hard-sync frequency ratio for an interval in semitones: 2^(tone / 12). */
    [[nodiscard]] static float syncRatio (float tone) noexcept;
    /** Samples between display samples at a rate: max (1, int (rate × 0.001)). */
    [[nodiscard]] static int displayStepFor (double rate) noexcept;

private:
    /** An angle y brought into [0, 2pi), as fmod (y + 2pi, 2pi) plus 2pi when negative. */
    [[nodiscard]] static float wrapAngle (double y) noexcept;
    /** A phase x of at least 2pi brought into [0, 2pi), as fmod (x, 2pi). */
    [[nodiscard]] static double wrapPhase (double x) noexcept;

    /** Steps the master (and, unless it follows the master, the slave at `ratio` times its step)
        n samples on without hard sync, writing each sample's wrapped angle (offset plus master)
        to `angles`. nextOffset and nextIncrement give each sample's phase offset and step. */
    template <typename NextOffset, typename NextIncrement>
    void walkAngles (float* angles, int n, bool slaveFollows, double ratio, NextOffset nextOffset,
                     NextIncrement nextIncrement) noexcept;

    double sampleRate = 44100.0;
    float lastGain = 0.0f;
    double phase = 0.0; // double: a slow rate's step is below a float's resolution near 2pi
    juce::LinearSmoothedValue<float> increment, phaseOffset;
    std::array<juce::LinearSmoothedValue<float>, 2> gain;
    double syncPhase = 0.0;
    bool wasHardSync = false;
    std::array<BlepCorrection, 2> corrections;
    std::array<float, 2> lastOut { 0.0f, 0.0f };
    double correctionStep = 1.0;
    int displayStep = 32;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveBlockRenderer)
};
