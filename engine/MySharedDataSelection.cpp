// The selection members of MySharedData, kept apart from the rest because they need the full
// modulator and parameter classes.
#include "engine/MySharedData.h"

#include "engine/AutoMod.h"
#include "engine/MidiParam.h"

void MySharedData::setSelectedMod (AutoMod* mod)
{
    if (selectedMod.get() == mod)
        return;
    selectedMod = mod;
    sendChangeMessage();
}

AutoMod* MySharedData::getSelectedMod() const
{
    return selectedMod.get();
}

void MySharedData::setLastTouchedParam (MidiParam* param)
{
    lastTouchedParam = param;
}

MidiParam* MySharedData::getLastTouchedParam() const
{
    return lastTouchedParam.get();
}
