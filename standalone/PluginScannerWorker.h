#pragma once

#include <JuceHeader.h>

/** The scanner's child process side: serves the coordinator's requests, one file at a time, and
    quits when the coordinator goes away.

    A request arrives on the connection's thread, which hands it to the message thread and returns
    at once, so the connection keeps answering pings while a slow plug-in loads; the plug-in code
    runs on the message thread, and the reply leaves when it is done. */
class PluginScannerWorker final : public juce::ChildProcessWorker
{
public:
    PluginScannerWorker();
    ~PluginScannerWorker() override;

    /** Checks a request and examines its file (asynchronously, on the message thread). A request
        that is not two zero-terminated strings within the block, naming a known format and an
        existing absolute path, is answered with an empty "LIST". Connection thread. */
    void handleMessageFromCoordinator (const juce::MemoryBlock& block) override;

    /** Quits the process. A plug-in that keeps the message thread busy cannot hold it up: the
        process ends a few seconds later regardless. */
    void handleConnectionLost() override;

    /** Examines one file with the named format on the calling thread and returns the reply. */
    [[nodiscard]] juce::MemoryBlock examine (const juce::String& formatName, const juce::String& file);

    /** True when the command line starts this process as the scanner child. Any thread; usable
        before the framework has started. */
    [[nodiscard]] static bool isScannerCommandLine (const juce::String& commandLine);

private:
    juce::AudioPluginFormatManager formatManager;
    juce::StringArray formatNames;
    std::shared_ptr<std::atomic<bool>> alive;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginScannerWorker)
};

/** Makes this process the scanner child when the command line says so: connects to the
    coordinator named there and keeps the worker for the rest of the process. True when this
    process is now the scanner child. Message thread, first thing at start-up. */
bool startPluginScannerWorker (const juce::String& commandLine);

/** Ends the scanner child's worker (its connection closes). Message thread, at shut-down. */
void stopPluginScannerWorker();
