#pragma once

#include <JuceHeader.h>

#include "engine/HalfBandOversampler.h"

#include <atomic>
#include <cmath>
#include <memory>

/** The signal path around an effect module's own processing: it brings each host block into the
    work buffer (up-sampled when the module oversamples), keeps the dry copy that the mix and fade
    blend with, moves the wet/dry mix and the fade-in ramps, and returns the work buffer to the
    host (down-sampled). Blocks longer than prepared run in prepared-size pieces, MIDI included,
    so no buffer is ever outgrown.

    Plain and GUI-free: no threads, parameters or shared data. prepare sizes everything and is
    not called on the audio thread; reset and the process… functions run on the audio thread and
    never allocate. */
class ProcessingCore
{
public:
    /** Most channels a block is handled with (the buses allow 2; hosts may add more). */
    static constexpr int maxChannels = 32;

    ProcessingCore();
    ~ProcessingCore();

    //==============================================================================================
    // Set-up (not on the audio thread)

    /** The oversampling factor (1, or a power of two) that the next prepare builds for. */
    void setOversamplingFactor (int factor) noexcept;

    /** Largest magnitude a guarded host sample keeps (about 100 dB above full scale): no
        filter state can overflow from it. */
    static constexpr float maxInputMagnitude = 1.0e5f;

    /** Whether the host's samples are guarded before anything else sees them: non-finite ones
        become silence and absurdly large ones are held to maxInputMagnitude (the host-facing
        module does; a nested one trusts its parent). The work buffer is guarded alike before it
        returns, so no filter of the way back keeps a non-finite state. */
    void setSilencesNonFiniteInput (bool shouldSilence) noexcept { silencesNonFiniteInput = shouldSilence; }

    /** Sizes the work and dry buffers and the MIDI storage for host blocks of
        spec.maximumBlockSize at spec.sampleRate with spec.numChannels channels (at least 1; the
        work buffer has at least 2), builds the oversampler when the factor is above 1, sets the
        fade to silent wet signal (a 50 ms ramp at the effective rate) and the mix ramp to 5 ms
        of host samples. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Rebuilds the oversampler for a channel count and host block size; the factor becomes at
        least 2. Not on the audio thread. */
    void rebuildOversampler (int numChannels, int blockSize);

    /** Clears the dry copy and the oversampler's filters. Audio thread. */
    void reset() noexcept;

    //==============================================================================================
    // Audio thread

    /** True once prepared. */
    [[nodiscard]] bool isPrepared() const noexcept { return preparedHostBlock > 0; }

    /** Runs a host block through the core. For each piece of at most the prepared size:
        the piece enters the work buffer; stage (work buffer, the piece's MIDI, host samples of the
        piece) runs, unless the work buffer holds no samples; the work buffer returns to the host
        buffer. The MIDI a stage leaves in a piece's buffer is what the host buffer holds after. */
    template <typename Stage>
    void process (juce::AudioBuffer<float>& hostBuffer, juce::MidiBuffer& midi, Stage&& stage)
    {
        const auto numSamples = hostBuffer.getNumSamples();
        if (numSamples <= preparedHostBlock)
        {
            if (auto* work = enter (hostBuffer, 0, numSamples))
            {
                stage (*work, midi, numSamples);
                leave (hostBuffer, 0, numSamples);
            }
            return;
        }

        outputMidi.clear();
        for (int start = 0; start < numSamples; start += preparedHostBlock)
        {
            const auto length = juce::jmin (preparedHostBlock, numSamples - start);
            chunkMidi.clear();
            chunkMidi.addEvents (midi, start, length, -start);
            if (auto* work = enter (hostBuffer, start, length))
            {
                stage (*work, chunkMidi, length);
                leave (hostBuffer, start, length);
            }
            outputMidi.addEvents (chunkMidi, 0, length, start);
        }

        // Copied back rather than swapped: a swap would hand the host's smaller storage to the
        // reserved buffers, and a later block would have to grow them on this thread.
        midi.clear();
        midi.addEvents (outputMidi, 0, -1, 0);
    }

    /** Takes the dry copy from source, the work buffer before the effect runs. */
    void captureDry (const juce::AudioBuffer<float>& source) noexcept;

    /** The dry copy of the current piece; an effect whose output lags its input delays it alike. */
    [[nodiscard]] juce::AudioBuffer<float>& getDryBuffer() noexcept { return dryBuffer; }

    /** Blends the first numSamples of buffer with the dry copy: the wet share ramps from where it
        stands to wetShare (0..1) over the mix ramp. Nothing is done when fully wet with no ramp
        running. */
    void applyMix (juce::AudioBuffer<float>& buffer, int numSamples, float wetShare) noexcept;

    /** Sets the mix ramp where it stands and aims, with no ramp running (0..1). */
    void setMixLevel (float wetShare) noexcept { mixLevel.setCurrentAndTargetValue (wetShare); }

    /** The wet share the mix stands at (0..1). */
    [[nodiscard]] float getMixLevel() const noexcept { return mixLevel.getCurrentValue(); }

    /** Whether the mix ramp is still moving. */
    [[nodiscard]] bool isMixMoving() const noexcept { return mixLevel.isSmoothing(); }

    /** Asks for a fade target (dB; -100 silences the wet signal). Any thread; the audio thread
        takes it at its next applyFadeRequest. */
    void requestFadeTarget (float targetDb) noexcept { fadeRequest.store (targetDb, std::memory_order_relaxed); }

    /** Takes a pending fade request, if any. */
    void applyFadeRequest() noexcept;

    /** Sets where the fade ramps to (dB). */
    void setFadeTarget (float targetDb) noexcept { fadeLevel.setTargetValue (targetDb); }

    /** Blends the first numSamples of buffer with the dry copy by the fade gain, which advances
        by numSamples; nothing is blended while the gain stays 1. */
    void applyFade (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    /** The fade level as the audio thread last left it (dB). Any thread. */
    [[nodiscard]] float getFadeLevel() const noexcept { return fadeLevelCopy.load (std::memory_order_relaxed); }

    //==============================================================================================
    // What prepare decided

    [[nodiscard]] int getOversamplingFactor() const noexcept { return oversamplingFactor; }
    [[nodiscard]] int getPreparedHostBlock() const noexcept { return preparedHostBlock; }

    /** How long the oversampler's filters delay everything that passes the block road, in whole
        host samples (0 without oversampling). The filters' figure is their delay at the lowest
        frequencies; it grows towards the top of the band, so an impulse (or broadband audio)
        peaks at the next whole sample: the figure is rounded up. */
    [[nodiscard]] int getLatencyInHostSamples() const noexcept
    {
        return oversampler != nullptr ? (int) std::ceil (oversampler->getLatencyInSamples()) : 0;
    }

    /** What getLatencyInHostSamples gives once prepared with an oversampling factor (1 or a power
        of two). Message thread. */
    [[nodiscard]] static int oversamplingLatency (int factor);
    [[nodiscard]] int getWorkChannels() const noexcept { return workChannels; }

private:
    /** Brings samples [start, start + numSamples) of the host buffer into the work buffer;
        null when that leaves no samples. */
    juce::AudioBuffer<float>* enter (juce::AudioBuffer<float>& hostBuffer, int start, int numSamples) noexcept;

    /** Returns the work buffer into the same samples of the host buffer. */
    void leave (juce::AudioBuffer<float>& hostBuffer, int start, int numSamples) noexcept;

    int oversamplingFactor = 1;
    bool silencesNonFiniteInput = false;
    int workChannels = 2;
    int preparedHostBlock = 0;

    std::unique_ptr<HalfBandOversampler> oversampler;
    int oversamplerChannels = 0;

    juce::AudioBuffer<float> workBuffer;
    juce::AudioBuffer<float> upsampledView;
    juce::AudioBuffer<float> hostView; // the host's own samples, worked on in place
    juce::AudioBuffer<float>* pieceWork = &workBuffer;
    bool oversamplingThisPiece = false;
    int hostChannelsThisPiece = 0;

    juce::MidiBuffer chunkMidi, outputMidi;

    juce::AudioBuffer<float> dryBuffer;
    juce::LinearSmoothedValue<float> mixLevel;

    static constexpr float noFadeRequest = 1.0e9f;
    juce::LinearSmoothedValue<float> fadeLevel;
    std::atomic<float> fadeRequest { noFadeRequest };
    std::atomic<float> fadeLevelCopy { -100.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessingCore)
};
