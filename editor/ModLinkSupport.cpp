/*
 * Small helpers for the panels that take link presses: a modifier test, a search up the component
 * tree for a parameter slider, an audio-rate test, a copy of a modulator list that takes the lock
 * for one element at a time, and the shared styling of the collapse and link buttons.
 */
#include "editor/ModLinkSupport.h"

#include "editor/StrokedIconImages.h"
#include "engine/MidiParam.h"
#include "ui/MV_Slider.h"
#include "ui/StyleSheet.h"

namespace ModLinkSupport
{
bool hasLinkModifier (const juce::ModifierKeys& mods)
{
    return mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown();
}

MV_Slider* sliderAtOrAbove (juce::Component* c)
{
    // The search starts at c itself, so a press on any descendant of a slider still finds that
    // slider.
    for (; c != nullptr; c = c->getParentComponent())
        if (auto* slider = dynamic_cast<MV_Slider*> (c))
            return slider;
    return nullptr;
}

bool takesAudioRate (const MidiParam* p)
{
    return p != nullptr && p->getValueObject() != nullptr && p->getValueObject()->hasSampleModulation();
}

juce::ReferenceCountedArray<AutoMod> copyModList (InternalPlugin::ModList& list)
{
    juce::ReferenceCountedArray<AutoMod> copy;
    // The size is read again under the lock for each element, so a list that shrinks meanwhile
    // ends the copy early rather than being read past its end.
    for (int i = 0;; ++i)
    {
        AutoMod::Ptr mod;
        {
            const juce::ScopedLock sl (list.getLock());
            if (i >= list.size())
                break;
            mod = list[i];
        }
        // Added outside the lock; the Ptr keeps the modulator alive even if it leaves the list.
        copy.add (mod);
    }
    return copy;
}

void setUpPanelButtons (juce::TextButton& collapseButton, juce::DrawableButton& linkButton, juce::LookAndFeel& lookAndFeel)
{
    collapseButton.setClickingTogglesState (true);
    collapseButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000));
    collapseButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff808080));
    collapseButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xffffffff));

    // With any other look and feel, the link button keeps whatever images it already had.
    if (auto* style = dynamic_cast<StyleSheet*> (&lookAndFeel))
        setStrokedIconImages (linkButton, style->linkIcon.getPath(), juce::Colour (0xff808080), 2.3f, juce::Colour (0xffffffff), 2.5f);
    linkButton.setClickingTogglesState (true);
    linkButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
}
} // namespace ModLinkSupport
