#pragma once

#include <JuceHeader.h>

#include "online/API_Adaptor.h"
#include "online/UserImageBox.h"
#include "ui/ColorShiftingComponent.h"

#include <memory>

class MySharedData;

/** Shows any user's name, headline and web site beside their picture; editable only when it
    shows the signed-in user. The preset save panel makes one for the current user and fills it
    with the account data. Message thread. */
class UserInfoBox : public ColorShiftingComponent,
                    public juce::TextEditor::Listener,
                    public juce::ChangeListener
{
public:
    /** A box for the user with this id (-1: none yet), which asks the web service about that
        user. */
    explicit UserInfoBox (int userId);
    ~UserInfoBox() override;

    /** Shows a user-information tree: name (or a label's name), headline and web site ("-" when
        missing), and the picture of its "id". */
    void setUserInfo (const juce::ValueTree& info);

    /** The information shown (a handle). */
    [[nodiscard]] juce::ValueTree getUserInfo() const { return shownInfo; }

    /** Enables the editors only when the box shows the signed-in user; shows the headline and
        web site when editable or not empty. Only once the box is ready to draw. */
    void updateEditability();

    [[nodiscard]] UserImageBox& getImageBox() noexcept { return imageBox; }
    [[nodiscard]] juce::TextEditor& getNameEditor() noexcept { return nameEditor; }
    [[nodiscard]] juce::TextEditor& getHeadlineEditor() noexcept { return headlineEditor; }
    [[nodiscard]] juce::TextEditor& getUrlEditor() noexcept { return urlEditor; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void textEditorFocusLost (juce::TextEditor& editor) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    API_Adaptor webClient;
    std::shared_ptr<MySharedData> sharedData;
    juce::ValueTree shownInfo;
    UserImageBox imageBox;
    juce::TextEditor nameEditor { "userName" }, headlineEditor { "userHeadline" }, urlEditor { "userURL" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserInfoBox)
};
