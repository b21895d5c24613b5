#pragma once

#include <JuceHeader.h>

#include "ui/ColorShiftingComponent.h"

/** The product's short on-screen notice: a centred box with one line of text that goes onto the
    desktop at its first tick, shrinks to half its size around its centre while fading out over
    2000 ms, and then deletes itself. Message thread only; create it with `new` (it owns itself),
    or through `showMessage` from any thread. */
/** Makes sure the desktop exists before a notice registers for deletion at shut-down, so that the
    notice is deleted (and leaves the desktop) before the desktop is. */
struct DesktopBeforeNotice
{
    DesktopBeforeNotice() { juce::Desktop::getInstance(); }
};

class DisplayWindow : private DesktopBeforeNotice,
                      public ColorShiftingComponent,
                      private juce::Timer,
                      public juce::DeletedAtShutdown
{
public:
    /** A notice of (number of characters × 15 + 80) × 60 pixels, centred on the screen, always on
        top, ignoring mouse clicks and keyboard focus; its 50 ms timer starts at once. The flag is
        not read. */
    DisplayWindow (const juce::String& textToShow, int flag = 0);
    ~DisplayWindow() override;

    /** The text shown. */
    [[nodiscard]] const juce::String& getText() const noexcept { return text; }

    /** True once the notice has gone onto the desktop. */
    [[nodiscard]] bool hasBeenShown() const noexcept { return shown; }

    /** Number of live notices. Message thread. */
    [[nodiscard]] static int getNumLiveWindows() noexcept;

    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override;

    juce::String text;
    float ticks = 0.0f;
    bool shown = false;
    juce::ComponentAnimator animator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DisplayWindow)
};
