#pragma once

#include "engine/AutoMod.h"
#include "engine/ModSource.h"

#include <array>
#include <atomic>
#include <functional>

/** The audio modulator (kind 8): follows an audio signal (the module's input or its sidechain)
    sample by sample, shapes it (linear or logarithmic, rectified by "Range" 0, a power curve by
    "Skew"), can hold it in tempo steps ("Step") and smooth it ("Time", split by "Shape" into rise
    and fall), and adds depth × scalar × the result into the per-sample modulation input of each
    linked parameter that renders modulation per sample. It takes no part in block link
    application; the module's audio-rate pass drives it. */
class AudioMod : public AutoMod
{
public:
    /** One source the modulator can follow. */
    using Source = ModSource;

    /** Output values per piece; a longer block runs in pieces of this size. */
    static constexpr int outputSize = 8192;

    AudioMod();
    ~AudioMod() override;

    /** One block of n = buffer length samples at a sample rate (Hz) and tempo (bpm). Audio thread. */
    void processAudio (const juce::AudioBuffer<float>& buffer, float sampleRate, float tempo) noexcept;

    /** Links go; then "Depth", "Range", "Sync" and "sourceIndex". Load thread. */
    /** Its smoothing, held value and last output start from 0 again. */
    void restart() noexcept override;

    void loadState (juce::ValueTree tree) override;

    /** "Depth", "Range", "Sync", then "sourceIndex". */
    void saveState (juce::ValueTree tree) override;

    juce::Component* createEditor() override;

    /** Replaces the source list; the source index is lowered to the last entry (0 when empty).
        Message or load thread. */
    void setSources (const juce::Array<Source>& newSources);

    /** A copy of the source list. Message thread. */
    [[nodiscard]] juce::Array<Source> getSources() const;

    /** Chooses a source. Message or load thread. */
    void setSourceIndex (int index);
    [[nodiscard]] int getSourceIndex() const noexcept { return sourceIndex.load (std::memory_order_relaxed); }

    /** Calls fn for the value object of every link with a non-zero scalar whose target is alive
        and renders modulation per sample (the audio links). Audio thread. */
    template <typename Fn>
    void forEachSampleTarget (Fn&& fn) const noexcept
    {
        const auto* linkCopy = getAudioLinks();
        for (int l = 0; l < getNumAudioLinks(); ++l)
        {
            if (linkCopy[l].scalar == 0.0f)
                continue;
            if (auto* param = linkCopy[l].target.get())
                if (auto* valueObject = param->getValueObject())
                    if (valueObject->hasSampleModulation())
                        fn (*valueObject);
        }
    }

    /** Zeroes the display values (a block in which the modulator did not run). Audio thread. */
    void clearDisplay() noexcept;

    /** The last block's output (of a block longer than outputSize, its last piece). Audio thread. */
    [[nodiscard]] const float* getOutput() const noexcept { return output.data(); }

    MidiParam depthParam, skewParam, shapeParam, speedParam, stepParam, logModeParam;

    /** Display values for the editor: peak input, and the output's extent. Any thread. */
    std::atomic<float> peak { 0.0f }, displayMin { 0.0f }, displayMax { 0.0f };

    /** True when the display values come from the current block. */
    std::atomic<bool> displayFresh { false };

private:
    void updateChannel();

    juce::CriticalSection sourcesLock;
    juce::Array<Source> sources;
    std::atomic<int> sourceIndex { 0 };
    std::atomic<int> followedChannel { 0 };

    float smoothed = 0.0f;
    float stepCounter = 0.0f;
    float heldValue = 0.0f;
    std::array<float, outputSize> output {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioMod)
};
