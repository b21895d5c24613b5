#pragma once

#include "engine/MidiParam.h"

#include <JuceHeader.h>

/** The one change gesture a control holds open on a parameter, from a press to its release.
    Beginning another ends the one held first; a gesture that was already open on the parameter
    (another control's, the host's) is left to whoever opened it. Whatever ends a drag early — a
    second press, the control hidden or taken off its window, the control deleted — ends exactly
    the gesture this began. Message thread. */
class HeldGesture
{
public:
    HeldGesture() = default;
    ~HeldGesture() { end(); }

    /** Ends the gesture held, then holds `param` and begins a gesture on it unless one is open. */
    void begin (MidiParam& param);

    /** Ends the gesture this began, if any, and lets go of the parameter. */
    void end();

    /** The parameter held since the last begin, or null after end (or when it went). */
    [[nodiscard]] MidiParam* get() const noexcept { return param.get(); }

private:
    juce::WeakReference<MidiParam> param;
    bool began = false;

    JUCE_DECLARE_NON_COPYABLE (HeldGesture)
};
