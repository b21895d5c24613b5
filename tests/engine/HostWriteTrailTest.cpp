// Which side holds a host's latest write while its two roads disagree.
#include "engine/HostWriteTrail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using Road = HostWriteTrail::Road;

// One arrival at the trail: the road it came by and the value it carried.
struct Arrival
{
    Road road;
    float value;
};

// A table row: the arrivals in order, and whether pluginHoldsLatestWrite (1) is expected to answer
// yes once they have all been noted.
struct Case
{
    const char* description;
    std::vector<Arrival> arrivals;
    bool pluginHoldsLatest;
};

// Short aliases keep the arrival lists readable: c controller, p plugin, cp controllerIntoPlugin,
// r pluginReport.
constexpr auto c = Road::controller;
constexpr auto p = Road::plugin;
constexpr auto cp = Road::controllerIntoPlugin;
constexpr auto r = Road::pluginReport;

// Sizes the trail for indices 0 to 2, which drops whatever the trail held before; every arrival
// then goes to index 1, so index 0 is a parameter that is never written.
void noteAll (HostWriteTrail& trail, const std::vector<Arrival>& arrivals)
{
    trail.reset (3);
    for (const auto& arrival : arrivals)
        trail.note (arrival.road, 1, arrival.value);
}
} // namespace

TEST (HostWriteTrailTest, TellsWhichSideHoldsTheHostsLatestWrite)
{
    // A yes means the processor's value is the host's latest write. Equal values by the two roads
    // count as one write, so a repeated controller 0.4 the processor already has still answers
    // yes. Two different values, one from each road, can't be ordered, so a controller 0.2 and
    // then a processor 0.9 expects no.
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
        { "0, 1, 0 on the controller, the processor's block with 1 after the second 0",
          { { c, 0.0f }, { p, 0.0f }, { c, 1.0f }, { c, 0.0f }, { p, 1.0f } }, false },
        { "0, 1, 0 on the controller, then all three by the processor",
          { { c, 0.0f }, { p, 0.0f }, { c, 1.0f }, { c, 0.0f }, { p, 1.0f }, { p, 0.0f } }, true },
        { "0, 1, 0 on the controller before any block, the first two by the processor",
          { { c, 0.0f }, { c, 1.0f }, { c, 0.0f }, { p, 0.0f }, { p, 1.0f } }, false },
        { "0, 1, 0 on the controller merged into one change by the processor",
          { { c, 0.0f }, { c, 1.0f }, { c, 0.0f }, { p, 0.0f } }, true },
        { "three controller writes merged into one change by the processor, then a write by the processor alone",
          { { c, 0.2f }, { c, 0.22f }, { c, 0.25f }, { p, 0.25f }, { p, 0.3f } }, true },
        { "the first two of three controller writes merged into one change, the third still on its way",
          { { c, 0.2f }, { c, 0.22f }, { c, 0.25f }, { p, 0.22f } }, false },
        { "the first two of three controller writes merged into one change, then the third",
          { { c, 0.2f }, { c, 0.22f }, { c, 0.25f }, { p, 0.22f }, { p, 0.25f }, { p, 0.3f } }, true },
        { "0.55, 0.6, 0.55 on the controller merged into one change, then a value of the plug-in's own told to the host and handed back by the processor",
          { { c, 0.55f }, { c, 0.6f }, { c, 0.55f }, { p, 0.55f }, { r, 0.8f }, { p, 0.8f } }, true },
        { "a value of the plug-in's own told to the host, then a controller write on its way",
          { { c, 0.55f }, { c, 0.6f }, { c, 0.55f }, { p, 0.55f }, { r, 0.8f }, { p, 0.8f }, { c, 0.3f } }, false },
        { "a controller write on its way, then the processor's own value told to the host: the write still overtakes it",
          { { p, 0.5f }, { r, 0.5f }, { c, 0.3f }, { p, 0.5f } }, false },
        { "a controller write, then another value by the processor: which came last cannot be told",
          { { c, 0.2f }, { p, 0.9f } }, false },
        { "different values by each road, the controller's last", { { p, 0.9f }, { c, 0.2f } }, false },
        { "a value the processor has had written again by the controller",
          { { c, 0.4f }, { p, 0.4f }, { c, 0.4f } }, true },
        { "the controller writing into the plug-in (the host does not play), its blocks later",
          { { cp, 0.0f }, { cp, 1.0f }, { cp, 0.0f } }, true },
        { "the controller writing into the plug-in, the block with 1 after the second 0",
          { { cp, 0.0f }, { cp, 1.0f }, { cp, 0.0f }, { p, 0.0f }, { p, 1.0f } }, false },
        { "the controller writing into the plug-in, every block delivered",
          { { cp, 0.0f }, { cp, 1.0f }, { cp, 0.0f }, { p, 0.0f }, { p, 1.0f }, { p, 0.0f } }, true },
        { "a controller write the processor never carries, held until the processor has carried as many writes as the trail keeps",
          { { c, 0.5f }, { p, 0.1f }, { p, 0.2f }, { p, 0.3f }, { p, 0.4f }, { p, 0.6f }, { p, 0.7f }, { p, 0.8f }, { p, 0.9f }, { p, 1.0f } }, true },
    };

    for (const auto& test : cases)
    {
        // A fresh trail for each case, so no case's writes carry into the next.
        HostWriteTrail trail;
        noteAll (trail, test.arrivals);
        EXPECT_EQ (trail.pluginHoldsLatestWrite (1), test.pluginHoldsLatest) << test.description;
        // Index 0 is sized by reset but never written, so it must answer yes in every case; this
        // shows writes to one parameter don't affect another.
        EXPECT_TRUE (trail.pluginHoldsLatestWrite (0)) << test.description << ": another parameter";
    }
}

// Explores every interleaving rather than hand-picked ones: it checks that the trail never says
// yes too early, and that it does say yes at the end.
TEST (HostWriteTrailTest, NeverLetsThePluginSpeakForAnOlderWriteInAnyOrderOfTwoOrThreeWrites)
{
    // A host writes two or three values (some of them equal) by both roads; the roads carry them
    // in the host's order each, interleaved in every way. After each arrival, a "yes" must mean the
    // plug-in holds the value of the host's latest write on either road; once both roads have
    // carried every write, the answer is "yes" (a report held back goes out then).
    const std::vector<std::vector<float>> writeSets {
        { 0.0f, 1.0f }, { 0.5f, 0.5f },
        { 0.0f, 1.0f, 0.0f }, { 0.0f, 1.0f, 0.5f }, { 0.0f, 0.0f, 1.0f }, { 0.0f, 1.0f, 1.0f }, { 0.3f, 0.3f, 0.3f },
    };

    for (const auto& writes : writeSets)
    {
        // n writes by each road give 2n arrivals.
        const auto n = (int) writes.size();
        // Each interleaving as the roads in arrival order: false = controller, true = processor.
        std::vector<bool> order (2 * (size_t) n, false);
        // The order starts as n controller arrivals, then n processor ones, which is the smallest
        // in sorted order. From there next_permutation visits each distinct sequence once: for n =
        // 2 that is 6 orders, for n = 3 it is 20.
        std::fill (order.begin() + n, order.end(), true);
        // A do-while, so the sorted starting order is tested too.
        do
        {
            HostWriteTrail trail;
            // A single parameter, index 0.
            trail.reset (1);
            int byController = 0, byProcessor = 0;
            // The label names the writes and the arrival order. substr (0, 3) cuts
            // std::to_string's "0.500000" to "0.5".
            std::string description = "writes";
            for (auto w : writes)
                description += " " + std::to_string (w).substr (0, 3);
            description += ", arrivals";

            for (const bool processorRoad : order)
            {
                // Each road carries the writes in host order, so the number of arrivals a road has
                // made so far is the index of its next write.
                const auto write = processorRoad ? byProcessor++ : byController++;
                trail.note (processorRoad ? p : c, 0, writes[(size_t) write]);
                description += processorRoad ? " P" : " C";
                description += std::to_string (write + 1);

                // The latest write is the furthest either road has reached. For arrivals C1 C2 P1,
                // byController is 2 and byProcessor is 1, so latest is 1.
                const auto latest = std::max (byController, byProcessor) - 1;
                // True when the processor's last carried value equals the latest write's value.
                // With writes 0, 1, 0 and arrivals C1 C2 C3 P1, both values are 0, so it holds.
                const auto pluginHolds = byProcessor > 0 && writes[(size_t) byProcessor - 1] == writes[(size_t) latest];
                // Only a yes is checked here; a no is allowed at any point while the roads
                // disagree.
                if (trail.pluginHoldsLatestWrite (0))
                {
                    EXPECT_TRUE (pluginHolds) << description << ": the plug-in holds an older value than the host's latest write";
                }
            }
            // After all 2n arrivals, both roads agree and the answer must be yes.
            EXPECT_TRUE (trail.pluginHoldsLatestWrite (0)) << description << ": both roads have carried every write";
        } while (std::next_permutation (order.begin(), order.end()));
    }
}

TEST (HostWriteTrailTest, ALoadedStateReplacesTheWritesStillOnTheirWay)
{
    HostWriteTrail trail;
    noteAll (trail, { { c, 0.2f }, { p, 0.2f }, { c, 0.7f } });
    // Asserted so that the check after forgetWrites means something: the controller's 0.7 has not
    // yet reached the processor.
    ASSERT_FALSE (trail.pluginHoldsLatestWrite (1));
    // forgetWrites is expected to turn the pending 0.7 into a yes.
    trail.forgetWrites();
    EXPECT_TRUE (trail.pluginHoldsLatestWrite (1)) << "the state's values are the plug-in's own";

    // Writes after the state count again.
    trail.note (c, 1, 0.4f);
    // A controller write after the state gives no again, until the processor carries the same
    // value.
    EXPECT_FALSE (trail.pluginHoldsLatestWrite (1));
    trail.note (p, 1, 0.4f);
    EXPECT_TRUE (trail.pluginHoldsLatestWrite (1));
}

TEST (HostWriteTrailTest, WritesTheProcessorHasNotCarriedForManyBlocksReachedThePluginMerged)
{
    // 0.55, 0.6, 0.55 merged into one change, then a write by the processor alone: whether the
    // 0.6 and the second 0.55 are still on their way cannot be told at first, but the processor's
    // blocks would have brought them long since.
    HostWriteTrail trail;
    // The processor's 0.3 follows a merged 0.55, so the trail cannot yet tell whether the
    // controller's later 0.6 and 0.55 are still on their way.
    noteAll (trail, { { c, 0.55f }, { c, 0.6f }, { c, 0.55f }, { p, 0.55f }, { p, 0.3f } });
    // Runs blocksToCarry - 1 blocks, one short of what the trail needs, so the answer is still no.
    for (std::uint64_t block = 1; block < HostWriteTrail::blocksToCarry; ++block)
        trail.noteBlock();
    EXPECT_FALSE (trail.pluginHoldsLatestWrite (1));
    // The blocksToCarry-th block turns it into a yes.
    trail.noteBlock();
    EXPECT_TRUE (trail.pluginHoldsLatestWrite (1));

    // A new controller write waits its own blocks.
    trail.note (c, 1, 0.7f);
    // A single block after the new 0.7 is not enough.
    trail.noteBlock();
    EXPECT_FALSE (trail.pluginHoldsLatestWrite (1));
    // These blocksToCarry - 1 blocks make blocksToCarry since the write, and only then is the
    // answer yes.
    for (std::uint64_t block = 1; block < HostWriteTrail::blocksToCarry; ++block)
        trail.noteBlock();
    EXPECT_TRUE (trail.pluginHoldsLatestWrite (1));
}

TEST (HostWriteTrailTest, IndicesOutsideTheTrailAreIgnored)
{
    HostWriteTrail trail;
    // A note and a forgetWrites before any reset must be harmless.
    trail.note (Road::controller, 0, 0.5f); // not sized yet
    trail.forgetWrites();
    trail.reset (2);
    // -1 and 2 lie just outside a trail sized 2, so both notes are dropped.
    trail.note (Road::controller, -1, 0.5f);
    trail.note (Road::controller, 2, 0.5f);
    // Out-of-range queries answer yes, and so do indices 0 and 1, since none of the dropped notes
    // reached them.
    EXPECT_TRUE (trail.pluginHoldsLatestWrite (-1));
    EXPECT_TRUE (trail.pluginHoldsLatestWrite (2));
    EXPECT_TRUE (trail.pluginHoldsLatestWrite (0));
    EXPECT_TRUE (trail.pluginHoldsLatestWrite (1));
}
