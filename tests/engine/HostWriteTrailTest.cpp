// Which side holds a host's latest write while its two roads disagree.
#include "engine/HostWriteTrail.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Road = HostWriteTrail::Road;

struct Arrival
{
    Road road;
    float value;
};

struct Case
{
    const char* description;
    std::vector<Arrival> arrivals;
    bool pluginHoldsLatest;
};

constexpr auto c = Road::controller;
constexpr auto p = Road::plugin;
} // namespace

TEST (HostWriteTrailTest, TellsWhichSideHoldsTheHostsLatestWrite)
{
    const std::vector<Case> cases {
        { "nothing written", {}, true },
        { "written by the processor alone", { { p, 0.3f } }, true },
        { "a write that reached only the controller", { { c, 0.3f } }, false },
        { "the same write by both roads, controller first", { { c, 0.3f }, { p, 0.3f } }, true },
        { "the same write by both roads, processor first", { { p, 0.3f }, { c, 0.3f } }, true },
        { "the controller behind: the processor has had its value and a newer one",
          { { p, 0.1f }, { c, 0.1f }, { p, 0.6f }, { p, 0.7f } }, true },
        { "the processor behind: the controller has had its value and a newer one",
          { { c, 0.1f }, { p, 0.1f }, { c, 0.6f }, { c, 0.7f } }, false },
        { "the processor still on an older write that arrived after the controller's newer one",
          { { c, 0.1f }, { c, 0.6f }, { p, 0.1f } }, false },
        { "the controller still on an older write that arrived after the processor's newer one",
          { { p, 0.1f }, { p, 0.6f }, { c, 0.1f } }, true },
        { "a value written again by the controller, the processor one write behind",
          { { c, 0.2f }, { p, 0.2f }, { c, 0.5f }, { p, 0.5f }, { c, 0.2f } }, false },
        { "more writes than the trail keeps, the processor behind",
          { { c, 0.0f }, { p, 0.0f }, { c, 0.1f }, { c, 0.2f }, { c, 0.3f }, { c, 0.4f }, { c, 0.5f }, { c, 0.6f }, { c, 0.7f }, { c, 0.8f }, { c, 0.9f } }, false },
        { "different values by each road: the one that arrived last",
          { { c, 0.2f }, { p, 0.9f } }, true },
        { "different values by each road, the controller's last", { { p, 0.9f }, { c, 0.2f } }, false },
    };

    for (const auto& test : cases)
    {
        HostWriteTrail trail;
        trail.reset (3);
        for (const auto& arrival : test.arrivals)
            trail.note (arrival.road, 1, arrival.value);
        EXPECT_EQ (trail.pluginHoldsLatestWrite (1), test.pluginHoldsLatest) << test.description;
        EXPECT_TRUE (trail.pluginHoldsLatestWrite (0)) << test.description << ": another parameter";
    }
}

TEST (HostWriteTrailTest, IndicesOutsideTheTrailAreIgnored)
{
    HostWriteTrail trail;
    trail.note (Road::controller, 0, 0.5f); // not sized yet
    trail.reset (2);
    trail.note (Road::controller, -1, 0.5f);
    trail.note (Road::controller, 2, 0.5f);
    EXPECT_TRUE (trail.pluginHoldsLatestWrite (-1));
    EXPECT_TRUE (trail.pluginHoldsLatestWrite (2));
    EXPECT_TRUE (trail.pluginHoldsLatestWrite (0));
    EXPECT_TRUE (trail.pluginHoldsLatestWrite (1));
}
