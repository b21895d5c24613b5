#pragma once

#include <juce_dsp/juce_dsp.h>

#include "dsp/filters/FilterTopology.h"

#include <array>
#include <atomic>
#include <memory>

/** Runs one creative filter topology per channel of a stereo (or mono) signal, smooths its four
    controls, keeps a third instance of the same topology for the response display, and
    crossfades for 10 ms when the topology changes.

    Threads: process and processMono run on the audio thread and never allocate, lock or free.
    prepare, reset, the setters, setFilterMode and setFilterType run on the thread that processes
    or while processing is stopped. prepareFilterType builds the next topology (allocates) on any
    one non-audio thread; getMagnitudeForFrequency may be called from the interface thread while
    the audio thread processes.

    A type change takes three steps by the caller: setFilterType (index), prepareFilterType
    (index), then typeChangePending.store (true, std::memory_order_release). The next processed
    block takes the prepared pair through a single atomic slot and fades from the old pair to it;
    the old instances are handed back to the caller's side and freed there (prepareFilterType,
    prepare, releaseRetiredTopologies or the destructor). */
class CreativeFilterEngine
{
public:
    CreativeFilterEngine();
    ~CreativeFilterEngine();

    /** Sizes the scratch for blocks of up to spec.maximumBlockSize frames (longer blocks are
        processed in pieces), prepares the current pair and the display instance for the rate,
        sets the ramp lengths (5 ms for cutoff and resonance, 50 ms for drive and order) and
        snaps the controls to their targets. Not on the audio thread. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Snaps the controls to their targets, clears both current instances and gives them and
        the display instance the controls. Neither stops a running fade nor drops a pending
        change. */
    void reset() noexcept;

    /** Filters channel 0 (and channel 1 when present) of the block in place; further channels
        pass unchanged. A one-channel block goes through processMono outside fades. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** Filters one channel of count samples in place with the left instance. */
    void processMono (float* samples, int count) noexcept;

    /** Cutoff target in Hz, limited to 20 .. 20000. The targets of the other three controls are
        kept as given; every control (modulation included) is limited to the legal range of the
        running topology's descriptor for the present mode, a NaN to its default, before it
        reaches a topology. */
    void setCutoff (float hz) noexcept;
    /** Second control's target (resonance, or boost in dB in the shelving modes). */
    void setResonance (float value) noexcept;
    /** Third control's target (drive or the topology's own third control). */
    void setDrive (float value) noexcept;
    /** Fourth control's target (slope in dB per octave or the topology's own fourth control). */
    void setOrder (float value) noexcept;

    /** Optional per-sample values for the next processed block only (any pointer may be null);
        they replace the smoothed values for their first length samples. The caller keeps them
        valid until that block has been processed. */
    void setModulation (const float* cutoff, const float* resonance, const float* drive,
                        const float* order, int length) noexcept;

    /** Stores the response mode for every instance the engine builds and re-modes the current
        pair and the display instance; the new mode reaches the stages at once. */
    void setFilterMode (int mode) noexcept;
    [[nodiscard]] int getFilterMode() const noexcept { return filterMode; }

    /** Records the type to change to (0 .. 18); ignores other indexes and the pending one. */
    void setFilterType (int index) noexcept;

    /** Builds, prepares and sets up the next pair and a new display instance of the type, then
        offers the pair to the audio thread (replacing an offer not yet taken). Allocates; not
        on the audio thread. */
    void prepareFilterType (int index);

    /** Raised by the caller (release store) after prepareFilterType; the next processed block
        consumes it. Raised without a prepared pair it is simply lowered again. */
    std::atomic<bool> typeChangePending { false };

    /** The pending type while a change is pending, else the current type. */
    [[nodiscard]] int getFilterType() const noexcept;

    /** True from the commit of a type change until its 10 ms fade has run. */
    [[nodiscard]] bool isCrossfading() const noexcept { return fadeFrame < fadeLength; }

    /** The display instance's magnitude at hz (its controls follow the targets once per
        processed block); the left instance's before the first prepare. Any thread. */
    [[nodiscard]] float getMagnitudeForFrequency (float hz, float rate) const noexcept;

    /** Retunes the pitched topologies (the combs) of the current pair and the display. */
    void setTargetPitch (float hz) noexcept;

    /** Frees instances the audio thread has finished with. Not on the audio thread. */
    void releaseRetiredTopologies() noexcept;

    /** Raised whenever the response a display would draw may have changed; the engine never
        lowers it. */
    bool displayDirty = true;

    /** Targets and ramp state of the four controls (cutoff, second, third, fourth). */
    [[nodiscard]] float getCutoffTarget() const noexcept { return cutoffSmoother.getTargetValue(); }
    [[nodiscard]] float getResonanceTarget() const noexcept { return resonanceSmoother.getTargetValue(); }
    [[nodiscard]] float getDriveTarget() const noexcept { return driveSmoother.getTargetValue(); }
    [[nodiscard]] float getOrderTarget() const noexcept { return orderSmoother.getTargetValue(); }
    [[nodiscard]] bool isSmoothing() const noexcept;

    /** The fade length in seconds. */
    static constexpr float fadeTime = 0.01f;

private:
    struct Pair
    {
        int type = 13;
        std::unique_ptr<FilterTopology> left, right;
    };

    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    void commitTypeChange() noexcept;
    void retire (Pair* pair) noexcept;
    void crossfade (float* left, float* right, int numSamples) noexcept;
    void processStereoPiece (float* left, float* right, int numSamples, int offset) noexcept;
    void processMonoPiece (float* samples, int numSamples, int offset) noexcept;
    /** Whether new controls also make the filters recompute their cascade layout now, or only
        when its turn comes. */
    enum class LayoutUpdate
    {
        whenDue,
        now
    };

    /** The channels a block runs through: the left filter only (mono) or both. */
    enum class Channels
    {
        leftOnly,
        both
    };

    void finishBlock (bool hadModulation, Channels channels) noexcept;
    void applyToCurrent (const std::array<float, 4>& v, LayoutUpdate layoutUpdate, Channels channels) noexcept;
    void updateDisplay() noexcept;
    void guardNonFinite (float* left, float* right, int numSamples, bool inputFinite) noexcept;
    [[nodiscard]] std::array<float, 4> targets() const noexcept;
    [[nodiscard]] std::array<float, 4> currentValues() const noexcept;
    std::unique_ptr<FilterTopology> buildInstance (int type, float side, const juce::dsp::ProcessSpec& spec) const;
    [[nodiscard]] juce::dsp::ProcessSpec instanceSpec() const noexcept;

    double sampleRate = 44100.0;
    double lastDisplaySampleRate = -1.0;
    std::atomic<int> currentType { 13 };
    int previousType = 13;
    int pendingType = 13;
    int filterMode = 7;

    Pair* current = nullptr;  // audio side
    Pair* outgoing = nullptr; // audio side, while a fade runs
    std::atomic<Pair*> incomingSlot { nullptr };
    std::array<std::atomic<Pair*>, 8> retiredSlots {};

    std::unique_ptr<FilterTopology> displayInstance;
    mutable juce::SpinLock displayLock;

    // The fade runs for fadeLength frames; frame j weighs the new pair by j / fadeLength.
    int fadeFrame = 441;
    int fadeLength = 441;

    juce::AudioBuffer<float> workBuffer { 2, 512 };
    int maxBlockSize = 512;

    Smoother cutoffSmoother { 1000.0f }, resonanceSmoother { 0.707f }, driveSmoother { 1.0f }, orderSmoother { 1.0f };
    std::array<const float*, 4> modulation {};
    int modulationLength = 0;
    std::array<float, 4> lastApplied { 1000.0f, 0.707f, 1.0f, 1.0f };
    bool wasSmoothing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CreativeFilterEngine)
};
