/*
 * Runs the two-page sign-in panel. Every button click arrives in buttonClicked, which switches
 * pages, flips the form's mode or starts a sign-in. The form signs in with one direct web call.
 * The Google path makes a PartnerLoginManager once, listens to it and, when it reports an
 * authorisation code, trades that code for the account. currentPage decides which page showPage()
 * brings into view.
 */
#include "online/LoginLayout.h"

#include "engine/MySharedData.h"
#include "online/API_Adaptor.h"
#include "online/PartnerLoginManager.h"
#include "ui/SettingsWindow.h"
#include "ui/ShowMessage.h"

LoginLayout::LoginLayout()
    : sharedData (getSharedData())
{
    addAndMakeVisible (chooser);
    addAndMakeVisible (form);

    chooser.googleButton.addListener (this);
    chooser.accountButton.addListener (this);
    for (auto* button : { &form.signUpToggle, &form.loginToggle, &form.submitButton, &form.backButton })
        button->addListener (this);
    for (auto* field : { &form.emailField, &form.userField, &form.passwordField, &form.confirmField })
        field->addListener (this);

    showPage (false);
}

LoginLayout::~LoginLayout()
{
    if (auto* manager = getSignInManager())
        manager->removeChangeListener (this);
}

PartnerLoginManager* LoginLayout::getSignInManager() const noexcept
{
    return signInManager.get();
}

//==================================================================================================
// Pages

void LoginLayout::showPage (bool animate)
{
    const auto bounds = getLocalBounds();
    const auto left = bounds.translated (-getWidth(), 0);
    const auto right = bounds.translated (getWidth(), 0);
    // Page 0 keeps the chooser in place with the form one width to the right; page 1 moves the
    // chooser one width left and brings the form in.
    const auto chooserTarget = currentPage == 0 ? bounds : left;
    const auto formTarget = currentPage == 1 ? bounds : right;

    if (animate)
    {
        // Both pages stay visible so the outgoing one can be seen leaving; after a slide, the page
        // that left stays visible at alpha 0 until the next call without animation.
        chooser.setVisible (true);
        form.setVisible (true);
        auto& animator = juce::Desktop::getInstance().getAnimator();
        animator.animateComponent (&chooser, chooserTarget, currentPage == 0 ? 1.0f : 0.0f, 400, false, 1.0, 0.5);
        animator.animateComponent (&form, formTarget, currentPage == 1 ? 1.0f : 0.0f, 400, false, 1.0, 0.5);
        return;
    }

    chooser.setBounds (chooserTarget);
    form.setBounds (formTarget);
    chooser.setAlpha (currentPage == 0 ? 1.0f : 0.0f);
    form.setAlpha (currentPage == 1 ? 1.0f : 0.0f);
    chooser.setVisible (currentPage == 0);
    form.setVisible (currentPage == 1);
}

void LoginLayout::resized()
{
    showPage (false);
}

void LoginLayout::visibilityChanged()
{
    // Whenever the panel is shown or hidden while nobody is signed in, the form drops what was
    // typed, passwords included.
    if (! sharedData->isLoggedIn())
        form.resetFields();
    resized();
}

//==================================================================================================
// Clicks and fields

void LoginLayout::buttonClicked (juce::Button* button)
{
    if (button == &chooser.accountButton)
    {
        currentPage = 1;
        showPage (true);
    }
    else if (button == &form.backButton)
    {
        currentPage = 0;
        showPage (true);
    }
    else if (button == &chooser.googleButton)
    {
        startGoogleSignIn();
    }
    else if (button == &form.signUpToggle || button == &form.loginToggle)
    {
        const bool signUp = button == &form.signUpToggle;
        // The toggles are set without notification so they don't call back into this listener;
        // form.resized() then relays the form, since it reads the mode from the sign-up toggle.
        form.signUpToggle.setToggleState (signUp, juce::dontSendNotification);
        form.loginToggle.setToggleState (! signUp, juce::dontSendNotification);
        form.resized();
    }
    else if (button == &form.submitButton)
    {
        submitForm();
    }
}

void LoginLayout::labelTextChanged (juce::Label* label)
{
    const auto startText = form.startTextOf (label);
    // An emptied field shows its start text again; labels outside the four fields have no start
    // text and are left alone.
    if (startText.isNotEmpty() && label->getText().isEmpty())
        label->setText (startText, juce::dontSendNotification);
}

void LoginLayout::editorShown (juce::Label* label, juce::TextEditor& editor)
{
    if (label == &form.passwordField || label == &form.confirmField)
        editor.setPasswordCharacter ((juce::juce_wchar) '*');
}

//==================================================================================================
// Signing in

void LoginLayout::submitForm()
{
    const auto email = form.emailField.getText();
    const auto user = form.userField.getText();
    const auto password = form.passwordField.getText();

    API_Adaptor client;
    int status = 0;
    // The reply is returned directly, so the message thread waits for it; sign-up sends all three
    // fields, while login sends only the user name and password.
    const auto reply = form.isSignUpMode() ? client.registerUser (email, user, password, &status)
                                           : client.login (user, password, &status);

    // Only a sign-in replaces the account; an error reply (whatever its body holds), a time-out
    // or an empty reply leaves it as it was.
    if (API_Adaptor::isSuccessfulSignIn (reply, status))
        sharedData->replaceUserData (reply);
    else
        showMessage ("Login Failed");

    // Broadcast on success and on failure alike, so listeners must check the signed-in state
    // themselves.
    sendChangeMessage();
}

void LoginLayout::startGoogleSignIn()
{
    auto* manager = getSignInManager();
    if (manager == nullptr)
    {
        // The manager is made only once and then reused, so this layout becomes its listener a
        // single time however often the button is pressed.
        manager = new PartnerLoginManager();
        signInManager = manager;
        manager->addChangeListener (this);
    }

    if (manager->startGoogleLogin() != PartnerLoginManager::StartResult::launched)
    {
        showMessage ("Login Failed");
        return;
    }

    // The browser takes over: a settings window holding this layout moves out of the way.
    if (auto* window = findParentComponentOfClass<SettingsWindow>())
    {
        SettingsWindow::detachToDesktop (window);
        window->setVisible (false);
    }
}

void LoginLayout::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto* manager = getSignInManager();
    // Only the manager's own message carrying a code leads to an exchange; the signed-in check
    // below runs for any source.
    if (manager != nullptr && source == manager && manager->getAuthCode().isNotEmpty())
        exchangeGoogleCode (*manager);

    if (sharedData->isLoggedIn())
        sendChangeMessage();
}

void LoginLayout::exchangeGoogleCode (PartnerLoginManager& manager)
{
    API_Adaptor client;
    int status = 0;
    // The redirect address and the verifier come from the same run that opened the browser, so
    // they match what the authorisation request carried.
    const auto reply = client.googleLogin (manager.getAuthCode(), manager.getRedirectUri(), manager.getCodeVerifier(), &status);

    if (! API_Adaptor::isSuccessfulSignIn (reply, status))
    {
        showMessage ("Login Failed");
        return;
    }

    // The web sign-in token is for the browser page alone: it is never kept in the account.
    sharedData->replaceUserData (reply, { "sso_token" });
    const auto token = reply.getProperty ("sso_token").toString();
    // The manager keeps the token for the browser page that polls its local listener.
    if (token.isNotEmpty())
        manager.setSsoToken (token);
}
