#include "editor/AutoModUI.h"

#include "ui/MV_Slider.h"

AutoModUI::AutoModUI (AutoMod::Ptr modulator)
    : mod (std::move (modulator))
{
}

AutoModUI::~AutoModUI()
{
    sliders.clear();
    mod = nullptr;
}

MV_Slider& AutoModUI::addSlider (MidiParam& param, const juce::String& caption, const juce::String& tooltip)
{
    auto* slider = sliders.add (new MV_Slider (&param));
    slider->setCaption (caption);
    if (tooltip.isNotEmpty())
        slider->setTooltip (tooltip);
    addAndMakeVisible (slider);
    return *slider;
}

void AutoModUI::paint (juce::Graphics&)
{
    updateColours();
}
