#pragma once

#include <JuceHeader.h>

#include "engine/AutoMod.h"

/** What every modulator editor shares: a reference to its modulator, a title with the kind's
    name, and one rotary control per parameter it lists, kept in step with the parameter by a
    timer (the modulators change their parameters from other threads too). The controls are plain
    framework sliders and labels. Message thread. */
class ModEditorBase : public juce::Component,
                      private juce::Timer
{
public:
    explicit ModEditorBase (AutoMod* modulator);
    ~ModEditorBase() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The modulator shown. */
    [[nodiscard]] AutoMod* getModulator() const noexcept { return mod.get(); }

    /** The control shown for a parameter, or null. */
    [[nodiscard]] juce::Slider* getControlFor (const MidiParam& param) const;

protected:
    /** Adds a control for a parameter of the modulator (constructor of a kind's editor). */
    void addControl (MidiParam& param, const juce::String& label);

    /** The area below the controls, for a kind's own display. */
    [[nodiscard]] juce::Rectangle<int> getDisplayArea() const;

    /** Called on each timer tick after the controls are refreshed. */
    virtual void refresh() {}

    AutoMod::Ptr mod;

private:
    struct Control
    {
        MidiParam* param = nullptr;
        std::unique_ptr<juce::Slider> slider;
        std::unique_ptr<juce::Label> label;
    };

    void timerCallback() override;

    std::vector<Control> controls;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModEditorBase)
};
