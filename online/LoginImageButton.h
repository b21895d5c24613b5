#pragma once

#include <JuceHeader.h>

/** An image button of the sign-in chooser that draws itself: the look-and-feel's button
    background, its caption on the left and its image on the right. Message thread. */
class LoginImageButton : public juce::ImageButton
{
public:
    /** A button with a caption; its image is set with setImages. */
    explicit LoginImageButton (const juce::String& captionText);

    [[nodiscard]] const juce::String& getCaption() const noexcept { return caption; }

    void paint (juce::Graphics& g) override;

private:
    juce::String caption;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginImageButton)
};
