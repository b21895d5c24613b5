#pragma once

#include <JuceHeader.h>

#include <functional>

/** Client of the makers' web service. Every owner that talks to the service has its own client
    with its own request queue, worker thread "API connection", stored results and result
    callback.

    This is the client's idle form: requests are queued (without duplicates) but nothing is sent
    yet; the worker, the reply handling and the endpoints are added with the online services. */
class API_Adaptor : public juce::ChangeBroadcaster,
                    public juce::ChangeListener,
                    public juce::Thread,
                    public juce::Timer
{
public:
    /** One queued request: the full address with its form fields, its kind and a tag. */
    struct Request
    {
        juce::URL url;
        int type = 1;        ///< 1 form POST with JSON reply, 3 download to the file named by tag, 4 long POST
        juce::String tag;    ///< for kind 3 the full path of the target file
    };

    /** One stored result. */
    struct Response
    {
        int id = 0;
        juce::String text;
        juce::Image image;
        juce::ValueTree tree { "response" };
        juce::uint32 time = 0;
        juce::URL url;
    };

    /** An idle client: no thread, no timer, empty queue and results. The first client of the
        process sends a waiting crash log once. */
    API_Adaptor();

    /** Stops the timer and the thread (waiting up to 2000 ms, never killing) and drops the
        queue and results. */
    ~API_Adaptor() override;

    /** Makes every client of the module read the account from this tree (shared, not copied). */
    static void setUserData (const juce::ValueTree& accountTree);

    /** The account tree the clients read (an empty "userData" tree until set). */
    [[nodiscard]] static juce::ValueTree getUserData();

    /** Queues a request unless an equal one (same address and fields) is queued. Any thread. */
    void addRequest (const juce::URL& url, int type, const juce::String& tag = {});

    /** Number of queued requests. Any thread. */
    [[nodiscard]] int getNumQueuedRequests() const;

    /** A copy of the queued requests, oldest first. Any thread. */
    [[nodiscard]] juce::Array<Request> getQueuedRequests() const;

    /** A copy of the newest stored result, or a default Response. Any thread. */
    [[nodiscard]] Response getLatestResponse() const;

    /** Removes every stored result and queued request. Any thread. */
    void clearResultsAndQueue();

    /** Queues the usage-session start (once per process) and returns at once. */
    void startSession (const juce::String& productName, float version);

    /** Queues the upload of a waiting "crashLog" file (once per process). */
    void sendCrashLog();

    /** The web service's base address (an https address ending in "/"; empty when not set). */
    [[nodiscard]] static juce::String getBaseAddress();

    /** The owner's result callback, called on the thread that stored a result. */
    std::function<void()> responseCallback;

    void changeListenerCallback (juce::ChangeBroadcaster*) override {}
    void run() override;
    void timerCallback() override;

private:
    [[nodiscard]] static juce::String osText();

    juce::Array<Request, juce::CriticalSection> requests;
    juce::Array<Response, juce::CriticalSection> responses;

    JUCE_DECLARE_WEAK_REFERENCEABLE (API_Adaptor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (API_Adaptor)
};
