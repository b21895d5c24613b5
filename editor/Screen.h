#pragma once

#include <JuceHeader.h>

#include <functional>

/** An overlay: a temporary desktop window that darkens the whole usable area of the main display
    and shows one content component in its middle, above everything else. Every overlay window of
    the editor (account, audio and MIDI, debug, save panel, browser, parameter editor) is shown
    this way.

    Created with `new`; it owns the content and deletes itself (and the content) when the
    darkened backdrop is pressed, when the content hides itself or is deleted, and when the
    plug-in instance it belongs to goes. When the content moves itself out of the screen (onto the
    desktop), the screen closes without deleting it. It outlives the editor that opened it.
    Message thread only. */
class Screen : public juce::Component,
               public juce::ComponentListener,
               public juce::DeletedAtShutdown
{
public:
    /** Shows the content (a content of width 0 gets 300 × 450) centred over the darkened main
        display. `unused` is accepted and not kept (callers pass an empty function). `owner` is
        the plug-in instance the screen belongs to (deleted with it); null takes the owner marked
        on the content, if any. A null content gives a named screen that stays off the desktop. */
    Screen (juce::Component* contentToOwn, std::function<void (juce::Component*)> unused, const void* owner = nullptr);

    /** Stops listening to the content and deletes it. */
    ~Screen() override;

    /** The content, null once it has gone or moved out. */
    [[nodiscard]] juce::Component* getContent() const noexcept { return content; }

    /** Number of open screens. Message thread. */
    [[nodiscard]] static int getNumOpen() noexcept;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void childrenChanged() override;

    void componentVisibilityChanged (juce::Component& component) override;
    void componentBeingDeleted (juce::Component& component) override;

private:
    /** Forgets the content without deleting it. */
    void releaseContent();

    juce::Component* content = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Screen)
};
