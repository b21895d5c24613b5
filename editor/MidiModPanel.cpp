/*
 * Keeps the MIDI panel's fold state and draws it either as a labelled block or as a rotated strip.
 * Like the meta panel, it adds a desktop-wide press listener in the constructor and removes it in
 * the destructor. Here, though, presses only unfold a folded panel. rebuild lays the panel out
 * again only when the effect has MIDI modulators. setCollapsed lays out both the panel and its
 * parent row, so the row can resize it.
 */
#include "editor/MidiModPanel.h"

#include "editor/ModLinkSupport.h"
#include "engine/InternalPlugin.h"
#include "engine/MySharedData.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

struct MidiModPanel::PressListener : juce::MouseListener
{
    explicit PressListener (MidiModPanel& p) : panel (p) {}
    void mouseDown (const juce::MouseEvent& e) override { panel.handlePress (e); }
    MidiModPanel& panel;
};

MidiModPanel::MidiModPanel (InternalPlugin* effectToShow)
    : shared (getSharedData()), effect (effectToShow), pressListener (std::make_unique<PressListener> (*this))
{
    ModLinkSupport::setUpPanelButtons (collapseButton, linkButton, getLookAndFeel());
    collapseButton.onClick = [this] { setCollapsed (collapseButton.getToggleState()); };
    addAndMakeVisible (collapseButton);
    linkButton.setTooltip ("Link this MIDI mod to a slider or knob");
    addChildComponent (linkButton);

    juce::Desktop::getInstance().addGlobalMouseListener (pressListener.get());
}

MidiModPanel::~MidiModPanel()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (pressListener.get());
}

void MidiModPanel::rebuild()
{
    auto* owner = effect.get();
    // Returns without any layout when the effect is gone or its MIDI list is empty.
    if (owner == nullptr || owner->getMidiMods().isEmpty())
        return;
    // MIDI modulators have no editor in this system (the engine never creates one).
    resized();
}

void MidiModPanel::handlePress (const juce::MouseEvent& e)
{
    // While unfolded, every press is ignored.
    if (! collapsed)
        return; // it would act only for its own MIDI modulator, of which there is none

    auto* pressed = e.originalComponent;
    // A press on the fold button is left to its onClick, which otherwise would toggle the fold a
    // second time.
    if (pressed != nullptr && (pressed == &collapseButton || collapseButton.isParentOf (pressed)))
        return;
    // The toggle is reset without notification so onClick does not run setCollapsed again.
    collapseButton.setToggleState (false, juce::dontSendNotification);
    setCollapsed (false);
}

void MidiModPanel::setCollapsed (bool shouldBeCollapsed)
{
    collapsed = shouldBeCollapsed;
    collapseButton.setButtonText (collapsed ? "<<" : ">>");
    resized();
    // The row sizes this panel by isCollapsed, so it must lay out again after each change.
    if (auto* row = getParentComponent())
        row->resized();
    repaint();
}

void MidiModPanel::resized()
{
    // The fold button sits at the right edge, 16 px when folded and 17 px when open.
    if (collapsed)
        collapseButton.setBounds (getWidth() - 18, 2, 16, 16);
    else
        collapseButton.setBounds (getWidth() - 19, 2, 17, 17);
    // The link button is placed top-left even though it was added hidden.
    linkButton.setBounds (2, 2, 16, 16);
}

void MidiModPanel::paint (juce::Graphics& g)
{
    updateColours();
    const auto bounds = getLocalBounds().toFloat();
    const auto outline = findColour (StyleColourIds::outlineColourId);
    const auto text = findColour (StyleColourIds::textColourId);
    g.setFont (StyleSheet::fontWithKerning (12.0f, 0.075f, juce::Font::italic));

    if (collapsed)
    {
        g.setColour (outline);
        g.fillRoundedRectangle (bounds, 3.0f);
        const auto centre = bounds.getCentre();
        juce::Graphics::ScopedSaveState saved (g);
        // A quarter-turn rotation about the centre, with the text box's sides swapped, makes the
        // label run up the strip.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, centre.x, centre.y));
        g.setColour (text.withAlpha (0.5f));
        g.drawText ("MIDI", juce::Rectangle<float> (bounds.getHeight(), bounds.getWidth()).withCentre (centre),
                    juce::Justification::centred, false);
        return;
    }

    g.setColour (outline.withBrightness (0.25f));
    g.fillRoundedRectangle (bounds, 3.0f);
    g.setColour (text.withAlpha (0.6f));
    // The open title sits in a top band of at most 20 px, inset by 2 px.
    g.drawText ("MIDI", bounds.withHeight (juce::jmin (bounds.getHeight(), 20.0f)).reduced (2.0f), juce::Justification::centred, true);
}
