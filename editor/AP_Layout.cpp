#include "editor/AP_Layout.h"

#include "editor/ModLinkViewer.h"
#include "ui/RegisteredObjects.h"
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

void AP_Layout::openLinkViewer (MidiParam& param, juce::Component& anchor)
{
    auto* viewer = new ModLinkViewer (processor, &param);
    viewer->setVisible (true);
    const auto screen = anchor.getScreenBounds();
    viewer->setTopLeftPosition (screen.getCentreX() - viewer->getWidth() / 2, screen.getBottom() + 2);
    viewer->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    // The viewer floats on the desktop over the instance's parameter: it goes with the instance
    // that opened it.
    RegisteredObjects::addWindow (RegisteredObjects::ownerOf (this), viewer, RegisteredObjects::WindowKind::detached);
}
