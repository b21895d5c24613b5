#include "ui/ParameterEditor.h"

#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

using namespace StyleColourIds;

//==================================================================================================
ParameterEditor::ParameterEditor (MidiParam* p)
    : param (p), mapList (p)
{
    if (p != nullptr)
        scale = p->getMaxRange();

    // Both thumbs are proportions (0..1) of the full range, so that one scale serves every range.
    rangeSlider.setRange (0.0, 1.0, 0.0);
    if (p != nullptr)
    {
        const auto current = p->getCurrentRange();
        rangeSlider.setMinValue (ParameterValueObject::toProportion (scale, current.start), juce::dontSendNotification);
        rangeSlider.setMaxValue (ParameterValueObject::toProportion (scale, current.end), juce::sendNotificationSync);
    }
    // The thumbs report their moves asynchronously, the last one possibly after the release: a
    // drag's end applies where they stopped.
    // A narrowed range can move the value the host sees: the host hears each drag as one edit of
    // the user's, and writes from elsewhere are held off while it lasts.
    rangeSlider.onDragStart = [this] {
        dragging = true;
        if (auto* p = param.get())
            rangeGesture.begin (*p);
        else
            rangeGesture.end();
    };
    rangeSlider.onValueChange = [this] {
        if (dragging || isMouseButtonDown (true))
            applyRange();
    };
    rangeSlider.onDragEnd = [this] {
        applyRange();
        dragging = false;
        rangeGesture.end();
    };
    learnButton.onClick = [this] { learnSelected(); };

    addAndMakeVisible (rangeSlider);
    addAndMakeVisible (learnButton);
    addAndMakeVisible (monitor);
    addAndMakeVisible (mapList);
    setSize (420, 400);
}

ParameterEditor::~ParameterEditor() = default;

void ParameterEditor::resized()
{
    rangeSlider.setBounds (10, 10, 100, 20);
    learnButton.setBounds (10, 100, 60, 20);
    monitor.setBounds (4, 120, getWidth() / 2 - 8, 200);
    mapList.setBounds (getWidth() / 2, 120, getWidth() / 2 - 8, 200);
}

namespace
{
/** A plain number with at most two decimals, trailing zeros dropped. */
juce::String plainText (float v)
{
    auto text = juce::String (v, 2);
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text;
}
} // namespace

void ParameterEditor::paint (juce::Graphics& g)
{
    // Captions: what the range slider has narrowed, and what a click on a mapping does.
    auto* p = param.get();
    if (p == nullptr)
        return;

    g.setFont (StyleSheet::fontWithKerning (12.0f));
    g.setColour (findColour (textColourId));
    const auto current = p->getCurrentRange();
    const auto units = p->getUnits();
    g.drawFittedText (p->getDisplayName() + ": " + plainText (current.start) + " .. " + plainText (current.end)
                          + (units.isNotEmpty() ? " " + units : juce::String()),
                      120, 10, getWidth() - 130, 20, juce::Justification::centredLeft, 1);
    g.setColour (findColour (textColourId).withAlpha (0.6f));
    g.drawFittedText ("mapped MIDI (click: fine)", getWidth() / 2, 100, getWidth() / 2 - 8, 20, juce::Justification::centredLeft, 1);
}

void ParameterEditor::applyRange()
{
    // Only the user's drags narrow the range, not the slider's own set-up.
    auto* p = param.get();
    if (p == nullptr)
        return;

    const auto lo = juce::jlimit (0.0f, 0.99f, (float) rangeSlider.getMinValue());
    auto hi = juce::jlimit (0.1f, 1.0f, (float) rangeSlider.getMaxValue());
    if (lo >= hi)
        hi = lo + 0.01f;

    const auto start = ParameterValueObject::fromProportion (scale, lo);
    const auto end = ParameterValueObject::fromProportion (scale, hi);
    if (start < end)
    {
        p->setCurrentRange (start, end);

        // The thumbs show the range kept, where the limits above moved it from where they were dragged.
        rangeSlider.setMaxValue (hi, juce::dontSendNotification);
        rangeSlider.setMinValue (lo, juce::dontSendNotification);
    }
    repaint();
}

void ParameterEditor::learnSelected()
{
    auto* p = param.get();
    const auto& message = monitor.getSelected();
    if (p == nullptr || ! (message.isController() || message.isNoteOnOrOff()))
        return;

    p->addMapEntry (MidiMapEntry (message, juce::String()));
    mapList.repaint();
}

//==================================================================================================
ParameterEditor::MidiMapUI::MidiMapUI (MidiParam* p)
    : param (p)
{
    if (p != nullptr)
        p->addChangeListener (this);
}

ParameterEditor::MidiMapUI::~MidiMapUI()
{
    if (auto* p = param.get())
        p->removeChangeListener (this);
}

void ParameterEditor::MidiMapUI::paint (juce::Graphics& g)
{
    g.fillAll (findColour (deepColourId));

    auto* p = param.get();
    if (p == nullptr)
        return;

    g.setFont (StyleSheet::fontWithKerning (12.0f));
    const auto mappings = p->getMappingsCopy();
    for (size_t k = 0; k < mappings.size(); ++k)
    {
        const auto y = 2 + rowHeight * (int) k;
        if (y > getHeight())
            break;
        g.setColour (mappings[k].fine ? juce::Colour (0xff008000) : juce::Colours::white);
        g.drawFittedText (mappings[k].message.getDescription(), 4, y, getWidth() - 8, 20, juce::Justification::centredLeft, 1);
    }
}

void ParameterEditor::MidiMapUI::mouseDown (const juce::MouseEvent& e)
{
    auto* p = param.get();
    if (p == nullptr)
        return;

    const auto k = e.y / rowHeight;
    const auto mappings = p->getMappingsCopy();
    if (k < 0 || k >= (int) mappings.size())
        return;

    p->setFine (mappings[(size_t) k].message, ! mappings[(size_t) k].fine);
    repaint();
}
