#include "ui/WaveGeneratorGraph.h"

#include "dsp/WaveGenProcessor.h"
#include "dsp/WaveGenerator.h"
#include "ui/StyleColourIds.h"

using namespace StyleColourIds;

WaveGeneratorGraph::WaveGeneratorGraph (std::shared_ptr<WaveGenerator> gen)
    : XY_Graph (nullptr, -1, -1),
      generator (std::move (gen))
{
    // Whatever lies under the graph (the product's scope) repaints every frame: the canvas shows
    // its picture as it is, and draws again only the band the trace moves in.
    getCanvas().setKeepsPicture (true);
    if (generator != nullptr)
    {
        generator->addChangeListener (this);
        selectGeneratorWave();
        waveBox.setWaveGenerator (generator);
    }

    addChildComponent (waveBox);
    // The choice reaches the generator at once: a broadcast already on its way (a state load, the
    // host's automation) then finds the chosen wave and leaves the box alone, instead of putting
    // back the wave it read before the box's own message arrived.
    waveBox.onChange = [this] { writeChoice(); };
    waveBox.addChangeListener (this);
    if (isReadyToDraw())
        selectGeneratorWave();
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

WaveGeneratorGraph::~WaveGeneratorGraph()
{
    waveBox.removeChangeListener (this);
    if (generator != nullptr)
        generator->removeChangeListener (this);
}

void WaveGeneratorGraph::selectGeneratorWave()
{
    if (generator != nullptr && waveBox.selectedIndex != generator->getWaveType())
        waveBox.setSelectedIndex (generator->getWaveType());
}

void WaveGeneratorGraph::writeChoice()
{
    if (! updating && generator != nullptr && generator->getWaveType() != waveBox.selectedIndex)
        generator->setWaveType (waveBox.selectedIndex);
}

void WaveGeneratorGraph::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (updating)
        return;

    if (source == &waveBox)
        writeChoice();
    else if (generator != nullptr && source == generator.get())
    {
        const juce::ScopedValueSetter<bool> guard (updating, true);
        selectGeneratorWave();
        repaint();
    }
}

void WaveGeneratorGraph::mouseEnter (const juce::MouseEvent&)
{
    animator.fadeIn (&waveBox, 250);
}

void WaveGeneratorGraph::mouseExit (const juce::MouseEvent&)
{
    if (! isMouseOverOrDragging (true))
        animator.fadeOut (&waveBox, 1000);
}

void WaveGeneratorGraph::resized()
{
    if (getWidth() <= 10 || getHeight() <= 10)
        return;

    XY_Graph::resized();
    capacity = getWidth();
    samples.clearQuick();
    samples.insertMultiple (0, 0.0f, capacity);
    writeIndex = 0;
    waveBox.setBounds (getWidth() - 32, 2, 30, 17);
}

float WaveGeneratorGraph::yForValue (float v) const noexcept
{
    return (v + 1.2f) / 2.4f * (float) (getHeight() - 16) + 8.0f;
}

void WaveGeneratorGraph::readGenerator (juce::Array<float>& out) const
{
    constexpr auto twoPi = juce::MathConstants<float>::twoPi;
    const auto size = samples.size();
    out.resize (size);
    const auto span = generator->getFrequency() * 100.0f * (float) size;
    const auto start = generator->getDisplayPhase() - span / 2.0f;
    for (int i = 0; i < size; ++i)
    {
        auto phase = std::fmod ((float) i / (float) juce::jmax (1, size - 1) * span + start, twoPi);
        if (phase < 0.0f)
            phase += twoPi;
        out.setUnchecked (i, -generator->sampleAt (phase, 1.0f));
    }
}

void WaveGeneratorGraph::describe (const juce::Array<float>& ring, int index, Picture& out) const
{
    auto* vertical = yParam.get();
    const auto scale = vertical != nullptr ? vertical->getPlainValueNormalised() : 1.0f;
    const auto size = ring.size();
    out.ys.resize ((size_t) size);
    for (int i = 0; i < size; ++i)
    {
        const auto k = (i + writeIndex) % juce::jmax (1, capacity);
        auto v = k < size ? ring.getUnchecked (k) : 0.0f;
        v = std::isfinite (v) ? v * scale : 0.0f;
        out.ys[(size_t) i] = yForValue (v);
    }
    out.image = images[index];
    out.accent = findColour (accentColourId).getARGB();
    out.deep = findColour (deepColourId).getARGB();
    out.width = getWidth();
    out.height = getHeight();
}

bool WaveGeneratorGraph::Picture::shows (const Picture& other) const noexcept
{
    // Exactly the same trace only: one within a pixel still antialiases to other pixels, and the
    // screen would keep a picture that a fresh one no longer matches.
    return image.isValid() && image == other.image && ys == other.ys && accent == other.accent && deep == other.deep
           && width == other.width && height == other.height;
}

juce::Rectangle<int> WaveGeneratorGraph::getContentArea (bool index) const
{
    const auto& picture = drawn[index ? 1 : 0];
    const auto& image = images[index ? 1 : 0];
    if (! picture.image.isValid() || picture.image != image || picture.width != getWidth() || picture.height != getHeight()
        || image.getBounds() != imageSize() || picture.ys.empty())
        return getLocalBounds();

    // The filled shape reaches from the trace to the middle line; the strokes and their edges
    // reach about a pixel and a half beyond the trace.
    auto top = (float) getHeight() / 2.0f, bottom = top;
    for (auto y : picture.ys)
    {
        top = juce::jmin (top, y);
        bottom = juce::jmax (bottom, y);
    }
    const auto band = juce::Rectangle<float> (0.0f, top, (float) getWidth(), bottom - top).expanded (0.0f, 4.0f);
    return band.getSmallestIntegerContainer().getIntersection (getLocalBounds());
}

bool WaveGeneratorGraph::hasStillContent()
{
    if (! isReadyToDraw() || generator == nullptr || samples.isEmpty())
        return false;
    updateColours();

    windowRead = false;
    if (queue != nullptr)
    {
        if (queue->getNumReady() > 0)
            return false;
        // The ring changes only when a frame reads the queue: with the scale, colours and size as
        // they were, the picture is the one described last.
        const auto key = getPictureKey();
        if (key == describedKey)
            return stillDescribed;
        describedKey = key;
        describe (samples, 0, next);
    }
    else
    {
        // The frame that follows draws this window (the generator moves on meanwhile).
        readGenerator (window);
        windowRead = true;
        describe (window, 0, next);
    }

    stillDescribed = drawn[0].shows (next);
    if (stillDescribed)
    {
        next.image = images[1];
        stillDescribed = drawn[1].shows (next);
    }
    return stillDescribed;
}

WaveGeneratorGraph::PictureKey WaveGeneratorGraph::getPictureKey() const
{
    auto* vertical = yParam.get();
    return { vertical != nullptr ? vertical->getPlainValueNormalised() : 1.0f,
             writeIndex,
             findColour (accentColourId).getARGB(),
             findColour (deepColourId).getARGB(),
             getWidth(),
             getHeight(),
             samples.size(),
             { images[0].getPixelData(), images[1].getPixelData() } };
}

void WaveGeneratorGraph::drawGraph()
{
    if (! isReadyToDraw())
        return;
    updateColours();
    if (generator == nullptr)
        return;

    const auto size = samples.size();
    if (size == 0)
        return;

    if (queue != nullptr)
    {
        if (writeIndex >= 0 && writeIndex < size)
        {
            auto ready = queue->getNumReady();
            if (ready > size)
            {
                queue->drop (ready - size);
                ready = size;
            }

            const auto first = juce::jmin (ready, size - writeIndex);
            queue->read (samples.getRawDataPointer() + writeIndex, first);
            queue->read (samples.getRawDataPointer(), ready - first);
            writeIndex = (writeIndex + ready) % juce::jmax (1, capacity);
        }
    }
    else if (windowRead && window.size() == size)
    {
        samples.swapWith (window);
    }
    else
    {
        readGenerator (samples);
    }
    windowRead = false;
    describedKey = {};

    // An image that already shows this picture is left as it is.
    const auto index = displayIndex ? 0 : 1;
    describe (samples, index, next);
    if (drawn[index].shows (next))
        return;
    // Outside what the image held it is clear already.
    const auto held = getContentArea (index != 0);
    drawn[index] = next;

    juce::Path path;
    path.preallocateSpace (3 * size + 8);
    for (int i = 0; i < size; ++i)
    {
        const auto y = next.ys[(size_t) i];
        if (i == 0)
            path.startNewSubPath ((float) i, y);
        else
            path.lineTo ((float) i, y);
    }
    path.startNewSubPath (0.0f, 1.0f);
    path.startNewSubPath (0.0f, -1.0f);

    auto& target = images[index];
    target.clear (held == getLocalBounds() ? target.getBounds() : toImagePixels (held));
    juce::Graphics g (target);
    // The path is in the graph's pixels.
    g.addTransform (toImagePixels());
    drawWaveformPath (g, *this, path, (float) getHeight() / 2.0f);

    const auto w = (float) getWidth();
    juce::ColourGradient trace (juce::Colours::transparentBlack, 0.0f, 0.0f, juce::Colours::transparentBlack, w, 0.0f, false);
    trace.addColour (0.5, findColour (accentColourId));
    trace.addColour (0.501, findColour (deepColourId).withAlpha (0.75f));
    g.setGradientFill (trace);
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
