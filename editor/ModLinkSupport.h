#pragma once

#include "engine/InternalPlugin.h"

class MidiParam;
class MV_Slider;

/** What the row, the meta and MIDI panels and the link viewer share when they take link presses
    and read the modulator lists. Message thread. */
namespace ModLinkSupport
{
/** Shift, Ctrl or Alt: a press that removes a link rather than setting it back to 0.5. */
bool hasLinkModifier (const juce::ModifierKeys& mods);

/** The nearest MV_Slider at or above a component, or null. */
MV_Slider* sliderAtOrAbove (juce::Component* c);

/** Whether the parameter takes modulation at audio rate (an AUDIO modulator may link to it). */
bool takesAudioRate (const MidiParam* p);

/** The list's references, copied under its lock one at a time, so that the lock is never held
    while the copy grows. */
juce::ReferenceCountedArray<AutoMod> copyModList (InternalPlugin::ModList& list);

/** The panels' collapse button and stroked link button, in their usual colours. */
void setUpPanelButtons (juce::TextButton& collapseButton, juce::DrawableButton& linkButton, juce::LookAndFeel& lookAndFeel);
} // namespace ModLinkSupport
