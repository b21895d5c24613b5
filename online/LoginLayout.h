#pragma once

#include <JuceHeader.h>

#include "online/LoginFormContainer.h"
#include "online/PartnerContainer.h"

#include <memory>

class MySharedData;
class PartnerLoginManager;

/** The sign-in panel the profile page shows while nobody is signed in. Two pages slide sideways:
    a chooser (the makers' own account or a Google account) and a form for logging in or signing
    up with e-mail and password. The form calls the web service on the message thread; the Google
    button starts a browser sign-in (PartnerLoginManager) and exchanges its code when the listener
    reports it.

    Only a sign-in that succeeds (a 2xx reply with a user "id") changes the account, and then it
    replaces it whole; anything else leaves the account as it was and shows "Login Failed". The
    layout broadcasts a change after every submit of the form and whenever the sign-in manager
    leaves a user signed in. Message thread. */
class LoginLayout : public juce::Component,
                    public juce::ChangeBroadcaster,
                    public juce::ChangeListener,
                    public juce::Button::Listener,
                    public juce::Label::Listener
{
public:
    /** Builds both pages and shows the chooser. */
    LoginLayout();
    ~LoginLayout() override;

    /** The chooser and the form. */
    [[nodiscard]] PartnerContainer& getChooser() noexcept { return chooser; }
    [[nodiscard]] LoginFormContainer& getForm() noexcept { return form; }

    /** 0 chooser, 1 form. */
    [[nodiscard]] int getCurrentPage() const noexcept { return currentPage; }

    /** The sign-in manager this layout made (held weakly: it lives until shut-down), or null. */
    [[nodiscard]] PartnerLoginManager* getSignInManager() const noexcept;

    /** Shows the current page, sliding (400 ms) or at once. */
    void showPage (bool animate);

    void visibilityChanged() override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void buttonClicked (juce::Button* button) override;
    void labelTextChanged (juce::Label* label) override;
    void editorShown (juce::Label* label, juce::TextEditor& editor) override;

private:
    void startGoogleSignIn();
    void submitForm();
    void exchangeGoogleCode (PartnerLoginManager& manager);

    std::shared_ptr<MySharedData> sharedData;
    PartnerContainer chooser;
    LoginFormContainer form;
    juce::WeakReference<PartnerLoginManager> signInManager;
    int currentPage = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginLayout)
};
