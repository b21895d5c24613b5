#include "presets/Preset_Scanner.h"

#include "engine/StopThreadWithoutKilling.h"

InternalPlugin::Preset_Scanner::Preset_Scanner (InternalPlugin& module)
    : juce::Thread ("MV Content RESCANNER"), owner (module)
{
}

InternalPlugin::Preset_Scanner::~Preset_Scanner()
{
    stopThreadWithoutKilling (*this, 10000);
    waitForThreadToExit (-1);
}

void InternalPlugin::Preset_Scanner::run()
{
    if (! threadShouldExit())
        owner.contentRescanned();
}
