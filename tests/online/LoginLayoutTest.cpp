/*
 * Drives the sign-in layout through mouse clicks and key presses in a test window, against the
 * test web service whose replies, faults and request logs each test sets and reads. SetUp builds
 * the layout on a 400 by 200 Stage and wraps it in a window. TearDown deletes any sign-in manager
 * and leftover "Login Failed" notices, then saves user data and settings and checks that no entry
 * of secrets appears in the captured log or in any file under the settings folder. Each test adds
 * what it types or receives to secrets so that this check covers it. Tests that use the form call
 * openForm first and wait for the page slide.
 */
#include "engine/SharedConstants.h"
#include "online/LoginLayout.h"
#include "online/PartnerLoginManager.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/NoticeFinder.h"
#include "tests/common/UiTestSupport.h"
#include "tests/online/SignInTestSupport.h"
#include "tests/online/WebServiceTest.h"
#include "ui/SettingsWindow.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

#include <sys/stat.h>

using namespace quenvar::signin;
using quenvar::uitest::MouseDriver;

namespace
{
/** The page a sign-in layout sits on, painted as the account window paints it. */
class Stage : public juce::Component
{
public:
    // The expected bounds in ThePagesAndTheirLayout follow from this width, e.g. chooser buttons
    // (400 - 60) / 3 = 113 wide.
    Stage() { setSize (400, 200); }
    void paint (juce::Graphics& g) override { g.fillAll (findColour (StyleColourIds::backgroundColourId)); }
};

juce::String describeBounds (const juce::Component& c)
{
    // A hidden field shows as "hidden", so one joined string records which fields each mode shows
    // as well as where they are.
    return c.isVisible() ? c.getBounds().toString() : "hidden";
}
} // namespace

class LoginLayoutTest : public WebServiceTest
{
protected:
    // The base SetUp runs first because shared is used just below. The window is created last, so
    // it wraps a stage whose layout is already added and sized.
    void SetUp() override
    {
        WebServiceTest::SetUp();
        shared->settingsReady = true;
        configureSignIn (*shared);
        layout = std::make_unique<LoginLayout>();
        stage.addAndMakeVisible (*layout);
        layout->setBounds (stage.getLocalBounds());
        window = std::make_unique<quenvar::uitest::TestWindow> (stage);
    }

    void TearDown() override
    {
        // The fixture deletes the manager itself, before the window and layout are reset.
        if (auto* manager = layout->getSignInManager())
            delete manager;
        // This loops because more than one notice may be open; findNotice gives nullptr once none
        // is left.
        while (auto* notice = quenvar::test::findNotice ("Login Failed"))
            delete notice;
        window.reset();
        layout.reset();

        // No secret in what was logged, nor in the account or settings files.
        shared->saveUserData();
        // User data and service settings are written out before the scan, so anything held only in
        // memory also reaches disk and is checked.
        shared->saveSettingsFile (MySharedData::serviceSettingsName, shared->copySettings (MySharedData::serviceSettingsName));
        juce::StringArray written { logger.getText() };
        // The search is recursive, so files in subfolders of the settings folder are read too.
        for (const auto& entry : juce::RangedDirectoryIterator (settingsFolder(), true, "*", juce::File::findFiles))
        {
            juce::MemoryBlock bytes;
            entry.getFile().loadFileAsData (bytes);
            written.add (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()));
        }
        // Empty entries are skipped, such as a query field that was looked up and not found.
        for (const auto& text : written)
            for (const auto& secret : secrets)
                if (secret.isNotEmpty())
                    EXPECT_FALSE (text.contains (secret)) << "a secret was written: " << secret;
        WebServiceTest::TearDown();
    }

    /** Clicks a component of the layout where it is now. */
    void click (juce::Component& target)
    {
        // The click lands at the centre of the target's current bounds. Pumping 20 ms lets its
        // effects, such as an editor opening, happen before the next step.
        MouseDriver (target).click (target.getLocalBounds().getCentre());
        pumpFor (20);
    }

    /** Types into a form field as a user does: a click opens its editor, the keys go through the
        window, Return closes it. */
    void typeInto (juce::Label& field, const juce::String& text)
    {
        click (field);
        auto* editor = field.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        // Selecting all first makes the typed text replace the field's start text instead of
        // adding to it.
        editor->selectAll();
        for (auto c : text)
            window->peer().handleKeyPress (juce::KeyPress ((int) c, {}, c));
        // Return commits the editor's text to the label; without it getText would still give the
        // old text.
        window->peer().handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
        pumpFor (20);
    }

    void openForm()
    {
        click (layout->getChooser().accountButton);
        // Waiting 500 ms for a 400 ms slide leaves the page index settled before the check.
        pumpFor (500); // the pages slide for 400 ms
        ASSERT_EQ (layout->getCurrentPage(), 1);
    }

    /** An account signed in before and written to its file. */
    juce::MemoryBlock writeEarlierAccount()
    {
        // This writes the account file; its bytes are the before snapshot that failed replies must
        // leave unchanged, and its id 3 is the id those tests expect to stay.
        shared->replaceUserData (juce::ValueTree::fromXml ("<userData id=\"3\" email=\"old@example.com\" name=\"Old\"/>"));
        juce::MemoryBlock bytes;
        accountFile().loadFileAsData (bytes);
        return bytes;
    }

    OwnSignInPorts ownPorts;
    Stage stage;
    std::unique_ptr<LoginLayout> layout;
    std::unique_ptr<quenvar::uitest::TestWindow> window;
    // This collects the log text that TearDown searches for secrets.
    CapturingLogger logger;
    juce::StringArray secrets;
};

TEST_F (LoginLayoutTest, ThePagesAndTheirLayout)
{
    EXPECT_EQ (layout->getCurrentPage(), 0);
    EXPECT_TRUE (layout->getChooser().isVisible());
    EXPECT_FALSE (layout->getForm().isVisible());
    // D = (400 - 60) / 3
    EXPECT_EQ (layout->getChooser().accountButton.getBounds(), juce::Rectangle<int> (20, 42, 113, 40));
    // 143 = 20 + 113 + 10, so the two buttons stand 10 apart.
    EXPECT_EQ (layout->getChooser().googleButton.getBounds(), juce::Rectangle<int> (143, 42, 113, 40));
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (stage, "login-chooser.png"));

    openForm();
    auto& form = layout->getForm();
    // The chooser has slid fully off to the left.
    EXPECT_LE (layout->getChooser().getRight(), 0);
    EXPECT_EQ (form.getBounds(), layout->getLocalBounds());
    // Log-in mode: M = 320, X = 40.
    const auto logInBounds = [&] {
        return juce::StringArray { describeBounds (form.emailField), describeBounds (form.userField), describeBounds (form.passwordField),
                                   describeBounds (form.confirmField), describeBounds (form.submitButton) }
            .joinIntoString (" | ");
    };
    // Each column is centred, X = (400 - 320) / 2. Rows are 35 apart (70, 105) and the button sits
    // 45 below the last row.
    EXPECT_EQ (logInBounds(), "hidden | 40 70 320 25 | 40 105 320 25 | hidden | 40 150 320 25");
    EXPECT_EQ (form.submitButton.getButtonText(), "Login");
    EXPECT_EQ (form.backButton.getBounds(), juce::Rectangle<int> (10, 10, 60, 25));
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (stage, "login-form.png"));

    click (form.signUpToggle);
    EXPECT_TRUE (form.signUpToggle.getToggleState());
    EXPECT_FALSE (form.loginToggle.getToggleState());
    // In sign-up the 320 width splits into two 155 columns with a 10 gap: 40 + 155 + 10 = 205.
    EXPECT_EQ (logInBounds(), "40 70 155 25 | 205 70 155 25 | 40 105 155 25 | 205 105 155 25 | 40 150 320 25");
    // The user field's start text changes with the mode: "username" for sign-up, "username or
    // email" for log-in.
    EXPECT_EQ (form.userField.getText(), "username");
    EXPECT_EQ (form.submitButton.getButtonText(), "Register");
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (stage, "signup-form.png"));

    click (form.loginToggle);
    EXPECT_EQ (form.userField.getText(), "username or email");
    EXPECT_FALSE (form.emailField.isVisible());

    // A narrow form: M = W - 60.
    layout->setBounds (0, 0, 300, 200);
    // M = 300 - 60 = 240 and X = (300 - 240) / 2 = 30.
    EXPECT_EQ (form.passwordField.getBounds(), juce::Rectangle<int> (30, 105, 240, 25));

    click (form.backButton);
    pumpFor (500);
    EXPECT_EQ (layout->getCurrentPage(), 0);
    EXPECT_TRUE (layout->getChooser().isVisible());
}

TEST_F (LoginLayoutTest, FieldsKeepTheirStartTextsAndPasswordsAreMasked)
{
    openForm();
    auto& form = layout->getForm();

    typeInto (form.passwordField, "hunter22");
    secrets.add ("hunter22");
    EXPECT_EQ (form.passwordField.getText(), "hunter22");
    // The masked text has one star per character: 8 characters give 8 stars.
    EXPECT_EQ (StyleSheet::maskedLabelText (form.passwordField.getName(), form.passwordField.getText()), "********");

    // The open editor shows a star for every character.
    click (form.passwordField);
    ASSERT_NE (form.passwordField.getCurrentTextEditor(), nullptr);
    EXPECT_EQ (form.passwordField.getCurrentTextEditor()->getPasswordCharacter(), (juce::juce_wchar) '*');
    window->peer().handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    pumpFor (20);

    // Emptied and left: the start text comes back, shown plainly.
    click (form.passwordField);
    form.passwordField.getCurrentTextEditor()->selectAll();
    window->peer().handleKeyPress (juce::KeyPress (juce::KeyPress::deleteKey));
    window->peer().handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    pumpFor (20);
    // An empty field returns to its start text, and maskedLabelText shows a start text plainly
    // rather than as stars.
    EXPECT_EQ (form.passwordField.getText(), "password");
    EXPECT_EQ (StyleSheet::maskedLabelText (form.passwordField.getName(), form.passwordField.getText()), "password");

    // Hidden and shown again while signed out: the start texts.
    typeInto (form.passwordField, "typed");
    // Hiding and showing the layout while signed out resets the typed values to the start texts.
    layout->setVisible (false);
    layout->setVisible (true);
    EXPECT_EQ (form.passwordField.getText(), "password");
    EXPECT_EQ (form.userField.getText(), "username or email");
}

TEST_F (LoginLayoutTest, ALogInByClicksAndKeysReplacesTheAccount)
{
    // A property and a child left from before show that a log-in replaces the user data rather
    // than merging into it.
    shared->replaceUserData (juce::ValueTree::fromXml ("<userData stale=\"1\"><leftover/></userData>"));
    service->setReply ("/customer/login/", R"({"id":7,"email":"ada@example.com","name":"Ada","libraries":[{"id":1}]})");

    ChangeCounter counter;
    layout->addChangeListener (&counter);

    openForm();
    auto& form = layout->getForm();
    typeInto (form.userField, "ada@example.com");
    typeInto (form.passwordField, "s3cret-pw");
    secrets.add ("s3cret-pw");
    click (form.submitButton);

    const auto log = service->getLog ("/customer/login/");
    ASSERT_EQ (log.size(), 1u);
    EXPECT_EQ (log[0].formValue ("email"), "ada@example.com");
    EXPECT_EQ (log[0].formValue ("password"), "s3cret-pw");

    EXPECT_TRUE (shared->isLoggedIn());
    EXPECT_EQ (shared->getUserId(), 7);
    EXPECT_FALSE (shared->getUserData().hasProperty ("stale"));
    EXPECT_FALSE (shared->getUserData().getChildWithName ("leftover").isValid());
    pumpFor (200);
    EXPECT_EQ (quenvar::test::findNotice ("Login Failed"), nullptr);
    // Exactly one change message is expected for a successful log-in.
    EXPECT_TRUE (pumpUntil ([&] { return counter.count == 1; }));

    // The account file holds the account, readable by its owner alone, and no password.
    const auto file = accountFile();
    EXPECT_GT (file.getSize(), 0);
    struct stat info;
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    // Masking with 0777 keeps the permission bits; 0600 is read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ (info.st_mode & 0777, 0600);
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    EXPECT_FALSE (bytes.toString().contains ("s3cret-pw"));
    layout->removeChangeListener (&counter);
}

TEST_F (LoginLayoutTest, ASignUpByClicksAndKeys)
{
    service->setReply ("/customer/register/", R"({"id":8,"email":"grace@example.com","user_name":"grace"})", 201);
    openForm();
    auto& form = layout->getForm();
    click (form.signUpToggle);
    typeInto (form.emailField, "grace@example.com");
    typeInto (form.userField, "grace");
    typeInto (form.passwordField, "pa55word");
    secrets.add ("pa55word");
    click (form.submitButton);

    const auto log = service->getLog ("/customer/register/");
    ASSERT_EQ (log.size(), 1u);
    // describe shows the password as ***, while formValue gives the real value that was sent.
    EXPECT_EQ (log[0].describe(), "POST /customer/register/ | email=grace@example.com&password=***&user_name=grace");
    EXPECT_EQ (log[0].formValue ("password"), "pa55word");
    EXPECT_EQ (shared->getUserId(), 8);
    EXPECT_EQ (shared->getUserEmail(), "grace@example.com");
}

TEST_F (LoginLayoutTest, UntouchedFieldsAreSentAsTheyStand)
{
    openForm();
    click (layout->getForm().submitButton);
    const auto log = service->getLog ("/customer/login/");
    ASSERT_EQ (log.size(), 1u);
    // With no typing, the start texts themselves are sent as the credentials.
    EXPECT_EQ (log[0].formValue ("email"), "username or email");
    EXPECT_EQ (log[0].formValue ("password"), "password");
}

TEST_F (LoginLayoutTest, FailedRepliesLeaveTheAccountFileAsItWas)
{
    struct Row
    {
        const char* name;
        juce::String body;
        int status;
        Fault fault;
    };
    // Each row is a different way to fail: an error field, an empty body, a 500 status with a
    // usable-looking id, and a stall past the time-out. Both the log-in and sign-up paths must
    // leave the file and id 3 unchanged and show "Login Failed".
    const Row rows[] = {
        { "error", R"({"error":"wrong password"})", 200, Fault::none },
        { "empty", "", 200, Fault::emptyBody },
        { "500 with an id", R"({"id":99,"email":"mallory@example.com"})", 500, Fault::none },
        { "stall past the time-out", R"({"id":99})", 200, Fault::stallAfterHeaders },
    };

    openForm();
    auto& form = layout->getForm();
    for (const bool signUp : { false, true })
    {
        click (signUp ? form.signUpToggle : form.loginToggle);
        const auto path = juce::String (signUp ? "/customer/register/" : "/customer/login/");
        for (const auto& row : rows)
        {
            SCOPED_TRACE (path + " " + row.name);
            // The earlier account is rewritten before each row, so every row starts from the same
            // file.
            const auto before = writeEarlierAccount();
            ASSERT_GT (before.getSize(), 0u);
            service->setReply (path, row.body, row.status);
            service->setFault (path, row.fault);

            click (form.submitButton);
            service->releaseStalls();

            juce::MemoryBlock after;
            accountFile().loadFileAsData (after);
            EXPECT_TRUE (after == before);
            EXPECT_EQ (shared->getUserId(), 3);
            EXPECT_TRUE (pumpUntil ([] { return quenvar::test::findNotice ("Login Failed") != nullptr; }, 2000));
            // Notices are deleted so that the next row's wait sees a fresh one.
            while (auto* notice = quenvar::test::findNotice ("Login Failed"))
                delete notice;
        }
    }
}

TEST_F (LoginLayoutTest, GoogleSignInEndToEnd)
{
    RecordingLauncher launcher (userRoot);
    service->setReply ("/customer/google_login/", R"({"id":9,"email":"grace@example.com","name":"Grace","sso_token":"T0k\"en/9"})");
    secrets.add ("T0k");

    // The layout sits in a settings window, as it does in the account window.
    auto* holder = new Stage();
    holder->addAndMakeVisible (*layout);
    auto* settings = new SettingsWindow ("My Account", holder, 1.0f);
    stage.addAndMakeVisible (settings);
    pumpFor (20);

    click (layout->getChooser().googleButton);
    // Starting the Google sign-in hides the window the layout sits in.
    EXPECT_FALSE (settings->isVisible());
    auto* manager = layout->getSignInManager();
    ASSERT_NE (manager, nullptr);

    // Playing the browser and the authorisation server.
    const auto address = launcher.launched()[0];
    const auto fields = queryOf (address);
    EXPECT_EQ (fields.getAllKeys().joinIntoString (","), "client_id,redirect_uri,response_type,scope,state,code_challenge,code_challenge_method");
    const auto port = fields["redirect_uri"].fromLastOccurrenceOf (":", false, false).getIntValue();
    secrets.add (fields["state"]);
    secrets.add (manager->getCodeVerifier());

    // This plays the browser coming back to the local listener with the state and a code; the page
    // it gets carries a key for fetching the token later.
    const auto page = bodyOf (exchange (port, browserGet ("/?state=" + fields["state"] + "&code=auth-c0de", port)));
    const auto key = pollKeyOf (page);
    ASSERT_TRUE (key.isNotEmpty());
    secrets.add (key);

    // The exchange runs on the message thread once the listener reports the code.
    ASSERT_TRUE (pumpUntil ([&] { return shared->isLoggedIn(); }, 10000));
    const auto log = service->getLog ("/customer/google_login/");
    ASSERT_EQ (log.size(), 1u);
    EXPECT_EQ (log[0].formValue ("code"), "auth-c0de");
    EXPECT_EQ (log[0].formValue ("redirect_uri"), fields["redirect_uri"]);
    // The challenge worked out from the verifier the exchange sent must match the one in the
    // launched address.
    EXPECT_EQ (PartnerLoginManager::codeChallengeFor (log[0].formValue ("code_verifier")), fields["code_challenge"]);

    EXPECT_EQ (shared->getUserId(), 9);
    // The token reaches neither the user data nor the account file; the browser gets it only from
    // /sso-token.
    EXPECT_FALSE (shared->getUserData().hasProperty ("sso_token"));
    EXPECT_FALSE (accountFile().loadFileAsString().contains ("T0k"));

    const auto token = juce::JSON::parse (bodyOf (exchange (port, browserGet ("/sso-token?key=" + key, port))));
    EXPECT_EQ (token.getProperty ("token", {}).toString(), "T0k\"en/9");
    pumpFor (200);
    EXPECT_FALSE (settings->isVisible());

    holder->removeChildComponent (layout.get());
    delete settings;
}

TEST_F (LoginLayoutTest, AFailedGoogleExchangeChangesNothingAndSendsNoToken)
{
    RecordingLauncher launcher (userRoot);
    const auto before = writeEarlierAccount();
    service->setReply ("/customer/google_login/", R"({"id":9,"sso_token":"nope-token"})", 500);

    click (layout->getChooser().googleButton);
    const auto fields = queryOf (launcher.launched()[0]);
    const auto port = fields["redirect_uri"].fromLastOccurrenceOf (":", false, false).getIntValue();
    secrets.add (fields["state"]);
    const auto key = pollKeyOf (bodyOf (exchange (port, browserGet ("/?state=" + fields["state"] + "&code=c", port))));
    ASSERT_TRUE (key.isNotEmpty());

    ASSERT_TRUE (pumpUntil ([&] { return service->getLog ("/customer/google_login/").size() == 1; }, 10000));
    pumpFor (100);
    juce::MemoryBlock after;
    accountFile().loadFileAsData (after);
    EXPECT_TRUE (after == before);
    EXPECT_EQ (shared->getUserId(), 3);
    // After a failed exchange the token endpoint still answers pending, so "nope-token" is never
    // handed out.
    EXPECT_EQ (bodyOf (exchange (port, browserGet ("/sso-token?key=" + key, port))), "{\"pending\":true}");

    // A second click reuses the manager, in a new run.
    auto* manager = layout->getSignInManager();
    click (layout->getChooser().googleButton);
    EXPECT_EQ (layout->getSignInManager(), manager);
    const auto second = launcher.launched (2);
    ASSERT_EQ (second.size(), 2);
    secrets.add (queryOf (second[1])["state"]);
    // The second run uses a state different from the first.
    EXPECT_NE (queryOf (second[1])["state"], fields["state"]);
}

TEST_F (LoginLayoutTest, ASignInThatCannotStartShowsLoginFailedAndLaunchesNothing)
{
    RecordingLauncher launcher (userRoot);
    // Without the client id the sign-in cannot start.
    shared->getSettings (MySharedData::serviceSettingsName).removeProperty (MySharedData::desktopSignInClientIdKey, nullptr);
    click (layout->getChooser().googleButton);
    EXPECT_TRUE (pumpUntil ([] { return quenvar::test::findNotice ("Login Failed") != nullptr; }, 2000));
    // The pause gives any launch time to happen before the check that none did.
    juce::Thread::sleep (200);
    EXPECT_TRUE (launcher.launched (0, 0).isEmpty());
}
