#pragma once

#include <JuceHeader.h>

#include "engine/AutoMod.h"
#include "ui/ColorShiftingComponent.h"

#include <memory>

class InternalPlugin;
class MySharedData;

/** The right end of the modulation row, the place of an effect's MIDI modulators. The engine
    creates none, so the row keeps the panel hidden and it never changes a link; it only folds
    and unfolds like the meta panel. Message thread. */
class MidiModPanel : public ColorShiftingComponent
{
public:
    /** A panel for the effect's MIDI-modulator list (the effect is held weakly). */
    explicit MidiModPanel (InternalPlugin* effect);
    ~MidiModPanel() override;

    /** Nothing while the effect's MIDI-modulator list is empty (always, in this system). */
    void rebuild();

    /** True while folded to a strip (the row then gives it 20 pixels, else 180). */
    [[nodiscard]] bool isCollapsed() const noexcept { return collapsed; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    struct PressListener;

    void handlePress (const juce::MouseEvent& e);
    void setCollapsed (bool shouldBeCollapsed);

    std::shared_ptr<MySharedData> shared;
    juce::WeakReference<InternalPlugin> effect;
    bool collapsed = false;
    juce::TextButton collapseButton { ">>" };
    juce::DrawableButton linkButton { "linkMidi", juce::DrawableButton::ImageFitted };
    AutoMod::Ptr currentMod;
    std::unique_ptr<PressListener> pressListener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiModPanel)
};
