#include "engine/HostWriteTrail.h"

#include <algorithm>

namespace
{
/** A road's writes as one reader saw them, the newest first. */
struct Seen
{
    template <typename Arrivals, int depth>
    static Seen of (const Arrivals& road) noexcept
    {
        Seen seen;
        const auto count = road.count.load (std::memory_order_acquire);
        seen.arrival = road.arrival.load (std::memory_order_acquire);
        seen.size = (int) std::min<std::uint32_t> (count, (std::uint32_t) depth);
        for (int i = 0; i < seen.size; ++i)
            seen.values[(size_t) i] = road.values[(size_t) ((count - 1 - (std::uint32_t) i) % depth)].load (std::memory_order_relaxed);
        return seen;
    }

    /** Whether the road had `value` before its newest write. */
    [[nodiscard]] bool hadEarlier (float value) const noexcept
    {
        for (int i = 1; i < size; ++i)
            if (values[(size_t) i] == value)
                return true;
        return false;
    }

    [[nodiscard]] float newest() const noexcept { return values[0]; }

    std::array<float, 8> values {};
    int size = 0;
    std::uint64_t arrival = 0;
};
} // namespace

void HostWriteTrail::reset (int numParameters)
{
    size = std::max (0, numParameters);
    parameters = size > 0 ? std::make_unique<Parameter[]> ((size_t) size) : nullptr;
}

void HostWriteTrail::note (Road road, int index, float value) noexcept
{
    if (index < 0 || index >= size)
        return;

    auto& arrivals = road == Road::controller ? parameters[(size_t) index].controller : parameters[(size_t) index].plugin;
    // The plug-in's road has two writers (a block's changes, and the controller writing into the
    // plug-in while the host does not play): a writer that lost the slot to the other one writes
    // again into the next. The value is in its slot before the count shows it.
    auto slot = arrivals.count.load (std::memory_order_relaxed);
    do
        arrivals.values[(size_t) (slot % depth)].store (value, std::memory_order_relaxed);
    while (! arrivals.count.compare_exchange_weak (slot, slot + 1, std::memory_order_release, std::memory_order_relaxed));

    arrivals.arrival.store (clock.fetch_add (1, std::memory_order_relaxed) + 1, std::memory_order_release);
}

bool HostWriteTrail::pluginHoldsLatestWrite (int index) const noexcept
{
    if (index < 0 || index >= size)
        return true;

    static_assert (depth == 8, "Seen keeps eight values");
    const auto& parameter = parameters[(size_t) index];
    const auto controller = Seen::of<Arrivals, depth> (parameter.controller);
    const auto plugin = Seen::of<Arrivals, depth> (parameter.plugin);

    // Nothing came by the controller that the plug-in could lack.
    if (controller.size == 0)
        return true;

    // The controller holds a write that has not reached the plug-in.
    if (plugin.size == 0)
        return false;

    if (controller.newest() == plugin.newest())
        return true;

    // The road behind holds a value the other one had before its newest write.
    const auto pluginBehind = controller.hadEarlier (plugin.newest());
    const auto controllerBehind = plugin.hadEarlier (controller.newest());
    if (pluginBehind != controllerBehind)
        return controllerBehind;

    // Writes that took different values by each road: the one that arrived last is the latest.
    return plugin.arrival > controller.arrival;
}
