#pragma once

#include "engine/InternalPlugin.h"

#include <atomic>

namespace quenvar::test
{
/** A small concrete effect module: its effect multiplies the block by `effectGain`, records how
    it was prepared and counts its calls; `busyLoading` stands in for a running state load. */
class TestModule : public InternalPlugin
{
public:
    TestModule()
        : InternalPlugin (BusesProperties()
                              .withInput ("In", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
    {
    }

    // The module's threads call its virtual functions: they stop before this class goes.
    ~TestModule() override { stopThreads(); }

    const juce::String getName() const override { return "TestModule"; }

    void prepareEffect (double rate, int block) override
    {
        preparedRate = rate;
        preparedBlock = block;
    }

    void processEffect (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        effectCalls.fetch_add (1);
        buffer.applyGain (effectGain);
    }

    juce::Component* createEffectComponent() override { return new juce::Component(); }

    bool isBusyLoading() override { return busyLoading.load() || InternalPlugin::isBusyLoading(); }

    double preparedRate = 0.0;
    int preparedBlock = 0;
    float effectGain = 0.0f;
    std::atomic<int> effectCalls { 0 };
    std::atomic<bool> busyLoading { false };
};
} // namespace quenvar::test
