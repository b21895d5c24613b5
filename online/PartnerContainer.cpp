/*
 * Builds the sign-in chooser page from two embedded logos. It lays out the two buttons side by
 * side under a painted "Login" heading and a rule, both placed from the account button's top.
 */
#include "online/PartnerContainer.h"

#include <QuenvarResources.h>
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

namespace
{
juce::Image embeddedImage (const char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}
} // namespace

PartnerContainer::PartnerContainer()
{
    const auto google = embeddedImage (QuenvarResources::gmail_logo_jpg, QuenvarResources::gmail_logo_jpgSize);
    // Each logo serves as normal, hover and pressed image at full opacity, rescaled with the
    // button but kept in proportion.
    googleButton.setImages (false, true, true, google, 1.0f, {}, google, 1.0f, {}, google, 1.0f, {});
    const auto makers = embeddedImage (QuenvarResources::Morvane_Logo_png, QuenvarResources::Morvane_Logo_pngSize);
    accountButton.setImages (false, true, true, makers, 1.0f, {}, makers, 1.0f, {}, makers, 1.0f, {});

    addAndMakeVisible (googleButton);
    addAndMakeVisible (accountButton);
}

void PartnerContainer::resized()
{
    // At a width of 360, d is 100: the account button spans 20..120 and the Google button
    // 130..230.
    const auto d = (float) (getWidth() - 60) / 3.0f;
    const auto e = (int) d;
    accountButton.setBounds (20, 42, e, 40);
    googleButton.setBounds ((int) (d + 30.0f), 42, e, 40);
}

void PartnerContainer::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto top = accountButton.getY();

    g.setColour (findColour (StyleColourIds::textColourId).withAlpha (0.7f));
    g.setFont (StyleSheet::fontWithKerning (15.0f, 0.075f, juce::Font::italic));
    // With the buttons' top at 42, the heading sits at y 17 and the rule at y 34.
    g.drawText ("Login", juce::Rectangle<int> (20, top - 25, w - 40, 15), juce::Justification::centred, false);

    g.setColour (findColour (StyleColourIds::outlineColourId).withAlpha (0.4f));
    g.drawLine (20.0f, (float) (top - 8), (float) (w - 20), (float) (top - 8), 1.0f);
}
