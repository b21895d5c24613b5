#pragma once

#include <JuceHeader.h>

#include "editor/ModSlider.h"
#include "engine/AutoMod.h"
#include "engine/MidiParam.h"
#include "ui/ColorShiftingComponent.h"

class InternalPlugin;
class MV_Slider;

/** A small floating window over modulation links, in one of two modes:
    - parameter-centric (Ctrl-click on a slider): one scalar slider per modulator linked to the
      parameter, each over its modulator's type icon; "+" offers the effect's modulators;
    - modulator-centric (a container's show-links button): one row per parameter the modulator
      drives, that parameter's slider beside the link's scalar slider; "+" offers the parameters.

    A row edits only its own modulator's link to its own parameter, found afresh at every change,
    so rows stay right after links elsewhere came and went, and do nothing once that link has
    gone. The effect and the parameter are held weakly: the viewer outlives neither in effect.

    It can be dragged, deletes itself when it loses the keyboard focus, and fades out and deletes
    itself about 3 seconds after the mouse has left it. Whoever opens it adds it to the desktop
    and records it with RegisteredObjects::addWindow under its instance. Message thread. */
class ModLinkViewer : public ColorShiftingComponent,
                      private juce::Timer,
                      public juce::DeletedAtShutdown
{
public:
    /** A parameter-centric viewer over `param` of `effect`. */
    ModLinkViewer (InternalPlugin* effect, MidiParam* param);

    /** A modulator-centric viewer over `mod` of `effect`. */
    ModLinkViewer (InternalPlugin* effect, AutoMod::Ptr mod);

    ~ModLinkViewer() override;

    /** Builds the rows again (parameter-centric while the parameter exists, else modulator-
        centric when there is a modulator). Nothing until the viewer is ready to draw. */
    void rebuild();

    /** Parameter-centric: the menu of the effect's modulators; a choice toggles its link to the
        parameter. */
    void showAddModMenu();

    /** Modulator-centric: the menu of the effect's parameters; a choice toggles the modulator's
        link to it. */
    void showAddParamMenu();

    /** The viewed parameter, or null when it is gone (or the viewer is modulator-centric). */
    [[nodiscard]] MidiParam* getParam() const noexcept { return param.get(); }

    /** The viewed modulator (modulator-centric), or null. */
    [[nodiscard]] AutoMod* getModulator() const noexcept { return mod.get(); }

    /** The rows' scalar sliders, their type icons and (modulator-centric) parameter sliders. */
    [[nodiscard]] const juce::OwnedArray<ModSlider>& getModSliders() const noexcept { return modSliders; }
    [[nodiscard]] const juce::OwnedArray<juce::DrawableButton>& getIcons() const noexcept { return icons; }
    [[nodiscard]] const juce::OwnedArray<MV_Slider>& getParamSliders() const noexcept { return paramSliders; }
    [[nodiscard]] juce::DrawableButton& getAddButton() noexcept { return addButton; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void focusLost (FocusChangeType) override;

private:
    void construct();
    void buildParamCentric();
    void buildModCentric();
    void timerCallback() override;
    void closeSoon();
    [[nodiscard]] MidiParam* getTarget() const;

    bool closing = false;
    int ticks = 0;
    juce::WeakReference<InternalPlugin> effect;
    juce::WeakReference<MidiParam> param;
    AutoMod::Ptr mod;
    juce::OwnedArray<ModSlider> modSliders;
    juce::OwnedArray<juce::DrawableButton> icons;
    juce::OwnedArray<MV_Slider> paramSliders;
    juce::DrawableButton addButton { "add", juce::DrawableButton::ImageFitted };
    juce::Label title;
    juce::ComponentDragger dragger;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModLinkViewer)
};
