/*
 * Builds and lays out the login and sign-up form. The constructor makes the four labels editable,
 * fills them with their start texts and shows the buttons. resized() places the fields for
 * whatever mode the sign-up toggle holds, so flipping the toggles needs another resized() call.
 * The field backgrounds follow deepColourId and are set again whenever the look-and-feel or the
 * colours change.
 */
#include "online/LoginFormContainer.h"

#include "ui/StyleColourIds.h"

LoginFormContainer::LoginFormContainer()
{
    passwordField.setName ("password");
    confirmField.setName ("password confirm");

    for (auto* field : { &emailField, &userField, &passwordField, &confirmField })
    {
        // A single click or a double click opens the editor, and losing focus keeps what was
        // typed.
        field->setEditable (true, true, false);
        addAndMakeVisible (field);
    }
    resetFields();

    loginToggle.setToggleState (true, juce::dontSendNotification);
    backButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    for (auto* button : { &signUpToggle, &loginToggle, &submitButton, &backButton })
        addAndMakeVisible (button);

    colourFields();
}

void LoginFormContainer::resetFields()
{
    emailField.setText (emailStartText, juce::dontSendNotification);
    userField.setText (userStartText, juce::dontSendNotification);
    passwordField.setText (passwordStartText, juce::dontSendNotification);
    confirmField.setText (confirmStartText, juce::dontSendNotification);
}

// Matches by address, so any other label, or null, gets an empty text.
juce::String LoginFormContainer::startTextOf (const juce::Label* field) const
{
    if (field == &emailField)
        return emailStartText;
    if (field == &userField)
        return userStartText;
    if (field == &passwordField)
        return passwordStartText;
    if (field == &confirmField)
        return confirmStartText;
    return {};
}

void LoginFormContainer::resized()
{
    const auto w = getWidth();
    // The form is at most 320 wide, with at least 30 on each side: at a width of 400, m is 320, x
    // is 40 and n is 160.
    const auto m = juce::jmin (w - 60, 320);
    const auto x = (w - m) / 2;
    const auto n = m / 2;

    backButton.setBounds (10, 10, 60, 25);
    signUpToggle.setBounds (x, 35, n, 25);
    loginToggle.setBounds (x + n, 35, n, 25);

    if (isSignUpMode())
    {
        emailField.setVisible (true);
        // Two fields share each row, each n - 5 wide with a 10 gap, so a row spans exactly m: at a
        // width of 400, e-mail runs 40..195 and user runs 205..360.
        emailField.setBounds (x, 70, n - 5, 25);
        userField.setText ("username", juce::dontSendNotification);
        userField.setBounds (emailField.getRight() + 10, 70, n - 5, 25);
        passwordField.setBounds (x, 105, n - 5, 25);
        confirmField.setVisible (true);
        confirmField.setBounds (passwordField.getRight() + 10, 105, n - 5, 25);
        submitButton.setButtonText ("Register");
    }
    else
    {
        emailField.setVisible (false);
        userField.setText (userStartText, juce::dontSendNotification);
        userField.setBounds (x, 70, m, 25);
        passwordField.setBounds (x, 105, m, 25);
        confirmField.setVisible (false);
        submitButton.setButtonText ("Login");
    }
    submitButton.setBounds (x, 150, m, 25);
}

void LoginFormContainer::lookAndFeelChanged()
{
    colourFields();
}

void LoginFormContainer::colourChanged()
{
    colourFields();
}

void LoginFormContainer::colourFields()
{
    const auto colour = findColour (StyleColourIds::deepColourId);
    for (auto* field : { &emailField, &userField, &passwordField, &confirmField })
        field->setColour (juce::Label::backgroundColourId, colour);
}
