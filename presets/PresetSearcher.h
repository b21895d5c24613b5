#pragma once

#include <JuceHeader.h>

#include "engine/InternalPlugin.h"

#include <memory>

/** The module's preset search thread "Preset Searching": keeps the module's preset index in step
    with the preset folders and the content library. Created idle with the module; the module
    stops it (3000 ms) and deletes it at destruction. */
class InternalPlugin::PresetSearcher : public juce::Thread,
                                       public juce::Timer
{
public:
    /** An idle searcher for the module: empty search record, shared data, weak module reference. */
    explicit PresetSearcher (InternalPlugin& module);
    ~PresetSearcher() override;

    void run() override;
    void timerCallback() override;

    /** What the next run does. */
    enum Mode : int
    {
        folderPass = 1,  ///< brings the preset list in step with the preset folders
        libraryScan = 2, ///< checks the library's presets
        idle = 3
    };

    /** The mode of the next run; set before starting. */
    std::atomic<int> mode { idle };

    /** The current search (text and filters), empty at construction. */
    juce::ValueTree searchRecord { "search" };

private:
    std::shared_ptr<MySharedData> sharedData;
    juce::WeakReference<InternalPlugin> owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSearcher)
};
