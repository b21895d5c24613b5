#include "standalone/PluginListWindow.h"

#include "engine/MySharedData.h"
#include "standalone/CustomPluginScanner.h"
#include "ui/StyleColourIds.h"

PluginListWindow::PluginListWindow()
    : juce::DocumentWindow (title,
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      sharedData (getSharedData())
{
    setContentOwned (new juce::PluginListComponent (sharedData->getFormatManager(),
                                                    sharedData->getPluginList(),
                                                    CustomPluginScanner::crashRecordFile(),
                                                    nullptr,
                                                    true),
                     true);

    setVisible (true);
    setAlwaysOnTop (true);
    centreWithSize (getWidth() + 20, getHeight() + 20);
    setTitleBarHeight (20);
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);

    const auto& lookAndFeel = getLookAndFeel();
    setBackgroundColour (lookAndFeel.findColour (StyleColourIds::backgroundColourId));
    setColour (juce::DocumentWindow::textColourId, lookAndFeel.findColour (StyleColourIds::accentColourId));
}

PluginListWindow::~PluginListWindow()
{
    clearContentComponent();
    sharedData.reset();
}

void PluginListWindow::closeButtonPressed()
{
    delete this;
}
