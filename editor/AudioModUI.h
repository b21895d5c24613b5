#pragma once

#include "editor/AutoModUI.h"
#include "ui/FrameBudget.h"
#include "ui/ControlGesture.h"
#include "ui/MV_IconComboBox.h"

class AudioMod;

/** The audio modulator's editor: the source chooser over the input meter at the left; knobs for
    "Skew", "Shape" (its own control) and "Depth" along the top with the transfer mode, the
    smoothing time (a bar) and the hold interval under them; the output's extent and the "Range"
    switch at the right. The chooser follows the modulator's source when something else (a
    preset, a host's state) changes it. Message thread. */
class AudioModUI : public AutoModUI,
                   private juce::Timer
{
public:
    explicit AudioModUI (AudioMod* modulator);
    ~AudioModUI() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The attack/release balance ("Shape", -100..100): the nearest preset's name on top (a
        click steps to the next preset), the resulting rise and fall drawn below (a horizontal
        drag changes it). Each press, from press to release, is one gesture. */
    class ShapeControl : public juce::Component,
                         public juce::SettableTooltipClient
    {
    public:
        explicit ShapeControl (AudioMod& modulator);
        ~ShapeControl() override;

        /** The presets, in the order a click steps through them. */
        enum class Preset
        {
            punch,
            smooth,
            bloom
        };

        /** The preset nearest to a shape value (ties go to the lower one). */
        [[nodiscard]] static Preset nearestPreset (float shape) noexcept;
        [[nodiscard]] static juce::String presetName (Preset preset);
        [[nodiscard]] static float presetValue (Preset preset) noexcept;

        /** The peak's position across the drawing, 0..1, for a shape value. */
        [[nodiscard]] static float peakPosition (float shape) noexcept;

        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;

    private:
        AudioMod& audio;
        float pressedValue = 0.0f;
        bool dragging = false;
        /** The shape, held in one gesture from a press to its release. */
        ControlGesture gesture { *this, [this] { endDrag(); } };

        /** Ends a drag: the pointer shows again. */
        void endDrag();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShapeControl)
    };

    /** The followed source's level, repainted every 50 ms (in the frames the budget admits). */
    class InputLevelMeter : public juce::Component,
                            public juce::SettableTooltipClient,
                            private juce::Timer
    {
    public:
        explicit InputLevelMeter (AudioMod& modulator);
        ~InputLevelMeter() override;
        void paint (juce::Graphics& g) override;

    private:
        void timerCallback() override
        {
            if (frameBudget.admitNowOffTheBlanks (*this))
                repaint();
        }
        AudioMod& audio;
        FrameBudget::Client frameBudget { FrameBudget::Work::animation };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InputLevelMeter)
    };

    /** The last output's extent, from the zero line (bottom for positive-only output, middle for
        full range), repainted every 50 ms (in the frames the budget admits). */
    class OutputRangeIndicator : public juce::Component,
                                 public juce::SettableTooltipClient,
                                 private juce::Timer
    {
    public:
        explicit OutputRangeIndicator (AudioMod& modulator);
        ~OutputRangeIndicator() override;
        void paint (juce::Graphics& g) override;

        /** The bar's top and bottom (y, pixels) for an output extent lo..hi in a height h. */
        [[nodiscard]] static juce::Range<float> barFor (float lo, float hi, bool fullRange, float h) noexcept;

    private:
        void timerCallback() override
        {
            if (frameBudget.admitNowOffTheBlanks (*this))
                repaint();
        }
        AudioMod& audio;
        FrameBudget::Client frameBudget { FrameBudget::Work::animation };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputRangeIndicator)
    };

    [[nodiscard]] ShapeControl& getShapeControl() noexcept { return shape; }
    [[nodiscard]] MV_IconComboBox& getSourceBox() noexcept { return sourceBox; }
    [[nodiscard]] InputLevelMeter& getInputMeter() noexcept { return inputMeter; }
    [[nodiscard]] OutputRangeIndicator& getOutputIndicator() noexcept { return outputIndicator; }

    /** The sliders, in the order they are made. */
    enum SliderIndex
    {
        depthSlider,
        rangeSlider,
        skewSlider,
        timeSlider,
        holdSlider,
        transferSlider
    };

private:
    /** Selects the modulator's source in the chooser when they differ. */
    void timerCallback() override;
    /** The chooser's item for the modulator's source: its index, clamped to the list. */
    [[nodiscard]] int sourceItem() const;

    AudioMod& audio;
    ShapeControl shape;
    MV_IconComboBox sourceBox { "Source" };
    InputLevelMeter inputMeter;
    OutputRangeIndicator outputIndicator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioModUI)
};
