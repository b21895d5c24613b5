#include "standalone/MV_PluginStandaloneApp.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

class MV_PluginStandaloneApp::MainWindow final : public juce::DocumentWindow
{
public:
    MainWindow (const juce::String& title, juce::AudioProcessor& p)
        : DocumentWindow (title, juce::Colours::black, DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar (true);
        if (auto* editor = p.createEditorIfNeeded())
            setContentOwned (editor, true);
        setResizable (true, false);
        centreWithSize (juce::jmax (400, getWidth()), juce::jmax (300, getHeight()));
        setVisible (true);
    }

    void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
};

MV_PluginStandaloneApp::MV_PluginStandaloneApp() = default;

const juce::String MV_PluginStandaloneApp::getApplicationVersion()
{
    return JucePlugin_VersionString;
}

void MV_PluginStandaloneApp::initialise (const juce::String&)
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    processor.reset (createPluginFilter());
    mainWindow = std::make_unique<MainWindow> (getApplicationName(), *processor);
}

void MV_PluginStandaloneApp::shutdown()
{
    mainWindow.reset();
    processor.reset();
}

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new MV_PluginStandaloneApp();
}
