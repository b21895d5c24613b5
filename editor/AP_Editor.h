#pragma once

#include <JuceHeader.h>

#include "editor/AP_Layout.h"

#include <memory>

class InternalPlugin;
class MidiParam;
class MySharedData;

/** The editor of every effect module: the module's layout (AP_Layout: top bar, rows and the
    module's panel) shown scaled, so that the host window can be resized freely at the layout's
    aspect ratio, from its own size up to 2.5 times that. A panel marked with the component
    property "miniview" may also be made smaller, down to a quarter: below 98.5 % of the layout's
    width the panel alone then fills the editor. A panel without it snaps back to scale 1.

    It keeps its look and size in the module's settings node ("UISeedColor", "contrast", "sat",
    "width", "height", written when it closes; only the master's editor applies the stored seed
    colour, and the next editor opens at the stored width, kept inside the resize limits and the
    screen). In live mode ("Live" exactly 1) a press anywhere in the editor switches the module on
    while it is held: one gesture on the module's listed "intPlugEnabled", 1 at the press, 0 at the
    release. Computer keys learned on the module's parameters act here: a press is offered to the
    parameters first (one learns it while it waits for a key), and a key seen down is released
    once when it comes up; other keys go to the layout, and plain character keys are consumed.

    Its window's area is known to the process's FrameBudget, whose animation may take a larger
    share of the thread in larger windows.

    Message thread only. */
class AP_Editor : public juce::AudioProcessorEditor,
                  public juce::Timer,
                  public juce::ChangeListener
{
public:
    /** Builds the editor around the panel (owned by the layout from here on; may be null) for the
        module (not owned). */
    AP_Editor (juce::Component* panelToOwn, InternalPlugin* processor);

    /** Writes the five settings keys, then lets the layout (and the panel) go. */
    ~AP_Editor() override;

    /** The module's panel (null when the module gave none). */
    [[nodiscard]] juce::Component* getPanel() const noexcept { return layout.getPanel(); }

    /** The layout around the panel. */
    [[nodiscard]] AP_Layout& getLayout() noexcept { return layout; }

    /** The scale at which the layout is shown (editor width / layout width). */
    [[nodiscard]] float getScale() const noexcept;

    /** True while the panel alone fills the editor. */
    [[nodiscard]] bool isMiniview() const noexcept { return layout.miniview; }

    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

    /** Draws nothing; marks the module's editors as painted, which lets widgets draw
        (ColorShiftingComponent::isReadyToDraw). */
    void paint (juce::Graphics& g) override;

    /** Taken off or moved in the component hierarchy: widgets stop drawing until the next paint. */
    void parentHierarchyChanged() override;

    /** Live mode: presses on the editor or any child hold the module on. */
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;

    void timerCallback() override {}
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

private:
    /** Offers a key press to the module's parameters (one waiting for a key learns it; one that
        learned it acts on it). True when one took it, or when it repeats a key held down. */
    bool offerKeyPress (const juce::KeyPress& key);
    /** Releases, once, each learned key seen down that is no longer held. */
    void releaseKeysNoLongerDown();
    [[nodiscard]] bool focusIsInsideLayout() const;
    void writeSettings();

    AP_Layout layout;
    InternalPlugin* processor;
    std::shared_ptr<MySharedData> sharedData;
    /** The frames' budget, which the window's area gives animation a larger share of. */
    juce::SharedResourcePointer<FrameBudget> frameBudget;
    bool panelHasMiniview = false;
    /** The power parameter held by the live press under way, if any. */
    juce::WeakReference<MidiParam> livePress;
    /** Learned keys seen down and not yet released. */
    juce::Array<juce::KeyPress> keysDown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Editor)
};
