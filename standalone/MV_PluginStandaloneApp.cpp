#include "standalone/MV_PluginStandaloneApp.h"

#include "engine/InternalPlugin.h"
#include "engine/MySharedData.h"
#include "standalone/MV_Plugin_Standalone_Window.h"
#include "standalone/PluginListWindow.h"
#include "standalone/PluginScannerWorker.h"
#include "standalone/ProgramStateFile.h"
#include "ui/ShowMessage.h"

#include <csignal>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
bool startedAsScannerChild()
{
    return PluginScannerWorker::isScannerCommandLine (juce::JUCEApplicationBase::getCommandLineParameters());
}

/** The program writes to sockets (the web service, the audio server) and pipes (the scanner
    child's link): a peer that has gone is an error of that one write, not the end of the
    program. Only the program does this; a plug-in leaves its host's signal handling alone. */
void ignoreBrokenPipes()
{
    std::signal (SIGPIPE, SIG_IGN);
}

/** Shows a notice once the editor has painted itself (or after a few seconds): a notice shown
    while the window is still being drawn has faded before anyone can read it. */
void showOnceTheEditorIsPainted (std::weak_ptr<MySharedData> weakShared, const juce::String& text, int checksLeft = 100)
{
    juce::Timer::callAfterDelay (50, [weakShared, text, checksLeft] {
        const auto shared = weakShared.lock();
        if (shared == nullptr)
            return;
        if (shared->editorPainted.load() || checksLeft <= 0)
            showMessage (text);
        else
            showOnceTheEditorIsPainted (weakShared, text, checksLeft - 1);
    });
}
} // namespace

MV_PluginStandaloneApp::MV_PluginStandaloneApp()
    : isScannerChild (startedAsScannerChild()),
      sharedData (isScannerChild ? nullptr : getSharedData())
{
    if (! isScannerChild)
        ignoreBrokenPipes();
}

MV_PluginStandaloneApp::~MV_PluginStandaloneApp()
{
    // The shared data lives on in the window and the processor; the last of them writes its files.
    sharedData.reset();
    player.setProcessor (nullptr);
    mainWindow.reset();
    processor.reset();
}

const juce::String MV_PluginStandaloneApp::getApplicationVersion()
{
    if (processor != nullptr)
        return juce::String (processor->getVersion(), 2);
    return JucePlugin_VersionString;
}

void MV_PluginStandaloneApp::initialise (const juce::String& commandLine)
{
    if (isScannerChild)
    {
        // A child whose coordinator cannot be reached has nothing to do.
        if (! startPluginScannerWorker (commandLine))
        {
            setApplicationReturnValue (1);
            quit();
        }
        return;
    }

    juce::Desktop::getInstance().setOrientationsEnabled (juce::Desktop::allOrientations);

    auto* deviceManager = sharedData->getAudioDeviceManager();
    if (! sharedData->initAudioDevice (2, 2))
        for (const auto& input : juce::MidiInput::getAvailableDevices())
            deviceManager->setMidiInputDeviceEnabled (input.identifier, true);

    deviceManager->addChangeListener (this);

    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;

    player.setProcessor (nullptr);
    processor.reset (dynamic_cast<InternalPlugin*> (created.get()));
    if (processor == nullptr)
    {
        jassertfalse; // the factory always makes an effect module
        setApplicationReturnValue (1);
        quit();
        return;
    }
    created.release();

    sharedData->setDeviceSetup (deviceManager->getAudioDeviceSetup());
    processor->setAsMasterProcessor (true);
    processor->setPlayHead (&sharedData->playHead);

    // The sound the program had when it last closed, in place before the first block.
    const auto restored = ProgramStateFile::forProgram (getApplicationName()).restoreInto (*processor);

    player.setProcessor (processor.get());
    connectEnabledMidiInputs();
    deviceManager->addAudioCallback (&player);

    mainWindow = std::make_unique<MV_Plugin_Standalone_Window> (*processor);

    if (restored == ProgramStateFile::Restored::damagedSetAside)
        showOnceTheEditorIsPainted (sharedData, "Stored Sound Damaged: Starting From Defaults");
}

void MV_PluginStandaloneApp::shutdown()
{
    if (isScannerChild)
    {
        stopPluginScannerWorker();
        return;
    }

    // The plug-in list windows own themselves: they close with the program, not after it.
    PluginListWindow::closeAll();

    auto* deviceManager = sharedData->getAudioDeviceManager();

    // The device state is stored before the device closes.
    const auto name = getApplicationName();
    if (const auto state = MySharedData::createDeviceStateXml (*deviceManager); state != nullptr && name.isNotEmpty())
    {
        juce::ValueTree copy;
        {
            const juce::ScopedLock sl (sharedData->getSettingsLock());
            auto settings = sharedData->getSettings (name);
            settings.setProperty ("audioDevice", state->toString(), nullptr);
            copy = settings.createCopy();
        }
        sharedData->saveSettingsFile (name, copy);
    }

    // The effect's sound, as a host would keep it, for the next start.
    if (processor != nullptr && name.isNotEmpty())
        ProgramStateFile::forProgram (name).storeFrom (*processor);

    deviceManager->removeChangeListener (this);
    deviceManager->removeAudioCallback (&player);
    for (const auto& input : juce::MidiInput::getAvailableDevices())
        deviceManager->removeMidiInputDeviceCallback (input.identifier, &player);

    if (processor != nullptr)
        processor->suspendProcessing (true);

    deviceManager->closeAudioDevice();
}

void MV_PluginStandaloneApp::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        mainWindow->setVisible (false);
    quit();
}

void MV_PluginStandaloneApp::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (sharedData == nullptr)
        return;

    auto* deviceManager = sharedData->getAudioDeviceManager();
    if (source != deviceManager)
        return;

    sharedData->setDeviceSetup (deviceManager->getAudioDeviceSetup());
    connectEnabledMidiInputs();
}

void MV_PluginStandaloneApp::connectEnabledMidiInputs()
{
    auto* deviceManager = sharedData->getAudioDeviceManager();
    for (const auto& input : juce::MidiInput::getAvailableDevices())
    {
        if (deviceManager->isMidiInputDeviceEnabled (input.identifier))
            deviceManager->addMidiInputDeviceCallback (input.identifier, &player);
        else
            deviceManager->removeMidiInputDeviceCallback (input.identifier, &player);
    }
}

juce::JUCEApplicationBase* juce_CreateApplication()
{
    // The factory runs before the application object exists: a scanner child must not even be
    // described as the standalone wrapper.
    if (! PluginScannerWorker::isScannerCommandLine (juce::JUCEApplicationBase::getCommandLineParameters()))
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    return new MV_PluginStandaloneApp();
}
