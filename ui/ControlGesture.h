#pragma once

#include "engine/HeldGesture.h"

#include <JuceHeader.h>

#include <functional>

/** The gesture a drag control holds from a press to its release, ended as soon as the control
    stops showing (it or a parent hidden, taken off its window, the window gone): the release may
    then never come, or come long after, and the parameter is not held meanwhile. A press begins
    a new gesture after ending the one held (a second finger, a lost release), and the control's
    deletion ends the one held. A control that drags two parameters at once (a pad) holds one of
    these for each. Message thread. */
class ControlGesture : private juce::ComponentMovementWatcher
{
public:
    /** `onCut` runs after a gesture ended because the control stopped showing (to drop a drag's
        state); it may be empty. */
    explicit ControlGesture (juce::Component& control, std::function<void()> onCut = {});
    ~ControlGesture() override;

    void begin (MidiParam& param) { held.begin (param); }
    void end() { held.end(); }

    /** The parameter a press holds, or null when no drag is under way. */
    [[nodiscard]] MidiParam* get() const noexcept { return held.get(); }

private:
    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override;
    void componentVisibilityChanged() override;
    void cutIfHidden();

    juce::Component& control;
    std::function<void()> onCut;
    HeldGesture held;
};
