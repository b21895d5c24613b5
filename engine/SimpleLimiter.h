#pragma once

#include <JuceHeader.h>

#include <limits>

/** The master module's output peak limiter: works sample by sample on the peak over all
    channels, holds a peak for half the attack time, and moves its gain along linear ramps
    (attack ramps down, release ramps up). Attack, hold and release are sample counts, not times.

    process() runs on the audio thread without locks or allocation; the setters are called at
    construction and preparation. */
class SimpleLimiter : public juce::ChangeBroadcaster
{
public:
    SimpleLimiter() = default;
    ~SimpleLimiter() override = default;

    /** Attack ramp length in samples; the hold length becomes half of it (truncated). */
    void setAttack (float samples) noexcept;

    /** Release ramp length in samples. */
    void setRelease (float samples) noexcept;

    /** Level in dBFS above which the gain is reduced. */
    void setThreshold (float dB) noexcept;

    /** Forgets the peaks and the gain it worked with: the next sample is limited as by a new
        limiter. Not while another thread processes. */
    void reset() noexcept;

    /** Limits the buffer in place; non-finite samples come out as silence and do not move the
        gain. Audio thread. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    /** The gain applied to the last processed sample (1 = untouched). */
    [[nodiscard]] float getCurrentGain() const noexcept { return lastGain; }

    [[nodiscard]] float getAttack() const noexcept { return attack; }
    [[nodiscard]] float getRelease() const noexcept { return release; }
    [[nodiscard]] float getThreshold() const noexcept { return threshold; }
    [[nodiscard]] int getHoldLength() const noexcept { return holdLength; }

private:
    /** True (and the hold updated) when the block, limited sample by sample, would leave
        unchanged: the gain rests at 1 and no sample reaches above the threshold. */
    bool passesUntouched (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** The gain that brings the held level down to the threshold (1 at or below it). */
    float requiredGain() noexcept;

    void startRamp (float newTarget) noexcept;
    float nextRampValue() noexcept;

    bool enabled = true;

    float rampCurrent = 1.0f;
    float rampTarget = 1.0f;
    int rampSamplesLeft = 0;
    float rampStep = 0.0f;
    int rampLength = 0;

    float attack = 100.0f;
    float release = 10000.0f;
    float threshold = -6.0f;
    float lastGain = 1.0f;
    bool attacking = true;
    float heldPeakDb = 0.0f;
    float heldPeakLinear = 1.0f; // the peak whose level heldPeakDb is
    int holdCounter = 0;
    int holdLength = 50;

    // The last gain worked out above the threshold and what it was worked out from: a held level
    // lasts many samples, and the power is only taken again when it or the threshold changes.
    float gainHeldDb = std::numeric_limits<float>::quiet_NaN();
    float gainThreshold = std::numeric_limits<float>::quiet_NaN();
    float gainForHeld = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleLimiter)
};
