#pragma once

#include <JuceHeader.h>

#include "engine/InternalPlugin.h"

/** The module's background thread "Plug Load-Save Thread": it performs one job per start (load
    settings, load a state) away from the host's and the audio thread, under the module's load
    lock, while the module's output fades out. */
class InternalPlugin::PlugLoadSave : public juce::Thread
{
public:
    /** Jobs; `mode` names the one the next start performs. */
    enum Mode : int
    {
        loadSettingsMode = 0,
        savingMode = 1,
        loadStateMode = 2,
        savePresetMode = 3
    };

    /** An idle thread for the module; the tree starts invalid. */
    explicit PlugLoadSave (InternalPlugin& ownerModule);

    /** Stops the thread (10000 ms, never killing), then releases the tree. */
    ~PlugLoadSave() override;

    /** Performs the job of `mode` and ends. */
    void run() override;

    /** The job the next start performs. Set before starting, from another thread. */
    std::atomic<int> mode { loadSettingsMode };

    /** The tree of the current job (set before a state load). */
    juce::ValueTree tree;

private:
    InternalPlugin& owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlugLoadSave)
};
