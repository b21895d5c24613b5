#pragma once

#include <JuceHeader.h>

#include "dsp/LockFreeQueue.h"
#include "ui/WaveformComboBox.h"
#include "ui/XY_Graph.h"

#include <memory>

class WaveGenerator;

/** Graph of a WaveGenerator's wave: one window of the generator's current wave, or, when a sample
    queue is attached, the samples the audio thread pushed. A wave chooser ("wave") stays in step
    with the generator's wave type both ways. When its owner binds two parameters it is also an XY
    pad, and the vertical parameter scales the drawn wave. Message thread.

    It draws a plain trace. */
class WaveGeneratorGraph : public XY_Graph,
                           public juce::ChangeListener
{
public:
    explicit WaveGeneratorGraph (std::shared_ptr<WaveGenerator> generator);
    ~WaveGeneratorGraph() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void resized() override;
    void paint (juce::Graphics& g) override;

    /** The generator shown. */
    [[nodiscard]] const std::shared_ptr<WaveGenerator>& getGenerator() const noexcept { return generator; }

    /** The wave chooser "wave". */
    [[nodiscard]] WaveformComboBox& getWaveBox() noexcept { return waveBox; }

    /** When set, the graph scrolls this queue's samples instead of computing the wave. */
    LockFreeQueue::Ptr queue;

private:
    void syncChooser();

    std::shared_ptr<WaveGenerator> generator;
    WaveformComboBox waveBox { "wave" };
    juce::Array<float> samples;
    int writeIndex = 0;
    int capacity = 512;
    bool updating = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGeneratorGraph)
};
