#pragma once

#include <JuceHeader.h>

#include "dsp/WavetableGrid.h"
#include "dsp/WavetableManager.h"

#include <atomic>
#include <cmath>
#include <memory>

/** The wavetable oscillator behind every periodic shape of the product: the carrier, the LFOs of
    chorus and flanger, and the LFO modulator.

    It runs no phase of its own: owners keep the phase and ask for one sample at a given angle.
    It owns the shape (wave type, skew, overtone depth, tone ratio for hard-sync displays, the
    stored volume, pan and phase offset) and a reference to the current band-limited table of the
    module's WavetableManager. It broadcasts a change whenever the shape changes.

    Threads: every shape field is a single value held atomically, written whole on any thread and
    read whole on the audio thread without locks. sample() and getWavetable() belong to the
    owner's audio thread; sampleAt(), renderDisplayCycle() and the state calls to the message
    thread or an icon thread. All angles are in radians. */
class WaveGenerator : public juce::ChangeBroadcaster
{
public:
    /** Wave types. Tables exist for all six; the fallback shapes cover 0 to 4. */
    enum WaveType
    {
        sine = 0,
        fallingSaw = 1,
        risingSaw = 2,
        triangle = 3,
        square = 4,
        noise = 5
    };

    /** Default settings; obtains the module's WavetableManager and schedules its render thread.
        Requests no table. Message thread (or any thread that is not the audio thread). */
    WaveGenerator();
    ~WaveGenerator() override;

    //==============================================================================
    /** One sample of the wave at angle, for a frequency ratio (1 for normal playback; above 1 a
        hard-synced slave, which reads a level with fewer overtones, one level per octave).
        With no table, or one that is not ready, a plain shape is computed instead.
        Pure, allocation-free and lock-free: audio thread. */
    [[nodiscard]] float sample (const WavetableGrid* grid, float angle, float ratio) const noexcept;
    [[nodiscard]] float sample (const WavetableGrid::Ptr& grid, float angle, float ratio) const noexcept
    {
        return sample (grid.get(), angle, ratio);
    }

    /** The wave for one block at a fixed table and ratio: the morph frame, the band-limit level,
        the warp and the plain shape are chosen once, so that each sample costs its interpolation
        alone. at() gives exactly what sample() gives for the same table, ratio and shape settings
        (sample() is built on it). It points into the table without holding it: the caller keeps
        its reference for as long as it reads. Audio thread; no allocation, no locks. */
    class BlockReader
    {
    public:
        BlockReader (const WaveGenerator& generator, const WavetableGrid* grid, float ratio) noexcept;

        /** One sample at angle (radians; non-finite angles read as 0). */
        [[nodiscard]] float at (float angle) const noexcept;

        /** at() for n angles at once, in place: each angle becomes the sample there, the same
            to the bit. Table reads of normal playback run four at a time. */
        void atEach (float* angles, int n) const noexcept;

    private:
        const float* data = nullptr; // the chosen frame at the chosen level; null: plain shape
        int length = 0;
        float skew = 0.0f;
        bool warps = false; // the phase warp of normal playback (ratio exactly 1)
        int shape = 0;
    };

    /** The reader of a table for one block (see BlockReader). */
    [[nodiscard]] BlockReader readerFor (const WavetableGrid* grid, float ratio) const noexcept
    {
        return BlockReader (*this, grid, ratio);
    }

    /** One sample of the current wave type's table (looked up under the manager's read lock).
        Message thread or an icon thread, e.g. for graphs. */
    [[nodiscard]] float sampleAt (float angle, float ratio) const;

    /** The table for the current wave type: the latest rendered one, or the manager's default
        sine grid until the type's table has been rendered. Picks up a newly rendered table on
        the next call. Lock-free and allocation-free: call once per block on the owner's audio
        thread (and only there). */
    [[nodiscard]] WavetableGrid::Ptr getWavetable() noexcept;

    /** Asks the manager to render the current wave type's table (nothing when cached or queued)
        and broadcasts a change. Message thread (it takes locks and may allocate). */
    void updateWavetable();

    /** Stores the owner's phase increment (radians per sample). Any thread. */
    void setFrequency (float increment) noexcept { frequency.store (increment, std::memory_order_relaxed); }
    [[nodiscard]] float getFrequency() const noexcept { return frequency.load (std::memory_order_relaxed); }

    /** Stores spec.sampleRate (Hz; 44100 when not positive and finite), sizes the phase-offset
        ramp to 50 ms at it and resets; the band-limited step tables are built and the wave
        type's table rendered now unless the module has them (WavetableManager::renderShapeNow),
        so the first block plays the table and no audio block ever builds the step tables. The
        owner's audio thread must not be running. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Settles the phase-offset ramp at its target. Owner's audio thread (or prepare). */
    void reset() noexcept;

    /** True when volume and both extra level targets are exactly 0. Any thread. */
    [[nodiscard]] bool hasZeroLevels() const noexcept;

    /** Renders 1.5 cycles of the wave, drawn as the hard-synced slave of a master at toneRatio
        with band-limited step corrections at the master's resets, into channel 0 of buffer (set to
        one channel of n samples). type -1 means the generator's own type; n <= 0 renders
        nothing. Message thread or an icon thread. */
    void renderDisplayCycle (juce::AudioBuffer<float>& buffer, int n, int type = -1) const;

    /** Reads the shape keys from tree (missing or invalid values take their defaults), renders
        the wave type's table now unless the module has it, and broadcasts a change. Message
        thread or the owner's load thread. */
    void loadState (const juce::ValueTree& tree);
    /** Writes the shape keys into tree. Message thread. */
    void saveState (juce::ValueTree tree) const;

    //==============================================================================
    /** Wave type 0 to 5 (see WaveType). Any thread. */
    void setWaveType (int type) noexcept { waveType.store (type, std::memory_order_relaxed); }
    [[nodiscard]] int getWaveType() const noexcept { return waveType.load (std::memory_order_relaxed); }

    /** Phase warp and morph position, -1 to 1 (clamped; non-finite values are ignored). */
    void setSkew (float newSkew) noexcept;
    [[nodiscard]] float getSkew() const noexcept { return skew.load (std::memory_order_relaxed); }

    /** Band-limit depth 0 to 100 (clamped): larger values play fewer overtones. */
    void setBlepOvertoneDepth (float depth) noexcept;
    [[nodiscard]] float getBlepOvertoneDepth() const noexcept { return blepOvertoneDepth.load (std::memory_order_relaxed); }

    /** Hard-sync tone offset in semitones: stores it, sets the tone ratio to 2^(x/12), then
        updateWavetable(). Message thread. */
    void setToneOffset (float semitones);
    [[nodiscard]] float getToneOffset() const noexcept { return toneOffset.load (std::memory_order_relaxed); }

    /** Frequency ratio of the synced wave in displays (positive; others are ignored). */
    void setToneRatio (float ratio) noexcept;
    [[nodiscard]] float getToneRatio() const noexcept { return toneRatio.load (std::memory_order_relaxed); }

    /** The owner's current phase in radians, for graphs that draw a position marker. */
    void setDisplayPhase (float phase) noexcept { displayPhase.store (phase, std::memory_order_relaxed); }
    [[nodiscard]] float getDisplayPhase() const noexcept { return displayPhase.load (std::memory_order_relaxed); }

    /** Output level 0 to 1 (clamped) used by the LFO modulator. */
    void setVolume (float newVolume) noexcept;
    [[nodiscard]] float getVolume() const noexcept { return volume.load (std::memory_order_relaxed); }

    /** Stored pan 0 to 1 (clamped). */
    void setPan (float newPan) noexcept;
    [[nodiscard]] float getPan() const noexcept { return pan.load (std::memory_order_relaxed); }

    /** Target of the phase offset (radians); the offset ramps to it over 50 ms. */
    void setPhaseAngleTarget (float radians) noexcept;
    [[nodiscard]] float getPhaseAngleTarget() const noexcept { return phaseAngleTarget.load (std::memory_order_relaxed); }
    /** The next value of the smoothed phase offset. Owner's audio thread only. */
    [[nodiscard]] float getNextPhaseAngle() noexcept;

    void setStereo (bool shouldBeStereo) noexcept { stereo.store (shouldBeStereo, std::memory_order_relaxed); }
    [[nodiscard]] bool isStereo() const noexcept { return stereo.load (std::memory_order_relaxed); }

    void setHardSync (bool shouldSync) noexcept { hardSync.store (shouldSync, std::memory_order_relaxed); }
    [[nodiscard]] bool isHardSync() const noexcept { return hardSync.load (std::memory_order_relaxed); }

    [[nodiscard]] double getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }

    [[nodiscard]] const std::shared_ptr<WavetableManager>& getManager() const noexcept { return manager; }

    //==============================================================================
    /** The playback level for a depth (0 to 100) and frequency ratio: depth / 10, plus one level
        per octave of ratio above 1, truncated and clamped to 0..10. */
    [[nodiscard]] static int playbackLevel (float depth, float ratio) noexcept;

    /** The display level for a depth: round (6 - depth / 100 x 6), clamped to 0..10. */
    [[nodiscard]] static int displayLevel (float depth) noexcept;

    /** The morph frame of a table of numFrames frames for a skew in -1..1. */
    [[nodiscard]] static int morphFrame (float skewValue, int numFrames) noexcept;

    /** The plain shape used without a ready table, at phase q in [0, 2pi). */
    [[nodiscard]] static float fallbackShape (int type, float q) noexcept;

    /** x wrapped into [0, 2pi); non-finite values give 0. */
    [[nodiscard]] static float wrapPhase (float x) noexcept
    {
        constexpr float twoPi = juce::MathConstants<float>::twoPi;
        if (x >= 0.0f && x < twoPi)
            return x;

        if (! std::isfinite (x))
            return 0.0f;

        float p = std::fmod (x, twoPi);
        if (p < 0.0f)
            p += twoPi;
        return p < twoPi ? p : 0.0f;
    }

private:
    std::shared_ptr<WavetableManager> manager;

    WavetableGrid::Ptr table; // owner's audio thread
    int tableType = -1;       // owner's audio thread

    std::atomic<float> blepOvertoneDepth { 50.0f };
    std::atomic<float> skew { 0.0f };
    std::atomic<float> toneOffset { 0.0f };
    std::atomic<int> waveType { 0 };
    std::atomic<float> frequency { 0.0f };
    std::atomic<float> toneRatio { 1.0f };
    std::atomic<float> displayPhase { 0.0f };
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<float> volume { 1.0f };
    std::atomic<float> pan { 0.5f };
    std::atomic<float> phaseAngleTarget { 0.0f };
    juce::LinearSmoothedValue<float> phaseAngle; // owner's audio thread (and prepare)
    std::atomic<float> levelATarget { 0.0f }, levelBTarget { 0.0f };
    std::atomic<bool> stereo { false };
    std::atomic<bool> hardSync { true };

    JUCE_DECLARE_WEAK_REFERENCEABLE (WaveGenerator)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenerator)
};

//==============================================================================
inline float WaveGenerator::BlockReader::at (float angle) const noexcept
{
    if (! std::isfinite (angle))
        angle = 0.0f;

    const float p = wrapPhase (warps ? angle + skew * std::cos (angle) : angle);

    if (data != nullptr)
    {
        constexpr float twoPi = juce::MathConstants<float>::twoPi;
        const float x = p / twoPi * (float) length;
        int i = (int) x; // x >= 0: truncation is its floor
        const float t = x - (float) i;
        if (i >= length)
            i -= length;

        // Neighbours wrap around the cycle (i is in 0 .. length - 1).
        const int i0 = i > 0 ? i - 1 : length - 1;
        const int i2 = i + 1 < length ? i + 1 : i + 1 - length;
        const int i3 = i + 2 < length ? i + 2 : i + 2 - length;

        const float y0 = data[i0];
        const float y1 = data[i];
        const float y2 = data[i2];
        const float y3 = data[i3];

        // Catmull-Rom cubic through the four neighbours.
        return ((-0.5f * y0 + 1.5f * y1 - 1.5f * y2 + 0.5f * y3) * t
                + (y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3))
                   * t * t
               + 0.5f * (y2 - y0) * t + y1;
    }

    const float q = skew != 0.0f ? wrapPhase (angle + skew * std::cos (angle)) : p;
    return fallbackShape (shape, q);
}
