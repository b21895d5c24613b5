#pragma once

#include <JuceHeader.h>

#include "ui/ColorShiftingComponent.h"
#include "ui/X11EventQueueDrain.h"

#include <memory>

/** A titled floating panel that owns one content component shown at a scale, sits inside the
    editor (or an overlay screen), can be dragged by its title bar, and moves itself onto the
    desktop as a window of its own, in front, when the user asks (desktop button, a press on the
    title bar) or when the program loses the keyboard focus to another one (a host's window), so
    that it stays visible above the host's windows.

    Created with `new`: it deletes itself when its close button is clicked or its content hides
    itself, and with the plug-in instance it belongs to once it is on the desktop.
    Message thread only. */
class SettingsWindow : public ColorShiftingComponent,
                       public juce::ComponentListener,
                       private juce::Timer,
                       public juce::FocusChangeListener
{
public:
    /** Takes ownership of the content (which may not be null) and shows it at `scale` times the
        desktop's global scale, below a 24-pixel title bar; the window takes the content's scaled
        size plus an 8-pixel margin and the title bar (content width × s + 8, height × s + 32). */
    SettingsWindow (const juce::String& titleText, juce::Component* contentToOwn, float scale);

    /** Deletes the content and leaves the record of detached windows. */
    ~SettingsWindow() override;

    /** Moves a component onto the desktop as a temporary window, records it with the instance it
        belongs to (so it is deleted with it) and brings it to the front with the keyboard focus.
        Nothing happens when it is already on the desktop. */
    static void detachToDesktop (juce::Component* component);

    /** Takes every recorded detached component that still exists off the desktop, whatever its
        instance. The records stay. */
    static void removeAllFromDesktop();

    /** Number of recorded detached components that still exist. */
    [[nodiscard]] static int getNumDetached();

    [[nodiscard]] juce::Component* getContent() const noexcept { return content.get(); }
    [[nodiscard]] const juce::String& getTitle() const noexcept { return title; }
    [[nodiscard]] float getScale() const noexcept { return s; }

    /** The close ("X") and desktop buttons. */
    [[nodiscard]] juce::Button& getCloseButton() noexcept { return closeButton; }
    [[nodiscard]] juce::Button& getDesktopButton() noexcept { return desktopButton; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;

    void componentVisibilityChanged (juce::Component& component) override;
    void globalFocusChanged (juce::Component*) override {}

private:
    void timerCallback() override;
    void layOut();

    juce::String title;
    std::unique_ptr<juce::Component> content;
    juce::TextButton closeButton { "X" };
    juce::DrawableButton desktopButton { "Desktop", juce::DrawableButton::ImageFitted };
    juce::ComponentDragger dragger;
    float s = 1.0f;
    bool layingOut = false;
    // The focus check asks the window system, which can leave events waiting in Xlib's queue.
    std::shared_ptr<X11EventQueueDrain> eventDrain = X11EventQueueDrain::get();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsWindow)
};
