/*
 * Shows an effect's meta modulators as knobs and turns every mouse press in the process into
 * selection, linking or unfolding. A PressListener registered with the desktop forwards each press
 * to handlePress; the constructor adds it and the destructor removes it. rebuild fills the knobs
 * and the weak metaMods list together, index for index, and only when knobsMatch finds that the
 * effect's meta list differs in count or order. metaOfKnob checks each index before use, against
 * modulators that have been deleted or taken out of the list. Link mode itself lives in the shared
 * data, and the panel only starts it, ends it and reflects it on the link button.
 */
#include "editor/MetaModPanel.h"

#include "editor/ModLinkSupport.h"
#include "editor/ToggleModLink.h"
#include "engine/InternalPlugin.h"
#include "engine/MetaMod.h"
#include "engine/MySharedData.h"
#include "ui/MV_Slider.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

namespace
{
/** The meta knobs of a meta list, in order. */
juce::Array<MetaMod*> metaKnobsIn (const juce::ReferenceCountedArray<AutoMod>& metaList)
{
    // The list's order is kept and anything that is not a MetaMod is skipped. For a list [A, X, B]
    // with X not a meta modulator, the result is [A, B].
    juce::Array<MetaMod*> found;
    for (auto* mod : metaList)
        if (auto* meta = dynamic_cast<MetaMod*> (mod))
            found.add (meta);
    return found;
}
} // namespace

struct MetaModPanel::PressListener : juce::MouseListener
{
    explicit PressListener (MetaModPanel& p) : panel (p) {}
    void mouseDown (const juce::MouseEvent& e) override { panel.handlePress (e); }
    MetaModPanel& panel;
};

MetaModPanel::MetaModPanel (InternalPlugin* effectToShow)
    : shared (getSharedData()), effect (effectToShow), pressListener (std::make_unique<PressListener> (*this))
{
    ModLinkSupport::setUpPanelButtons (collapseButton, linkButton, getLookAndFeel());
    collapseButton.onClick = [this] { setCollapsed (collapseButton.getToggleState()); };
    addAndMakeVisible (collapseButton);
    linkButton.onClick = [this] {
        auto* meta = metaOfKnob (selectedKnob);
        if (meta == nullptr)
            return;
        if (linkButton.getToggleState())
            shared->startLinkMode (meta, effect.get(), findColour (StyleColourIds::textColourId));
        else
        {
            shared->endLinkMode();
            shared->setSelectedMod (meta);
        }
        updateLinkButton();
    };
    addChildComponent (linkButton);

    juce::Desktop::getInstance().addGlobalMouseListener (pressListener.get());
}

MetaModPanel::~MetaModPanel()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (pressListener.get());
    knobs.clear();
}

//==================================================================================================
// Knobs

bool MetaModPanel::knobsMatch (const juce::ReferenceCountedArray<AutoMod>& metaList) const
{
    const auto knobsInList = metaKnobsIn (metaList);
    // A weak reference to a deleted modulator reads as null, so it never equals a live entry and
    // forces a rebuild.
    if (knobsInList.size() != metaMods.size())
        return false;
    for (int i = 0; i < knobsInList.size(); ++i)
        if (metaMods.getReference (i).get() != knobsInList.getUnchecked (i))
            return false;
    return true;
}

// Pass checkList as false to skip the lookup in the effect's list; updateLinkButton does this
// because it runs during layout.
AutoMod* MetaModPanel::metaOfKnob (int index, bool checkList) const
{
    if (! juce::isPositiveAndBelow (index, metaMods.size()))
        return nullptr;
    auto* meta = metaMods.getReference (index).get();
    if (meta == nullptr || ! checkList)
        return meta;
    auto* owner = effect.get();
    return owner != nullptr && owner->getMetaMods().contains (meta) ? meta : nullptr;
}

// The first knob holding mod decides the answer, and it is true only if that modulator is still in
// the effect's list. A null mod is always false.
bool MetaModPanel::ownsMeta (const AutoMod* mod) const
{
    for (int i = 0; i < metaMods.size(); ++i)
        if (mod != nullptr && metaMods.getReference (i).get() == mod)
            return metaOfKnob (i) != nullptr;
    return false;
}

void MetaModPanel::rebuild()
{
    if (auto* owner = effect.get())
        rebuild (ModLinkSupport::copyModList (owner->getMetaMods()));
}

void MetaModPanel::rebuild (const juce::ReferenceCountedArray<AutoMod>& metaList)
{
    // With no effect, or an unchanged list, the knobs and the selection stay exactly as they are.
    if (effect.get() == nullptr || knobsMatch (metaList))
        return;

    // Both lists are refilled in step, so knob i always drives metaMods[i]'s metaParam.
    knobs.clear();
    metaMods.clear();

    const auto list = metaKnobsIn (metaList);
    for (int i = 0; i < list.size(); ++i)
    {
        auto* meta = list.getUnchecked (i);
        metaMods.add (meta);
        auto* knob = knobs.add (new MV_Slider (&meta->metaParam));
        knob->alwaysKnob = true;
        // Captions number knobs by position from 1, so the third meta modulator's knob reads "Meta
        // 3".
        const auto name = "Meta " + juce::String (i + 1);
        if (knob->getName() != name)
            knob->setCaption (name);
        addAndMakeVisible (knob);
    }

    // The selection is kept by index and cleared only if it now falls past the end; -1 stays -1.
    if (selectedKnob >= knobs.size())
        selectedKnob = -1;
    resized();
}

//==================================================================================================
// Presses

void MetaModPanel::handlePress (const juce::MouseEvent& e)
{
    auto* pressed = e.originalComponent;

    // Any press while folded unfolds the panel, except a press on the fold button, whose own
    // onClick handles the toggle.
    if (collapsed)
    {
        if (pressed != nullptr && (pressed == &collapseButton || collapseButton.isParentOf (pressed)))
            return;
        collapseButton.setToggleState (false, juce::dontSendNotification);
        setCollapsed (false);
    }

    // A load may have changed the meta list since the knobs were built.
    if (auto* owner = effect.get(); owner != nullptr && ! knobsMatch (ModLinkSupport::copyModList (owner->getMetaMods())))
    {
        // A press that finds stale knobs only rebuilds. It neither selects nor links, so the user
        // must press again.
        rebuild();
        return;
    }

    for (int i = 0; i < knobs.size(); ++i)
    {
        if (pressed != knobs[i] && ! knobs[i]->isParentOf (pressed))
            continue;

        auto* meta = metaOfKnob (i);
        if (meta == nullptr)
            return;

        selectedKnob = i;
        // Outside link mode, a knob press selects its modulator. In link mode, pressing another of
        // this panel's knobs links that knob's slider to the selected meta modulator, so one meta
        // can modulate another.
        if (! shared->isLinkModeOn())
            shared->setSelectedMod (meta);
        else if (auto* selected = shared->getSelectedMod(); selected != meta && ownsMeta (selected))
            linkPress (e, selected);
        updateLinkButton();
        repaint();
        return;
    }

    // A press anywhere else in link mode tries a link, but only while the selected modulator
    // belongs to this panel.
    if (shared->isLinkModeOn())
        if (auto* selected = shared->getSelectedMod(); ownsMeta (selected))
            linkPress (e, selected);
}

void MetaModPanel::linkPress (const juce::MouseEvent& e, AutoMod* meta)
{
    auto* slider = ModLinkSupport::sliderAtOrAbove (e.originalComponent);
    auto* param = slider != nullptr ? slider->getParam() : nullptr;

    // Only this effect's own controls: another instance's run on another audio thread.
    if (param == nullptr || ! shared->isLinkTarget (param))
        return;

    // Without the link modifier held, link mode ends after this single link and the selection is
    // cleared. Holding it keeps link mode on for further presses.
    toggleModLink (param, meta, e.mods);
    if (! ModLinkSupport::hasLinkModifier (e.mods))
    {
        shared->endLinkMode();
        shared->setSelectedMod (nullptr);
        linkButton.setToggleState (false, juce::dontSendNotification);
    }
    updateLinkButton();
}

void MetaModPanel::updateLinkButton()
{
    // Also called while laying out, from the row's timer, which must never wait for a list lock.
    auto* meta = metaOfKnob (selectedKnob, false);
    linkButton.setVisible (meta != nullptr && ! collapsed);
    if (meta != nullptr)
        linkButton.setToggleState (shared->isLinkModeOn() && shared->getSelectedMod() == meta, juce::dontSendNotification);
}

void MetaModPanel::setCollapsed (bool shouldBeCollapsed)
{
    // Relaying out the parent row lets it give the panel its new width: 20 pixels folded, 120
    // open.
    collapsed = shouldBeCollapsed;
    collapseButton.setButtonText (collapsed ? ">>" : "<<");
    resized();
    relayoutRow();
    repaint();
}

void MetaModPanel::relayoutRow()
{
    if (auto* row = getParentComponent())
        row->resized();
}

//==================================================================================================
// Layout and painting

void MetaModPanel::resized()
{
    const auto w = getWidth(), h = getHeight();
    collapseButton.setBounds (2, 2, 16, 16);

    if (collapsed)
    {
        for (auto* knob : knobs)
            knob->setVisible (false);
        linkButton.setVisible (false);
        return;
    }

    linkButton.setBounds (w - 18, 2, 16, 16);

    // t is a title band of up to 22 px. Example: 120×200 with 3 knobs gives t = 22, an area of
    // 112×170, g = 85, c = 56 and m = 48, so knob 2 lands at (8, 129).
    const auto t = juce::jmin (juce::jmax (h - 8, 0), 22);
    const auto areaHeight = juce::jmax (h - 8, 0) - t;
    const auto areaWidth = juce::jmax (w - 8, 0);
    const auto n = knobs.size();
    if (n > 0)
    {
        // The guard n > 0 keeps the row count (n + 1) / 2 at 1 or more, so this never divides by
        // zero.
        const auto g = areaHeight / ((n + 1) / 2);
        const auto c = areaWidth / 2;
        // Knob size is clamped to 30–50 px even when a cell is smaller, so knobs can overlap in a
        // short panel.
        const auto m = juce::jlimit (30, 50, juce::jmin (g, c) - 8);
        for (int j = 0; j < n; ++j)
        {
            knobs[j]->setBounds (4 + (j % 2) * c + (c - m) / 2, 4 + t + (j / 2) * g + (g - m) / 2, m, m);
            knobs[j]->setVisible (true);
        }
    }
    updateLinkButton();
}

void MetaModPanel::paint (juce::Graphics& g)
{
    // Colours are refreshed before they are read, so the fills follow the latest colour shift.
    updateColours();
    const auto bounds = getLocalBounds().toFloat();
    const auto outline = findColour (StyleColourIds::outlineColourId);
    const auto text = findColour (StyleColourIds::textColourId);
    g.setFont (StyleSheet::fontWithKerning (12.0f, 0.075f, juce::Font::italic));

    if (collapsed)
    {
        g.setColour (outline.withBrightness (0.3f));
        g.fillRoundedRectangle (bounds, 3.0f);
        const auto centre = bounds.getCentre();
        juce::Graphics::ScopedSaveState saved (g);
        // The drawing is rotated a quarter turn about the centre, and the text box below swaps
        // width and height, so the label runs up the narrow strip.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, centre.x, centre.y));
        g.setColour (text.withAlpha (0.5f));
        g.drawText ("META", juce::Rectangle<float> (bounds.getHeight(), bounds.getWidth()).withCentre (centre),
                    juce::Justification::centred, false);
        return;
    }

    g.setColour (outline.withBrightness (0.25f));
    g.fillRoundedRectangle (bounds, 3.0f);
    // knobs[-1] is null, so with no selection nothing is highlighted.
    if (auto* knob = knobs[selectedKnob]; knob != nullptr && knob->isVisible())
    {
        g.setColour (text.withAlpha (0.15f));
        g.fillRoundedRectangle (knob->getBounds().expanded (2).toFloat(), 3.0f);
    }
    g.setColour (text.withAlpha (0.5f));
    g.drawText ("META", juce::Rectangle<float> (bounds.getX(), bounds.getY() + 4.0f, bounds.getWidth(), juce::jmin (bounds.getHeight(), 14.0f)),
                juce::Justification::centred, true);
}
