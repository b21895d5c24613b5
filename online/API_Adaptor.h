#pragma once

#include <JuceHeader.h>

#include "online/SearchQuery.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class FileDownloadTask;

/** Client of the makers' web service. It is not a singleton: every owner that talks to the
    service has its own client, with its own request queue, worker thread "API connection",
    stored results and result callback.

    A request is a form POST whose JSON reply becomes a "response" tree, or the download of a file.
    Owners queue requests (any thread), get responseCallback on the thread that stored a result,
    then a change message on the message thread, and read the stored results. Sign-in, sign-up and
    profile calls run synchronously on the caller's thread.

    Every address must be https; plain http is taken only for 127.0.0.1. Redirects are followed
    only as WebRedirect allows (never to plain http from https, a form never to another origin).
    A refused address or redirect, a failed connection, a request still unfinished at its
    time-out (however slowly its reply trickles in) or a reply larger than maxReplyBytes gives an
    empty reply. */
class API_Adaptor : public juce::ChangeBroadcaster,
                    public juce::ChangeListener,
                    public juce::Thread,
                    public juce::Timer,
                    public juce::URL::DownloadTaskListener
{
public:
    /** One queued request: the full address with its form fields (and file parts), its kind and
        a tag. */
    struct Request
    {
        juce::URL url;
        int type = 1;     ///< 1 form POST with JSON reply, 3 download to the file named by tag, 4 long POST
        juce::String tag; ///< for kind 3 the full path of the target file
    };

    /** One stored result. Owners recognise it by url.toString (false): the base address and
        path of its request, or a "file://" address for a finished download. */
    struct Response
    {
        int id = 0;                          ///< never set by the client
        juce::String text;                   ///< the reply text; for a download the local file's full path
        juce::Image image;                   ///< never set by the client
        juce::ValueTree tree { "response" }; ///< the reply as a tree; empty when it is not JSON
        juce::uint32 time = 0;               ///< juce::Time::getMillisecondCounter() when stored
        juce::URL url;                       ///< the request with its fields, or the downloaded file
    };

    /** Request kinds. */
    static constexpr int formRequest = 1;
    static constexpr int downloadRequest = 3;
    static constexpr int longFormRequest = 4;

    /** Time-outs, in milliseconds. Each bounds its whole request: connecting, sending and
        reading the entire reply (a download's deadline is set by FileDownloadTask). */
    static constexpr int formTimeoutMs = 3000;
    static constexpr int longFormTimeoutMs = 150000;
    static constexpr int waitingRequestTimeoutMs = 5000;
    static constexpr int downloadTimeoutMs = formTimeoutMs;

    /** Stored results older than this (milliseconds) are pruned. */
    static constexpr juce::uint32 resultLifetimeMs = 5000;

    /** Most download tasks held at once. */
    static constexpr int maxDownloadTasks = 32;

    /** The notice of a download refused because the disk has no room for it, followed by the
        file's name. Downloads share the disk with everything else the program writes
        (DiskSpaceBudget), and none takes the disk below its reserve. */
    static constexpr const char* notEnoughRoomNotice = "Not enough free disk space for ";

    /** Longest reply read, in bytes; a longer reply is broken off and counts as no reply. */
    static constexpr int maxReplyBytes = 4 * 1024 * 1024;

    /** An idle client: no thread, no timer, empty queue and results. The first client of the
        process sends a waiting crash log once. */
    API_Adaptor();

    /** Stops the timer, abandons a request in progress and stops the worker (waiting up to
        2000 ms, never killing it), cancels every download and waits for its thread, then drops
        results, callback and queue. No callback runs once this has begun. The waits are short:
        an abandoned request returns at once, and the worker's other steps are bounded (a
        request by its time-out, a reply's conversion by the reader's limits). */
    ~API_Adaptor() override;

    /** The destructor's first step, without its waits: no request starts from here on, the one
        in progress is broken off and every download cancelled; only the client's destruction
        remains to be done. A broken-off connection takes up to a second to notice, so an owner
        that drops many clients at once calls this on each of them first: their connections
        then wind down together instead of one after another. Message thread. */
    void beginShutdown();

    //==============================================================================================
    // Account

    /** Gives every client of the module its own copy of the account tree, which their threads
        read; the shared data refreshes it on the message thread whenever the account changes.
        Any thread. */
    static void setUserData (const juce::ValueTree& accountTree);

    /** The account tree the clients read (an empty "userData" tree until set). Any thread. */
    [[nodiscard]] static juce::ValueTree getUserData();

    /** The web service's base address (an https address ending in "/"); empty when not set or
        while no shared data exists (it is never created here). Any thread. */
    [[nodiscard]] static juce::String getBaseAddress();

    /** True for an https address, or a plain http address of 127.0.0.1 (the local test service);
        false for every other address, which is never contacted. */
    [[nodiscard]] static bool isAllowedAddress (const juce::URL& url);

    //==============================================================================================
    // Queue and results (any thread)

    /** Queues a request unless an equal one (same address and fields) is queued, and makes sure
        the worker runs. */
    void addRequest (const juce::URL& url, int type, const juce::String& tag = {});

    /** Whether a request is queued for the worker or made here, the caller waiting for the reply. */
    enum class Call
    {
        queued,
        waitForReply
    };

    /** The generic request. Nothing and a default Response when no base address is set. Queued:
        as kind 1, a default Response. Waiting for the reply: posted on the caller's thread
        (5000 ms time-out), stored and broadcast; returns the result this call stored, or, when
        the reply was dropped because its text begins with "file", the newest stored result. */
    Response sendRequest (const juce::URL& url, Call call);

    /** Number of queued requests. */
    [[nodiscard]] int getNumQueuedRequests() const;

    /** A copy of the queued requests, oldest first. */
    [[nodiscard]] juce::Array<Request> getQueuedRequests() const;

    /** A copy of the newest stored result, or a default Response. */
    [[nodiscard]] Response getLatestResponse() const;

    /** The stored results, oldest first; when more than 9 are stored, those older than 5000 ms
        are removed first. */
    [[nodiscard]] juce::Array<Response> getResponses();

    /** Removes stored results older than 5000 ms. */
    void removeOldResponses();

    /** Removes every stored result whose address and fields equal r's. */
    void removeResponse (const Response& r);

    /** Removes every stored result and queued request. */
    void clearResultsAndQueue();

    /** Removes the queued requests and stored results of the four searches ("audioclip/search_audio/",
        "clip/search_packs/", "presets/get_presets/", "presets/search_packs/") that name no other
        product than productName ("product_name"); picture downloads, pack lookups and every other
        request stay. A browser starting a new search drops only its own earlier searches with it.
        Any thread. */
    void clearSearchesOf (const juce::String& productName);

    /** Breaks off the calls that wait for their reply on other threads (waitForReply requests,
        downloadAudioClip's question), which then give an empty reply at once, and makes new
        ones give it without connecting until allowWaitingCalls(). An owner's thread that waits
        in such a call can so be stopped without waiting out the call's time-out. Any thread. */
    void abandonWaitingCalls();

    /** Lets waiting calls connect again. Any thread. */
    void allowWaitingCalls();

    /** The owner's result callback, called on the thread that stored a result, after the results
        lock is released. Owners post anything that changes shared state to the message thread.
        Set it before the first request. */
    std::function<void()> responseCallback;

    /** True while a kind 4 request runs. */
    std::atomic<bool> longRequestRunning { false };

    /** Percent of the last progress report of any download, 0 after a download ends. */
    std::atomic<int> downloadProgress { 0 };

    //==============================================================================================
    // Endpoints: account and profile (synchronous on the caller's thread)

    /** "customer/register/": "email", "password", "user_name"; 6000 ms; a "response" tree.
        The reply's HTTP status goes to `status` when given (0 when no reply came). */
    juce::ValueTree registerUser (const juce::String& email, const juce::String& userName, const juce::String& password,
                                  int* status = nullptr);

    /** "customer/login/": "email", "password"; 8000 ms; a "response" tree. The reply's HTTP
        status goes to `status` when given (0 when no reply came). */
    juce::ValueTree login (const juce::String& email, const juce::String& password, int* status = nullptr);

    /** "customer/google_login/": "code", "redirect_uri", "code_verifier" (the proof key of the
        sign-in that got the code); 8000 ms; a "tree" tree. The reply's HTTP status goes to
        `status` when given (0 when no reply came). */
    juce::ValueTree googleLogin (const juce::String& code, const juce::String& redirectUri, const juce::String& codeVerifier,
                                 int* status = nullptr);

    /** True for a reply that signs a user in: a 2xx status and an "id" other than -1. */
    [[nodiscard]] static bool isSuccessfulSignIn (const juce::ValueTree& reply, int status);

    /** "registration/get_user_info/" by e-mail: with wait a "userData" tree (6000 ms), else
        queued and an invalid tree. */
    juce::ValueTree fetchUserInfo (const juce::String& email, Call call);

    /** "registration/get_user_info/" by id: nothing and an invalid tree for ids <= 0; with wait a
        "userData" tree (5000 ms), else queued and an invalid tree. */
    juce::ValueTree requestUserInfo (int userId, Call call);

    /** "registration/set_user_info/": "user_email", then one field per property whose text is
        not empty, in the tree's order; 3000 ms; the reply is ignored. */
    void setUserInfo (const juce::ValueTree& properties);

    /** "registration/upload_profile_image/": file part "profile_image", "user_email" ("none"
        without an account e-mail); 10000 ms; shows "Profile Updated", the service's error
        message, or "connection error" (reporting errors by mail). */
    void uploadProfileImage (const juce::File& jpegFile);

    /** "send_error_email/": "subject", "message"; 5000 ms; nothing reported. */
    static void sendErrorEmail (const juce::String& subject, const juce::String& message);

    //==============================================================================================
    // Endpoints: queued unless stated

    /** "updates/get_all_current_versions/" with "OS". */
    void requestCurrentVersions();

    /** Queues the usage-session start (once per process) and returns at once. */
    void startSession (const juce::String& productName, float version);

    /** Queues the upload of a waiting "crashLog" file (once per process) on this client's worker,
        which deletes the file after a 2xx reply only. */
    void sendCrashLog();

    /** True for the address of a crash report (its path "crashlogs/report_crash/"). */
    [[nodiscard]] static bool isCrashReport (const juce::URL& url);

    /** "clip/get_pack_info/" by "id" or by "name". */
    void requestClipPackById (int id);
    void requestClipPackByName (const juce::String& name);

    /** "clip/get_audio_info/": "id", "email" when not empty. Nothing for ids <= 0. With wait it
        runs here (3000 ms) and stores the result without a change message. */
    void requestAudioInfo (int id, Call call);

    /** "clip/get_audio_info/" by file name: "pack" when not empty, "email" when present,
        "filename" reduced to letters, digits and "_:/=+- .". An invalid tree for an empty name;
        with wait it runs here (3000 ms), stores and broadcasts, and returns the tree this call
        stored; otherwise queued and an invalid tree. */
    juce::ValueTree requestAudioInfoByFilename (const juce::String& filename, Call call, const juce::String& pack);

    /** Asks "clip/get_audio_info/" here (10000 ms) and downloads its "download_link", else its
        "preview_link". Nothing for id -1. */
    void downloadAudioClip (int id, const juce::String& pack);

    /** "presets/get_preset/" by "preset_id" (with "user_email" when signed in), through
        sendRequest. */
    Response requestPresetById (int presetId, Call call);

    /** "presets/get_preset/" by "preset_name", "product_name" (with "user_email" when signed
        in), through sendRequest. */
    Response requestPresetByName (const juce::String& productName, const juce::String& presetName, Call call);

    /** "presets/get_pack/" by "id", or by "product_name" and "pack_name". */
    void requestPackById (int id);
    void requestPackByName (const juce::String& productName, const juce::String& packName);

    /** "presets/upload_preset/": every property but "state" (any case) with a name and text,
        "asset_id" from a child "asset", file part "preset_file", "user_email"; through
        sendRequest. */
    Response uploadPreset (const juce::ValueTree& preset, const juce::File& presetFile, Call call);

    //==============================================================================================
    // Searches (queued; they remember the query in currentSearch)

    /** The last search run on this client; the browser reads and edits it. */
    SearchQuery currentSearch;

    /** What a search does with the results and queue of the searches before it. */
    enum class EarlierResults
    {
        keep,
        clear
    };

    /** Clears results and queue when asked, remembers the query and queues its searches:
        kind 0 clips then clip packs, 1 clip packs, 2 presets then preset packs, 3 preset packs. */
    void search (const SearchQuery& query, EarlierResults earlier);

    /** Repeats currentSearch for its next page, when there is one. */
    void nextSearchPage();

    void searchAudioClips (const SearchQuery& query);  ///< "audioclip/search_audio/"
    void searchClipPacks (const SearchQuery& query);   ///< "clip/search_packs/"
    void searchPresets (const SearchQuery& query);     ///< "presets/get_presets/"
    void searchPresetPacks (const SearchQuery& query); ///< "presets/search_packs/"

    /** The clips of one clip pack (page given). */
    void requestPackClips (int packId, int page);

    /** The presets of one preset pack. */
    void requestPackPresets (int packId);

    //==============================================================================================
    // Downloads

    /** Downloads an address to its local file (urlToLocalFile). Nothing for an empty address. */
    void download (const juce::URL& url);

    /** Abandons a form request in progress, then downloads the address. */
    void downloadNow (const juce::String& url);

    /** Queues the download of an address into a file unless that file is being downloaded;
        creates the file's folder. */
    void queueDownload (const juce::URL& url, const juce::File& target);

    /** True when a running download of this client targets the file (or the file is that
        download's temporary file, or the target plus ".tmp"; paths compared ignoring case); for
        the empty file, when any download runs. Any thread. */
    [[nodiscard]] bool isDownloading (const juce::File& file) const;

    /** Downloads a preset of a product into <user root>/Presets/<product>/<pack>/<name>.fx, each
        name reduced to one safe file-name component; nothing when the preset or product name, or
        a given pack name, has no such component left (empty, dots alone). An empty pack name
        means no pack folder. A product name "MV x" is sent as "x". */
    void downloadPreset (const juce::String& presetName, const juce::String& productName, const juce::String& packName);

    /** The longest file downloaded to this target, by its kind: a preset 16 MiB, an image
        32 MiB, audio or a pack archive (".zip") 1 GiB, anything else 64 MiB. A longer body is
        not written (or no further than the limit), and the download fails. */
    [[nodiscard]] static juce::int64 maxDownloadBytesFor (const juce::File& target);

    /** Number of download tasks held (running or ended). Any thread. */
    [[nodiscard]] int getNumDownloadTasks() const;

    /** Number of downloads that have started and not ended. Any thread. */
    [[nodiscard]] int getNumRunningDownloads() const;

    /** The work this client has in hand: queued requests, the one the worker is running and the
        running downloads. It never counts less than there is (a request passing from the queue
        to a download may be counted twice for a moment). Any thread. */
    [[nodiscard]] int getNumRequestsInFlight() const;

    //==============================================================================================
    // Worker hooks

    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    /** One queued request per run. */
    void run() override;

    /** Restarts the worker for the next request once it is idle. Message thread. */
    void timerCallback() override;

    /** Starts the worker when requests wait, then prunes old results. */
    virtual void serviceQueue();

    /** Stores a reply: nothing while the worker has been asked to exit or when the text begins
        with "file"; otherwise the reply (tree empty when not JSON) replaces every stored result
        of the same address, and the callback runs. Returns true when stored (copied to stored
        when given). */
    bool handleReply (const juce::URL& url, const juce::String& text, Response* stored = nullptr);

    /** Download ends and progress, on the downloads' threads. */
    void finished (juce::URL::DownloadTask* task, bool success) override;
    void progress (juce::URL::DownloadTask* task, juce::int64 done, juce::int64 total) override;

private:
    [[nodiscard]] static juce::String osText();
    [[nodiscard]] static juce::String userEmail();
    [[nodiscard]] static juce::URL endpoint (const juce::String& path);

    /** Whose request post() makes: nobody's that can be broken off, the worker's of a client
        (abandonRequest), or a waiting call on a client (abandonWaitingCalls). */
    enum class Breakable
    {
        no,
        workerRequest,
        waitingCall
    };

    /** Posts the request's fields (multipart when it has file parts) and reads the whole reply;
        empty on failure. A request of a client's worker or a waiting call on a client can be
        broken off (abandonRequest, abandonWaitingCalls). The reply's HTTP status goes to
        `status` when given: 0 when no complete reply came (the transfer library hands over the
        bodies of error statuses too, so the status is what tells an error page from an answer). */
    [[nodiscard]] static juce::String post (const juce::URL& url, int timeoutMs, API_Adaptor* client = nullptr,
                                            Breakable breakable = Breakable::no, int* status = nullptr);

    /** A synchronous request whose reply becomes a new tree of the given type. */
    [[nodiscard]] static juce::ValueTree postForTree (const juce::URL& url, int timeoutMs, const juce::Identifier& type,
                                                      int* status = nullptr);

    /** Asks the worker to exit and breaks off its connection. */
    void abandonRequest();

    /** Starts the download of a kind 3 request. Worker thread. */
    void startDownload (const juce::URL& url, juce::File target);

    std::vector<std::unique_ptr<FileDownloadTask>> downloadTasks;
    juce::CriticalSection downloadLock;
    juce::Array<Request, juce::CriticalSection> requests;
    juce::Array<Response, juce::CriticalSection> responses;

    juce::CriticalSection activeStreamLock;
    juce::WebInputStream* activeStream = nullptr; // the worker's open request, guarded by activeStreamLock
    juce::Array<juce::WebInputStream*> waitingStreams; // waiting calls' open requests, guarded by activeStreamLock
    bool waitingCallsAbandoned = false;                 // guarded by activeStreamLock
    std::atomic<bool> shuttingDown { false };
    std::atomic<bool> workerBusy { false }; // set with the dequeue, under the queue's lock

    JUCE_DECLARE_WEAK_REFERENCEABLE (API_Adaptor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (API_Adaptor)
};
