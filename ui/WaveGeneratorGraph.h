#pragma once

#include <JuceHeader.h>

#include "dsp/LockFreeQueue.h"
#include "ui/WaveformComboBox.h"
#include "ui/XY_Graph.h"

#include <memory>

class WaveGenerator;

/** Graph of a WaveGenerator's wave: one window of the generator's current wave (100 generator
    samples per pixel, centred on its phase, positive values upward), or, when a sample queue is
    attached, a scrolling trace of the samples the audio thread pushed (drawn as pushed). A wave
    chooser ("wave") in the top-right corner fades in while the mouse is over the graph and stays
    in step with the generator's wave type both ways (item index k is wave type k). When its owner
    binds two parameters it is also an XY pad, and the vertical parameter scales the drawn wave.
    Message thread. */
class WaveGeneratorGraph : public XY_Graph,
                           public juce::ChangeListener
{
public:
    explicit WaveGeneratorGraph (std::shared_ptr<WaveGenerator> generator);
    ~WaveGeneratorGraph() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    /** Draws the wave (or the queue's trace) into the next image. */
    void drawGraph() override;

    /** The generator shown. */
    [[nodiscard]] const std::shared_ptr<WaveGenerator>& getGenerator() const noexcept { return generator; }

    /** The wave chooser "wave". */
    [[nodiscard]] WaveformComboBox& getWaveBox() noexcept { return waveBox; }

    /** The ring of displayed values (one per pixel column) and its next write position. */
    [[nodiscard]] const juce::Array<float>& getSamples() const noexcept { return samples; }
    [[nodiscard]] int getWriteIndex() const noexcept { return writeIndex; }

    /** The y at which value v is drawn: (v + 1.2) / 2.4 × (height − 16) + 8. */
    [[nodiscard]] float yForValue (float v) const noexcept;

    /** When set, the graph scrolls this queue's samples instead of computing the wave. */
    LockFreeQueue::Ptr queue;

private:
    void selectGeneratorWave();

    std::shared_ptr<WaveGenerator> generator;
    WaveformComboBox waveBox { "wave" };
    juce::ComponentAnimator animator;
    juce::Array<float> samples;
    int writeIndex = 0;
    int capacity = 512;
    bool updating = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGeneratorGraph)
};
