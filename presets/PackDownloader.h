#pragma once

#include <JuceHeader.h>

#include "online/API_Adaptor.h"

#include <atomic>

class LibraryManager;

/** The thread "Pack Downloader": fetches every preset of one pack and each preset's audio from
    the web service through a web client of its own.

    For each name of the pack's "presets" it first waits until its client has room for two more
    requests (at most maxInFlight queued requests, running request and downloads at any time),
    asks for the preset's record ("presets/get_preset/", waiting for the reply) and, when the
    record belongs to the pack ("pack_id"), queues the preset's download into
    "<user presets root>/<module>/<record's pack>/" and fetches its audio. It then waits until
    its client has nothing left in flight and broadcasts a change from the library. Every wait
    checks for a stop; a stop breaks off the current request, ends the run and empties the
    client's queue and results. A finished "<name>_sample.flac" download queues the preset "<name>" of the
    product "SFZ", pack "User".

    Owned by the library; run again for each pack it is handed. */
class PackDownloader : public juce::Thread,
                       public juce::ChangeListener
{
public:
    explicit PackDownloader (LibraryManager& owner);

    /** Closes, stops the thread (2000 ms) and waits for it to end; never killed. The library
        listens to its web client for it (LibraryManager::listenToWebClients). */
    ~PackDownloader() override;

    /** Most work in flight on the client: queued requests, the running request and downloads. */
    static constexpr int maxInFlight = 10;

    /** Hands the downloader a pack entry (a "pack" of the library) and the module it belongs to
        when the entry names none ("plugin"). Refused (false) while the thread runs. */
    bool setPack (const juce::ValueTree& packEntry, const juce::String& moduleName);

    /** The id of the pack handed last (-1 before any). Any thread. */
    [[nodiscard]] int getPackId() const noexcept { return packId.load(); }

    /** Progress through the pack's presets, 0 to 1. Any thread. */
    [[nodiscard]] float getProgress() const noexcept { return progress.load(); }

    /** The downloader's own web client. */
    [[nodiscard]] API_Adaptor& getWebClient() noexcept { return web; }

    void run() override;

    /** Follow-up downloads of finished "_sample.flac" files. Message thread. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Handles no more replies from now on (waiting for one being handled). Any thread. */
    void close();

    /** Asks the run to end, breaks off the request it waits for, and waits up to timeoutMs for
        it to end (never killing it). True when it has ended. Any thread but its own. */
    bool stop (int timeoutMs);

private:
    /** Waits (100 ms steps) while the client has more than `limit` in flight; false when asked
        to stop meanwhile. */
    bool waitForRoom (int limit);

    /** Ends a stopped run: nothing queued or stored is left. */
    void abandon();

    LibraryManager& library;
    API_Adaptor web;

    juce::CriticalSection replyLock;
    bool closed = false; // guarded by replyLock

    juce::CriticalSection packLock;
    juce::ValueTree pack;   // guarded by packLock; a library node, read under the library lock
    juce::String moduleName; // guarded by packLock
    std::atomic<int> packId { -1 };
    std::atomic<float> progress { 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackDownloader)
};
