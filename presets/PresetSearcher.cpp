#include "presets/PresetSearcher.h"

#include "engine/MySharedData.h"
#include "engine/StopThreadWithoutKilling.h"

InternalPlugin::PresetSearcher::PresetSearcher (InternalPlugin& module)
    : juce::Thread ("Preset Searching"),
      sharedData (getSharedData()),
      owner (&module)
{
}

InternalPlugin::PresetSearcher::~PresetSearcher()
{
    stopTimer();
    stopThreadWithoutKilling (*this, 3000);
    waitForThreadToExit (-1);
}

void InternalPlugin::PresetSearcher::run() {}

void InternalPlugin::PresetSearcher::timerCallback()
{
    stopTimer();
}
