#include "bench/ScratchDataRoots.h"

#include <JuceHeader.h>

#include <cstdlib>

void quenvar::bench::useScratchDataRoots()
{
    static const bool done = [] {
        const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quenvar-bench");
        const auto user = dir.getChildFile ("user"), machine = dir.getChildFile ("machine");
        user.createDirectory();
        machine.createDirectory();
        ::setenv ("QUENVAR_USER_DATA_ROOT", user.getFullPathName().toRawUTF8(), 1);
        ::setenv ("QUENVAR_MACHINE_DATA_ROOT", machine.getFullPathName().toRawUTF8(), 1);
        return true;
    }();
    juce::ignoreUnused (done);
}
