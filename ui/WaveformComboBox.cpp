#include "ui/WaveformComboBox.h"

#include "dsp/WaveGenerator.h"
#include "dsp/WavetableManager.h"
#include "engine/MySharedData.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

#include <cmath>

using namespace StyleColourIds;

void drawWaveformPath (juce::Graphics& g, juce::Component& component, const juce::Path& path, float y)
{
    const auto w = (float) component.getWidth(), h = (float) component.getHeight();
    const auto bounds = path.getBounds();
    if (w < 20.0f || h < 10.0f || bounds.isEmpty())
        return;

    const auto deep = component.findColour (deepColourId);
    const auto c = deep.withBrightness (std::fmod (deep.getBrightness() + 0.5f, 1.0f));

    // The shape closed along the baseline: a line into the path's first sub-path, its lines and
    // curves, and a line back down. Later sub-paths (marks that only widen the bounds) stay out.
    juce::Path fill;
    fill.startNewSubPath (bounds.getX(), y);
    int subPaths = 0;
    for (juce::Path::Iterator it (path); it.next();)
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath && ++subPaths > 1)
            break;

        switch (it.elementType)
        {
            case juce::Path::Iterator::startNewSubPath:
            case juce::Path::Iterator::lineTo: fill.lineTo (it.x1, it.y1); break;
            case juce::Path::Iterator::quadraticTo: fill.quadraticTo (it.x1, it.y1, it.x2, it.y2); break;
            case juce::Path::Iterator::cubicTo: fill.cubicTo (it.x1, it.y1, it.x2, it.y2, it.x3, it.y3); break;
            case juce::Path::Iterator::closePath: break;
        }
    }
    fill.lineTo (bounds.getRight(), y);
    fill.closeSubPath();

    const auto edge = c.withAlpha (0.4f).withRotatedHue (0.1f);
    const auto clear = c.withAlpha (0.0f);
    juce::ColourGradient vertical (y <= 1.0f ? clear : edge, 0.0f, 0.0f, y >= h - 1.0f ? clear : edge, 0.0f, h, false);
    if (y > 1.0f && y < h - 1.0f)
        vertical.addColour (juce::jlimit (0.01, 0.99, (double) (y / h)), clear);
    g.setGradientFill (vertical);
    g.fillPath (fill);

    juce::ColourGradient outline (c, w / 2.0f, h / 2.0f, c.withRotatedHue (0.2f).withAlpha (0.2f), 0.0f, 0.0f, true);
    outline.addColour (0.7, c.withAlpha (0.8f));
    g.setGradientFill (outline);
    g.strokePath (path, juce::PathStrokeType (1.5f));
}

//==================================================================================================

WaveformComboBox::WaveformComboBox (const juce::String& name)
    : MV_IconComboBox (name),
      renderer (WavetableManager::getInstance())
{
    renderer->startWhenSafe();
    renderer->addChangeListener (this);
    startTimer (33);
}

WaveformComboBox::~WaveformComboBox()
{
    stopTimer();
    renderer->removeChangeListener (this);
}

void WaveformComboBox::queueBuiltInTables()
{
    for (int i = 0; i < WavetableManager::numShapes; ++i)
        renderer->queueRequest ({ WavetableManager::algorithmicName (i), WavetableManager::Source::algorithmic, i, {} });
}

void WaveformComboBox::setWaveGenerator (std::shared_ptr<WaveGenerator> newGenerator)
{
    if (newGenerator == generator)
        return;

    generator = std::move (newGenerator);
    queueBuiltInTables();
    warmUpTicks = 5;
    rebuild();
}

juce::Path WaveformComboBox::pathFromSamples (const float* samples, int n, float w, float h)
{
    juce::Path path;
    path.startNewSubPath (0.0f, 0.0f);
    for (int i = 1; i < n; ++i)
    {
        const auto s = std::isfinite (samples[i]) ? juce::jlimit (-100.0f, 100.0f, samples[i]) : 0.0f;
        path.lineTo ((float) i / (float) n * w, -s * h * 0.45f);
    }
    path.lineTo (w, 0.0f);

    if (path.getBounds().getHeight() < 0.1f)
    {
        path.startNewSubPath (0.0f, -0.05f * w);
        path.lineTo (0.0f, 0.05f * w);
    }
    return path;
}

std::array<juce::Path, 5> WaveformComboBox::computeWavePaths (const WaveGenerator& gen, int w, int h)
{
    std::array<juce::Path, 5> paths;
    if (w <= 0 || h <= 0)
        return paths;

    const auto n = juce::jmax (64, 2 * w);
    juce::AudioBuffer<float> buffer (1, n);
    for (int k = 0; k < 5; ++k)
    {
        gen.renderDisplayCycle (buffer, n, k);
        paths[(size_t) k] = pathFromSamples (buffer.getReadPointer (0), n, (float) w, (float) h);
    }
    return paths;
}

void WaveformComboBox::rebuild (int width)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    // Without a generator the five pictures stay empty; the items exist all the same.
    wavePaths = generator != nullptr ? computeWavePaths (*generator, width > 0 ? width : getWidth(), getHeight())
                                     : std::array<juce::Path, 5> {};
    buildItems();
}

void WaveformComboBox::buildItems()
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    rendering = false;
    clearItems();

    for (int k = 0; k < 5; ++k)
    {
        juce::DrawablePath icon;
        icon.setPath (wavePaths[(size_t) k]);
        icon.setFill (juce::Colours::transparentBlack);
        icon.setStrokeFill (juce::Colour (0xffd3d3d3).withAlpha (0.75f));
        icon.setStrokeThickness (2.0f);
        addItem (icon, k + 1, {});
    }

    juce::DrawablePath noise;
    if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
    {
        noise.setPath (sheet->noiseIcon.getPath());
        noise.setStrokeFill (sheet->noiseIcon.getStrokeFill());
    }
    noise.setFill (juce::Colour (0xffd3d3d3));
    noise.setStrokeThickness (1.5f);
    addItem (noise, 6, {});

    ++numBuilds;
    repaint();
}

void WaveformComboBox::startWorker()
{
    rendering = true;
    const auto w = getWidth(), h = getHeight();
    if (w <= 0 || h <= 0)
    {
        rendering = false;
        return;
    }

    ++numWorkerJobs;
    juce::Component::SafePointer<WaveformComboBox> box (this);
    getSharedDataRef().getIconWorker().post ([box, gen = generator, w, h]() mutable {
        auto paths = computeWavePaths (*gen, w, h);
        // The generator goes back with the result, so its last reference is let go on the
        // message thread.
        juce::MessageManager::callAsync ([box, gen = std::move (gen), paths = std::move (paths)]() mutable {
            if (auto* b = box.getComponent())
            {
                b->wavePaths = std::move (paths);
                b->buildItems();
            }
            gen.reset();
        });
    });
}

void WaveformComboBox::timerCallback()
{
    // The wave graph keeps its chooser hidden until the mouse comes over it, and a host's
    // automation of the carrier's shape changes the settings with every block: a hidden box's
    // pictures are drawn once it shows (visibilityChanged), from the settings it then finds.
    if (generator == nullptr || ! isVisible())
        return;

    if (warmUpTicks > 0)
    {
        --warmUpTicks;
        if (generator->hasZeroLevels() || ! rendering.load())
            rebuild();
        return;
    }

    const auto depth = generator->getBlepOvertoneDepth();
    const auto skew = generator->getSkew();
    const auto tone = generator->getToneOffset();
    if (depth == cachedDepth && skew == cachedSkew && tone == cachedTone && ! tablesChanged)
        return;

    // While a worker draws, the change stays unseen: the next tick after it has finished draws
    // again, so a change made while the worker read the old settings is not lost.
    const auto silent = generator->hasZeroLevels();
    if (! silent && rendering.load())
        return;

    cachedDepth = depth;
    cachedSkew = skew;
    tablesChanged = false;
    if (tone != cachedTone)
    {
        cachedTone = tone;
        generator->setToneOffset (tone);
    }

    if (silent)
        rebuild();
    else
        startWorker();
}

void WaveformComboBox::visibilityChanged()
{
    if (isVisible())
        timerCallback();
}

void WaveformComboBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // A playing generator's pictures are drawn on the worker, one job at a time: new tables are
    // drawn by the next tick once the job in hand (if any) is done, never here beside it.
    if (generator != nullptr && ! generator->hasZeroLevels())
        tablesChanged = true;
    else
        rebuild();
}

void WaveformComboBox::resized()
{
    if (getHeight() > getWidth() / 2)
    {
        setSize (getWidth(), getWidth() / 2);
        return;
    }

    if (getNumItems() == 0)
    {
        rebuild();
        queueBuiltInTables();
    }
}

void WaveformComboBox::paint (juce::Graphics& g)
{
    updateColours();
    const auto w = getWidth(), h = getHeight();
    if (w < 10 || h < 10)
        return;

    drawComboBackground (g, *this);

    if (getNumItems() == 0 || ! juce::isPositiveAndBelow (selectedIndex, getNumItems()))
        return;

    auto path = getIcon (selectedIndex)->getPath();
    if (path.getBounds().isEmpty())
        return;
    path.scaleToFit (0.0f, 6.0f, (float) w, (float) h - 12.0f, false);
    drawWaveformPath (g, *this, path, (float) h / 2.0f);
}
