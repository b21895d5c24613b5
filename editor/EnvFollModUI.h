#pragma once

#include "editor/AutoModUI.h"
#include "ui/FrameBudget.h"

class EnvFollMod;

/** The envelope follower's editor: the decibel window at the left (two thumbs on -60..0 dB over
    the input level), the history of the range-mapped input and of the follower's output, and
    under it knobs for "Attack", its slope, "Release", its slope and "Hold". Message thread. */
class EnvFollModUI : public AutoModUI
{
public:
    explicit EnvFollModUI (EnvFollMod* modulator);
    ~EnvFollModUI() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The decibel window: a two-value vertical slider on -60..0 whose thumbs, moved by the
        mouse, set the modulator's input range; its paint shows the raw input level and the two
        bounds. Repainted every 50 ms. A range set elsewhere (a preset, a host's state) moves
        the thumbs there; the range the control wrote itself leaves them where the mouse put
        them. */
    class RangeTrigger : public juce::Slider,
                         private juce::Timer
    {
    public:
        explicit RangeTrigger (EnvFollMod& modulator);
        ~RangeTrigger() override;

        void paint (juce::Graphics& g) override;
        void valueChanged() override;

    private:
        void timerCallback() override;

        EnvFollMod& follower;
        FrameBudget::Client frameBudget { FrameBudget::Work::animation };
        float knownMin = 0.0f, knownMax = 0.0f; ///< the modulator's range as the control last wrote or showed it

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RangeTrigger)
    };

    /** The scrolling history: each paint moves the picture 2 pixels left and draws the newest
        range-mapped input (thin) and follower output (accent) at the right edge. The picture
        is filled in the graph's deep colour at the first paint after a resize, and again when
        that colour changes (the row colours a container after its editor stands). */
    class HistGraph : public AutoModUI::Graph
    {
    public:
        explicit HistGraph (EnvFollMod& modulator);

        void paint (juce::Graphics& g) override;
        void resized() override;

        /** The picture drawn into (at most 1280 × 720). */
        [[nodiscard]] const juce::Image& getImage() const noexcept { return image; }

    private:
        EnvFollMod& follower;
        juce::Image image { juce::Image::RGB, 100, 50, true };
        bool fresh = true;       ///< the picture waits for its fill
        juce::Colour filledWith; ///< the deep colour of the last fill
        float previousInput = 0.0f, previousOutput = 0.0f;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HistGraph)
    };

    [[nodiscard]] RangeTrigger& getRangeControl() noexcept { return range; }
    [[nodiscard]] HistGraph& getHistory() noexcept { return history; }

    /** The sliders, in the order they are made. */
    enum SliderIndex
    {
        attackSlider,
        releaseSlider,
        smoothSlider,
        attackSlopeSlider,
        releaseSlopeSlider,
        syncSlider
    };

private:
    HistGraph history;
    RangeTrigger range;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvFollModUI)
};
