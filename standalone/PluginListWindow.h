#pragma once

#include <JuceHeader.h>

#include <memory>

class MySharedData;

/** The "Available Plugins" window: the framework's plug-in list component over the shared data's
    plug-in list, from which plug-ins are scanned. Opened by the "Manage Plugins" command; owns
    itself and deletes itself when closed. Several may be open at once; all of them close when
    the program quits or the module's last effect instance goes (closeAll), and at the latest
    when the framework shuts down. Message thread. */
class PluginListWindow final : public juce::DocumentWindow,
                               private juce::DeletedAtShutdown
{
public:
    PluginListWindow();

    /** Removes and deletes the list component, then lets the shared data go. */
    ~PluginListWindow() override;

    /** Deletes the window; the plug-in list and its file stay as the scan left them. */
    void closeButtonPressed() override;

    /** Deletes every open list window (a scan running in one is stopped). Message thread, or a
        thread holding the message manager's lock. */
    static void closeAll();

    /** The number of list windows open. Any thread. */
    [[nodiscard]] static int getNumOpen() noexcept;

    /** The window's title. */
    static constexpr const char* title = "Available Plugins";

private:
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginListWindow)
};
