#pragma once

#include <JuceHeader.h>

#include <condition_variable>
#include <mutex>

/** Decides how the plug-in list examines each plug-in file.

    In the program each file is examined in a child process of the program itself (started with
    the identifier "MvScanner"), so a plug-in that crashes while loading takes only the child down;
    the file then fails, the scan goes on with a fresh child, and the file is added to the crash
    record when the scan finishes. In the plug-ins, which have no application of their own, files
    are examined in the host's process.

    Threads: findPluginTypesFor runs on the framework's scanning thread; the child's replies and
    the loss of the connection arrive on the connection's threads and the message thread. A scan
    that is examining a file in the child needs the message thread to be running to learn that
    the child died. */
class CustomPluginScanner final : public juce::KnownPluginList::CustomScanner
{
public:
    /** The program's scanner: uses a child process when this process runs the standalone
        application, otherwise scans in this process. */
    CustomPluginScanner();

    /** A scanner that always examines files in a child process running the given executable
        (which must be the program). */
    explicit CustomPluginScanner (const juce::File& executable);

    ~CustomPluginScanner() override;

    /** Examines one file; true when it was handled (found or not), false when examining it
        failed (the child died or could not be reached, or its reply was unreadable). Returns
        within about 50 ms once the scan is asked to stop. Scanning thread. */
    bool findPluginTypesFor (juce::AudioPluginFormat& format,
                             juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override;

    /** Ends the child process and adds the files that crashed it during this scan to the crash
        record; does nothing while another scan through this scanner is examining a file. */
    void scanFinished() override;

    /** The record of files that crashed a scan: "RecentlyCrashedPluginsList" in the "Settings"
        folder. The plug-in list window hands it to the framework's scanner too. */
    [[nodiscard]] static juce::File crashRecordFile();

private:
    class Superprocess;

    [[nodiscard]] bool usesChildProcess() const;
    [[nodiscard]] bool launchChild();
    void deleteChild();

    void replyArrived (const juce::MemoryBlock& block);
    void connectionLost();

    const juce::File childExecutable;
    const bool alwaysUseChild;

    /** Held by a scan while it examines one file in the child: guards the child and the
        record of files that crashed it. */
    std::timed_mutex scanMutex;
    std::unique_ptr<Superprocess> superprocess;
    bool childIsStale = false; ///< the child is still busy with a request that was stopped

    std::mutex mutex;
    std::condition_variable condition;
    bool gotReply = false;
    bool lostConnection = false;
    std::unique_ptr<juce::MemoryBlock> reply;

    juce::StringArray filesThatCrashedTheChild;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomPluginScanner)
};
