#pragma once

#include "tests/targets/BareVst3Host.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quenvar::test
{
/** A host that writes parameters the way Ardour does, through the bare VST3 interfaces: each write
    goes to the processor with the next block and, in an order and with delays that `Timing`
    chooses, to the edit controller (`setParamNormalized`), or not at all; a processing thread of its own
    runs blocks all the while. It answers the plug-in as Ardour does: an edit (`performEdit`) and
    a value the processor reports after a block become its own values, and when asked to reread
    (`restartComponent` with kParamValuesChanged) it reads every value from the controller and
    takes each one that differs as its own, handing it to the processor too.

    Delays are drawn from a seeded random source at the points where the order of the two roads,
    the blocks and the plug-in's own messages can change. */
class TwoRoadHost final : public Steinberg::Vst::IComponentHandler
{
public:
    /** How a write travels. */
    enum class Road
    {
        controllerFirst,       ///< the controller at once, the processor with a later block
        controllerFirstBlockByBlock, ///< the controller at once, the processor one change of a parameter per block, in order
        processorFirst,        ///< the processor with the next block, the controller a moment later from another thread
        processorOnly,         ///< the processor with the next block, the controller never (Ardour's scripted writes)
        bothOnProcessingThread, ///< both at the start of the next block, on the processing thread
        controllerOnly          ///< the controller at once, the processor never (a host that drops what it queued)
    };

    struct Timing
    {
        Road road = Road::controllerFirst;
        bool playing = false;   ///< the process context says the transport rolls
        int longestDelayMs = 3; ///< the longest delay drawn at each point
    };

    /** Prepares the instance for stereo blocks of 512 samples at 48 kHz, becomes its controller's
        handler and starts processing. */
    TwoRoadHost (BareVst3Host::Instance& instance, int seed);

    /** Stops processing and lets go of the instance. */
    ~TwoRoadHost();

    /** The identifier of the parameter with this title (the name a host shows); fails the test
        when there is none. */
    [[nodiscard]] Steinberg::Vst::ParamID idOf (const juce::String& title) const;

    /** Changes how writes travel from here on. */
    void setTiming (Timing newTiming);

    /** Writes a value, as a host's user or script does, on the calling thread (the host's
        message thread). */
    void write (Steinberg::Vst::ParamID id, double value);

    /** The host's own value of a parameter: what it shows, saves and automates. */
    [[nodiscard]] double shown (Steinberg::Vst::ParamID id) const;

    /** Waits, while processing goes on, until every write has gone by both roads, `settled`
        holds and the plug-in has told the host nothing for `quietMs`; at most `timeoutMs`.
        Returns whether the writes were delivered and `settled` held at the end. */
    bool waitUntil (const std::function<bool()>& settled, int quietMs, int timeoutMs);

    /** How often the plug-in has asked the host to reread its values so far. */
    [[nodiscard]] int getNumRereads() const noexcept { return rereads.load(); }

    // IComponentHandler
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; } // owned by the test
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32 flags) override;

private:
    void process();
    void deliverControllerWrites();
    void delay();
    void takeFromPlugin (Steinberg::Vst::ParamID id, double value);

    BareVst3Host::Instance& instance;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    std::map<juce::String, Steinberg::Vst::ParamID> ids;

    mutable std::mutex lock; // guards everything below but the atomics; never held in a call into the plug-in
    Timing timing;
    juce::Random random;
    std::map<Steinberg::Vst::ParamID, double> values;           // the host's own
    std::vector<std::pair<Steinberg::Vst::ParamID, double>> toProcessor, toControllerLater, toControllerInBlock;
    std::atomic<double> lastNewsMs { 0.0 };
    std::atomic<int> rereads { 0 };
    std::atomic<bool> running { true };
    std::thread processing, controllerUpdates;
};
} // namespace quenvar::test
