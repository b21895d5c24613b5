// The web service's endpoints as the product uses them: paths, form fields in order, and whether
// each runs on the caller's thread or on the client's queue.

#include "online/API_Adaptor.h"

#include "engine/LocalFiles.h"
#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "online/JsonToJuceReader.h"
#include "online/UserRegion.h"
#include "ui/ShowMessage.h"

#include <atomic>

namespace
{
// exchange (true) returns the old value, so only the first call in the process finds false and
// sends. Two threads racing here still produce one crash report.
std::atomic<bool> crashReportSent { false };
// This works like crashReportSent: exchange makes startSession send at most one usage session per
// process.
std::atomic<bool> usageSessionSent { false };

// An empty email and the logged-out placeholder both count as signed out. The preset requests use
// this to decide whether a user_email field goes with them.
bool isSignedIn (const juce::String& email)
{
    return email.isNotEmpty() && email != MySharedData::loggedOutEmail;
}

/** Most bytes of the crash log sent: its end, where the backtrace is. */
constexpr int maxCrashLogUploadBytes = 64 * 1024;

/** Reads the last bytes of the crash log, at most `maxBytes` (all of it when shorter); false when
    it is not a regular file or cannot be read. */
bool readCrashLogTail (juce::MemoryBlock& tail, int maxBytes)
{
    // A regular file only: a FIFO of that name would hold the reading thread for good.
    const auto log = crashLogFile();
    if (! isRegularFile (log))
        return false;

    juce::FileInputStream in (log);
    if (! in.openedOk())
        return false;

    const auto length = in.getTotalLength();
    // The read starts maxBytes before the end, or at 0 for a shorter log. For example, a 200 KiB
    // log gives start 204800 - 65536 = 139264, so the last 64 KiB are read. A 10 KiB log gives
    // start 0, so all of it is read.
    const auto start = juce::jmax ((juce::int64) 0, length - (juce::int64) maxBytes);
    if (! in.setPosition (start))
        return false;
    // The block is emptied first so it holds only this read. The function returns true once the
    // position is set, with whatever bytes the read produced.
    tail.reset();
    in.readIntoMemoryBlock (tail, (ssize_t) maxBytes);
    return true;
}
} // namespace

// Gives the OS name followed by " (64)" or " (32)". This text fills the OS field of usage sessions
// and crash reports.
juce::String API_Adaptor::osText()
{
    return juce::SystemStats::getOperatingSystemName()
           + (juce::SystemStats::isOperatingSystem64Bit() ? " (64)" : " (32)");
}

//==================================================================================================
// Account and profile

juce::ValueTree API_Adaptor::registerUser (const juce::String& email, const juce::String& userName, const juce::String& password,
                                          int* status)
{
    // The fields go in the order shown. The status and tree this returns are what
    // isSuccessfulSignIn judges.
    const auto url = endpoint ("customer/register/")
                         .withParameter ("email", email)
                         .withParameter ("password", password)
                         .withParameter ("user_name", userName);
    return postForTree (url, 6000, "response", status);
}

juce::ValueTree API_Adaptor::login (const juce::String& email, const juce::String& password, int* status)
{
    const auto url = endpoint ("customer/login/")
                         .withParameter ("email", email)
                         .withParameter ("password", password);
    return postForTree (url, 8000, "response", status);
}

juce::ValueTree API_Adaptor::googleLogin (const juce::String& code, const juce::String& redirectUri,
                                         const juce::String& codeVerifier, int* status)
{
    const auto url = endpoint ("customer/google_login/")
                         .withParameter ("code", code)
                         .withParameter ("redirect_uri", redirectUri)
                         .withParameter ("code_verifier", codeVerifier);
    // Unlike the password logins, this call passes "tree" rather than "response" to postForTree.
    return postForTree (url, 8000, "tree", status);
}

bool API_Adaptor::isSuccessfulSignIn (const juce::ValueTree& reply, int status)
{
    // A sign-in counts only with a 2xx status and a valid reply that has an id. For example,
    // status 200 with id -1 is a failure, and status 401 fails whatever the reply holds.
    if (status < 200 || status > 299 || ! reply.isValid() || ! reply.hasProperty ("id"))
        return false;
    return (int) reply.getProperty ("id") != -1;
}

juce::ValueTree API_Adaptor::fetchUserInfo (const juce::String& email, Call call)
{
    const auto url = endpoint ("registration/get_user_info/").withParameter ("user_email", email);
    // With waitForReply the caller gets the tree itself. A queued call returns an invalid tree at
    // once, and the reply comes later through the request queue.
    if (call == Call::waitForReply)
        return postForTree (url, 6000, "userData");

    addRequest (url, formRequest);
    return {};
}

juce::ValueTree API_Adaptor::requestUserInfo (int userId, Call call)
{
    // Zero and negative ids are refused before any request is made, with an empty tree in both
    // call modes.
    if (userId <= 0)
        return {};

    const auto url = endpoint ("registration/get_user_info/").withParameter ("user_id", juce::String (userId));
    if (call == Call::waitForReply)
        return postForTree (url, 5000, "userData");

    addRequest (url, formRequest);
    return {};
}

void API_Adaptor::setUserInfo (const juce::ValueTree& properties)
{
    auto url = endpoint ("registration/set_user_info/").withParameter ("user_email", userEmail());
    for (int i = 0; i < properties.getNumProperties(); ++i)
    {
        const auto name = properties.getPropertyName (i);
        const auto value = properties.getProperty (name).toString();
        // Only non-empty values become form fields, so the server never receives an empty value
        // from here.
        if (value.isNotEmpty())
            url = url.withParameter (name.toString(), value);
    }
    // Only the sending matters here: the reply is discarded.
    juce::ignoreUnused (post (url, 3000));
}

void API_Adaptor::uploadProfileImage (const juce::File& jpegFile)
{
    const auto account = getUserData();
    // An account without an email property uploads under the literal "none".
    const auto email = account.hasProperty ("email") ? account.getProperty ("email").toString() : juce::String ("none");
    const auto url = endpoint ("registration/upload_profile_image/")
                         .withFileToUpload ("profile_image", jpegFile, "image/jpeg")
                         .withParameter ("user_email", email);

    juce::ValueTree reply ("response");
    // There are three outcomes. An unparsable reply shows "connection error" and mails a report. A
    // parsed reply with errorMessage shows that message and mails it. Any other parsed reply
    // confirms the update.
    if (JsonToJuceReader().parse (post (url, 10000), reply))
    {
        if (reply.hasProperty ("errorMessage"))
        {
            const auto error = reply.getProperty ("errorMessage").toString();
            showMessage (error);
            sendErrorEmail ("ERROR", "connection error " + error);
        }
        else
        {
            showMessage ("Profile Updated");
        }
    }
    else
    {
        showMessage ("connection error");
        sendErrorEmail ("ERROR", "connection error trying to upload preset");
    }
}

void API_Adaptor::sendErrorEmail (const juce::String& subject, const juce::String& message)
{
    const auto url = endpoint ("send_error_email/")
                         .withParameter ("subject", subject)
                         .withParameter ("message", message);
    juce::ignoreUnused (post (url, 5000));
}

//==================================================================================================
// Updates, usage, crash reports

void API_Adaptor::requestCurrentVersions()
{
    addRequest (endpoint ("updates/get_all_current_versions/").withParameter ("OS", "Windows"), formRequest);
}

void API_Adaptor::startSession (const juce::String& productName, float version)
{
    if (usageSessionSent.exchange (true))
        return;

    // juce::String (version, 2) gives two decimals, so 1.5f is sent as "1.50".
    const auto url = endpoint ("usage/start_session/")
                         .withParameter ("user_email", userEmail())
                         .withParameter ("product_name", productName)
                         .withParameter ("version", juce::String (version, 2))
                         .withParameter ("OS", osText())
                         .withParameter ("region", userRegionText());
    addRequest (url, formRequest);
}

void API_Adaptor::sendCrashLog()
{
    if (crashReportSent.exchange (true))
        return;

    // Only the log's end goes: that is where the backtrace is, and a log grown past any
    // backtrace's size is neither read whole into memory nor sent whole.
    juce::MemoryBlock tail;
    if (! readCrashLogTail (tail, maxCrashLogUploadBytes))
        return;

    const auto account = getUserData();
    // Without an email the report still goes, under the logged-out placeholder address.
    const auto email = account.hasProperty ("email") ? account.getProperty ("email").toString()
                                                     : juce::String (MySharedData::loggedOutEmail);
    // The upload part carries the log's file name but only the tail's bytes. Product and version
    // are fixed values here, not the caller's product.
    const auto url = endpoint ("crashlogs/report_crash/")
                         .withParameter ("product_name", "API")
                         .withParameter ("version", "1")
                         .withParameter ("OS", osText())
                         .withParameter ("user_email", email)
                         .withDataToUpload ("crash_file", crashLogFile().getFileName(), tail, "text/plain");
    addRequest (url, formRequest);
}

bool API_Adaptor::isCrashReport (const juce::URL& url)
{
    // toString (false) leaves out the parameters, so any crash-report URL matches whatever fields
    // it carries.
    return url.toString (false).endsWith ("/crashlogs/report_crash/");
}

//==================================================================================================
// Clips and clip packs

void API_Adaptor::requestClipPackById (int id)
{
    addRequest (endpoint ("clip/get_pack_info/").withParameter ("id", juce::String (id)), formRequest);
}

void API_Adaptor::requestClipPackByName (const juce::String& name)
{
    addRequest (endpoint ("clip/get_pack_info/").withParameter ("name", name), formRequest);
}

void API_Adaptor::requestAudioInfo (int id, Call call)
{
    // Ids of zero or below are refused without a request.
    if (id <= 0)
        return;

    auto url = endpoint ("clip/get_audio_info/").withParameter ("id", juce::String (id));
    // Any non-empty email is added here, including the logged-out placeholder. The preset requests
    // leave that placeholder out.
    if (const auto email = userEmail(); email.isNotEmpty())
        url = url.withParameter ("email", email);

    // A waiting call hands the reply to handleReply on this thread. A queued call leaves it to the
    // request queue.
    if (call == Call::waitForReply)
        handleReply (url, post (url, 3000, this, Breakable::waitingCall));
    else
        addRequest (url, formRequest);
}

juce::ValueTree API_Adaptor::requestAudioInfoByFilename (const juce::String& filename, Call call, const juce::String& pack)
{
    if (filename.isEmpty())
        return {};

    auto url = endpoint ("clip/get_audio_info/");
    if (pack.isNotEmpty())
        url = url.withParameter ("pack", pack);
    if (getUserData().hasProperty ("email"))
        url = url.withParameter ("email", userEmail());
    // Characters outside the kept set are dropped before sending. For example, "kick#1 (a).wav"
    // becomes "kick1 a.wav".
    url = url.withParameter ("filename", filename.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_:/=+- ."));

    if (call == Call::queued)
    {
        addRequest (url, formRequest);
        return {};
    }

    Response stored;
    // stored is filled only when handleReply reports that it stored the reply. Listeners are
    // notified in either case.
    const bool wasStored = handleReply (url, post (url, 3000, this, Breakable::waitingCall), &stored);
    sendChangeMessage();
    // The caller always gets a valid tree: the stored reply, or an empty one named "response".
    return wasStored ? stored.tree : juce::ValueTree ("response");
}

void API_Adaptor::downloadAudioClip (int id, const juce::String& pack)
{
    // Only -1 is refused here; zero and other negative ids are still sent.
    if (id == -1)
        return;

    auto url = endpoint ("clip/get_audio_info/").withParameter ("id", juce::String (id));
    if (getUserData().hasProperty ("email"))
        url = url.withParameter ("email", userEmail());
    if (pack.isNotEmpty())
        url = url.withParameter ("pack", pack);

    juce::ValueTree reply ("resp");
    // An unparsable reply leaves the tree without properties, so link comes out empty and nothing
    // is downloaded.
    JsonToJuceReader().parse (post (url, 10000, this, Breakable::waitingCall), reply);
    // download_link is preferred, and preview_link is the fallback when the reply has none.
    const auto link = reply.hasProperty ("download_link") ? reply.getProperty ("download_link").toString()
                                                          : reply.getProperty ("preview_link").toString();
    if (link.isNotEmpty())
        download (juce::URL (link));
}

//==================================================================================================
// Presets and preset packs

API_Adaptor::Response API_Adaptor::requestPresetById (int presetId, Call call)
{
    auto url = endpoint ("presets/get_preset/").withParameter ("preset_id", juce::String (presetId));
    // user_email goes only for a real signed-in address, not for the logged-out placeholder.
    if (const auto email = userEmail(); isSignedIn (email))
        url = url.withParameter ("user_email", email);
    return sendRequest (url, call);
}

API_Adaptor::Response API_Adaptor::requestPresetByName (const juce::String& productName, const juce::String& presetName, Call call)
{
    auto url = endpoint ("presets/get_preset/")
                   .withParameter ("preset_name", presetName)
                   .withParameter ("product_name", productName);
    if (const auto email = userEmail(); isSignedIn (email))
        url = url.withParameter ("user_email", email);
    return sendRequest (url, call);
}

void API_Adaptor::requestPackById (int id)
{
    addRequest (endpoint ("presets/get_pack/").withParameter ("id", juce::String (id)), formRequest);
}

void API_Adaptor::requestPackByName (const juce::String& productName, const juce::String& packName)
{
    addRequest (endpoint ("presets/get_pack/")
                    .withParameter ("product_name", productName)
                    .withParameter ("pack_name", packName),
                formRequest);
}

API_Adaptor::Response API_Adaptor::uploadPreset (const juce::ValueTree& preset, const juce::File& presetFile, Call call)
{
    auto url = endpoint ("presets/upload_preset/");
    // Each property becomes a form field except "state" and any property with an empty name or
    // value.
    for (int i = 0; i < preset.getNumProperties(); ++i)
    {
        const auto name = preset.getPropertyName (i).toString();
        const auto value = preset.getProperty (name).toString();
        if (name.isNotEmpty() && value.isNotEmpty() && ! name.equalsIgnoreCase ("state"))
            url = url.withParameter (name, value);
    }

    const auto asset = preset.getChildWithName ("asset");
    // asset_id is sent only when an asset child exists and its id is not the -1 default.
    if (asset.isValid())
        if (const int assetId = asset.getProperty ("id", -1); assetId != -1)
            url = url.withParameter ("asset_id", juce::String (assetId));

    // The framework puts the file name between double quotes in the part's header as it stands:
    // a preset named with one (12" Lead) would end it early. It goes as web forms send such names,
    // with quotes and line breaks percent-encoded.
    juce::MemoryBlock content;
    presetFile.loadFileAsData (content);
    // For example, the name 12" Lead.fx is sent as 12%22 Lead.fx.
    const auto fileName = presetFile.getFileName().replace ("\"", "%22").replace ("\r", "%0D").replace ("\n", "%0A");
    url = url.withDataToUpload ("preset_file", fileName, content, "txt")
              .withParameter ("user_email", userEmail());
    // sendRequest handles both call modes, so the caller chooses between waiting and queueing.
    return sendRequest (url, call);
}
