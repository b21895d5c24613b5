#include "bench/ScratchDataRoots.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <unistd.h>

namespace
{
/** This run's own folder under "quenvar-bench", removed when the process ends: what one run
    stores (an editor's width, presets, settings) never reaches the next run, nor a run of
    another user of the machine at the same time. */
struct ScratchFolder
{
    ScratchFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("quenvar-bench")
                      .getNonexistentChildFile ("run-" + juce::String ((int) ::getpid()), {}, false))
    {
        folder.createDirectory();
    }

    ~ScratchFolder() { folder.deleteRecursively(); }

    const juce::File folder;
};
} // namespace

void quenvar::bench::useScratchDataRoots()
{
    static const ScratchFolder scratch;
    static const bool done = [] {
        const auto user = scratch.folder.getChildFile ("user"), machine = scratch.folder.getChildFile ("machine");
        user.createDirectory();
        machine.createDirectory();
        ::setenv ("QUENVAR_USER_DATA_ROOT", user.getFullPathName().toRawUTF8(), 1);
        ::setenv ("QUENVAR_MACHINE_DATA_ROOT", machine.getFullPathName().toRawUTF8(), 1);
        return true;
    }();
    juce::ignoreUnused (done);
}
