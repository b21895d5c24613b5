#pragma once

#include <JuceHeader.h>

/** A titled floating panel that sits inside the editor and can move onto the desktop as a
    window of its own. Every component moved to the desktop this way is recorded in one list per
    module, so that an effect's teardown can take them all off the desktop.

    It keeps the list of windows on the desktop and its operations. Message thread only. */
class SettingsWindow : public juce::Component
{
public:
    SettingsWindow();

    /** Leaves the list of detached windows. */
    ~SettingsWindow() override;

    /** Moves a component onto the desktop as a temporary window, records it and brings it to the
        front with the keyboard focus. Nothing happens when it is already on the desktop. */
    static void detachToDesktop (juce::Component* component);

    /** Takes every recorded component that still exists off the desktop, in recording order.
        The record is kept. */
    static void removeAllFromDesktop();

    /** Number of recorded components (deleted ones included until they leave the record). */
    [[nodiscard]] static int getNumDetached();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsWindow)
};
