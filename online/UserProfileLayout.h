#pragma once

#include <JuceHeader.h>

#include "online/API_Adaptor.h"
#include "online/LoginLayout.h"
#include "online/UserImageBox.h"
#include "ui/ColorShiftingComponent.h"

#include <memory>

class MySharedData;

/** The "MY ACCOUNT" page: signed out it shows the sign-in layout; signed in it shows the user's
    picture, name and a button to log out. It broadcasts a change after the user logs out with
    its button. Message thread (changes of the account tree from other threads are posted). */
class UserProfileLayout : public ColorShiftingComponent,
                          public juce::TextEditor::Listener,
                          public juce::Button::Listener,
                          public juce::ChangeListener,
                          public juce::ValueTree::Listener,
                          public juce::ChangeBroadcaster,
                          public juce::DeletedAtShutdown
{
public:
    /** Smallest height the page takes. */
    static constexpr int minimumHeight = 200;

    UserProfileLayout();
    ~UserProfileLayout() override;

    /** Shows the signed-in or the signed-out view (once ready to draw), then lays out. */
    void updateView();

    [[nodiscard]] LoginLayout& getLoginLayout() noexcept { return *loginLayout; }
    [[nodiscard]] UserImageBox& getImageBox() noexcept { return imageBox; }
    [[nodiscard]] juce::TextButton& getButton() noexcept { return button; }
    [[nodiscard]] juce::TextEditor& getNameEditor() noexcept { return nameEditor; }
    [[nodiscard]] juce::TextEditor& getHeadlineEditor() noexcept { return headlineEditor; }
    [[nodiscard]] API_Adaptor& getWebClient() noexcept { return webClient; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void textEditorFocusLost (juce::TextEditor& editor) override;
    void buttonClicked (juce::Button* clicked) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

private:
    API_Adaptor webClient;
    std::shared_ptr<MySharedData> sharedData;
    UserImageBox imageBox;
    juce::TextButton button;
    juce::ValueTree userData;
    std::unique_ptr<LoginLayout> loginLayout;
    juce::TextEditor nameEditor { "userName" }, headlineEditor { "userHeadline" }, urlEditor { "userURL" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserProfileLayout)
};
