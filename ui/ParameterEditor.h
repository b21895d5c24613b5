#pragma once

#include <JuceHeader.h>

#include "engine/HeldGesture.h"
#include "engine/MidiParam.h"
#include "ui/MidiMonitor.h"

/** The window content for one parameter: a two-value slider that narrows the parameter's current
    range, the MIDI monitor, a "learn" button that maps the message selected in the monitor onto
    the parameter, and the list of the parameter's mappings, where a click toggles a mapping's
    fine mode. Shown in a SettingsWindow titled "Parameter".

    It holds the parameter by weak reference: the window can outlive it (a modulator's parameter
    goes with its modulator), and then its controls do nothing. Message thread. */
class ParameterEditor : public juce::Component
{
public:
    /** The list of the parameter's MIDI mappings, one per 22-pixel row, fine ones in green; a
        click toggles the row's fine mode. */
    class MidiMapUI : public juce::Component,
                      private juce::ChangeListener
    {
    public:
        explicit MidiMapUI (MidiParam* p);
        ~MidiMapUI() override;

        static constexpr int rowHeight = 22;

        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent&) override;

    private:
        void changeListenerCallback (juce::ChangeBroadcaster*) override { repaint(); }

        juce::WeakReference<MidiParam> param;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMapUI)
    };

    explicit ParameterEditor (MidiParam* p);
    ~ParameterEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    [[nodiscard]] juce::Slider& getRangeSlider() noexcept { return rangeSlider; }
    [[nodiscard]] juce::TextButton& getLearnButton() noexcept { return learnButton; }
    [[nodiscard]] MidiMonitor& getMonitor() noexcept { return monitor; }
    [[nodiscard]] MidiMapUI& getMapList() noexcept { return mapList; }

    /** Maps the monitor's selected message onto the parameter when it is a controller or a note
        message (any device); anything else adds nothing. */
    void learnSelected();

private:
    /** Narrows the parameter's current range to the thumbs' positions. */
    void applyRange();


    juce::WeakReference<MidiParam> param;
    /** A range drag's gesture, open until the drag ends or the editor goes. */
    HeldGesture rangeGesture;
    /** The full range when the editor opened: the slider's thumbs are proportions of it. A full
        range of exactly 0..1 narrows together with the current range, so it cannot be the scale
        of later moves. */
    juce::NormalisableRange<float> scale;
    juce::Slider rangeSlider { juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox };
    juce::TextButton learnButton { "learn" };
    MidiMonitor monitor;
    MidiMapUI mapList;
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterEditor)
};
