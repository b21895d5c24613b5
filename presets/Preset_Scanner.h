#pragma once

#include <JuceHeader.h>

#include "engine/InternalPlugin.h"

/** The module's content rescanner "MV Content RESCANNER": an administrator tool that walks the
    module's presets and content in one of several modes. Created on first use by
    InternalPlugin::startContentRescan; the module stops it (10000 ms) and deletes it. */
class InternalPlugin::Preset_Scanner : public juce::Thread
{
public:
    explicit Preset_Scanner (InternalPlugin& module);
    ~Preset_Scanner() override;

    /** Visits the content for the current mode, telling the module about each item. */
    void run() override;

    /** What the next run does (0 refreshes the current preset). Set before starting. */
    std::atomic<int> mode { 0 };

private:
    InternalPlugin& owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Preset_Scanner)
};
