#include "engine/AutoMod.h"

#include "engine/MySharedData.h"
#include "ui/StyleSheet.h"

namespace
{
/** Counts the modulators constructed in the process; each one's hue is 0.1 further round. */
std::atomic<int> modulatorCount { 0 };

juce::NormalisableRange<float> unitRange() { return { 0.0f, 1.0f }; }

juce::Path plusIcon()
{
    juce::Path p;
    p.startNewSubPath (0, 0); p.lineTo (0, 20); p.lineTo (16, 20);
    p.startNewSubPath (6, 8); p.lineTo (14, 8);
    p.startNewSubPath (10, 4); p.lineTo (10, 12);
    return p;
}

juce::Path plusMinusIcon()
{
    juce::Path p;
    p.startNewSubPath (0, 0); p.lineTo (0, 20);
    p.startNewSubPath (0, 10); p.lineTo (16, 10);
    p.startNewSubPath (7, 3); p.lineTo (13, 3);
    p.startNewSubPath (10, 0); p.lineTo (10, 6);
    p.startNewSubPath (6, 16); p.lineTo (14, 16);
    return p;
}
} // namespace

juce::String ModType::getDisplayName (int type)
{
    static const char* const names[] = { "MOD", "LFO", "ENV", "ADSR", "SEQ", "META", "CURVE", "MIDI", "AUDIO" };
    return juce::isPositiveAndBelow (type, 9) ? names[type] : "MOD";
}

AutoMod::ModState::ModState()
{
    output.ensureStorageAllocated (8192);
}

AutoMod::AutoMod()
    : displayQueue (new LockFreeQueue()),
      sharedData (getSharedData()),
      syncParam ("Sync", unitRange()),
      rangeParam ("Range", unitRange()),
      loopModeParam ("Loop Mode", unitRange())
{
    displayQueue->setSize (100);

    const auto n = (float) ++modulatorCount;
    const auto base = juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleColourIds::outlineColourId);
    colour = base.withSaturation (0.9f).withAlpha (1.0f).withBrightness (0.9f).withRotatedHue (0.1f * n);

    for (auto* param : { &syncParam, &rangeParam, &loopModeParam })
        param->getValueObject()->setQIndex (6);

    syncParam.setDefaultValue (0.0f, true);
    syncParam.setPlainValue (0.0f);
    rangeParam.setDefaultValue (1.0f, true);
    rangeParam.setPlainValue (1.0f);
    loopModeParam.setDefaultValue (1.0f, true);
    loopModeParam.setPlainValue (1.0f);

    if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
    {
        syncParam.getValueObject()->setIconPath (style->cycleIcon.getPath());
        syncParam.getValueObject()->setSecondaryIconPath (style->cycleIcon.getPath());
    }
    rangeParam.getValueObject()->setIconPath (plusIcon());
    rangeParam.getValueObject()->setSecondaryIconPath (plusMinusIcon());
}

AutoMod::~AutoMod()
{
    masterReference.clear();
}

void AutoMod::trigger (ModState* state, bool reset)
{
    if (state != nullptr && state != currentState.get())
    {
        const juce::ScopedTryLock sl (lock);
        if (sl.isLocked())
            currentState = state;
    }
    trigger (reset);
}

void AutoMod::trigger (bool) {}

void AutoMod::process (ModState*) {}

void AutoMod::loadState (juce::ValueTree)
{
    links.clear();
}

void AutoMod::saveState (juce::ValueTree) {}

juce::Component* AutoMod::createEditor() { return nullptr; }

void AutoMod::setType (int newType)
{
    if (type.exchange (newType) != newType)
        sendChangeMessage();
}

void AutoMod::addState (ModState* state)
{
    const juce::ScopedLock sl (lock);
    states.addIfNotAlreadyThere (state);
}

void AutoMod::removeState (ModState* state)
{
    const juce::ScopedLock sl (lock);
    states.removeObject (state);
}

void AutoMod::pushDisplayValue (ModState* state) noexcept
{
    if (state == nullptr)
        return;

    const juce::ScopedTryLock sl (lock);
    if (! sl.isLocked() || states.isEmpty() || ! state->isDisplayState)
        return;

    currentState = state;
    displayQueue->pushSample (state->output.isEmpty() ? 0.0f : state->output.getLast());
}

juce::Path AutoMod::getTypeIcon() const
{
    if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        return style->getModTypeIconPath (getType());
    return {};
}
