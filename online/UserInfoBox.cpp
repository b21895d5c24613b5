/*
 * Displays a user's profile in three editors beside a UserImageBox, filled from its own web
 * client's user or producer information replies. An edit reaches the account and the service
 * through userEditToSend when its editor loses focus. Editing is allowed only when the signed-in
 * id matches the shown tree's "userId", and this is checked again on every paint.
 */
#include "online/UserInfoBox.h"

#include "engine/MySharedData.h"
#include "online/UserEdits.h"
#include "ui/StyleColourIds.h"

UserInfoBox::UserInfoBox (int userId)
    : sharedData (getSharedData())
{
    imageBox.setUserId (userId);
    addAndMakeVisible (imageBox);
    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
    {
        // The placeholder, outline and background are all transparent, so only the text shows on
        // the panel.
        editor->setTextToShowWhenEmpty ({}, juce::Colours::transparentBlack);
        editor->setText ({}, false);
        editor->addListener (this);
        editor->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        editor->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        addAndMakeVisible (editor);
    }

    setAlwaysOnTop (true);
    setRepaintsOnMouseActivity (true);
    toFront (false);

    webClient.addChangeListener (this);
    webClient.requestUserInfo (userId, API_Adaptor::Call::queued);
    setVisible (true);
    // This may do nothing yet, since updateEditability waits until the box is ready to draw.
    updateEditability();
}

UserInfoBox::~UserInfoBox()
{
    webClient.removeChangeListener (this);
}

void UserInfoBox::setUserInfo (const juce::ValueTree& info)
{
    shownInfo = info;

    const auto textOf = [&info] (const char* key) {
        const auto& value = info.getProperty (key);
        // A missing property shows "-". A present but empty one shows empty.
        return value.isVoid() ? juce::String ("-") : value.toString();
    };
    nameEditor.setText (info.hasProperty ("label_name") ? textOf ("label_name") : textOf ("name"), true);
    headlineEditor.setText (textOf ("headline"), true);
    urlEditor.setText (textOf ("url"), true);

    // The picture follows the tree's "id", while editability is judged by its "userId".
    imageBox.setUserId (info.getProperty ("id", -1));
    updateEditability();
}

void UserInfoBox::updateEditability()
{
    if (! isReadyToDraw())
        return;

    const auto signedIn = sharedData->getUserId();
    // -1 means nobody is signed in. A tree without "userId" also reads -1, so it is never
    // editable.
    const bool editable = signedIn != -1 && signedIn == (int) shownInfo.getProperty ("userId", -1);
    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
        editor->setEnabled (editable);
    // A read-only box hides an empty headline or web site.
    headlineEditor.setVisible (editable || headlineEditor.getText().isNotEmpty());
    urlEditor.setVisible (editable || urlEditor.getText().isNotEmpty());
}

void UserInfoBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto replies = webClient.getResponses();
    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);
        const auto address = reply.url.toString (false);
        // The newest user-information reply is shown and ends the pass without a repaint. Producer
        // replies are shown without ending it.
        if (address.endsWith ("registration/get_user_info/"))
        {
            setUserInfo (reply.tree);
            return;
        }
        if (address.endsWith ("producer/get_producer_info/"))
            setUserInfo (reply.tree);
    }
    repaint();
}

void UserInfoBox::textEditorFocusLost (juce::TextEditor& editor)
{
    // For an editor that is none of the three, the empty tree from userEditToSend is still passed
    // on.
    webClient.setUserInfo (userEditToSend (*sharedData, editor, nameEditor, headlineEditor, urlEditor));
}

void UserInfoBox::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    // Example at 300 × 100: the picture is 92 × 92 at (4, 4), and the editors start at x 100 and
    // are 300 − 92 − 13 = 195 wide. The web-site editor is hidden in this layout.
    if (h >= 90)
    {
        imageBox.setBounds (4, 4, h - 8, h - 8);
        const auto x = imageBox.getRight() + 4;
        const auto y = imageBox.getY();
        const auto l = w - (h - 8) - 4 - 9;
        nameEditor.setBounds (x, y, l, 20);
        headlineEditor.setBounds (x, y + 25, l, 20);
        urlEditor.setBounds (x, y + 50, l, 20);
        urlEditor.setVisible (false);
    }
    else
    {
        // Below 90 px tall only the picture and the name fit.
        imageBox.setBounds (0, 0, h, h);
        nameEditor.setBounds (h + 4, 4, w - h - 8, h - 8);
    }
}

void UserInfoBox::paint (juce::Graphics& g)
{
    // The box is often made before its window shows; it settles its editability once it can.
    updateEditability();
    updateColours();
    g.fillAll (findColour (StyleColourIds::panelColourId));
}
