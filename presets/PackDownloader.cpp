/*
 * Keeps the pack download that runs on this thread. setPack stores a pack entry and module under
 * packLock while the thread is idle. run copies the module, the id and the preset names out of the
 * library tree under both locks before any network call, then paces requests with waitForRoom.
 * stop raises the exit flag, which every wait in run checks before abandon empties the client. The
 * change callback, guarded by replyLock and the closed flag, queues an "SFZ" preset after each
 * finished sample file.
 */
#include "presets/PackDownloader.h"

#include "engine/StopThreadWithoutKilling.h"
#include "presets/LibraryManager.h"

PackDownloader::PackDownloader (LibraryManager& owner)
    : juce::Thread ("Pack Downloader"), library (owner)
{
}

PackDownloader::~PackDownloader()
{
    // Closing first means a reply that arrives while the thread winds down is no longer handled;
    // close takes replyLock, so it waits for a callback already running.
    close();
    // If the thread has not ended after 2000 ms, this blocks with no timeout, because the members
    // run uses are destroyed once the destructor returns.
    if (! stop (2000))
        waitForThreadToExit (-1);
}

bool PackDownloader::stop (int timeoutMs)
{
    // The flag first: a run that lets waiting calls connect again after this finds it before
    // its next request.
    signalThreadShouldExit();
    web.abandonWaitingCalls();
    return stopThreadWithoutKilling (*this, timeoutMs);
}

bool PackDownloader::setPack (const juce::ValueTree& packEntry, const juce::String& module)
{
    // A running download keeps its pack; false tells the caller that nothing was stored.
    if (isThreadRunning())
        return false;

    const juce::ScopedLock sl (packLock);
    pack = packEntry;
    moduleName = module;
    {
        const juce::ScopedLock librarySl (library.getLock());
        // The entry is a library node, so it is read under the library lock; an entry with no "id"
        // gives -1.
        packId = (int) packEntry.getProperty ("id", -1);
    }
    progress = 0.0f;
    return true;
}

bool PackDownloader::waitForRoom (int limit)
{
    // With maxInFlight at 10, run passes 8, so this returns once at most 8 are in flight, and the
    // preset's two downloads bring the total to at most 10.
    while (web.getNumRequestsInFlight() > limit)
    {
        if (threadShouldExit())
            return false;
        wait (100);
    }
    // Also false when a stop came after the last check, so no work is queued after a stop.
    return ! threadShouldExit();
}

void PackDownloader::abandon()
{
    web.clearResultsAndQueue();
}

void PackDownloader::run()
{
    // Re-enables the waiting calls that an earlier stop abandoned.
    web.allowWaitingCalls();

    juce::String module;
    juce::var id;
    juce::StringArray names;
    {
        const juce::ScopedLock sl (packLock);
        // With no pack handed, run ends without a change message.
        if (! pack.isValid())
            return;

        const juce::ScopedLock librarySl (library.getLock());
        module = pack.getProperty ("plugin").toString();
        if (module.isEmpty())
            module = moduleName;
        id = pack.getProperty ("id");
        for (const auto& entry : pack.getChildWithName ("presets"))
            names.add (entry.getProperty ("name").toString());
    }

    progress = 0.0f;
    for (int d = 0; d < names.size(); ++d)
    {
        // Set before preset d is handled: with 4 names this gives 0, 0.25, 0.5 and 0.75, and then
        // 1 after the loop.
        progress = (float) d / (float) names.size();

        // Room for this preset's two requests is made before they are queued, so the client
        // never holds more than the limit.
        if (! waitForRoom (maxInFlight - 2))
        {
            abandon();
            return;
        }

        const auto& name = names[d];
        if (name.isEmpty())
            continue;

        // This blocks until the reply arrives; a stop abandons it, hence the check right after.
        const auto reply = web.requestPresetByName (module, name, API_Adaptor::Call::waitForReply);
        if (threadShouldExit())
        {
            abandon();
            return;
        }

        const auto record = reply.tree.getChild (0);
        // The ids are compared as text, so a number and a string holding the same digits match.
        if (! record.isValid() || record.getProperty ("pack_id").toString() != id.toString())
            continue;

        web.downloadPreset (name, module, record.getProperty ("pack").toString());
        // A record with no "asset_id" passes -1.
        web.downloadAudioClip ((int) record.getProperty ("asset_id", -1), {});
    }

    progress = 1.0f;

    // Done once everything queued has arrived.
    if (! waitForRoom (0))
    {
        abandon();
        return;
    }
    library.sendChangeMessage();
}

void PackDownloader::close()
{
    const juce::ScopedLock sl (replyLock);
    closed = true;
}

void PackDownloader::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const juce::ScopedLock sl (replyLock);
    if (closed)
        return;

    const auto responses = web.getResponses();
    for (int i = responses.size(); --i >= 0;)
    {
        const auto& response = responses.getReference (i);
        // Only responses whose URL starts with "file" are considered.
        if (! response.url.toString (false).startsWith ("file"))
            continue;

        // Downloads are stored with spaces for underscores, so "Bank_sample.flac" arrives as
        // "Bank sample.flac".
        const auto fileName = response.text.fromLastOccurrenceOf ("/", false, false);
        const juce::String suffix ("_sample.flac");
        if (fileName.endsWith (suffix) || fileName.endsWith (" sample.flac"))
        {
            // Both suffixes are 12 characters long, so "Bank sample.flac" gives the preset "Bank".
            web.downloadPreset (fileName.dropLastCharacters (suffix.length()), "SFZ", "User");
            // Handled once: the result would otherwise queue the preset again at the next change.
            web.removeResponse (response);
        }
    }
}
