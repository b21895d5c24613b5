#include "engine/HostWriteTrail.h"

#include <algorithm>
#include <cstring>

namespace
{
// An arrival packed into one word: present, whether the controller wrote it into the plug-in too,
// whether it is a report of the plug-in's own, the low bits of its stamp, and the value's bits.
constexpr std::uint64_t presentBit = 1ull << 63;
constexpr std::uint64_t intoPluginBit = 1ull << 62;
constexpr std::uint64_t reportBit = 1ull << 61;
constexpr int stampBits = 29;
constexpr std::uint64_t stampMask = (1ull << stampBits) - 1;
// Arrivals further back than this are long settled (and their short stamps could be mistaken).
constexpr std::uint64_t oldestAge = 1ull << (stampBits - 1);

std::uint64_t pack (std::uint64_t stamp, HostWriteTrail::Road road, float value) noexcept
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof bits);
    const auto kindBits = road == HostWriteTrail::Road::controllerIntoPlugin ? intoPluginBit
                        : road == HostWriteTrail::Road::pluginReport         ? reportBit
                                                                             : 0;
    return presentBit | kindBits | ((stamp & stampMask) << 32) | bits;
}

float valueOf (std::uint64_t entry) noexcept
{
    const auto bits = (std::uint32_t) (entry & 0xffffffffu);
    float value = 0.0f;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

enum class Kind
{
    controller,
    controllerIntoPlugin,
    plugin,
    pluginReport
};

struct Event
{
    std::uint64_t age = 0; // stamps before the newest one when the reader looked
    Kind kind = Kind::controller;
    float value = 0.0f;
};

/** Both roads' arrivals of a parameter as one reader saw them, the oldest first. */
struct Seen
{
    std::array<Event, 2 * HostWriteTrail::depth> events {};
    int size = 0;

    template <typename Arrivals>
    void add (const Arrivals& road, bool controllerRoad, std::uint64_t now, std::uint64_t forgottenAge, std::uint64_t& cutAge) noexcept
    {
        const auto overflowed = road.claimed.load (std::memory_order_acquire) > (std::uint32_t) HostWriteTrail::depth;
        std::uint64_t roadOldest = 0;
        for (const auto& slot : road.entries)
        {
            const auto entry = slot.load (std::memory_order_acquire);
            if ((entry & presentBit) == 0)
                continue;

            // An arrival stamped after the reader took `now` wraps to a huge age: not arrived yet.
            const auto age = ((now & stampMask) - ((entry >> 32) & stampMask)) & stampMask;
            if (age >= oldestAge || age >= forgottenAge)
                continue;

            const auto kind = ! controllerRoad                ? Kind::plugin
                            : (entry & reportBit) != 0         ? Kind::pluginReport
                            : (entry & intoPluginBit) != 0     ? Kind::controllerIntoPlugin
                                                               : Kind::controller;
            events[(size_t) size++] = { age, kind, valueOf (entry) };
            roadOldest = std::max (roadOldest, age);
        }

        // A road that has let arrivals go is read only from its oldest one kept: what came
        // before that by the other road is taken as settled.
        if (overflowed)
            cutAge = std::min (cutAge, roadOldest);
    }

    void keepFrom (std::uint64_t cutAge) noexcept
    {
        const auto end = std::remove_if (events.begin(), events.begin() + size, [cutAge] (const Event& e) { return e.age > cutAge; });
        size = (int) (end - events.begin());
        std::sort (events.begin(), events.begin() + size, [] (const Event& a, const Event& b) { return a.age > b.age; });
    }
};

/** A small list of values in arrival order. */
struct Values
{
    std::array<float, 2 * HostWriteTrail::depth> items {};
    int size = 0;

    void push (float v) noexcept
    {
        if (size == (int) items.size())
            dropFront (1);
        items[(size_t) size++] = v;
    }

    void dropFront (int n) noexcept
    {
        n = std::min (n, size);
        std::copy (items.begin() + n, items.begin() + size, items.begin());
        size -= n;
    }

    [[nodiscard]] int find (float v) const noexcept
    {
        for (int i = 0; i < size; ++i)
            if (items[(size_t) i] == v)
                return i;
        return -1;
    }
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

    auto& parameter = parameters[(size_t) index];
    // A report goes by the controller, which takes the plug-in's value as the host's.
    auto& arrivals = road == Road::plugin ? parameter.plugin : parameter.controller;
    // Stamped first, then given a slot of its own: two writers on one road (a block's changes, a
    // host writing the controller from two threads) never share a slot, and a reader orders the
    // arrivals by their stamps, not by their slots.
    const auto stamp = parameter.clock.fetch_add (1, std::memory_order_acq_rel) + 1;
    const auto slot = arrivals.claimed.fetch_add (1, std::memory_order_acq_rel) % (std::uint32_t) depth;
    arrivals.entries[slot].store (pack (stamp, road, value), std::memory_order_release);

    if (road == Road::controller || road == Road::controllerIntoPlugin)
        parameter.blockOfLatestControllerWrite.store (blocks.load (std::memory_order_acquire), std::memory_order_release);
}

void HostWriteTrail::noteBlock() noexcept
{
    blocks.fetch_add (1, std::memory_order_acq_rel);
}

void HostWriteTrail::forgetWrites() noexcept
{
    for (int i = 0; i < size; ++i)
    {
        auto& parameter = parameters[(size_t) i];
        parameter.forgottenUpTo.store (parameter.clock.load (std::memory_order_acquire), std::memory_order_release);
    }
}

bool HostWriteTrail::pluginHoldsLatestWrite (int index) const noexcept
{
    if (index < 0 || index >= size)
        return true;

    const auto& parameter = parameters[(size_t) index];
    const auto forgottenUpTo = parameter.forgottenUpTo.load (std::memory_order_acquire);
    const auto now = parameter.clock.load (std::memory_order_acquire);
    const auto forgottenAge = now - std::min (now, forgottenUpTo);

    Seen seen;
    auto cutAge = oldestAge;
    seen.add (parameter.controller, true, now, forgottenAge, cutAge);
    seen.add (parameter.plugin, false, now, forgottenAge, cutAge);
    seen.keepFrom (cutAge);

    // Replays the arrivals in their order. `pending` holds the controller writes that the
    // processor has not carried yet, in their order; `unexplained` the processor's arrivals since
    // the last controller write that carried none of the pending ones (the host's own writes to
    // the processor, which a host that writes the processor first copies to the controller later).
    Values pending, unexplained;
    bool anyControllerWrite = false, pluginValueKnown = false;
    float pluginValue = 0.0f, controllerValue = 0.0f;
    for (int e = 0; e < seen.size; ++e)
    {
        const auto& event = seen.events[(size_t) e];
        if (event.kind == Kind::plugin)
        {
            pluginValue = event.value;
            pluginValueKnown = true;
            // The processor's road carries the controller's writes in their order, but a host
            // may merge several into one change: the earliest pending write with this value is
            // the one it carries, and the ones before it reached the plug-in merged into it. (A
            // later one with the same value may as well be a newer write, so it still waits.)
            if (const auto carried = pending.find (event.value); carried >= 0)
                pending.dropFront (carried + 1);
            else if (pending.size == 0)
                unexplained.push (event.value);
            continue;
        }

        if (event.kind == Kind::pluginReport)
        {
            // The host now holds the plug-in's value as its own; handed back to the processor,
            // it is that same value, not a newer write. Writes still pending stay so.
            pluginValue = controllerValue = event.value;
            pluginValueKnown = true;
            continue;
        }

        anyControllerWrite = true;
        controllerValue = event.value;
        if (event.kind == Kind::controllerIntoPlugin)
        {
            pluginValue = event.value;
            pluginValueKnown = true;
        }

        // With nothing pending, a controller write with the value of one of the processor's
        // unexplained arrivals is the copy of that write that reaches the controller late.
        const auto copyOf = pending.size == 0 ? unexplained.find (event.value) : -1;
        if (copyOf >= 0)
        {
            unexplained.dropFront (copyOf + 1);
            continue;
        }

        pending.push (event.value);
        unexplained.size = 0;
    }

    if (! anyControllerWrite || pending.size == 0)
        return true;

    // The processor has long had every block the host would hand these writes to it with.
    const auto blockNow = blocks.load (std::memory_order_acquire);
    if (blockNow - std::min (blockNow, parameter.blockOfLatestControllerWrite.load (std::memory_order_acquire)) >= blocksToCarry)
        return true;

    // A write is still on its way; the plug-in's value is the host's latest only while it
    // equals the controller's newest.
    return pluginValueKnown && pluginValue == controllerValue;
}
