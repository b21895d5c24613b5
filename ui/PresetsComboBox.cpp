#include "ui/PresetsComboBox.h"

#include "engine/InternalPlugin.h"
#include "engine/MySharedData.h"
#include "ui/MV_IconComboBox.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

using namespace StyleColourIds;

namespace
{
const juce::Colour itemColour { 0xffadd8e6 };

/** True when a parameter's stored "value" differs from what the same parameter writes now.
    Numbers pass through float conversions on their way through a state: they match within a
    relative 1e-5. */
bool storedValueDiffers (const juce::ValueTree& stored, const juce::ValueTree& now)
{
    if (! stored.isValid() || ! stored.hasProperty ("value"))
        return false;
    const auto a = (double) stored.getProperty ("value");
    const auto b = (double) now.getProperty ("value");
    return std::abs (a - b) > 1e-5 * juce::jmax (1.0, std::abs (a), std::abs (b));
}

/** Whether the effect's parameters moved away from the values the loaded preset's state holds.
    Parameters the preset does not mention count as unchanged. */
bool presetWasChanged (InternalPlugin& effect)
{
    const auto reference = effect.getReferenceState();
    if (reference.getNumChildren() == 0)
        return false;

    juce::ValueTree now ("state");
    effect.getEnableParam().writeState (now);
    for (auto* param : effect.params)
        if (param != nullptr)
            param->writeState (now);

    for (const auto& child : now)
        if (storedValueDiffers (reference.getChildWithName (child.getType()), child))
            return true;
    return false;
}

juce::Colour colourOfItem (int group)
{
    return itemColour.withRotatedHue ((float) group / 500.0f);
}
} // namespace

PresetsComboBox::PresetsComboBox (juce::AudioProcessor* processorToShow)
    : processor (processorToShow),
      effect (dynamic_cast<InternalPlugin*> (processorToShow))
{
    // An effect module's editor parts hear of its program and state changes through its relay,
    // so that they never join or leave the module's own listener list (see ProgramChangeRelay).
    if (effect != nullptr)
    {
        effect->getProgramChangeRelay().addListener (this);
        effect->addChangeListener (this);
    }
    else if (processor != nullptr)
    {
        processor->addListener (this);
    }
    refresh();
}

PresetsComboBox::~PresetsComboBox()
{
    if (effect != nullptr)
    {
        effect->removeChangeListener (this);
        effect->getProgramChangeRelay().removeListener (this);
    }
    else if (processor != nullptr)
    {
        processor->removeListener (this);
    }
}

//==================================================================================================
// Refresh

void PresetsComboBox::refresh()
{
    if (processor == nullptr)
        return;
    // Before the editor's first paint the box cannot refresh; its first paint asks again, so a
    // box opened while nothing changes still shows the loaded preset.
    refreshMissed = ! isReadyToDraw();
    if (refreshMissed)
        return;

    if (effect != nullptr)
        refreshEffect (*effect);
    else
        refreshPrograms();
}

juce::String PresetsComboBox::nameText (InternalPlugin& fx)
{
    auto text = fx.getLoadedPresetName();
    if (presetWasChanged (fx))
        text = "*" + text + "*";
    return text;
}

void PresetsComboBox::refreshIfShownTextChanged()
{
    // An effect whose preset is unedited tells of each parameter change (automation: each
    // block), and the host may tell the processor's listeners as often. Rebuilding the menu
    // walks the pack folders, so it is done when the shown text changes; a press builds the
    // menu again before it opens anyway.
    if (effect != nullptr && isReadyToDraw() && ! getSharedDataRef().showPresetVersion.load() && nameText (*effect) == displayText)
        return;
    refresh();
}

void PresetsComboBox::refreshEffect (InternalPlugin& fx)
{
    displayText = nameText (fx);
    menu.clear();
    itemNames.clear();
    setEnabled (true);

    // A scan or a save holding the lock never blocks the editor: the menu stays empty until the
    // next refresh.
    const juce::ScopedTryLock sl (fx.getPresetLock());
    if (! sl.isLocked())
        return;

    if (getSharedDataRef().showPresetVersion.load())
        displayText << " - " << fx.getPresetMeta().getProperty ("product_version").toString();

    addPackMenus (fx);
    repaint();
}

void PresetsComboBox::addPackMenus (InternalPlugin& fx)
{
    auto packs = fx.getPackNames();
    packs.add ({}); // the presets outside any pack folder
    if (packs.size() <= 1)
        return;

    // Presets found on disk but not listed yet (the searcher has not reached them) join the list
    // first, under the lock the caller holds, so that every item's id is its place in the final
    // list: no two items share an id.
    juce::Array<juce::StringArray> packPresets;
    auto list = fx.getPresetList();
    auto grown = list;
    for (const auto& pack : packs)
    {
        packPresets.add (fx.getPresetNamesInPack (pack));
        for (const auto& name : packPresets.getReference (packPresets.size() - 1))
            if (! grown.contains (name, true))
                grown.add (name);
    }
    if (grown.size() != list.size())
    {
        fx.setPresetList (grown);
        list = fx.getPresetList();
    }
    const auto current = list.indexOf (displayText);

    const auto* style = dynamic_cast<const StyleSheet*> (&getLookAndFeel());
    for (int i = 0; i < packs.size(); ++i)
    {
        juce::PopupMenu sub;
        for (const auto& name : packPresets.getReference (i))
        {
            const auto idx = list.indexOf (name, true);
            if (idx < 0)
                continue;

            juce::PopupMenu::Item item (name);
            item.itemID = idx + 1;
            item.colour = colourOfItem (i);
            item.isEnabled = true;
            item.isTicked = idx == current;
            sub.addItem (std::move (item));
            itemNames[idx + 1] = name;
        }

        if (sub.getNumItems() == 0)
            continue;

        std::unique_ptr<juce::Drawable> icon;
        if (style != nullptr)
            icon = style->stackIcon.createCopy();
        menu.addSubMenu (packs[i].isEmpty() ? juce::String ("No Pack") : packs[i], sub, true, std::move (icon));
    }
}

void PresetsComboBox::refreshPrograms()
{
    const auto program = processor->getCurrentProgram();
    const auto text = processor->getProgramName (program);
    if (text == displayText)
        return;

    displayText = text;
    menu.clear();
    itemNames.clear();
    setEnabled (true);
    for (int i = 0; i < processor->getNumPrograms(); ++i)
    {
        const auto name = processor->getProgramName (i);
        juce::PopupMenu::Item item (name.isEmpty() ? juce::String ("program") : name);
        item.itemID = i + 1;
        item.colour = colourOfItem (i);
        item.isEnabled = true;
        item.isTicked = i == program;
        menu.addItem (std::move (item));
    }
    repaint();
}

//==================================================================================================
// Choosing

void PresetsComboBox::handleChosenItem (int itemId)
{
    if (itemId < 1)
        return;

    if (effect != nullptr)
    {
        // The list may have grown or been re-sorted since the menu was built: the item loads the
        // preset it showed, found by name now.
        const auto found = itemNames.find (itemId);
        if (found != itemNames.end())
        {
            const auto name = found->second;
            const auto index = effect->getPresetList().indexOf (name, true);
            if (index >= 0)
                effect->selectPreset (index);
            else
                effect->loadPreset (name, InternalPlugin::IfAlreadyLoaded::reload);
        }
    }
    else if (processor != nullptr)
    {
        processor->setCurrentProgram (itemId - 1);
    }
    repaint();
}

void PresetsComboBox::mouseDown (const juce::MouseEvent&)
{
    refresh();

    juce::Component::SafePointer<PresetsComboBox> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (this)
                            .withMinimumWidth (getWidth())
                            .withMaximumNumColumns (1)
                            .withStandardItemHeight (juce::jlimit (12, 24, getHeight())),
                        [safe] (int result) {
                            if (auto* box = safe.getComponent())
                                box->handleChosenItem (result);
                        });
}

//==================================================================================================
// Listeners

void PresetsComboBox::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&)
{
    postRefresh();
}

void PresetsComboBox::postRefresh()
{
    // One posted refresh at a time: a refresh that is still to run shows every change before it.
    if (refreshPosted->exchange (true))
        return;
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<PresetsComboBox> (this), posted = refreshPosted] {
        posted->store (false);
        if (auto* box = safe.getComponent())
            box->refreshIfShownTextChanged();
    });
}

void PresetsComboBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshIfShownTextChanged();
}

//==================================================================================================
// Drawing

void PresetsComboBox::resized()
{
    if (getHeight() > getWidth() / 2)
        setSize (getWidth(), getWidth() / 2);
}

void PresetsComboBox::paint (juce::Graphics& g)
{
    if (refreshMissed)
    {
        refreshMissed = false;
        postRefresh();
    }
    updateColours();
    drawComboBackground (g, *this);

    auto textColour = findColour (textColourId);
    if (displayText.startsWith ("*"))
        textColour = textColour.withRotatedHue (0.1f);
    // Light schemes bring the scheme's text close to the box's shade: the name stays readable.
    const auto behind = juce::Colours::black.overlaidWith (findColour (backgroundColourId, true))
                            .overlaidWith (findColour (deepColourId).withAlpha (0.25f));
    textColour = StyleSheet::readableTextColour (textColour, { behind });

    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setFont (StyleSheet::fontWithKerning (12.0f));
    g.setColour (textColour);
    const auto shown = processor != nullptr && displayText.isNotEmpty() ? displayText : juce::String (" presets ");
    g.drawText (shown, juce::Rectangle<float> (4.0f, 3.0f, w - 8.0f, h - 6.0f), juce::Justification::centred, true);

    const auto m = juce::jmin (w, h);
    const auto r = w - m;
    juce::Path arrow;
    arrow.addTriangle (r + 0.5f * m, 0.65f * m, r + 0.7f * m, 0.45f * m, r + 0.3f * m, 0.45f * m);
    auto arrowColour = findColour (textColourId).withAlpha (0.15f);
    if (! isEnabled())
        arrowColour = arrowColour.withMultipliedAlpha (0.3f);
    g.setColour (arrowColour);
    g.fillPath (arrow);
}
