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
    auto& lookAndFeel = getLookAndFeel();
    g.fillAll (lookAndFeel.findColour (StyleColourIds::backgroundColourId));

    // The title bar goes over the fill (the framework's own window painting would fill the window
    // again with the window's black first): title text centred in the space the buttons leave.
    const auto titleBar = getTitleBarArea();
    if (titleBar.isEmpty())
        return;

    auto spaceStart = 6, spaceEnd = titleBar.getWidth() - 6;
    for (const auto* button : { getMinimiseButton(), getMaximiseButton(), getCloseButton() })
        if (button != nullptr)
            spaceEnd = juce::jmin (spaceEnd, button->getX() - button->getX() / 8);

    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (titleBar);
    g.setOrigin (titleBar.getPosition());
    lookAndFeel.drawDocumentWindowTitleBar (*this, g, titleBar.getWidth(), titleBar.getHeight(),
                                            spaceStart, juce::jmax (0, spaceEnd - spaceStart), nullptr, false);
}
