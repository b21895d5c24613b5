/*
 * Ends the held gesture and runs onCut when the control's peer or visibility changes and the
 * control no longer shows.
 */
#include "ui/ControlGesture.h"

ControlGesture::ControlGesture (juce::Component& c, std::function<void()> cut)
    : juce::ComponentMovementWatcher (&c), control (c), onCut (std::move (cut))
{
}

ControlGesture::~ControlGesture() = default;

void ControlGesture::componentPeerChanged()
{
    cutIfHidden();
}

void ControlGesture::componentVisibilityChanged()
{
    cutIfHidden();
}

void ControlGesture::cutIfHidden()
{
    // Nothing is cut without a held gesture.
    if (get() == nullptr || control.isShowing())
        return;
    held.end();
    if (onCut)
        onCut();
}
