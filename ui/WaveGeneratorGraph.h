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

    /** Draws the wave (or the queue's trace) into the next image, unless that image already
        shows it as it is now. */
    void drawGraph() override;

    /** True while both images show the wave as it is now: no new samples in the queue (or, without
        one, the generator's window as drawn), the vertical scale, colours and size as they were. */
    [[nodiscard]] bool hasStillContent() override;

    /** The band between the trace drawn in the image and the middle line, stroke included (all
        of the graph for an image not drawn here yet). */
    [[nodiscard]] juce::Rectangle<int> getContentArea (bool index) const override;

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

    /** Sets the generator's wave type to the chooser's choice when they differ (not while the
        graph itself brings the chooser in step with the generator). */
    void writeChoice();

protected:
    /** True: the graph paints nothing of its own (its chooser is a child). */
    [[nodiscard]] bool paintsOnlyThroughCanvas() const override { return true; }

private:
    void selectGeneratorWave();

    /** One window of the generator's wave, as drawn without a queue, into `out` (one per column). */
    void readGenerator (juce::Array<float>& out) const;

    /** What an image shows: the trace's y in each column, its colours and the graph's size. */
    struct Picture
    {
        juce::Image image;
        std::vector<float> ys;
        juce::uint32 accent = 0, deep = 0;
        int width = 0, height = 0;

        [[nodiscard]] bool shows (const Picture& other) const noexcept;
    };

    /** The picture of `ring` (read from writeIndex on) in the graph's present scale, colours and
        size, for the image `index`. */
    void describe (const juce::Array<float>& ring, int index, Picture& out) const;

    std::shared_ptr<WaveGenerator> generator;
    WaveformComboBox waveBox { "wave" };
    juce::ComponentAnimator animator;
    juce::Array<float> samples;
    int writeIndex = 0;
    int capacity = 512;
    bool updating = false;
    /** What images 0 and 1 show, and the picture the next frame would show. */
    Picture drawn[2], next;
    /** The generator's window as the last still check read it, and whether the frame it comes
        before is still to draw it. */
    juce::Array<float> window;
    bool windowRead = false;

    /** Everything a queue's picture and the images that show it depend on besides the ring's
        values. */
    struct PictureKey
    {
        float scale = -1.0f;
        int writeIndex = -1;
        juce::uint32 accent = 0, deep = 0;
        int width = -1, height = -1, size = -1;
        const void* images[2] {};
        bool operator== (const PictureKey& o) const noexcept
        {
            return scale == o.scale && writeIndex == o.writeIndex && accent == o.accent && deep == o.deep && width == o.width
                   && height == o.height && size == o.size && images[0] == o.images[0] && images[1] == o.images[1];
        }
    };
    [[nodiscard]] PictureKey getPictureKey() const;
    /** The key of the picture last described by a still check (reset whenever a frame draws), and
        whether that check found both images showing it. */
    PictureKey describedKey;
    bool stillDescribed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGeneratorGraph)
};
