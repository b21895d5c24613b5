#pragma once

#include <JuceHeader.h>

#include "online/LoginImageButton.h"

/** The first page of the sign-in layout: one button for the makers' own account and one for a
    Google account, under a heading "Login". Message thread. */
class PartnerContainer : public juce::Component
{
public:
    PartnerContainer();

    LoginImageButton googleButton { "Google" };
    LoginImageButton accountButton { "Morvane" };

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PartnerContainer)
};
