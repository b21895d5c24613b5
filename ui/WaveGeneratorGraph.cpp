#include "ui/WaveGeneratorGraph.h"

#include "dsp/WaveGenProcessor.h"
#include "dsp/WaveGenerator.h"

WaveGeneratorGraph::WaveGeneratorGraph (std::shared_ptr<WaveGenerator> gen)
    : XY_Graph (nullptr, -1, -1),
      generator (std::move (gen))
{
    if (generator != nullptr)
    {
        generator->addChangeListener (this);
        waveBox.setGenerator (generator);
        syncChooser();
    }

    addChildComponent (waveBox);
    waveBox.addChangeListener (this);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

WaveGeneratorGraph::~WaveGeneratorGraph()
{
    waveBox.removeChangeListener (this);
    if (generator != nullptr)
        generator->removeChangeListener (this);
}

void WaveGeneratorGraph::syncChooser()
{
    if (generator != nullptr && waveBox.getSelectedIndex() != generator->getWaveType())
        waveBox.setSelectedIndex (generator->getWaveType());
}

void WaveGeneratorGraph::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (updating)
        return;

    if (source == &waveBox)
    {
        if (generator != nullptr && generator->getWaveType() != waveBox.getSelectedIndex())
            generator->setWaveType (waveBox.getSelectedIndex());
    }
    else if (generator != nullptr && source == generator.get())
    {
        const juce::ScopedValueSetter<bool> guard (updating, true);
        syncChooser();
        repaint();
    }
}

void WaveGeneratorGraph::resized()
{
    if (getWidth() <= 10 || getHeight() <= 10)
        return;

    capacity = getWidth();
    samples.clearQuick();
    samples.insertMultiple (0, 0.0f, capacity);
    writeIndex = 0;
    waveBox.setBounds (getWidth() - 32, 2, 30, 17);
}

void WaveGeneratorGraph::paint (juce::Graphics& g)
{
    const auto size = samples.size();
    if (generator == nullptr || size == 0)
        return;

    if (queue != nullptr)
    {
        writeIndex = (writeIndex + queue->readIntoRing (samples, writeIndex)) % juce::jmax (1, capacity);
    }
    else
    {
        const auto twoPi = juce::MathConstants<float>::twoPi;
        const auto span = generator->getFrequency() * 100.0f * (float) size;
        const auto start = generator->getDisplayPhase() - span / 2.0f;
        for (int i = 0; i < size; ++i)
        {
            auto phase = std::fmod ((float) i / (float) juce::jmax (1, size - 1) * span + start, twoPi);
            if (phase < 0.0f)
                phase += twoPi;
            samples.set (i, -generator->sampleAt (phase, 1.0f));
        }
    }

    const auto scale = yParam != nullptr ? yParam->getPlainValueNormalised() : 1.0f;
    juce::Path path;
    for (int i = 0; i < size; ++i)
    {
        const auto k = (i + writeIndex) % juce::jmax (1, capacity);
        const auto v = (k < size ? samples[k] : 0.0f) * scale;
        const auto y = (v + 1.2f) / 2.4f * (float) (getHeight() - 16) + 8.0f;
        if (i == 0)
            path.startNewSubPath ((float) i, y);
        else
            path.lineTo ((float) i, y);
    }
    g.setColour (findColour (juce::Slider::thumbColourId));
    g.strokePath (path, juce::PathStrokeType (1.75f));
}

// The wave generator effect's graph factory lives with the graph, so that the signal processing
// does not depend on the interface.
WaveGeneratorGraph* WaveGenProcessor::createWaveGraph()
{
    auto* graph = new WaveGeneratorGraph (generator);
    graph->xParam = params[freqIndex];
    graph->yParam = params[ampIndex];
    graph->queue = displayQueue;
    return graph;
}
