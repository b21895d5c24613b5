#pragma once

#include <JuceHeader.h>

#include "engine/ProgramChangeRelay.h"
#include "ui/ColorShiftingComponent.h"

class InternalPlugin;

/** The favourites row under the editor's top bar: up to ten buttons, one per quick-launch slot
    of the module (InternalPlugin::getFavourite, setFavourite; kept in the module's settings as
    "favorite0" to "favorite9"). An empty slot reads " - set - " and takes the loaded preset when
    clicked; a filled slot loads its preset when clicked, or is emptied by a click on its "x".

    The buttons always show what the module holds (a settings load that arrives while the row is
    open shows up within the row's timer period) and write a slot only when a click changes it,
    so a row never puts names back that the module has since replaced. Message thread. */
class PresetQuickLaunch : public ColorShiftingComponent,
                          private juce::Timer
{
public:
    class PresetButton;

    /** The row of the module (not owned; may be null, then every slot is empty and inert). */
    explicit PresetQuickLaunch (InternalPlugin* processor);
    ~PresetQuickLaunch() override;

    /** The button of a slot (0 to 9). */
    [[nodiscard]] PresetButton& getButton (int slot) const { return *buttons[slot]; }

    /** How many buttons fit: width / 100, at least 4 and at most 10. */
    [[nodiscard]] static int visibleCountForWidth (int width) noexcept;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;

    InternalPlugin* processor;
    juce::OwnedArray<PresetButton> buttons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetQuickLaunch)
};

/** One favourite slot. */
class PresetQuickLaunch::PresetButton : public ColorShiftingComponent,
                                        public ProgramChangeRelay::Listener
{
public:
    PresetButton (InternalPlugin* processor, int slot);
    ~PresetButton() override;

    /** The slot's preset name as the module holds it ("" for a free slot). */
    [[nodiscard]] juce::String getPresetName() const;

    /** Width of the "x" zone at the right end of a filled slot. */
    static constexpr int removeZoneWidth = 25;

    /** Repaints when the slot's name differs from the one drawn last. */
    void repaintIfChanged();

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;

    /** The module reported a program or state change: the loaded preset, which a slot
        highlights, may have changed. Message thread. */
    void programOrStateChanged() override { repaint(); }

private:
    InternalPlugin* processor;
    const int slot;
    juce::String drawnName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetButton)
};
