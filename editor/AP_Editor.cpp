#include "editor/AP_Editor.h"

#include "engine/InternalPlugin.h"
#include "engine/MySharedData.h"
#include "ui/StyleColourIds.h"

AP_Editor::AP_Editor (juce::Component* panelToOwn, InternalPlugin* processor)
    : juce::AudioProcessorEditor (processor), panel (panelToOwn), module (processor), sharedData (getSharedData())
{
    if (panel != nullptr)
        addAndMakeVisible (*panel);

    const auto width = panel != nullptr && panel->getWidth() > 0 ? panel->getWidth() : 600;
    const auto height = panel != nullptr && panel->getHeight() > 0 ? panel->getHeight() : 400;
    setSize (width, height);

    if (module != nullptr)
        module->startUsageSession();
}

AP_Editor::~AP_Editor() = default;

void AP_Editor::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleColourIds::backgroundColourId));

    if (! sharedData->editorPainted.load())
        sharedData->editorPainted.exchange (true);
}

void AP_Editor::parentHierarchyChanged()
{
    sharedData->editorPainted.exchange (false);
}

void AP_Editor::resized()
{
    if (panel != nullptr)
        panel->setBounds (getLocalBounds());
}
