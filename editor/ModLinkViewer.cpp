#include "editor/ModLinkViewer.h"

#include "ui/RegisteredObjects.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

ModLinkViewer::ModLinkViewer (InternalPlugin* effectToView, MidiParam* paramToView)
    : effect (effectToView), param (paramToView)
{
    setAlwaysOnTop (true);
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    title.setFont (StyleSheet::fontWithKerning (11.0f, 0.075f, juce::Font::italic));
    title.setJustificationType (juce::Justification::centred);
    title.setColour (juce::Label::textColourId, juce::Colours::white);
    title.setInterceptsMouseClicks (false, false);
    title.setText (paramToView != nullptr ? paramToView->getDisplayName() : juce::String(), juce::dontSendNotification);
    addAndMakeVisible (title);
    setSize (juce::jmax (80, 28 + 30), 156);
}

ModLinkViewer::~ModLinkViewer()
{
    RegisteredObjects::forgetWindow (this);
}

void ModLinkViewer::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (StyleColourIds::panelColourId));
    g.setColour (findColour (StyleColourIds::outlineColourId));
    g.drawRect (getLocalBounds(), 1);

    const auto* vo = param.get() != nullptr ? param->getValueObject() : nullptr;
    const auto links = vo != nullptr ? vo->linkCount.load() : 0;
    g.setColour (findColour (StyleColourIds::textColourId));
    g.setFont (StyleSheet::fontWithKerning (11.0f));
    g.drawFittedText (links == 0 ? juce::String ("no links") : juce::String (links) + (links == 1 ? " link" : " links"),
                      getLocalBounds().reduced (4).withTrimmedTop (20), juce::Justification::centredTop, 2);
}

void ModLinkViewer::resized()
{
    title.setBounds (getLocalBounds().removeFromTop (18));
}

void ModLinkViewer::mouseEnter (const juce::MouseEvent&)
{
    startTimer (100);
}

void ModLinkViewer::mouseDown (const juce::MouseEvent& e)
{
    dragger.startDraggingComponent (this, e);
}

void ModLinkViewer::mouseDrag (const juce::MouseEvent& e)
{
    dragger.dragComponent (this, e, nullptr);
}

void ModLinkViewer::focusLost (FocusChangeType)
{
    if (! hasKeyboardFocus (true))
        close();
}

void ModLinkViewer::timerCallback()
{
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    if (getScreenBounds().contains (mouse) || isMouseOver (true))
    {
        ticks = 0;
        return;
    }
    if (! closing && ticks > 30)
    {
        closing = true;
        juce::Desktop::getInstance().getAnimator().animateComponent (this, getBounds().expanded (7), 0.0f, 333, false, 1.0, 0.5);
        juce::Component::SafePointer<ModLinkViewer> safe (this);
        juce::Timer::callAfterDelay (350, [safe] {
            if (auto* viewer = safe.getComponent())
                viewer->close();
        });
    }
    ++ticks;
}

void ModLinkViewer::close()
{
    stopTimer();
    // Deleted from the message loop, so a caller on this object's stack is not cut short.
    juce::Component::SafePointer<ModLinkViewer> safe (this);
    juce::MessageManager::callAsync ([safe] {
        if (auto* viewer = safe.getComponent())
        {
            viewer->removeFromDesktop();
            delete viewer;
        }
    });
}
