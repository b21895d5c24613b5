#pragma once

#include <JuceHeader.h>

#include "ui/MV_IconComboBox.h"

#include <array>
#include <atomic>
#include <memory>

class WaveGenerator;
class WavetableManager;

/** Draws a wave picture the way the wave choosers and graphs do: the shape filled down to the
    baseline y with a gradient that fades out at the baseline, and its outline. Nothing for a
    component narrower than 20 or lower than 10, or for a path with empty bounds. */
void drawWaveformPath (juce::Graphics& g, juce::Component& component, const juce::Path& path, float baselineY);

/** The wave-shape chooser of a WaveGenerator: item index k stands for wave type k. Items 0 to 4
    are pictures of the five built-in waves drawn with the generator's current shape settings
    (skew, overtone depth, tone offset); item 5 is the style sheet's noise icon. The pictures are
    drawn on the message thread while the generator is silent, and on the shared data's icon
    worker while it plays; they follow a changed setting within a timer tick or two (a hidden box
    leaves them until it shows). The owner
    keeps the selected index and the generator's wave type in step. Message thread. */
class WaveformComboBox : public MV_IconComboBox,
                         public juce::Timer,
                         private juce::ChangeListener
{
public:
    explicit WaveformComboBox (const juce::String& name);
    ~WaveformComboBox() override;

    /** Shows another generator: queues the six built-in tables, redraws the pictures at once and
        again on each of the next five timer ticks. The same generator again changes nothing. */
    void setWaveGenerator (std::shared_ptr<WaveGenerator> newGenerator);
    [[nodiscard]] const std::shared_ptr<WaveGenerator>& getWaveGenerator() const noexcept { return generator; }

    /** Draws the five pictures for a width (0: the box's own) and the box's height, and replaces
        the items. Nothing while the box has no size. */
    void rebuild (int width = 0);

    /** The five pictures of a generator's wave types 0 to 4 at its current settings, for a box of
        w × h (empty paths when either is 0). Any thread that may read the generator. */
    [[nodiscard]] static std::array<juce::Path, 5> computeWavePaths (const WaveGenerator& generator, int w, int h);

    /** One picture from n samples of a cycle: from (0, 0) through (i / n × w, -s × h × 0.45) to
        (w, 0), each sample clamped to ±100 (not-a-number and infinities count as 0). A picture
        less than 0.1 high gets a short vertical stroke at its start, so it stays visible when
        scaled. */
    [[nodiscard]] static juce::Path pathFromSamples (const float* samples, int n, float w, float h);

    /** True while the icon worker draws this box's pictures. */
    [[nodiscard]] bool isRendering() const noexcept { return rendering.load(); }

    /** Timer ticks left in which the pictures are redrawn unconditionally. */
    [[nodiscard]] int getWarmUpTicks() const noexcept { return warmUpTicks; }

    /** How often the pictures have been drawn and the items replaced (for tests). */
    [[nodiscard]] int getNumBuilds() const noexcept { return numBuilds; }

    /** Icon jobs this box has posted to the worker (for tests). */
    [[nodiscard]] int getNumWorkerJobs() const noexcept { return numWorkerJobs; }

    /** One timer tick (every 33 ms). A hidden box leaves its pictures as they are. */
    void timerCallback() override;

    /** A box that shows again draws the pictures its settings changed while it was hidden. */
    void visibilityChanged() override;

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void queueBuiltInTables();
    void buildItems();
    void startWorker();

    std::shared_ptr<WaveGenerator> generator;
    std::shared_ptr<WavetableManager> renderer;
    float cachedDepth = 50.0f;
    float cachedSkew = 0.0f;
    float cachedTone = 0.0f;
    bool tablesChanged = false; // new tables arrived while a playing generator's pictures stand
    std::array<juce::Path, 5> wavePaths;
    std::atomic<bool> rendering { false };
    int warmUpTicks = 0;
    int numBuilds = 0;
    int numWorkerJobs = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WaveformComboBox)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformComboBox)
};
