#pragma once

#include "dsp/DelayRingMemory.h"

#include <JuceHeader.h>

/** The flanger's signal path without its LFO and parameters: a stereo delay line whose delay an
    LFO sweeps between 1.5 ms and 1.5 ms plus the depth, read with a four-point cubic, fed back
    into itself, spread in mid/side and mixed half and half with the dry signal.

    prepare sizes everything; process touches only owned memory and never allocates. Blocks
    longer than prepared are processed in pieces. Audio thread, except prepare. */
class FlangerDelay
{
public:
    /** The delay at the top of the LFO's swing (lfo = 1), in milliseconds. */
    static constexpr float baseDelayMs = 1.5f;

    /** Feedback is limited to this gain whatever the caller passes. */
    static constexpr float maxFeedback = 0.5f;

    FlangerDelay();

    /** Length of the delay ring in seconds, far beyond the longest sweep (1.5 ms plus the depth). */
    static constexpr double ringSeconds = 2.0;

    /** Sizes the delay ring (ringSeconds at spec.sampleRate) and the wet buffer for blocks of
        spec.maximumBlockSize, then resets. reachSamples: how far behind the write the current
        settings read (the ring's stretch the first blocks read is ready for them at once). Not on
        the audio thread. */
    void prepare (const juce::dsp::ProcessSpec& spec, int reachSamples = 0);

    /** Clears the ring and starts a fresh sweep (write position and depth memory at 0). */
    void reset() noexcept;

    /** Processes the first numSamples of the block in place.
        lfo: numSamples values in -1 .. 1 (the sweep; 1 gives the shortest delay);
        depthMs: the sweep width in ms (the delay ramps to it across the block);
        feedback: gain of the delayed signal fed back, 0 .. 0.5;
        spread: 0 .. 1, the side signal of the delayed pair is scaled by 2 × spread.
        Depth, feedback and spread glide from the previous block's values across this one.
        Non-finite input samples are taken as silence. */
    void process (juce::AudioBuffer<float>& block, int numSamples, const float* lfo,
                  float depthMs, float feedback, float spread) noexcept;

    /** Samples per channel of the delay ring (0 before prepare). */
    [[nodiscard]] int getRingLength() const noexcept { return ring.getNumSamples(); }

    /** Where the next input sample is written into the ring. */
    [[nodiscard]] double getWritePosition() const noexcept { return writePosition; }

private:
    /** A value moving linearly from start to end across a block. */
    struct Glide
    {
        float start, end;
        [[nodiscard]] float at (float proportion) const noexcept { return start + (end - start) * proportion; }
    };

    /** Longest run of samples whose delayed reads are taken before their writes (see processPiece). */
    static constexpr int maxRun = 64;

    void processPiece (juce::AudioBuffer<float>& block, int offset, int count, int blockLength,
                       const float* lfo, float halfDepth, Glide feedback, Glide spread) noexcept;

    double sampleRate = 44100.0;
    float previousHalfDepth = 0.0f;
    float previousFeedback = -1.0f, previousSpread = -1.0f;
    DelayRingMemory ring;
    juce::AudioBuffer<float> wet { 2, 512 };
    double writePosition = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlangerDelay)
};
