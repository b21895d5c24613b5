#pragma once

#include <JuceHeader.h>

#include "engine/MidiParam.h"
#include "ui/ColorShiftingComponent.h"

class InternalPlugin;

/** A small floating window over the modulation links of one parameter (parameter-centric,
    opened by Ctrl-click on a slider). It can be dragged, closes itself when it loses the
    keyboard focus or about 3 seconds after the mouse has left it, and deletes itself. It shows
    the parameter's name and how many modulation links reach it. Message thread. */
class ModLinkViewer : public ColorShiftingComponent,
                      private juce::Timer,
                      public juce::DeletedAtShutdown
{
public:
    /** A parameter-centric viewer over `param` of `effect` (either may be null). */
    ModLinkViewer (InternalPlugin* effectToView, MidiParam* paramToView);
    ~ModLinkViewer() override;

    /** The viewed parameter, or null when it is gone. */
    [[nodiscard]] MidiParam* getParam() const noexcept { return param.get(); }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void focusLost (FocusChangeType) override;

private:
    void timerCallback() override;
    void close();

    bool closing = false;
    int ticks = 0;
    InternalPlugin* effect;
    juce::WeakReference<MidiParam> param;
    juce::Label title;
    juce::ComponentDragger dragger;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModLinkViewer)
};
