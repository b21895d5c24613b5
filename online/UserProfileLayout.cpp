/*
 * Builds the account page, switching between the sign-in layout and a signed-in view of picture,
 * name editor and logout button by the shared data's login state. The constructor fills the
 * editors from the shared user tree and then queues a request for the user's info. Replies arrive
 * in changeListenerCallback, which copies into that tree only a reply whose id matches the
 * signed-in user. Property changes of the tree are posted to the message thread and end in
 * updateView, which resets the name editor and the button text and lays out again. An editor
 * losing focus sends its edit to the web client, and the logout button logs out and broadcasts a
 * change.
 */
#include "online/UserProfileLayout.h"

#include "engine/MySharedData.h"
#include "online/UserEdits.h"
#include "ui/StyleColourIds.h"

UserProfileLayout::UserProfileLayout()
    : sharedData (getSharedData())
{
    loginLayout = std::make_unique<LoginLayout>();
    // A change message from the sign-in layout, such as a completed sign-in, swaps the view
    // through updateView.
    loginLayout->addChangeListener (this);
    addAndMakeVisible (*loginLayout);

    userData = sharedData->getUserData();
    // Any property change of the shared user tree, from any thread, ends in an asynchronous
    // updateView.
    userData.addListener (this);

    const auto email = sharedData->getUserEmail();
    const auto name = userData.getProperty ("name").toString();
    const auto headline = userData.getProperty ("headline").toString();
    const auto url = userData.getProperty ("url").toString();

    button.setButtonText ("Login");
    addAndMakeVisible (button);
    button.addListener (this);
    button.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    // The stored e-mail sets the first button text, and the logged-out sentinel e-mail counts as
    // signed out just as an empty one does.
    if (email.isNotEmpty() && email != MySharedData::loggedOutEmail)
        button.setButtonText ("Logout");

    addAndMakeVisible (imageBox);
    if (imageBox.getProfileFile().existsAsFile())
        imageBox.showPictureFile (imageBox.getProfileFile());
    imageBox.setUserId (sharedData->getUserId());

    const auto placeholder = findColour (StyleColourIds::textColourId).withAlpha (0.5f);
    nameEditor.setTextToShowWhenEmpty ("Your Name", placeholder);
    headlineEditor.setTextToShowWhenEmpty ("Your headline!", placeholder);
    urlEditor.setTextToShowWhenEmpty ("Your Website!", placeholder);
    // With false, filling the editors sends no change notification to their listeners.
    nameEditor.setText (name, false);
    headlineEditor.setText (headline, false);
    urlEditor.setText (url, false);
    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
    {
        editor->addListener (this);
        addAndMakeVisible (editor);
    }

    setRepaintsOnMouseActivity (true);
    toFront (false);

    webClient.addChangeListener (this);
    // The request is queued, and its reply comes back as a change message of the web client.
    // updateView runs last so the view matches the login state before any reply arrives.
    webClient.requestUserInfo (sharedData->getUserId(), API_Adaptor::Call::queued);
    updateView();
}

UserProfileLayout::~UserProfileLayout()
{
    loginLayout.reset();
    userData.removeListener (this);
    webClient.removeChangeListener (this);
}

void UserProfileLayout::updateView()
{
    // Until the component is ready to draw, the editors and button keep their state, but the
    // layout still runs.
    if (isReadyToDraw())
    {
        if (sharedData->isLoggedIn())
        {
            nameEditor.setEnabled (true);
            nameEditor.setText (sharedData->getUserDisplayName(), false);
            imageBox.setUserId (sharedData->getUserId());
            button.setButtonText ("Logout");
        }
        else
        {
            nameEditor.setText ({}, false);
            nameEditor.setEnabled (false);
            button.setButtonText ("Login");
            // changeListenerCallback also treats -1 as no signed-in user.
            imageBox.setUserId (-1);
        }
    }
    resized();
    repaint();
}

void UserProfileLayout::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // setSize calls resized again once the size has changed, so the layout then runs with the
    // raised height.
    if (h < minimumHeight)
    {
        setSize (w, minimumHeight);
        return;
    }

    if (! sharedData->isLoggedIn())
    {
        // Signed out, only the sign-in layout is visible, centred at 400 by 200. On an 800 by 600
        // page it sits at 200,200.
        for (auto* child : getChildren())
            child->setVisible (child == loginLayout.get());
        loginLayout->setBounds (getLocalBounds().withSizeKeepingCentre (400, 200));
        return;
    }

    for (auto* child : getChildren())
        child->setVisible (child != loginLayout.get());
    // With w = 800 the picture is 200 by 200 at 10,20. The name editor and button start at x = 533
    // with width 256, and the button sits at y = 200.
    const auto q = w / 4;
    imageBox.setBounds (10, 20, q, q);
    nameEditor.setBounds (2 * w / 3, 20, w / 3 - 10, 20);
    button.setBounds (2 * w / 3, q, w / 3 - 10, 20);
}

void UserProfileLayout::paint (juce::Graphics& g)
{
    // Nothing is painted while signed out, and the sign-in layout draws itself.
    if (! sharedData->isLoggedIn())
        return;

    updateColours();
    const auto w = getWidth();
    const auto p = imageBox.getBounds();

    // The name band is the outline colour shifted in hue by 0.1 and darkened to 80% brightness. It
    // runs from 10 pixels right of the picture to 10 pixels short of the right edge.
    auto band = findColour (StyleColourIds::outlineColourId).withRotatedHue (0.1f);
    band = band.withBrightness (band.getBrightness() * 0.8f);
    g.setColour (band);
    g.fillRect (p.getRight() + 10, p.getY(), w - p.getRight() - 20, 20);

    g.setColour (findColour (StyleColourIds::textColourId));
    g.drawText ("Username", juce::Rectangle<int> (p.getRight() + 20, p.getY(), 100, 20), juce::Justification::centredLeft, false);
    nameEditor.setBounds (p.getRight() + 110, p.getY(), w - p.getRight() - 130, 20);
}

void UserProfileLayout::textEditorFocusLost (juce::TextEditor& editor)
{
    if (! sharedData->isLoggedIn())
        return;

    // userEditToSend collects what to send for the editor that lost focus. An empty tree means no
    // request is made.
    const auto info = userEditToSend (*sharedData, editor, nameEditor, headlineEditor, urlEditor);
    if (info.getNumProperties() > 0)
        webClient.setUserInfo (info);
}

void UserProfileLayout::buttonClicked (juce::Button*)
{
    if (! sharedData->isLoggedIn())
        return;

    sharedData->logout();
    // The broadcast follows the logout, so listeners see the signed-out state.
    sendChangeMessage();
}

void UserProfileLayout::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == loginLayout.get())
    {
        updateView();
        resized();
        return;
    }

    // A reply about anyone but the signed-in user (a late one after a logout, or one for an
    // account signed in since) is not copied: it would sign that user in again.
    const auto signedIn = sharedData->getUserId();
    const auto replies = webClient.getResponses();
    // Replies are walked from last to first, so where several match, the lower-indexed reply's
    // values are the ones left in the tree.
    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);
        // Only responses to the user-info call are considered.
        if (! reply.url.toString (false).endsWith ("registration/get_user_info/"))
            continue;
        if (signedIn == -1 || ! reply.tree.hasProperty ("id") || (int) reply.tree.getProperty ("id") != signedIn)
            continue;
        for (int p = 0; p < reply.tree.getNumProperties(); ++p)
        {
            const auto name = reply.tree.getPropertyName (p);
            userData.setProperty (name, reply.tree.getProperty (name), nullptr);
        }
    }
    // With true, these setText calls do notify the editors' listeners.
    nameEditor.setText (userData.getProperty ("user_name").toString(), true);
    headlineEditor.setText (userData.getProperty ("userHeadline").toString(), true);
    resized();
    repaint();
}

void UserProfileLayout::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    // The update is posted to the message thread, and the SafePointer makes it do nothing if the
    // page has been deleted by then.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<UserProfileLayout> (this)] {
        if (auto* layout = safe.getComponent())
            layout->updateView();
    });
}
