/*
 * Binds the framework's combo box to a MidiParam through a weak reference. setParameter moves the
 * change listener from the old parameter to the new one, and each change message from the bound
 * parameter repaints the box while it is on screen and has a size.
 */
#include "ui/MV_ComboBox.h"

#include "engine/MySharedData.h"
#include "ui/StyleColourIds.h"

MV_ComboBox::MV_ComboBox (const juce::String& name, MidiParam* p)
    : juce::ComboBox ("MV combobox"), nameLabel ("SliderName-nameLabel", name)
{
    nameLabel.setName ("namelabel");
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setColour (juce::Label::textColourId, findColour (StyleColourIds::textColourId));
    nameLabel.setSize (getWidth(), 10);
    nameLabel.setVisible (false);
    nameLabel.setWantsKeyboardFocus (false);
    addChildComponent (nameLabel);
    setParameter (p);
}

MV_ComboBox::~MV_ComboBox()
{
    if (auto* p = param.get())
        p->removeChangeListener (this);
}

void MV_ComboBox::setParameter (MidiParam* p)
{
    // Rebinding the same parameter returns at once, so the box never listens twice to one
    // broadcaster.
    if (p == param.get())
        return;
    if (auto* old = param.get())
        old->removeChangeListener (this);
    param = p;
    if (p != nullptr)
        p->addChangeListener (this);

    const auto* peer = getPeer();
    // A box with no window, no size, or in an editor that has not painted yet skips the repaint.
    if (p != nullptr && peer != nullptr && getWidth() > 0 && getHeight() > 0 && getSharedData()->editorPainted.load())
        repaint();
}

void MV_ComboBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Messages are ignored while the box is off screen or empty, or once its parameter has been
    // deleted and the weak reference has cleared.
    if (getWidth() > 0 && getHeight() > 0 && getPeer() != nullptr && param.get() != nullptr)
        repaint();
}

void MV_ComboBox::colourChanged()
{
    // Only the colours set on the box itself: those it inherits stay inherited.
    for (auto* child : getChildren())
        for (int id : { (int) juce::ComboBox::textColourId, (int) juce::ComboBox::backgroundColourId,
                        (int) juce::ComboBox::outlineColourId, (int) juce::Label::textColourId,
                        (int) StyleColourIds::textColourId, (int) StyleColourIds::deepColourId,
                        (int) StyleColourIds::outlineColourId })
            if (isColourSpecified (id))
                child->setColour (id, findColour (id));
    // The base class reacts only after the children have taken the box's colours.
    juce::ComboBox::colourChanged();
}
