#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

/** The host's recent writes of each parameter as they arrive on the two roads a VST3 host writes
    by: the edit controller (`setParamNormalized`, on a host thread) and the processor (the
    parameter changes handed in with a block, on a processing thread).

    A host writes by both roads in its own order and at its own time, or by the processor alone:
    one road can carry a write the other has not had (a host that queues its writes for the next
    block, one that updates the controller from its user-interface thread a moment later, one that
    hands several controller writes to the processor as one change, or one that leaves the
    controller as it was). Until the roads agree, only one of the controller and the plug-in holds
    the host's latest value. `pluginHoldsLatestWrite` tells whether the plug-in does, so that what
    the plug-in tells the host (a value the host rereads, an edit, a repaired value) never carries
    a value older than the host's latest write.

    The order comes from when the writes arrived, never from their values alone: each arrival is
    stamped in turn, and the processor's road is read as carrying the controller's writes in their
    order, several of them perhaps merged into one change. A value seen twice is ambiguous (0, 1, 0
    on the controller and 0 then 1 on the processor: the 1 is the second write, and the third is
    still on its way); where the order cannot be known, the answer is "not yet" until the roads
    agree again, or until the processor has carried `depth` writes of the parameter or processed
    `blocksToCarry` blocks since: a controller write that its road has not brought by then has
    reached the plug-in some other way (merged into a later change), and a report held until then
    goes out. A value of the plug-in's own that the host is told and hands back to the processor
    is no newer write: it holds nothing back.

    Writers never lock or allocate; any thread may ask. Sized once, before the host writes. */
class HostWriteTrail
{
public:
    /** The road a host write came by. */
    enum class Road
    {
        controller,          ///< the edit controller, and only it
        controllerIntoPlugin, ///< the edit controller, which wrote it into the plug-in too (the host does not play)
        plugin,              ///< the processor: the plug-in holds it from here on
        pluginReport         ///< no host write: a value of the plug-in's own (an edit, a repair) that the controller has taken and the host is told or rereads; the host may hand it back to the processor
    };

    /** Room for `numParameters` parameters, with no writes noted. Not while others note or ask. */
    void reset (int numParameters);

    /** Notes the value a host write set, once it has arrived by `road` (or, by
        `Road::pluginReport`, a value of the plug-in's own that the host is told). Indices outside
        the trail are ignored. Any thread; lock-free. */
    void note (Road road, int index, float value) noexcept;

    /** Notes that the processor has processed a block. Audio thread; lock-free. */
    void noteBlock() noexcept;

    /** Forgets every write noted so far, as when the host loads a state: the values it holds
        replace the writes, whichever road they were on. Any thread; lock-free. */
    void forgetWrites() noexcept;

    /** True when the plug-in holds the host's latest write of the parameter (or a value of its
        own made since): every write that arrived by the controller has reached the plug-in, or
        the plug-in holds the value of the controller's newest one. False while a controller
        write may still be on its way to the plug-in and the plug-in holds another value. Any
        thread; lock-free. */
    [[nodiscard]] bool pluginHoldsLatestWrite (int index) const noexcept;

    /** How many of its latest arrivals each road keeps per parameter. */
    static constexpr int depth = 8;

    /** How many blocks the processor processes after a parameter's latest controller write
        before the writes still pending are taken as having reached the plug-in (merged into a
        change the order of which could not be told): a host hands its writes to the processor
        with its next blocks. */
    static constexpr std::uint64_t blocksToCarry = 32;

private:
    /** One road's latest arrivals of a parameter, each a stamp and a value packed into one word
        (empty while zero). */
    struct Arrivals
    {
        std::atomic<std::uint32_t> claimed { 0 };
        std::array<std::atomic<std::uint64_t>, depth> entries {};
    };

    struct Parameter
    {
        Arrivals controller, plugin;
        std::atomic<std::uint64_t> clock { 0 };
        std::atomic<std::uint64_t> forgottenUpTo { 0 };
        std::atomic<std::uint64_t> blockOfLatestControllerWrite { 0 };
    };

    std::unique_ptr<Parameter[]> parameters;
    std::atomic<std::uint64_t> blocks { 0 };
    int size = 0;
};
