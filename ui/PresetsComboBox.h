#pragma once

#include <JuceHeader.h>

#include "engine/ProgramChangeRelay.h"
#include "ui/ColorShiftingComponent.h"

#include <atomic>
#include <map>
#include <memory>

class InternalPlugin;

/** The preset chooser of the editor's top bar. It shows the loaded preset's name (between "*"
    marks, in a shifted hue, once the sound was changed after loading) and, on a press, pops up
    the effect's presets grouped by pack, one submenu per pack, the loaded one ticked. Choosing
    an item loads that preset. For a processor that is not an effect module it shows and chooses
    the processor's programs instead.

    The effect's preset lock is only tried: while another thread holds it (a preset scan, a save)
    the menu opens at once and empty. A choice loads the preset by the name it showed, so a list
    that grew or was re-sorted while the menu was open never loads another preset.
    Message thread only. */
class PresetsComboBox : public ColorShiftingComponent,
                        public juce::AudioProcessorListener,
                        public juce::ChangeListener,
                        private ProgramChangeRelay::Listener
{
public:
    /** Listens to the processor (not owned; may be null) and, for an effect module, to its
        change broadcasts; then refreshes. */
    explicit PresetsComboBox (juce::AudioProcessor* processorToShow);

    /** Stops listening to the processor. */
    ~PresetsComboBox() override;

    /** Takes the shown name from the processor and rebuilds the menu; nothing until the box is
        ready to draw (isReadyToDraw) and has a processor. */
    void refresh();

    /** The text the box shows (empty before the first refresh). */
    [[nodiscard]] const juce::String& getDisplayText() const noexcept { return displayText; }

    /** The menu the last refresh built. */
    [[nodiscard]] const juce::PopupMenu& getMenu() const noexcept { return menu; }

    /** Acts on a chosen menu item id (0 does nothing): loads the preset the item showed, or
        selects the program. */
    void handleChosenItem (int itemId);

    /** Refreshes, then shows the menu below the box. */
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    /** Keeps the box at most half as high as it is wide. */
    void resized() override;

    /** Any thread, for a processor that is not an effect module: posts a refresh that runs while
        the box exists (one at a time); it rebuilds the menu only when the shown text changed. */
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    /** The effect loaded, saved or changed its preset: refresh at once when the shown text
        changed (the name, or its marks of a changed sound). */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    /** The effect reported a program or state change: refresh when the shown text changed. */
    void programOrStateChanged() override { refreshIfShownTextChanged(); }

    /** The loaded preset's name, between "*" marks once its sound was changed. */
    [[nodiscard]] static juce::String nameText (InternalPlugin& effect);
    void refreshIfShownTextChanged();
    /** Any thread: posts a refresh that runs while the box exists, one at a time. */
    void postRefresh();
    void refreshEffect (InternalPlugin& effect);
    void refreshPrograms();
    void addPackMenus (InternalPlugin& effect);

    juce::PopupMenu menu;
    juce::AudioProcessor* processor;
    InternalPlugin* effect;
    juce::String displayText;
    /** The preset name each menu item showed, by item id. */
    std::map<int, juce::String> itemNames;
    /** A refresh posted by audioProcessorChanged has not run yet (shared with the posted call,
        which may outlive the box). */
    /** A refresh came before the box was ready to draw: its first paint posts it again. */
    bool refreshMissed = false;
    std::shared_ptr<std::atomic<bool>> refreshPosted = std::make_shared<std::atomic<bool>> (false);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetsComboBox)
};
