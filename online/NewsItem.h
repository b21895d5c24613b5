#pragma once

#include <JuceHeader.h>

#include "ui/ColorShiftingComponent.h"
#include "ui/ImageBox.h"

#include <memory>

class MySharedData;

/** One news entry of the account window: its picture, headline, body and, when the entry names
    an action, a button. The button downloads a pack into the content library when the action's
    address ends in ".zip" (and the web client may fetch it), and otherwise opens the address in
    the browser when it is an https address; any other address does nothing. Message thread. */
class NewsItem : public ColorShiftingComponent,
                 public juce::Button::Listener
{
public:
    /** `entry` is one child of the news reply: "headline", "body", "action" (the button's text;
        empty for no button), "action_url" and "news_image" (the picture's address). */
    explicit NewsItem (const juce::ValueTree& entry);
    ~NewsItem() override;

    [[nodiscard]] const juce::ValueTree& getEntry() const noexcept { return entry; }
    [[nodiscard]] ImageBox& getImageBox() noexcept { return imageBox; }
    [[nodiscard]] juce::TextButton& getActionButton() noexcept { return actionButton; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

private:
    juce::ValueTree entry;
    ImageBox imageBox;
    juce::TextButton actionButton;
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewsItem)
};
