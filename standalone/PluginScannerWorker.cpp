#include "standalone/PluginScannerWorker.h"

#include "standalone/PluginScanMessages.h"

#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace
{
/** The one worker of a scanner child, kept until the process ends. */
std::unique_ptr<PluginScannerWorker>& workerHolder()
{
    static std::unique_ptr<PluginScannerWorker> holder;
    return holder;
}

/** Ends this process as soon as the process that started it (the coordinator) has ended. */
void endWhenParentEnds()
{
    // The framework learns that the coordinator has gone only through the message thread, which
    // a hanging plug-in can hold for ever; the parent's end is watched here instead, so a program
    // that crashes or is killed mid-scan leaves no scanner behind.
    const auto parent = ::getppid();
    std::thread ([parent] {
        while (::getppid() == parent)
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
        std::_Exit (0);
    }).detach();
}

juce::String commandLinePrefix()
{
    return "--" + juce::String (PluginScanMessages::childProcessId) + ":";
}
} // namespace

PluginScannerWorker::PluginScannerWorker()
    : alive (std::make_shared<std::atomic<bool>> (true))
{
#if JUCE_PLUGINHOST_VST3
    formatManager.addFormat (new juce::VST3PluginFormat());
#endif
#if JUCE_PLUGINHOST_VST
    formatManager.addFormat (new juce::VSTPluginFormat());
#endif

    for (auto* format : formatManager.getFormats())
        formatNames.add (format->getName());
}

PluginScannerWorker::~PluginScannerWorker()
{
    alive->store (false);
}

bool PluginScannerWorker::isScannerCommandLine (const juce::String& commandLine)
{
    return commandLine.trim().startsWith (commandLinePrefix());
}

void PluginScannerWorker::handleMessageFromCoordinator (const juce::MemoryBlock& block)
{
    if (block.getSize() == 0)
        return;

    const auto request = PluginScanMessages::decodeRequest (block, formatNames);
    if (! request.has_value())
    {
        sendMessageToCoordinator (PluginScanMessages::encodeReply ({}));
        return;
    }

    // The connection's thread returns at once and keeps answering pings; the message thread
    // loads the plug-in (one request after the other) and replies when it is done.
    juce::MessageManager::callAsync ([this, weakAlive = std::weak_ptr<std::atomic<bool>> (alive), r = *request] {
        const auto stillAlive = weakAlive.lock();
        if (stillAlive == nullptr || ! stillAlive->load())
            return;

        const auto reply = examine (r.formatName, r.fileOrIdentifier);
        sendMessageToCoordinator (reply);
    });
}

juce::MemoryBlock PluginScannerWorker::examine (const juce::String& formatName, const juce::String& file)
{
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : formatManager.getFormats())
    {
        if (format->getName() == formatName)
        {
            format->findAllTypesForFile (found, file);
            break;
        }
    }
    return PluginScanMessages::encodeReply (found);
}

void PluginScannerWorker::handleConnectionLost()
{
    juce::JUCEApplicationBase::quit();

    // A plug-in that never gives the message thread back must not keep an orphaned child alive.
    std::thread ([] {
        std::this_thread::sleep_for (std::chrono::seconds (3));
        std::_Exit (0);
    }).detach();
}

bool startPluginScannerWorker (const juce::String& commandLine)
{
    auto worker = std::make_unique<PluginScannerWorker>();
    if (! worker->initialiseFromCommandLine (commandLine, PluginScanMessages::childProcessId, 0))
        return false;

    workerHolder() = std::move (worker);
    endWhenParentEnds();
    return true;
}

void stopPluginScannerWorker()
{
    workerHolder().reset();
}
