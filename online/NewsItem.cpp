/*
 * Shows one news entry and acts on its button. The picture is requested once, at construction.
 * paint() draws the headline and body from the entry on every repaint, and it also decides whether
 * the action button shows and what it says. So the button appears only after the first paint.
 */
#include "online/NewsItem.h"

#include "engine/MySharedData.h"
#include "engine/UrlLauncher.h"
#include "presets/LibraryManager.h"
#include "ui/PanelShading.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

NewsItem::NewsItem (const juce::ValueTree& newsEntry)
    : entry (newsEntry), sharedData (getSharedData())
{
    addAndMakeVisible (imageBox);
    if (entry.hasProperty ("news_image"))
        imageBox.setImage (entry.getProperty ("news_image").toString());

    actionButton.addListener (this);
    // Added hidden; paint() shows it once the entry has an action text.
    addChildComponent (actionButton);
}

NewsItem::~NewsItem()
{
    actionButton.removeListener (this);
}

void NewsItem::resized()
{
    const auto w = getWidth(), h = getHeight();
    imageBox.setBounds (8, 8, h - 16, h - 16);
    actionButton.setBounds (w - 110, h - 30, 100, 25);
}

void NewsItem::paint (juce::Graphics& g)
{
    updateColours();
    const auto w = getWidth(), h = getHeight();
    // Text begins just right of the square picture: for a height of 120 it starts at x 128, the
    // headline takes y 4 to 40, and the body, at most five lines, starts at y 44 with 72 of
    // height.
    const auto x = h + 8;

    fillRoundedPanel (g, getLocalBounds().toFloat(), findColour (StyleColourIds::panelColourId));

    g.setColour (findColour (StyleColourIds::textColourId));
    g.setFont (StyleSheet::fontWithKerning (15.0f, 0.0f));
    g.drawText (entry.getProperty ("headline").toString(), x, 4, w - x - 16, h / 3 - 4, juce::Justification::centredLeft, true);

    g.setFont (StyleSheet::fontWithKerning (12.5f, 0.0f));
    g.drawFittedText (entry.getProperty ("body").toString(), x, h / 3 + 4, w - x - 16, 2 * h / 3 - 8,
                      juce::Justification::topLeft, 5);

    const auto action = entry.getProperty ("action").toString();
    if (action.isEmpty())
    {
        actionButton.setVisible (false);
    }
    else
    {
        actionButton.setButtonText (action);
        actionButton.setVisible (true);
    }
}

void NewsItem::buttonClicked (juce::Button*)
{
    // The address comes from a web reply: it may fetch a pack through the web client's own
    // rules, or open an https page; it never opens a file or reaches a shell.
    const auto address = entry.getProperty ("action_url").toString();
    if (address.endsWith (".zip"))
    {
        const juce::URL url (address);
        if (API_Adaptor::isAllowedAddress (url))
            if (auto* library = sharedData->getLibraryManager())
                library->downloadPack (url);
        // A ".zip" address that isn't allowed does nothing and never reaches the browser; the
        // ".zip" test is case-sensitive, while the https test is not.
        return;
    }

    if (address.startsWithIgnoreCase ("https://"))
        UrlLauncher::open (address);
}
