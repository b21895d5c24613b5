#pragma once

#include <JuceHeader.h>

#include "ui/ColorShiftingComponent.h"
#include "ui/MV_ComboBox.h"

#include <memory>

class InternalPlugin;
class MySharedData;
class UserInfoBox;

/** The window content in which the user names and describes the current sound and saves it as a
    preset: name, pack, tags and comments, with the user's profile box below. Saving writes the
    preset file, uploads that file, takes it into the module's preset index and hides the panel
    (its window then closes). A save whose file could not be written uploads and imports nothing
    and leaves the panel open with the notice "Save Failed". Message thread. */
class PresetSavePanel : public ColorShiftingComponent,
                        public juce::ChangeListener,
                        public juce::Button::Listener,
                        public juce::TextEditor::Listener,
                        public juce::DeletedAtShutdown
{
public:
    /** Width and height of the panel. */
    static constexpr int panelWidth = 300;
    static constexpr int panelHeight = 420;

    /** Builds the panel for a module (asking the web service for the loaded preset's record
        first when the meta tree has none). */
    explicit PresetSavePanel (InternalPlugin* owner);
    ~PresetSavePanel() override;

    /** The tags text as stored: split at "," (double-quoted parts kept whole), trimmed, pieces of
        one character dropped, joined with "," without spaces. */
    [[nodiscard]] static juce::String normaliseTags (const juce::String& text);

    [[nodiscard]] juce::TextEditor& getNameEditor() noexcept { return nameEditor; }
    [[nodiscard]] juce::TextEditor& getTagsEditor() noexcept { return tagsEditor; }
    [[nodiscard]] juce::TextEditor& getCommentsEditor() noexcept { return commentsEditor; }
    [[nodiscard]] MV_ComboBox& getPackBox() noexcept { return packBox; }
    [[nodiscard]] juce::TextButton& getSaveButton() noexcept { return saveButton; }
    [[nodiscard]] juce::ToggleButton& getShareToggle() noexcept { return shareToggle; }
    [[nodiscard]] UserInfoBox& getProfileBox() noexcept { return *profileBox; }

    void buttonClicked (juce::Button* button) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void save();

    MV_ComboBox packBox { "pack" };
    juce::TextEditor nameEditor { "name" }, tagsEditor { "tags" }, commentsEditor { "comments" };
    juce::TextButton saveButton { "save" };
    juce::ToggleButton shareToggle { "share online" };
    std::unique_ptr<UserInfoBox> profileBox;
    /** The description of the preset the panel names: the module's meta tree when the panel
        opened, which the web service's replies for that preset go on filling while it stays
        loaded. A load gives the module a tree of its own and leaves this one to the panel, so
        Save writes what the panel shows, whatever loaded meanwhile. */
    juce::ValueTree meta;
    juce::WeakReference<InternalPlugin> owner;
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSavePanel)
};
