#include "editor/AP_Layout.h"

#include "ui/StyleColourIds.h"

AP_Layout::AP_Layout (juce::Component* panel, InternalPlugin* module)
    : effectPanel (panel), processor (module)
{
    if (effectPanel != nullptr)
    {
        addAndMakeVisible (*effectPanel);
        setSize (effectPanel->getWidth() > 0 ? effectPanel->getWidth() : 600,
                 effectPanel->getHeight() > 0 ? effectPanel->getHeight() : 400);
    }
    else
    {
        setSize (600, 400);
    }
}

AP_Layout::~AP_Layout() = default;

void AP_Layout::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (StyleColourIds::backgroundColourId));
}

void AP_Layout::resized()
{
    if (effectPanel != nullptr)
        effectPanel->setBounds (getLocalBounds());
}
