// The module's modulator lists and their per-block run: the parts the modulation engine fills in.

#include "engine/InternalPlugin.h"

void InternalPlugin::processMods (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    if (! isMaster && ! runsOwnModulators)
        return;

    // Nothing to run while the only modulator is blank and there are no meta or MIDI modulators.
    {
        const juce::ScopedTryLock sl (mods.getLock());
        if (sl.isLocked() && mods.size() == 1 && mods.getUnchecked (0)->getType() == ModType::blank
            && metaMods.isEmpty() && midiMods.isEmpty())
            return;
    }
}

void InternalPlugin::processAudioMods (juce::AudioBuffer<float>&)
{
    if (! isMaster && ! runsOwnModulators)
        return;
}

void InternalPlugin::zeroIdleAudioMods (int) noexcept {}

AutoMod* InternalPlugin::getRecordingMod (int, MidiParam*)
{
    return nullptr;
}
