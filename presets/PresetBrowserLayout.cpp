/*
 * Builds the preset browser window's content. PresetBrowserLayout stacks a SearchLayout over a
 * PropertiesBox and shows the box only while showProperties holds a valid item. PropertiesBox
 * keeps a detached copy of the focused item and draws one describe line for it. Its Load button
 * either loads a preset or loads or downloads an audio clip, depending on the search layout's
 * query kind. A successful load closes the browser through a deferred hide.
 */
#include "presets/PresetBrowserLayout.h"

#include "engine/InternalPlugin.h"
#include "engine/MySharedData.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"
#include "ui/UrlToLocalFile.h"

//==================================================================================================
// Properties box

PropertiesBox::PropertiesBox() : sharedData (getSharedData())
{
    // The button is a child from the start but stays hidden until setItem sees a preset.
    addAndMakeVisible (loadButton);
    loadButton.addListener (this);
    loadButton.setVisible (false);
}

PropertiesBox::~PropertiesBox()
{
    loadButton.removeListener (this);
}

juce::String PropertiesBox::presetNameOf (const juce::ValueTree& item)
{
    // Takes the first key holding non-empty text; an item with none of them gives an empty name,
    // and the click then does nothing.
    for (const auto* key : { "preset_name", "presetName", "name" })
        if (const auto name = item.getProperty (key).toString(); name.isNotEmpty())
            return name;
    return {};
}

juce::String PropertiesBox::describe (const juce::ValueTree& item)
{
    juce::String title;
    // Unlike presetNameOf, the first key present wins even when it is empty. For example {name
    // "Pad", pack "Warm", user "u1"} gives "Pad     Pack: Warm     By: u1".
    for (const auto* key : { "preset_name", "presetName", "title", "name", "pack_name" })
        if (item.hasProperty (key))
        {
            title = item.getProperty (key).toString();
            break;
        }

    juce::String pack;
    // "parentName" is only added by setItem, and only when the item has no "pack".
    if (item.hasProperty ("pack"))
        pack = item.getProperty ("pack").toString();
    else if (item.hasProperty ("parentName"))
        pack = item.getProperty ("parentName").toString();

    juce::String by;
    for (const auto* key : { "producer", "artist", "user" })
        if (item.hasProperty (key))
        {
            by = item.getProperty (key).toString();
            break;
        }

    auto text = title;
    if (pack.isNotEmpty())
        text << "     Pack: " << pack;
    if (by.isNotEmpty())
        text << "     By: " << by;
    return text;
}

void PropertiesBox::setItem (juce::ValueTree newItem)
{
    // The box keeps a copy: the browser's threads change the results tree under its lock.
    {
        // The copy has no parent, so the parent's name is read from the original while the lock is
        // still held.
        const juce::ScopedLock sl (browserLock);
        item = newItem.createCopy();
        if (newItem.isValid() && ! item.hasProperty ("pack"))
            if (const auto parent = newItem.getParent(); parent.hasProperty ("name"))
                item.setProperty ("parentName", parent.getProperty ("name"), nullptr);
    }
    // The type is compared ignoring case, so both "Preset" and "preset" offer Load.
    loadButton.setVisible (item.isValid()
                           && (item.hasProperty ("preset_name") || item.hasProperty ("presetName") || item.hasProperty ("title")
                               || item.getType().toString().equalsIgnoreCase ("preset")));
    // Re-laid out and repainted because the text width depends on whether the button shows.
    resized();
    repaint();
}

void PropertiesBox::buttonClicked (juce::Button* button)
{
    // A box with no plugin ignores clicks.
    if (button != &loadButton || owner == nullptr)
        return;

    auto* browser = findParentComponentOfClass<PresetBrowserLayout>();
    // Without a browser the kind is 2. Kinds 2 and 3 take the preset path, 0 takes the audio path,
    // and any other kind does nothing.
    const auto kind = browser != nullptr ? browser->getSearchLayout().getQuery().kind : 2;
    // A copy, so the calls below work on fixed values even if setItem runs meanwhile.
    const auto chosen = item.createCopy();

    if (kind == 2 || kind == 3)
    {
        const auto name = presetNameOf (chosen);
        if (name.isEmpty())
            return;
        // The record goes in before loadPreset is called.
        if (chosen.hasProperty ("name"))
            owner->applyPresetInfo (chosen, InternalPlugin::PresetRecordSource::file);
        owner->loadPreset (name, InternalPlugin::IfAlreadyLoaded::skip);
        if (browser != nullptr)
            browser->close();
    }
    else if (kind == 0)
    {
        // The link a double click takes: a clip may have only a preview, or only its asset's links.
        const auto link = SearchCols::getItemAudioLink (chosen);
        if (link.toString (false).isEmpty())
            return;
        // A file already present under the user roots is loaded at once. Otherwise it is queued
        // through the search layout, or through the plugin's client when there is no browser.
        const auto file = urlToLocalFile (link, DownloadRoots::userOnly);
        if (file != juce::File() && file.existsAsFile())
        {
            owner->loadAudioFile (file.getFullPathName());
            if (browser != nullptr)
                browser->close();
        }
        else if (browser != nullptr)
        {
            browser->getSearchLayout().queueDownload (link);
        }
        else
        {
            owner->getWebClient().download (link);
        }
    }
}

void PropertiesBox::resized()
{
    // For a 530 px wide box the button spans x 420 to 520, with 5 px above and below it.
    loadButton.setBounds (getWidth() - 110, 5, 100, getHeight() - 10);
}

void PropertiesBox::paint (juce::Graphics& g)
{
    // Colours are refreshed before findColour reads them.
    updateColours();
    g.fillAll (findColour (StyleColourIds::backgroundColourId).brighter (0.04f));
    g.setColour (findColour (StyleColourIds::textColourId).withAlpha (0.2f));
    g.drawHorizontalLine (0, 0.0f, (float) getWidth());

    // An item with no properties draws only the background and the top line.
    if (item.getNumProperties() == 0)
        return;

    g.setColour (findColour (StyleColourIds::textColourId));
    g.setFont (StyleSheet::fontWithKerning (12.0f));
    // The text starts at x 15. With the button it ends 5 px before the button (width minus 115);
    // without it, it ends 15 px from the right edge.
    const auto width = loadButton.isVisible() ? getWidth() - 130 : getWidth() - 30;
    g.drawText (describe (item), 15, 0, width, getHeight(), juce::Justification::centredLeft, true);
}

//==================================================================================================
// Browser

PresetBrowserLayout::PresetBrowserLayout (InternalPlugin* owner) : searchLayout (owner)
{
    addAndMakeVisible (searchLayout);
    propertiesBox.owner = owner;
    addChildComponent (propertiesBox);

    setSize (550, 600);
    setAlwaysOnTop (true);
    setRepaintsOnMouseActivity (true);
    setVisible (true);
    toFront (true);
}

PresetBrowserLayout::~PresetBrowserLayout() = default;

void PresetBrowserLayout::showProperties (juce::ValueTree item)
{
    if (item.isValid())
    {
        propertiesBox.setItem (item);
        propertiesBox.setVisible (true);
    }
    else
    {
        propertiesBox.setVisible (false);
    }
    resized();
}

void PresetBrowserLayout::close()
{
    juce::Component::SafePointer<PresetBrowserLayout> safe (this);
    // Hiding is deferred until the current click handler returns; the SafePointer skips the hide
    // if the browser was deleted first.
    juce::MessageManager::callAsync ([safe] {
        if (safe != nullptr)
            safe->setVisible (false);
    });
}

void PresetBrowserLayout::mouseDown (const juce::MouseEvent&)
{
    // Any click on the browser raises it again above other windows.
    setAlwaysOnTop (true);
    toFront (true);
}

void PresetBrowserLayout::resized()
{
    const auto w = getWidth(), h = getHeight();
    if (propertiesBox.isVisible())
    {
        // At 600 px tall the search area spans y 10 to 550 and the box y 550 to 590.
        searchLayout.setBounds (10, 10, w - 20, h - 60);
        propertiesBox.setBounds (10, h - 50, w - 20, 40);
    }
    else
    {
        searchLayout.setBounds (10, 10, w - 20, h - 20);
        // A hidden box gets zero height at the bottom edge.
        propertiesBox.setBounds (10, h, w - 20, 0);
    }
}
