#include "presets/PresetSavePanel.h"

#include "engine/InternalPlugin.h"
#include "engine/MySharedData.h"
#include "online/UserInfoBox.h"
#include "presets/PresetFiles.h"
#include "ui/ShowMessage.h"
#include "ui/StyleColourIds.h"

PresetSavePanel::PresetSavePanel (InternalPlugin* module)
    : owner (module), sharedData (getSharedData())
{
    if (module != nullptr)
    {
        meta = module->getPresetMeta();
        if (! meta.hasProperty ("userId"))
            module->requestPresetInfo (API_Adaptor::Call::waitForReply);
    }

    const auto textOr = [this] (const char* key, const juce::String& fallback) {
        return meta.hasProperty (key) ? meta.getProperty (key).toString() : fallback;
    };

    nameEditor.setText (textOr ("preset_name", textOr ("name", "name")), false);
    nameEditor.addListener (this);
    addAndMakeVisible (nameEditor);

    if (module != nullptr)
    {
        for (const auto& pack : module->getPackNames())
            if (pack.isNotEmpty())
                packBox.addItem (pack, packBox.getNumItems() + 1);
    }
    packBox.addItem ("User", packBox.getNumItems() + 1);

    if (sharedData->isDeveloperMode())
    {
        packBox.setEditableText (true);
        const auto pack = textOr ("pack", "User");
        for (int i = 0; i < packBox.getNumItems(); ++i)
            if (packBox.getItemText (i) == pack)
                packBox.setSelectedItemIndex (i, juce::sendNotificationAsync);
    }
    else
    {
        packBox.setEditableText (false);
        packBox.setEnabled (false);
        packBox.setSelectedItemIndex (packBox.getNumItems() - 1, juce::dontSendNotification);
    }
    addAndMakeVisible (packBox);

    tagsEditor.setText (textOr ("tags", "tags"), false);
    commentsEditor.setMultiLine (true, true);
    commentsEditor.setText (textOr ("comments", "comments"), false);
    addAndMakeVisible (tagsEditor);
    addAndMakeVisible (commentsEditor);

    saveButton.addListener (this);
    addAndMakeVisible (saveButton);
    shareToggle.setToggleState (meta.getProperty ("shared", true), juce::dontSendNotification);
    addChildComponent (shareToggle);

    profileBox = std::make_unique<UserInfoBox> (-1);
    profileBox->setUserInfo (sharedData->getUserData());
    addAndMakeVisible (*profileBox);

    // The profile box stays on top of its siblings, and the framework's focus order puts such
    // components first: without an order of its own, keys typed as the panel opens would edit the
    // signed-in user's account name instead of the preset's. The title takes them, replacing its
    // start text, and Tab goes on through the fields as they stand.
    nameEditor.setSelectAllWhenFocused (true);
    int order = 0;
    for (auto* c : std::initializer_list<juce::Component*> { &nameEditor, &packBox, &tagsEditor, &commentsEditor,
                                                             &saveButton, profileBox.get() })
        c->setExplicitFocusOrder (++order);

    setSize (panelWidth, panelHeight);
    setRepaintsOnMouseActivity (true);
}

PresetSavePanel::~PresetSavePanel()
{
    saveButton.removeListener (this);
    nameEditor.removeListener (this);
    profileBox.reset();
}

juce::String PresetSavePanel::normaliseTags (const juce::String& text)
{
    juce::StringArray pieces;
    pieces.addTokens (text, ",", "\"");
    pieces.trim();

    juce::StringArray kept;
    for (const auto& piece : pieces)
        if (piece.length() > 1)
            kept.add (piece);
    return kept.joinIntoString (",");
}

void PresetSavePanel::buttonClicked (juce::Button* button)
{
    if (button == &saveButton)
        save();
}

void PresetSavePanel::save()
{
    // A title that leaves no file name (empty, blanks, separators or dots alone) names nothing
    // either: it would only fail as the file is written.
    const auto name = toDisplayName (nameEditor.getText());
    if (nameEditor.getText() == "name" || toSafeFileName (name).isEmpty())
    {
        showMessage ("You must name the preset");
        return;
    }

    auto* module = owner.get();
    if (module == nullptr || module->isLoadingOrSaving())
        return;

    juce::ValueTree metaBefore;
    {
        const juce::ScopedLock sl (module->getPresetLock());
        metaBefore = meta.createCopy();
        // A renamed preset is a new one for the web service.
        if (! name.equalsIgnoreCase (meta.getProperty ("name").toString()))
            for (const auto* key : { "id", "AssetId", "userId", "pack_id" })
                meta.removeProperty (key, nullptr);

        meta.setProperty ("name", name, nullptr);
        meta.setProperty ("preset_name", name, nullptr);
        meta.setProperty ("tags", normaliseTags (tagsEditor.getText()), nullptr);
        meta.setProperty ("group", "", nullptr);
        meta.setProperty ("comments", commentsEditor.getText(), nullptr);
        meta.setProperty ("pack", packBox.getText(), nullptr);
        meta.setProperty ("product_name", module->getName(), nullptr);
        meta.setProperty ("product_version", juce::String (module->getVersion(), 2), nullptr);
    }

    module->applyPresetInfo (meta, InternalPlugin::PresetRecordSource::server);

    // Only the file this save wrote is uploaded and imported: an older file of the same name
    // found elsewhere is not this sound.
    juce::File written;
    if (! module->savePreset (meta, InternalPlugin::IfPresetReplaced::saveAnyway, &written) || ! written.existsAsFile())
    {
        // Nothing was written: the sound stays the preset it was, with its name and its ids
        // on the web service.
        {
            const juce::ScopedLock sl (module->getPresetLock());
            meta.copyPropertiesFrom (metaBefore, nullptr);
        }
        showMessage ("Save Failed");
        return;
    }

    module->getWebClient().uploadPreset (meta, written, API_Adaptor::Call::queued);
    module->importPresetFile (written);
    module->rescanPresetFolders();

    // Hiding the panel closes its window, which deletes the panel: nothing may follow.
    setVisible (false);
}

void PresetSavePanel::mouseDown (const juce::MouseEvent&)
{
    toFront (true);
}

void PresetSavePanel::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    nameEditor.setBounds (10, 30, w - 20, 20);
    packBox.setBounds (10, 75, w - 20, 20);
    tagsEditor.setBounds (10, 120, w - 20, 20);
    commentsEditor.setBounds (10, 165, w - 20, 60);
    shareToggle.setBounds (10, commentsEditor.getBottom() + 2, w - 20, 20);
    shareToggle.setToggleState (true, juce::dontSendNotification);
    shareToggle.setVisible (false);
    saveButton.setBounds (10, commentsEditor.getBottom() + 4, w - 20, 30);
    saveButton.setEnabled (sharedData->isLoggedIn());
    profileBox->setBounds (10, h - 104, w - 20, 100);
}

void PresetSavePanel::paint (juce::Graphics& g)
{
    updateColours();
    saveButton.setEnabled (sharedData->isLoggedIn());

    g.setColour (findColour (StyleColourIds::textColourId).withAlpha (0.4f));
    g.setFont (juce::Font (12.0f, juce::Font::italic));

    const auto label = [&g] (const juce::String& text, const juce::Component& field, int above) {
        g.drawText (text, juce::Rectangle<int> (field.getX() + 10, field.getY() - above, field.getWidth() - 20, 15),
                    juce::Justification::centredLeft, false);
    };
    label ("Title ", nameEditor, 17);
    label ("Pack", packBox, 15);
    label ("Tags", tagsEditor, 15);
    label ("Comments ", commentsEditor, 15);
    label ("Preset by ", *profileBox, 16);
}
