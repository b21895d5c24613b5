#pragma once

#include <JuceHeader.h>

/** The program: owns the product processor and a window that shows its editor. */
class MV_PluginStandaloneApp final : public juce::JUCEApplication
{
public:
    MV_PluginStandaloneApp();

    const juce::String getApplicationName() override { return "Quenvar"; }
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override { quit(); }

private:
    class MainWindow;

    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<MainWindow> mainWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MV_PluginStandaloneApp)
};
