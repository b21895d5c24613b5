#include "standalone/CustomPluginScanner.h"

#include "engine/SharedConstants.h"
#include "engine/TreeFileWriter.h"
#include "standalone/ChildProcessReaper.h"
#include "standalone/PluginScanMessages.h"

#include <sys/stat.h>

//==================================================================================================
/** The link to the child process. Its callbacks run on the connection's threads (replies) and on
    the connection or message thread (loss); both only hand over to the scanner under its mutex. */
class CustomPluginScanner::Superprocess final : public juce::ChildProcessCoordinator
{
public:
    explicit Superprocess (CustomPluginScanner& s) : scanner (s) {}

    ~Superprocess() override
    {
        killWorkerProcess();

        // The link is gone: the child ends by itself within moments, unless a plug-in keeps it
        // busy; either way its exit status is collected, so no zombie stays behind.
        for (const auto pid : childIds)
            ChildProcessReaper::reapInBackground (pid, childGraceMs);
    }

    /** Starts the child and notes its process id. Scanning thread. */
    bool launch (const juce::File& executable)
    {
        // Launches are one at a time in this process, so the one new child is this launch's.
        static std::mutex launchMutex;
        const std::lock_guard<std::mutex> lock (launchMutex);

        const auto prefix = "--" + juce::String (PluginScanMessages::childProcessId) + ":";
        const auto before = ChildProcessReaper::childrenWithFirstArgument (prefix);
        const auto launched = launchWorkerProcess (executable, PluginScanMessages::childProcessId, 0, 0);
        for (const auto pid : ChildProcessReaper::childrenWithFirstArgument (prefix))
            if (before.count (pid) == 0)
                childIds.insert (pid);
        return launched;
    }

    void handleMessageFromWorker (const juce::MemoryBlock& block) override { scanner.replyArrived (block); }
    void handleConnectionLost() override { scanner.connectionLost(); }

private:
    /** How long a let-go child may take to end by itself before it is ended (ms). */
    static constexpr int childGraceMs = 2000;

    CustomPluginScanner& scanner;
    std::set<int> childIds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Superprocess)
};

//==================================================================================================
CustomPluginScanner::CustomPluginScanner()
    : alwaysUseChild (false)
{
}

CustomPluginScanner::CustomPluginScanner (const juce::File& executable)
    : childExecutable (executable), alwaysUseChild (true)
{
}

CustomPluginScanner::~CustomPluginScanner()
{
    deleteChild();
}

juce::File CustomPluginScanner::crashRecordFile()
{
    return settingsFolder().getChildFile ("RecentlyCrashedPluginsList");
}

bool CustomPluginScanner::usesChildProcess() const
{
    // The plug-ins have no application of their own: no child to start, the host's process scans.
    return alwaysUseChild || juce::JUCEApplicationBase::isStandaloneApp();
}

bool CustomPluginScanner::launchChild()
{
    superprocess = std::make_unique<Superprocess> (*this);

    const auto executable = childExecutable != juce::File()
                                ? childExecutable
                                : juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    // The connection's named pipes are created while the child starts; with this mask nobody but
    // the user can open them. The child inherits the mask, which suits a process that writes
    // nothing of its own.
    const auto previousMask = ::umask (077);
    const auto launched = superprocess->launch (executable);
    ::umask (previousMask);

    {
        const std::lock_guard<std::mutex> lock (mutex);
        lostConnection = false;
    }
    return launched;
}

void CustomPluginScanner::deleteChild()
{
    // Never under the mutex: the connection's threads take it while they are being stopped.
    superprocess.reset();
}

bool CustomPluginScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                              juce::OwnedArray<juce::PluginDescription>& result,
                                              const juce::String& fileOrIdentifier)
{
    if (! usesChildProcess())
    {
        deleteChild();
        format.findAllTypesForFile (result, fileOrIdentifier);
        return true;
    }

    // Several windows may scan at once through this one scanner: their files take turns in the
    // one child. A scan that waits for its turn still stops within a slice once asked to.
    std::unique_lock<std::timed_mutex> turn (scanMutex, std::defer_lock);
    while (! turn.try_lock_for (std::chrono::milliseconds (50)))
        if (shouldExit())
            return true; // stopped: the file is left for a later scan

    if (childIsStale)
    {
        // A child left busy by a stopped request would answer that request next.
        deleteChild();
        childIsStale = false;
    }

    if (superprocess == nullptr && ! launchChild())
    {
        deleteChild();
        return false;
    }

    // The flag and any old reply are cleared before the request leaves, so a fast reply is kept.
    {
        const std::lock_guard<std::mutex> lock (mutex);
        gotReply = false;
        reply.reset();
    }

    const PluginScanMessages::Request request { format.getName(), fileOrIdentifier };
    if (! superprocess->sendMessageToWorker (PluginScanMessages::encodeRequest (request.formatName,
                                                                                request.fileOrIdentifier)))
    {
        deleteChild();
        return false;
    }

    std::unique_ptr<juce::MemoryBlock> replyBlock;
    bool lost = false;
    {
        std::unique_lock<std::mutex> lock (mutex);
        while (! gotReply && ! shouldExit())
        {
            condition.wait_for (lock, std::chrono::milliseconds (50));
            if (gotReply)
                break;

            // An empty message is a probe the child ignores; it fails as soon as the child is
            // gone, without waiting for the connection's ping time-out or the message thread.
            lock.unlock();
            const auto childGone = ! superprocess->sendMessageToWorker ({});
            lock.lock();
            if (childGone && ! gotReply)
            {
                gotReply = true;
                lostConnection = true;
            }
        }

        if (! gotReply)
        {
            // Stopped: the file is left for a later scan. The busy child is ended by the end of
            // the scan (or before the next file), not here, so that the stop returns at once.
            childIsStale = true;
            return true;
        }

        lost = lostConnection;
        replyBlock = std::move (reply);
    }

    if (lost)
    {
        // The child died on this file; the next file starts a fresh one.
        deleteChild();
        filesThatCrashedTheChild.addIfNotAlreadyThere (fileOrIdentifier);
        return false;
    }

    if (replyBlock == nullptr)
        return false;

    auto found = PluginScanMessages::decodeReply (*replyBlock, request);
    if (! found.has_value())
        return false; // an unreadable reply is a failure, never an empty success

    for (auto* description : *found)
        result.add (new juce::PluginDescription (*description));
    return true;
}

void CustomPluginScanner::scanFinished()
{
    // While another scan is examining a file, its child stays; that scan's own end tidies up.
    const std::unique_lock<std::timed_mutex> turn (scanMutex, std::try_to_lock);
    if (! turn.owns_lock())
        return;

    deleteChild();
    childIsStale = false;

    if (filesThatCrashedTheChild.isEmpty())
        return;

    // The framework's scanner clears a file from the record once the scanning process survives
    // it; a file that crashed the child belongs there all the same.
    const auto file = crashRecordFile();
    juce::StringArray record;
    file.readLines (record);
    record.removeEmptyStrings();
    for (const auto& crashed : filesThatCrashedTheChild)
        record.addIfNotAlreadyThere (crashed);
    filesThatCrashedTheChild.clear();

    const auto text = record.joinIntoString ("\n");
    TreeFileWriter::writeBytes (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void CustomPluginScanner::replyArrived (const juce::MemoryBlock& block)
{
    // A reply too large to be a list of descriptions is not kept: it reads as unreadable.
    auto stored = block.getSize() <= PluginScanMessages::maxReplyBytes ? std::make_unique<juce::MemoryBlock> (block)
                                                                       : std::make_unique<juce::MemoryBlock>();
    {
        const std::lock_guard<std::mutex> lock (mutex);
        reply = std::move (stored);
        gotReply = true;
    }
    condition.notify_all();
}

void CustomPluginScanner::connectionLost()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        reply.reset();
        gotReply = true;
        lostConnection = true;
    }
    condition.notify_all();
}
