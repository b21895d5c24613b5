#include "standalone/PluginListWindow.h"

#include "engine/MySharedData.h"
#include "standalone/CustomPluginScanner.h"
#include "ui/StyleColourIds.h"

#include <atomic>

namespace
{
/** The open windows, in opening order. Changed on the message thread only. */
juce::Array<PluginListWindow*>& openWindows()
{
    static juce::Array<PluginListWindow*> windows;
    return windows;
}

std::atomic<int> numOpenWindows { 0 };

/** Lets the table's columns share the window's width. The description column, the widest and
    least needed, starts hidden (the header's menu shows it again); the others keep their
    framework minimums, which fit the window. */
void fitColumnsToWidth (juce::PluginListComponent& list)
{
    auto& header = list.getTableListBox().getHeader();
    for (int i = header.getNumColumns (false); --i >= 0;)
    {
        const auto id = header.getColumnIdOfIndex (i, false);
        if (header.getColumnName (id) == TRANS ("Description"))
            header.setColumnVisible (id, false);
    }
    header.setStretchToFitActive (true);
}
} // namespace

PluginListWindow::PluginListWindow()
    : juce::DocumentWindow (title,
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                            false),
      sharedData (getSharedData())
{
    auto* list = new juce::PluginListComponent (sharedData->getFormatManager(),
                                                sharedData->getPluginList(),
                                                CustomPluginScanner::crashRecordFile(),
                                                nullptr,
                                                true);
    fitColumnsToWidth (*list);
    setContentOwned (list, true);

    centreWithSize (getWidth() + 20, getHeight() + 20);
    setTitleBarHeight (20);
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);

    const auto& lookAndFeel = getLookAndFeel();
    setBackgroundColour (lookAndFeel.findColour (StyleColourIds::backgroundColourId));
    setColour (juce::DocumentWindow::textColourId, lookAndFeel.findColour (StyleColourIds::accentColourId));

    // Always on top before the window exists: an X11 window takes that state only when it is
    // made, so setting it on a window already on screen destroys that window and makes another.
    setAlwaysOnTop (true);
    addToDesktop();
    setVisible (true);

    openWindows().add (this);
    numOpenWindows = openWindows().size();
}

PluginListWindow::~PluginListWindow()
{
    openWindows().removeAllInstancesOf (this);
    numOpenWindows = openWindows().size();
    clearContentComponent();
    sharedData.reset();
}

void PluginListWindow::closeButtonPressed()
{
    delete this;
}

void PluginListWindow::closeAll()
{
    // Each deletion takes its window out of the list.
    while (! openWindows().isEmpty())
        delete openWindows().getLast();
}

int PluginListWindow::getNumOpen() noexcept
{
    return numOpenWindows.load();
}
