#pragma once

#include <JuceHeader.h>

#include "dsp/AntiAliasedReader.h"
#include "dsp/DelayRingMemory.h"

#include <array>

/** The chorus's signal path without its LFO and parameters: the input goes into a one-second
    stereo delay ring and is read back by one anti-aliased reader per channel at a delay that the
    LFO swings around a base delay; the delayed signal is added to the dry signal, both at 0.7.

    prepare sizes everything; process touches only owned memory and never allocates. Blocks
    longer than prepared are processed in pieces. Audio thread, except prepare. */
class ChorusDelay
{
public:
    /** Level of both the dry and the delayed signal in the output. */
    static constexpr float outputLevel = 0.7f;

    ChorusDelay();

    /** Sizes the ring (one second at spec.sampleRate), the wet buffer, the increments and the read
        positions and steps for blocks of spec.maximumBlockSize, then resets. reachSamples: how
        far behind the write the current settings read (the ring's stretch the first blocks read
        is ready for them at once). Not on the audio thread. */
    void prepare (const juce::dsp::ProcessSpec& spec, int reachSamples = 0);

    /** Clears the ring, the positions, the depth memory and the readers. */
    void reset() noexcept;

    /** Processes the first numSamples of the block in place.
        lfo: numSamples values (the LFO, whose amplitude is the depth: -depth .. depth);
        delayMs: the base delay in ms; depth: 0 .. 1, the share of the base delay that the LFO
        swings the read position by (it ramps to a new value across the block).
        Non-finite input samples are taken as silence. */
    void process (juce::AudioBuffer<float>& block, int numSamples, const float* lfo,
                  float delayMs, float depth) noexcept;

    /** Samples per channel of the delay ring (0 before prepare). */
    [[nodiscard]] int getRingLength() const noexcept { return ring.getNumSamples(); }

    /** Where the next block is written into the ring. */
    [[nodiscard]] double getWritePosition() const noexcept { return writePosition; }

    /** The read position of the last sample of the previous block. */
    [[nodiscard]] double getLastReadPosition() const noexcept { return lastReadPosition; }

private:
    void processPiece (juce::AudioBuffer<float>& block, int offset, int count, const float* lfo,
                       float depthSamples) noexcept;

    double sampleRate = 44100.0;
    std::array<AntiAliasedReader, 2> readers;
    float previousDepth = 0.0f;
    juce::AudioBuffer<float> wet { 2, 512 };
    DelayRingMemory ring;
    juce::HeapBlock<float> increments;
    juce::HeapBlock<double> readPositions, readSteps;
    int incrementCapacity = 0;
    double writePosition = 0.0;
    double lastReadPosition = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChorusDelay)
};
