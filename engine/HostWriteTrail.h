#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

/** The host's recent writes of each parameter as they arrive on the two roads a VST3 host writes
    by: the edit controller (`setParamNormalized`, on a host thread) and the processor (the
    parameter changes handed in with a block, on a processing thread, or the controller's own
    write into the plug-in while the host does not play).

    A host writes by both roads in its own order and at its own time, or by the processor alone:
    one road can carry a write the other has not had (a host that queues its writes for the next
    block, one that updates the controller from its user-interface thread a moment later, or one
    that leaves the controller as it was). Until a write has arrived by both, the controller and
    the plug-in disagree, and only one of them holds the host's latest value.
    `pluginHoldsLatestWrite` tells which, so that what the plug-in tells the host (a value the host
    rereads, an edit, a repaired value) never carries a value older than the host's latest write.

    Writers never lock or allocate; any thread may ask. Sized once, before the host writes. */
class HostWriteTrail
{
public:
    /** The road a host write came by. */
    enum class Road
    {
        controller,
        plugin
    };

    /** Room for `numParameters` parameters, with no writes noted. Not while others note or ask. */
    void reset (int numParameters);

    /** Notes the value a host write set, once it has arrived by `road`: for the plug-in's road,
        once the plug-in holds it. Indices outside the trail are ignored. Any thread; lock-free. */
    void note (Road road, int index, float value) noexcept;

    /** True when the plug-in holds the host's latest write of the parameter (or a value of its
        own made since): the write that arrived last by the controller has also reached the
        plug-in, or the controller's road is the one behind. False while the host's latest write
        has reached only the controller. Any thread; lock-free. */
    [[nodiscard]] bool pluginHoldsLatestWrite (int index) const noexcept;

private:
    static constexpr int depth = 8;

    /** One road's latest writes of a parameter: the newest at count - 1, modulo depth. */
    struct Arrivals
    {
        std::atomic<std::uint32_t> count { 0 };
        std::atomic<std::uint64_t> arrival { 0 };
        std::array<std::atomic<float>, depth> values {};
    };

    struct Parameter
    {
        Arrivals controller, plugin;
    };

    std::unique_ptr<Parameter[]> parameters;
    int size = 0;
    std::atomic<std::uint64_t> clock { 0 };
};
