// The selection members of MySharedData, kept apart because they need the full modulator and
// parameter classes.
#include "engine/MySharedData.h"

#if __has_include("engine/AutoMod.h") && __has_include("engine/MidiParam.h")
 #include "engine/AutoMod.h"
 #include "engine/MidiParam.h"
 #define QUENVAR_SELECTION_CLASSES 1
#endif

void MySharedData::setSelectedMod (AutoMod* mod)
{
#if QUENVAR_SELECTION_CLASSES
    if (selectedMod.get() == mod)
        return;
    selectedMod = mod;
    sendChangeMessage();
#else
    juce::ignoreUnused (mod); // modulators are not part of this build yet
#endif
}

AutoMod* MySharedData::getSelectedMod() const
{
    return selectedMod.get();
}

void MySharedData::setLastTouchedParam (MidiParam* param)
{
#if QUENVAR_SELECTION_CLASSES
    lastTouchedParam = param;
#else
    juce::ignoreUnused (param); // parameters are not part of this build yet
#endif
}

MidiParam* MySharedData::getLastTouchedParam() const
{
    return lastTouchedParam.get();
}
