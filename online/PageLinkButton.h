#pragma once

#include <JuceHeader.h>

/** A hyperlink button that opens its address through UrlLauncher (https only, no shell) instead
    of the framework's browser call, which hands the address to /bin/sh. Message thread. */
class PageLinkButton : public juce::HyperlinkButton
{
public:
    using juce::HyperlinkButton::HyperlinkButton;

protected:
    void clicked() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PageLinkButton)
};
