#pragma once

#include <JuceHeader.h>

#include "ui/ColorShiftingComponent.h"

/** The colour picker of the main menu's "Colors" item: a small panel with three horizontal
    sliders (hue, saturation, brightness) whose every change makes a new seed colour of the
    look-and-feel and recolours the whole editor at once (the editor stores the seed as
    "UISeedColor" when it closes). The picker closes itself, within its 100 ms timer, once
    neither it nor one of its sliders holds the keyboard focus because the user went elsewhere.

    Create it with `new`, add it to a parent and give it the focus; it deletes itself (and the
    framework deletes one still open at shut-down). Message thread only. */
class ColorShifter : public ColorShiftingComponent,
                     public juce::Button::Listener,
                     public juce::Slider::Listener,
                     private juce::Timer,
                     public juce::DeletedAtShutdown
{
public:
    /** Starts the sliders at the seed's hue, saturation (held to 0.1 .. 0.66) and brightness. */
    explicit ColorShifter (juce::Colour seed);
    ~ColorShifter() override;

    /** The colour the sliders stand for (alpha 1). */
    [[nodiscard]] juce::Colour getColour() const;

    [[nodiscard]] juce::Slider& getHueSlider() noexcept { return hueSlider; }
    [[nodiscard]] juce::Slider& getSaturationSlider() noexcept { return saturationSlider; }
    [[nodiscard]] juce::Slider& getBrightnessSlider() noexcept { return brightnessSlider; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDrag (const juce::MouseEvent&) override;
    void sliderValueChanged (juce::Slider*) override;
    void buttonClicked (juce::Button*) override;

private:
    void timerCallback() override;

    /** Makes the sliders' colour the look-and-feel's seed and recolours the top-level window. */
    void applyColour();

    /** True when the focus left the picker although the user has pressed nowhere else and its
        window still holds the focus: a window that gets the focus back gives it to the component
        that had it before (the editor, when the menu that opened the picker took the focus). */
    [[nodiscard]] bool focusWasTakenBackByTheWindow() const;

    /** Notes a mouse press anywhere in the program outside the picker. */
    struct PressWatcher : public juce::MouseListener
    {
        explicit PressWatcher (ColorShifter& s) : shifter (s) {}
        void mouseDown (const juce::MouseEvent&) override;
        ColorShifter& shifter;
        bool pressedElsewhere = false;
    };

    juce::Slider hueSlider, saturationSlider, brightnessSlider;
    PressWatcher pressWatcher { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorShifter)
};
