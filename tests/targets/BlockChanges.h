/*
 * Parameter changes for one process() call, held by the test: BlockChanges owns a fixed array of
 * 64 ValueQueues, and addParameterData finds the queue already holding a parameter or claims the
 * next unused one. set goes through addParameterData and then addPoint, so each parameter ends
 * with a single point at offset 0 carrying its last value. clear only resets the count, so the
 * same queues are reused by the next block. Reference counting does nothing, so both objects must
 * outlive the call that reads them.
 */
#pragma once

#include "tests/targets/BareVst3Host.h"

#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <array>

namespace quenvar::test
{
/** One parameter's changes in a block: its last point only, as the plug-in reads them. */
class ValueQueue final : public Steinberg::Vst::IParamValueQueue
{
public:
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        return queryOneInterface<Steinberg::Vst::IParamValueQueue> (this, iid, obj);
    }

    // Always 1 and never deletes: the queue lives inside its BlockChanges' array.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return 1; }

    // Only point 0 exists, and its offset is always 0, so the value holds from the first sample of
    // the block.
    Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset, Steinberg::Vst::ParamValue& value) override
    {
        if (index != 0)
            return Steinberg::kResultFalse;
        sampleOffset = 0;
        value = last;
        return Steinberg::kResultTrue;
    }

    // The offset asked for is ignored and each point replaces the one before: adding 0.2 and then
    // 0.7 leaves one point, 0.7, at index 0.
    Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32, Steinberg::Vst::ParamValue value, Steinberg::int32& index) override
    {
        last = value;
        index = 0;
        return Steinberg::kResultTrue;
    }

    Steinberg::Vst::ParamID id = 0;
    Steinberg::Vst::ParamValue last = 0.0;
};

/** A block's parameter changes, one queue per parameter, as a host hands them to process(). */
class BlockChanges final : public Steinberg::Vst::IParameterChanges
{
public:
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        return queryOneInterface<Steinberg::Vst::IParameterChanges> (this, iid, obj);
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::int32 PLUGIN_API getParameterCount() override { return used; }

    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override
    {
        // Slots at or past `used` still hold ids and values from earlier blocks, so they are never
        // handed out here.
        return index >= 0 && index < used ? &queues[(size_t) index] : nullptr;
    }

    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id, Steinberg::int32& index) override
    {
        // A parameter already in the block gets its own queue back, with `index` set to its slot,
        // so it never has two queues.
        for (index = 0; index < used; ++index)
            if (queues[(size_t) index].id == id)
                return &queues[(size_t) index];
        // All 64 slots are taken: no queue is made for this id.
        if (used == (Steinberg::int32) queues.size())
            return nullptr;
        index = used++;
        // A reclaimed slot keeps the value of an earlier block until addPoint writes over it,
        // which set always does.
        queues[(size_t) index].id = id;
        return &queues[(size_t) index];
    }

    /** Sets `id`'s value for the block. */
    void set (Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value)
    {
        Steinberg::int32 index = 0;
        // A 65th distinct parameter in one block is dropped without a sign.
        if (auto* queue = addParameterData (id, index))
            queue->addPoint (0, value, index);
    }

    void clear() { used = 0; }

private:
    std::array<ValueQueue, 64> queues;
    Steinberg::int32 used = 0;
};
} // namespace quenvar::test
