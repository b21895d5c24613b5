#pragma once

#include <JuceHeader.h>

#include <memory>

class InternalPlugin;
class MV_Plugin_Standalone_Window;
class MySharedData;

/** The program: opens the audio and MIDI devices through the shared data's device manager, runs
    the product processor through an audio player and shows its editor in the main window.

    Started with the scanner identifier on its command line, the same program is the plug-in
    scanner's child instead: that is recognised before anything is built, and such a process
    creates no shared data, tidies no data folder, installs no crash handler, opens no device or
    window and writes no settings; it only serves scan requests until its coordinator goes away.

    Message thread throughout. */
class MV_PluginStandaloneApp final : public juce::JUCEApplication,
                                     public juce::ApplicationCommandTarget,
                                     public juce::ChangeListener
{
public:
    MV_PluginStandaloneApp();
    ~MV_PluginStandaloneApp() override;

    const juce::String getApplicationName() override { return "Quenvar"; }

    /** The processor's version with two decimals ("9.37"). */
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String&) override {}

    /** Hides the main window and quits. */
    void systemRequestedQuit() override;

    /** Device changes: keeps the shared data's set-up current and connects exactly the enabled
        MIDI inputs to the processor. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>&) override {}
    void getCommandInfo (juce::CommandID, juce::ApplicationCommandInfo&) override {}
    bool perform (const InvocationInfo&) override { return false; }

private:
    void connectEnabledMidiInputs();

    const bool isScannerChild;

    std::unique_ptr<InternalPlugin> processor;
    std::unique_ptr<MV_Plugin_Standalone_Window> mainWindow;
    juce::AudioProcessorPlayer player { false };
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MV_PluginStandaloneApp)
};
