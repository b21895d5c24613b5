#include "editor/AP_Editor.h"

#include "editor/AP_Layout.h"
#include "engine/InternalPlugin.h"
#include "engine/MySharedData.h"
#include "ui/StyleColourIds.h"

AP_Editor::AP_Editor (juce::Component* panelToOwn, InternalPlugin* processor)
    : juce::AudioProcessorEditor (processor),
      layout (std::make_unique<AP_Layout> (panelToOwn, processor)),
      module (processor),
      sharedData (getSharedData())
{
    addAndMakeVisible (*layout);
    setSize (layout->getWidth(), layout->getHeight());

    if (module != nullptr)
        module->startUsageSession();
}

AP_Editor::~AP_Editor() = default;

juce::Component* AP_Editor::getPanel() const noexcept
{
    return layout->getPanel();
}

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
    layout->setBounds (getLocalBounds());
}
