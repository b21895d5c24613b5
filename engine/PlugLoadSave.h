#pragma once

#include <JuceHeader.h>

#include "engine/InternalPlugin.h"
#include "engine/LoadStamp.h"

/** The module's background thread "Plug Load-Save Thread": it performs one job per start (load
    settings, load a state) away from the host's and the audio thread, under the module's load
    lock, while the module's output fades out. It never stops or restarts itself; the module
    starts it (message thread) and stops it by asking it to exit, never by killing it. */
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

    /** True while the thread runs a settings or state load. Any thread. */
    [[nodiscard]] bool isWorking() const;

    /** What `finishJob` does with a running settings load: waits for it, or asks it to stop as
        any other job. */
    enum class SettingsLoad
    {
        askToStop,
        waitForIt
    };

    /** Ends a running job before a new one starts: a settings load is waited for (it is never
        cut off half-applied), any other job is asked to stop; both wait at most `timeoutMs`.
        Never from the thread itself. */
    void finishJob (SettingsLoad settingsLoad, int timeoutMs);

    /** Stops the thread for the module's end (never killing it, waiting at most `timeoutMs`):
        a state load stopped this way is not started again, and no job starts any more. Never
        from the thread itself. */
    void stopForGood (int timeoutMs);

    /** True once the module is going: nothing starts the thread any more. Any thread. */
    [[nodiscard]] bool isClosing() const noexcept { return closing.load(); }

    /** The job the next start performs. Set before starting, from another thread. */
    std::atomic<int> mode { loadSettingsMode };

    /** The tree of the current job: the thread's own copy of the state node for a state load,
        the settings tree for a settings load. Set before starting. */
    juce::ValueTree tree;

    /** The number of the state load this job performs (set with `tree`). */
    int generation = 0;

    /** The load stamp of the state load this job performs (set with `tree`): values the host
        wrote after that state was handed in are left alone. */
    LoadStamp::Value stamp = LoadStamp::none;

private:
    void loadState();
    void loadSettings();

    /** Called when a state load stops before its state is applied whole. */
    void retryStoppedLoad();

    std::atomic<bool> closing { false };

    InternalPlugin& owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlugLoadSave)
};
