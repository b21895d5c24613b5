#include "standalone/MV_Plugin_Standalone_Window.h"

#include "engine/MySharedData.h"
#include "ui/StyleColourIds.h"

MV_Plugin_Standalone_Window::MV_Plugin_Standalone_Window (juce::AudioProcessor& processor)
    : juce::DocumentWindow (processor.getName(), juce::Colours::black, juce::DocumentWindow::allButtons),
      sharedData (getSharedData())
{
    editor.reset (processor.createEditorIfNeeded());

    setTitleBarHeight (20);
    setResizable (true, false);

    const auto width = juce::jmax (editor != nullptr ? editor->getWidth() : 0, 500);
    const auto height = juce::jmax (editor != nullptr ? editor->getHeight() : 0, 200);
    setWantsKeyboardFocus (true);

    if (editor != nullptr)
        setContentNonOwned (editor.get(), true);

    // Set after the content so that a small editor still gets a window of at least 500 x 200.
    centreWithSize (juce::jmax (getWidth(), width), juce::jmax (getHeight(), height));
    setVisible (true);
}

MV_Plugin_Standalone_Window::~MV_Plugin_Standalone_Window()
{
    clearContentComponent();
    if (editor != nullptr)
        if (auto* owner = editor->getAudioProcessor())
            owner->editorBeingDeleted (editor.get());
    editor.reset();
    sharedData.reset();
}

void MV_Plugin_Standalone_Window::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

void MV_Plugin_Standalone_Window::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (StyleColourIds::backgroundColourId));
}
