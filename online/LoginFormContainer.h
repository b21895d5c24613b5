#pragma once

#include <JuceHeader.h>

/** The second page of the sign-in layout: the form for logging in or signing up with e-mail and
    password. Its fields show their start texts until the user types, and the two password fields
    are drawn masked by the look-and-feel (their component names hold "password"). Message
    thread. */
class LoginFormContainer : public juce::Component
{
public:
    LoginFormContainer();

    /** The start texts, which stand for an empty field. */
    static constexpr const char* emailStartText = "email";
    static constexpr const char* userStartText = "username or email";
    static constexpr const char* passwordStartText = "password";
    static constexpr const char* confirmStartText = "password (confirm)";

    /** True while the sign-up toggle is on. */
    [[nodiscard]] bool isSignUpMode() const { return signUpToggle.getToggleState(); }

    /** Sets the four fields back to their start texts. */
    void resetFields();

    /** The start text of one of the four fields, empty for anything else. */
    [[nodiscard]] juce::String startTextOf (const juce::Label* field) const;

    juce::Label emailField, userField, passwordField, confirmField;
    juce::TextButton signUpToggle { "Sign Up" }, loginToggle { "Login" }, submitButton { "Login" }, backButton { "< Back" };

    void resized() override;
    void lookAndFeelChanged() override;
    void colourChanged() override;

private:
    void colourFields();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginFormContainer)
};
