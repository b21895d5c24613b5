#pragma once

#include <JuceHeader.h>

#include "engine/AutoMod.h"
#include "ui/ColorShiftingComponent.h"

#include <memory>

class InternalPlugin;
class MetaMod;
class MV_Slider;
class MySharedData;

/** The meta knobs of an effect at the left end of the modulation row: one knob per meta
    modulator, two to a row. A press on a knob selects it (and its meta modulator); the link
    button then puts that meta modulator in link mode, and presses on the effect's sliders link
    it. Folds to a 20-pixel strip; the next press anywhere outside the fold button unfolds it.

    The panel hears every press of the process (a global mouse listener) but links only controls
    of its own effect. It holds its meta modulators weakly and builds its knobs again when the
    effect's meta list no longer holds them in order (a load can shrink or replace it).
    Message thread. */
class MetaModPanel : public ColorShiftingComponent
{
public:
    /** A panel for the effect's meta list (the effect is held weakly). */
    explicit MetaModPanel (InternalPlugin* effect);
    ~MetaModPanel() override;

    /** Builds the knobs again when they no longer match the effect's meta list, then lays out.
        Copies the list under its lock, one reference at a time. */
    void rebuild();

    /** The same from a copy of the effect's meta list that the caller took. */
    void rebuild (const juce::ReferenceCountedArray<AutoMod>& metaList);

    /** Hides the link button without a selected knob or while folded; otherwise shows it, on
        while link mode belongs to the selected knob's meta modulator. */
    void updateLinkButton();

    /** True while folded to a strip (the row then gives it 20 pixels, else 120). */
    [[nodiscard]] bool isCollapsed() const noexcept { return collapsed; }

    /** Number of knobs. */
    [[nodiscard]] int getNumKnobs() const noexcept { return knobs.size(); }

    /** The knob at an index, or null. */
    [[nodiscard]] MV_Slider* getKnob (int index) const noexcept { return knobs[index]; }

    /** The selected knob's index, -1 for none. */
    [[nodiscard]] int getSelectedKnob() const noexcept { return selectedKnob; }

    [[nodiscard]] juce::Button& getLinkButton() noexcept { return linkButton; }
    [[nodiscard]] juce::Button& getCollapseButton() noexcept { return collapseButton; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    struct PressListener;

    /** Every press of the process. */
    void handlePress (const juce::MouseEvent& e);
    void linkPress (const juce::MouseEvent& e, AutoMod* meta);
    void setCollapsed (bool shouldBeCollapsed);
    [[nodiscard]] bool knobsMatch (const juce::ReferenceCountedArray<AutoMod>& metaList) const;
    /** The knob's meta modulator while it exists (and, when `checkList`, while the effect's meta
        list still holds it), else null. */
    [[nodiscard]] AutoMod* metaOfKnob (int index, bool checkList = true) const;
    [[nodiscard]] bool ownsMeta (const AutoMod* mod) const;
    void relayoutRow();

    std::shared_ptr<MySharedData> shared;
    juce::WeakReference<InternalPlugin> effect;
    bool collapsed = false;
    int selectedKnob = -1;
    juce::TextButton collapseButton { "<<" };
    juce::DrawableButton linkButton { "linkMeta", juce::DrawableButton::ImageFitted };
    juce::OwnedArray<MV_Slider> knobs;
    juce::Array<juce::WeakReference<AutoMod>> metaMods;
    std::unique_ptr<PressListener> pressListener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetaModPanel)
};
