/*
 * Checks that every API_Adaptor operation sends the expected request to a local test service. Each
 * request is read back from service->getLog(), one describe() line per entry, and compared with a
 * golden string. The fixture's requestsOf clears the log, runs one operation, and waits until
 * enough entries have arrived and the client has gone idle. setEmail edits the fixture's account
 * tree and pushes it through API_Adaptor::setUserData, so the e-mail must be set before the
 * operation runs. Further tests cover remembered search state, typed sign-in replies and their
 * status, keeping the password out of replies and logs, error mails after failed uploads, and
 * waiting for "100 Continue" before a large upload.
 */
#include "engine/SharedConstants.h"
#include "tests/online/SignInTestSupport.h"
#include "tests/online/WebServiceTest.h"

#include <functional>

namespace
{
using quenvar::signin::CapturingLogger;

// The account e-mail for rows that act signed in. The golden strings expect it as the email or
// user_email parameter.
constexpr const char* signedIn = "ada@example.com";
} // namespace

// One client is shared by every step of a test, so state such as currentSearch carries over from
// one step or table row to the next.
class API_AdaptorEndpointsTest : public WebServiceTest
{
protected:
    /** Runs an operation and returns the requests it made, one line each: once at least the
        expected number have arrived and the client has then been idle for a moment. */
    juce::String requestsOf (const std::function<void()>& operation, int expectedLines)
    {
        // Clearing the log first means the result holds only this operation's requests, not late
        // arrivals from an earlier row.
        service->clearLog();
        operation();
        // With expectedLines 0 this condition holds at once, so for rows expecting no request only
        // the quiet loop below decides what is collected.
        pumpUntil ([&] { return service->getLog().size() >= (size_t) expectedLines; }, 10000);
        size_t seen = 0;
        // Runs until 15 polls in a row see no new entry, no running client thread and an empty
        // queue. Requests sent beyond the expected count are therefore still captured, and they
        // make the comparison fail.
        for (int quiet = 0; quiet < 15;)
        {
            pumpFor (10);
            const auto now = service->getLog().size();
            // Any change resets the count. For example, a second search request landing on poll 7
            // sets quiet back to 0, and 15 further quiet polls are then needed.
            quiet = (now == seen && ! client.isThreadRunning() && client.getNumQueuedRequests() == 0) ? quiet + 1 : 0;
            seen = now;
        }
        // Entries are joined with "\n" in arrival order, matching the multi-line golden strings
        // used for searches that send two requests.
        juce::StringArray lines;
        for (const auto& entry : service->getLog())
            lines.add (entry.describe());
        return lines.joinIntoString ("\n");
    }

    // A void var removes the property, which differs from the empty string "" that some rows set.
    // The table uses this to tell "no e-mail" apart from "empty e-mail".
    void setEmail (const juce::var& email)
    {
        if (email.isVoid())
            account.removeProperty ("email", nullptr);
        else
            account.setProperty ("email", email, nullptr);
        // Clients read their own copy of the account, refreshed whenever the account changes.
        API_Adaptor::setUserData (account);
    }

    // Not reset between table rows. The nextSearchPage rows depend on the query stored by the
    // search rows before them.
    API_Adaptor client;
};

// Runs the rows in array order against one client, comparing each row's full request log with its
// golden text.
TEST_F (API_AdaptorEndpointsTest, EachOperationSendsItsGoldenRequest)
{
    // Files for the upload rows. The golden text shows them as file parts, such as
    // [profile_image:image/jpeg].
    const auto jpeg = userRoot.getChildFile ("me.jpeg");
    ASSERT_TRUE (jpeg.replaceWithText ("jpeg bytes"));
    const auto presetFile = userRoot.getChildFile ("Lead.fx");
    ASSERT_TRUE (presetFile.replaceWithText ("<preset/>"));

    juce::ValueTree profile ("userData");
    // The empty headline has no parameter in the setUserInfo golden line, while name and url do.
    profile.setProperty ("name", "Ada", nullptr).setProperty ("headline", "", nullptr).setProperty ("url", "https://ada.example", nullptr);

    // In the uploadPreset golden line the empty author and the StAtE property do not appear, and
    // the asset child's id is sent as asset_id=12.
    juce::ValueTree preset ("PRESET");
    preset.setProperty ("name", "Lead", nullptr)
        .setProperty ("StAtE", "binary", nullptr)
        .setProperty ("author", "", nullptr)
        .setProperty ("pack", "Pack A", nullptr);
    juce::ValueTree asset ("asset");
    asset.setProperty ("id", 12, nullptr);
    preset.appendChild (asset, nullptr);

    // Every field is set, so each search kind's golden line shows which fields that kind sends.
    // Kind 0's search_audio request has no bpm_low, while its search_packs request sends
    // bpm_low=79 and bpm_high=97.5.
    SearchQuery full;
    full.search = "kick";
    full.productName = "Quenvar";
    full.artist = "Bo";
    full.genre = "House";
    full.packName = "Named";
    full.packId = 12;
    full.bpmLow = 79.0f;
    full.bpmHigh = 97.5f;
    full.type = "loop";
    full.page = 2;
    full.pageCount = 3;

    // Takes the query by value, so full itself is never changed by a row.
    const auto withKind = [] (SearchQuery q, int kind) { q.kind = kind; return q; };
    // Its golden line has artist=5 in place of the artist name, and neither page nor bpm_low,
    // after pageCount and bpmLow are zeroed.
    auto byArtistId = withKind (full, 1);
    byArtistId.artistId = 5;
    byArtistId.pageCount = 0;
    byArtistId.bpmLow = 0.0f;
    // Only the kind is set. The golden lines show keys with no value, such as
    // product_name&user_email, and page=1.
    SearchQuery bare;
    bare.kind = 2;

    struct Row
    {
        // Passed to SCOPED_TRACE so a failure names its row.
        const char* name;
        juce::var email; // void: no "email" in the account
        // Some rows call several times. Calls with id 0, id -1 or an empty filename must send
        // nothing, so those rows still expect one line, and passwords show as *** in describe().
        std::function<void()> operation;
        const char* expected;
    };

    // Row order matters. "search kind 3 on its last page" stores page 3 of 3, so the next row's
    // nextSearchPage sends nothing. requestPackPresets(6) leaves page 0, so "nextSearchPage after
    // a pack" sends page=1 with pack_id=6 and the search=kick kept from the earlier query.
    const Row rows[] = {
        { "registerUser", signedIn, [&] { client.registerUser ("new@example.com", "ada", "s3cret!"); },
          "POST /customer/register/ | email=new@example.com&password=***&user_name=ada" },
        { "login", {}, [&] { client.login ("ada@example.com", "s3cret!"); }, "POST /customer/login/ | email=ada@example.com&password=***" },
        { "googleLogin", {}, [&] { client.googleLogin ("c0de", "http://127.0.0.1:8080/", "v3rifier"); }, "POST /customer/google_login/ | code=c0de&redirect_uri=http://127.0.0.1:8080/&code_verifier=v3rifier" },
        { "fetchUserInfo waiting", signedIn, [&] { client.fetchUserInfo ("bo@example.com", API_Adaptor::Call::waitForReply); },
          "POST /registration/get_user_info/ | user_email=bo@example.com" },
        { "fetchUserInfo queued", signedIn, [&] { client.fetchUserInfo ("bo@example.com", API_Adaptor::Call::queued); },
          "POST /registration/get_user_info/ | user_email=bo@example.com" },
        { "requestUserInfo", signedIn, [&] { client.requestUserInfo (42, API_Adaptor::Call::waitForReply); client.requestUserInfo (0, API_Adaptor::Call::waitForReply); client.requestUserInfo (-1, API_Adaptor::Call::queued); },
          "POST /registration/get_user_info/ | user_id=42" },
        { "setUserInfo", signedIn, [&] { client.setUserInfo (profile); },
          "POST /registration/set_user_info/ | user_email=ada@example.com&name=Ada&url=https://ada.example" },
        { "uploadProfileImage", signedIn, [&] { client.uploadProfileImage (jpeg); },
          "POST /registration/upload_profile_image/ | user_email=ada@example.com | [profile_image:image/jpeg]" },
        { "uploadProfileImage signed out", {}, [&] { client.uploadProfileImage (jpeg); }, "POST /registration/upload_profile_image/ | user_email=none | [profile_image:image/jpeg]" },
        { "sendErrorEmail", {}, [&] { API_Adaptor::sendErrorEmail ("ERROR", "it broke"); }, "POST /send_error_email/ | subject=ERROR&message=it broke" },
        { "requestCurrentVersions", signedIn, [&] { client.requestCurrentVersions(); },
          "POST /updates/get_all_current_versions/ | OS=Windows" },
        { "requestClipPackById", signedIn, [&] { client.requestClipPackById (5); },
          "POST /clip/get_pack_info/ | id=5" },
        { "requestClipPackByName", signedIn, [&] { client.requestClipPackByName ("Drum Kit"); },
          "POST /clip/get_pack_info/ | name=Drum Kit" },
        { "requestAudioInfo", signedIn, [&] { client.requestAudioInfo (9, API_Adaptor::Call::waitForReply); client.requestAudioInfo (0, API_Adaptor::Call::waitForReply); },
          "POST /clip/get_audio_info/ | id=9&email=ada@example.com" },
        { "requestAudioInfo empty e-mail", "", [&] { client.requestAudioInfo (9, API_Adaptor::Call::queued); },
          "POST /clip/get_audio_info/ | id=9" },
        { "requestAudioInfoByFilename", "", [&] { client.requestAudioInfoByFilename ("My_clip (1)+x.wav", API_Adaptor::Call::waitForReply, "Pack"); client.requestAudioInfoByFilename ("", API_Adaptor::Call::waitForReply, "Pack"); },
          "POST /clip/get_audio_info/ | pack=Pack&email&filename=My_clip 1+x.wav" },
        { "downloadAudioClip", signedIn, [&] { client.downloadAudioClip (-1, "P"); client.downloadAudioClip (3, "P"); },
          "POST /clip/get_audio_info/ | id=3&email=ada@example.com&pack=P" },
        { "requestPresetById signed in", signedIn, [&] { client.requestPresetById (7, API_Adaptor::Call::waitForReply); },
          "POST /presets/get_preset/ | preset_id=7&user_email=ada@example.com" },
        { "requestPresetById placeholder", MySharedData::loggedOutEmail, [&] { client.requestPresetById (7, API_Adaptor::Call::queued); },
          "POST /presets/get_preset/ | preset_id=7" },
        { "requestPresetByName", signedIn, [&] { client.requestPresetByName ("Quenvar", "Lead", API_Adaptor::Call::queued); },
          "POST /presets/get_preset/ | preset_name=Lead&product_name=Quenvar&user_email=ada@example.com" },
        { "requestPackById", signedIn, [&] { client.requestPackById (3); },
          "POST /presets/get_pack/ | id=3" },
        { "requestPackByName", signedIn, [&] { client.requestPackByName ("Quenvar", "Pack A"); },
          "POST /presets/get_pack/ | product_name=Quenvar&pack_name=Pack A" },
        { "uploadPreset", signedIn, [&] { client.uploadPreset (preset, presetFile, API_Adaptor::Call::waitForReply); },
          "POST /presets/upload_preset/ | name=Lead&pack=Pack A&asset_id=12&user_email=ada@example.com | [preset_file:txt]" },
        { "downloadPreset", signedIn, [&] { client.downloadPreset ("lead_one", "MV Quenvar", "Pack A"); },
          "GET /presets/download_preset/ ?preset_name=Lead One&product_name=Quenvar" },
        { "search kind 0", signedIn, [&] { client.search (withKind (full, 0), API_Adaptor::EarlierResults::clear); },
          "POST /audioclip/search_audio/ | search=kick&pack_id=12&page=2&bpm_high=97.5&artist=Bo&type=loop&genre=House&email=ada@example.com\n"
          "POST /clip/search_packs/ | search=kick&searchPlatform=Quenvar&page=2&bpm_low=79&bpm_high=97.5&artist=Bo&type=loop&genre=House&email=ada@example.com" },
        { "search kind 1 by artist id", {}, [&] { client.search (byArtistId, API_Adaptor::EarlierResults::clear); }, "POST /clip/search_packs/ | search=kick&searchPlatform=Quenvar&bpm_high=97.5&artist=5&type=loop&genre=House" },
        { "search kind 2, nothing set", {}, [&] { client.search (bare, API_Adaptor::EarlierResults::clear); }, "POST /presets/get_presets/ | product_name&user_email&page=1\n"
                                                                                                               "POST /presets/search_packs/ | search&product_name&page=1" },
        { "search kind 3 on its last page", signedIn, [&] { auto q = withKind (full, 3); q.page = 3; client.search (q, API_Adaptor::EarlierResults::keep); },
          "POST /presets/search_packs/ | search=kick&product_name=Quenvar&page=3&email=ada@example.com" },
        { "nextSearchPage on the last page", signedIn, [&] { client.nextSearchPage(); }, "" },
        { "search kind 9", signedIn, [&] { client.search (withKind (full, 9), API_Adaptor::EarlierResults::keep); }, "" },
        { "search kind 2 from page 1", signedIn, [&] { auto q = withKind (full, 2); q.page = 1; client.search (q, API_Adaptor::EarlierResults::clear); },
          "POST /presets/get_presets/ | product_name=Quenvar&user_email=ada@example.com&page=1&pack_id=12&search=kick\n"
          "POST /presets/search_packs/ | search=kick&product_name=Quenvar&page=1&email=ada@example.com" },
        { "nextSearchPage", signedIn, [&] { client.nextSearchPage(); },
          "POST /presets/get_presets/ | product_name=Quenvar&user_email=ada@example.com&page=2&pack_id=12&search=kick\n"
          "POST /presets/search_packs/ | search=kick&product_name=Quenvar&page=2&email=ada@example.com" },
        { "requestPackClips", signedIn, [&] { client.requestPackClips (4, 2); },
          "POST /audioclip/search_audio/ | pack=4&search&searchPlatform=Quenvar&page=2&email=ada@example.com" },
        { "requestPackPresets", signedIn, [&] { client.requestPackPresets (6); },
          "POST /presets/get_presets/ | pack_id=6&search&page=1&user_email=ada@example.com" },
        { "nextSearchPage after a pack", signedIn, [&] { client.nextSearchPage(); },
          "POST /presets/get_presets/ | product_name=Quenvar&user_email=ada@example.com&page=1&pack_id=6&search=kick\n"
          "POST /presets/search_packs/ | search=kick&product_name=Quenvar&page=1&email=ada@example.com" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        setEmail (row.email);
        const juce::String expected (row.expected);
        // An empty golden text waits for 0 lines. The two-line kind 0 golden text makes requestsOf
        // wait for at least 2 entries.
        const auto lines = expected.isEmpty() ? 0 : juce::StringArray::fromLines (expected).size();
        EXPECT_EQ (requestsOf (row.operation, lines), expected);
    }
}

// Follows currentSearch through a search, a next page and a pack request to see which fields each
// call overwrites.
TEST_F (API_AdaptorEndpointsTest, SearchesRememberTheirQuery)
{
    SearchQuery q;
    q.kind = 3;
    q.search = "pad";
    q.page = 1;
    q.pageCount = 3;
    client.search (q, API_Adaptor::EarlierResults::keep);
    EXPECT_EQ (client.currentSearch.search, "pad");

    client.nextSearchPage();
    // nextSearchPage moves from page 1 to page 2, which is below the page count of 3.
    EXPECT_EQ (client.currentSearch.page, 2);

    // The pack request switches the stored query to kind 2 at page 0. The table's "nextSearchPage
    // after a pack" row shows the next call then asks for page 1.
    client.requestPackPresets (6);
    EXPECT_EQ (client.currentSearch.packId, 6);
    EXPECT_EQ (client.currentSearch.page, 0);
    EXPECT_EQ (client.currentSearch.pageCount, 1);
    EXPECT_EQ (client.currentSearch.kind, 2);
    EXPECT_EQ (client.currentSearch.search, "pad"); // only pack, page, page count and kind change
}

// Stores a get_pack result first, then expects a search with EarlierResults::clear to drop it
// while still producing its own result.
TEST_F (API_AdaptorEndpointsTest, ASearchWithResetClearsEveryOtherResult)
{
    client.requestPackById (3);
    ASSERT_TRUE (waitForResult (client, at ("presets/get_pack/")));

    SearchQuery q;
    q.kind = 3;
    client.search (q, API_Adaptor::EarlierResults::clear);
    // A time of 0 is how this test sees that the get_pack result was cleared.
    EXPECT_EQ (resultOf (client, at ("presets/get_pack/")).time, 0u);
    ASSERT_TRUE (waitForResult (client, at ("presets/search_packs/")));
}

// Canned replies give each synchronous call a known body, and the register endpoint a non-JSON
// body.
TEST_F (API_AdaptorEndpointsTest, SynchronousCallsReturnTheirTypedTreeAndKeepNoPassword)
{
    service->setReply ("/customer/login/", R"({"id":42,"email":"ada@example.com"})");
    service->setReply ("/customer/google_login/", R"({"id":43})");
    service->setReply ("/registration/get_user_info/", R"({"name":"Ada"})");
    // With a non-JSON body, registerUser still returns a tree of type "response", but with no
    // properties.
    service->setFault ("/customer/register/", Fault::notJson);

    const juce::String password ("pa55-w0rd!");
    // Created before the calls so that it sees all log output they produce. Its text is checked
    // for the password at the end.
    CapturingLogger logger;

    const auto loggedIn = client.login ("ada@example.com", password);
    EXPECT_EQ (loggedIn.getType().toString(), "response");
    EXPECT_EQ ((int) loggedIn.getProperty ("id"), 42);

    const auto registered = client.registerUser ("ada@example.com", "ada", password);
    EXPECT_EQ (registered.getType().toString(), "response");
    EXPECT_EQ (registered.getNumProperties(), 0);

    EXPECT_EQ (client.googleLogin ("c", "r", "v").getType().toString(), "tree");
    EXPECT_EQ (client.fetchUserInfo ("ada@example.com", API_Adaptor::Call::waitForReply).getProperty ("name").toString(), "Ada");
    EXPECT_EQ (client.requestUserInfo (42, API_Adaptor::Call::waitForReply).getType().toString(), "userData");
    // Id 0 and the queued call return invalid trees rather than a reply.
    EXPECT_FALSE (client.requestUserInfo (0, API_Adaptor::Call::waitForReply).isValid());
    EXPECT_FALSE (client.fetchUserInfo ("ada@example.com", API_Adaptor::Call::queued).isValid());

    // The password reached the service, and nothing of the client kept or logged it.
    ASSERT_FALSE (service->getLog ("/customer/login/").empty());
    // The service really received the plain password in the form, so the checks that follow are
    // not passing only because nothing was sent.
    EXPECT_EQ (service->getLog ("/customer/login/")[0].formValue ("password"), password);
    // Lets queued work, such as the queued fetchUserInfo above, finish before the stored responses
    // are scanned.
    pumpFor (300);
    for (const auto& r : client.getResponses())
    {
        EXPECT_FALSE (r.url.toString (true).contains (password));
        EXPECT_FALSE (r.text.contains (password));
    }
    EXPECT_FALSE (logger.getText().contains (password));
    for (const auto& entry : service->getLog())
        EXPECT_FALSE (entry.describe().contains (password));
}

// Each case is run through all three sign-in calls. In these cases sign-in counts as successful
// only for status 200 or 201 with an id other than -1.
TEST_F (API_AdaptorEndpointsTest, SignInCallsReportTheReplyStatus)
{
    // The transfer library hands over error pages' bodies too: only the status tells a 500 whose
    // body names an "id" from a sign-in.
    struct Case
    {
        const char* name;
        juce::String body;
        int status;
        Fault fault;
        int expectedStatus;
        bool signsIn;
    };
    // A connection closed without an answer is expected to report status 0.
    const Case cases[] = {
        { "answer", R"({"id":7})", 200, Fault::none, 200, true },
        { "created", R"({"id":7})", 201, Fault::none, 201, true },
        { "no id", R"({"email":"a@b.c"})", 200, Fault::none, 200, false },
        { "id -1", R"({"id":-1})", 200, Fault::none, 200, false },
        { "error with id", R"({"id":7})", 500, Fault::none, 500, false },
        { "forbidden with id", R"({"id":7})", 403, Fault::none, 403, false },
        { "closed", "{}", 200, Fault::closeUnanswered, 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // All three endpoints get the same body, status and fault, so each case checks login,
        // registration and Google sign-in alike.
        service->setReply ("/customer/login/", c.body, c.status);
        service->setReply ("/customer/register/", c.body, c.status);
        service->setReply ("/customer/google_login/", c.body, c.status);
        // Fault::none is set on purpose too, so a fault from an earlier case cannot linger.
        for (const auto* path : { "/customer/login/", "/customer/register/", "/customer/google_login/" })
            service->setFault (path, c.fault);

        // Starting at -5 shows whether the call wrote the status at all, since no case expects -5.
        int status = -5;
        auto reply = client.login ("a@b.c", "pw", &status);
        EXPECT_EQ (status, c.expectedStatus);
        EXPECT_EQ (API_Adaptor::isSuccessfulSignIn (reply, status), c.signsIn);

        status = -5;
        reply = client.registerUser ("a@b.c", "ab", "pw", &status);
        EXPECT_EQ (status, c.expectedStatus);
        EXPECT_EQ (API_Adaptor::isSuccessfulSignIn (reply, status), c.signsIn);

        status = -5;
        reply = client.googleLogin ("c", "http://127.0.0.1:8080", "v", &status);
        EXPECT_EQ (status, c.expectedStatus);
        EXPECT_EQ (API_Adaptor::isSuccessfulSignIn (reply, status), c.signsIn);
    }
}

// Two upload failures are checked: an error-message reply and a closed connection. Each must send
// exactly one error mail.
TEST_F (API_AdaptorEndpointsTest, AFailedProfileUploadReportsTheErrorByMail)
{
    const auto jpeg = userRoot.getChildFile ("me.jpeg");
    ASSERT_TRUE (jpeg.replaceWithText ("jpeg bytes"));
    account.setProperty ("email", signedIn, nullptr);

    // The reply carries an errorMessage. The mail's message text is "connection error" followed by
    // that message, here "too big".
    service->setReply ("/registration/upload_profile_image/", R"({"errorMessage":"too big"})");
    client.uploadProfileImage (jpeg);
    auto mails = service->getLog ("/send_error_email/");
    ASSERT_EQ (mails.size(), 1u);
    EXPECT_EQ (mails[0].formValue ("message"), "connection error too big");

    // No connection at all is not success: the Part's empty-reply case.
    service->setFault ("/registration/upload_profile_image/", Fault::closeUnanswered);
    client.uploadProfileImage (jpeg);
    // The log is filtered by path and counts mails from the whole test, so the second failure
    // makes 2 entries.
    mails = service->getLog ("/send_error_email/");
    ASSERT_EQ (mails.size(), 2u);
    EXPECT_EQ (mails[1].formValue ("subject"), "ERROR");
    EXPECT_EQ (mails[1].formValue ("message"), "connection error trying to upload preset");
    pumpFor (200); // lets the notices show and go with the message loop
}

// Only the waiting call with a non-empty filename returns the parsed reply tree.
TEST_F (API_AdaptorEndpointsTest, TheWaitingFilenameRequestReturnsItsOwnTree)
{
    service->setReply ("/clip/get_audio_info/", R"({"download_link":"x"})");
    // The empty filename returns an invalid tree even though a reply is configured.
    EXPECT_FALSE (client.requestAudioInfoByFilename ("", API_Adaptor::Call::waitForReply, {}).isValid());
    EXPECT_FALSE (client.requestAudioInfoByFilename ("a.wav", API_Adaptor::Call::queued, {}).isValid());

    const auto tree = client.requestAudioInfoByFilename ("a.wav", API_Adaptor::Call::waitForReply, {});
    EXPECT_EQ (tree.getProperty ("download_link").toString(), "x");

    client.requestAudioInfo (5, API_Adaptor::Call::waitForReply);
    // The first URL parameter of the stored get_audio_info result is the id passed to
    // requestAudioInfo.
    EXPECT_EQ (resultOf (client, at ("clip/get_audio_info/")).url.getParameterValues()[0], "5");
}

TEST_F (API_AdaptorEndpointsTest, ALargeUploadWaitsForTheServiceToContinue)
{
    // Large bodies go out only after the service has answered "100 Continue".
    const auto presetFile = userRoot.getChildFile ("Big.fx");
    // The second argument zero-fills the block. That gives 3 * 1024 * 1024 = 3145728 bytes, which
    // the check below compares against the received file part.
    juce::MemoryBlock big (3 * 1024 * 1024, true);
    ASSERT_TRUE (presetFile.replaceWithData (big.getData(), big.getSize()));
    service->setReply ("/presets/upload_preset/", R"({"id":77})");

    juce::ValueTree preset ("PRESET");
    preset.setProperty ("name", "Big", nullptr);
    const auto result = client.uploadPreset (preset, presetFile, API_Adaptor::Call::waitForReply);
    EXPECT_EQ ((int) result.tree.getProperty ("id"), 77);

    const auto log = service->getLog ("/presets/upload_preset/");
    ASSERT_EQ (log.size(), 1u);
    // The service records whether the client asked to continue before sending the body. The whole
    // file must still arrive as one part.
    EXPECT_TRUE (log[0].askedToContinue);
    ASSERT_EQ (log[0].files.size(), 1u);
    EXPECT_EQ (log[0].files[0].data.getSize(), big.getSize());
}
