#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"

#include "ui/FrameBudget.h"

#include <vector>

namespace
{
class FrameBudgetTest : public quenvar::uitest::SharedDataTest
{
};
} // namespace

TEST_F (FrameBudgetTest, AFrameIsFollowedByAsMuchTimeWithoutFramesAsItsWorkTook)
{
    // Work of a frame (seconds) and the pause after it: as long as the work, up to the longest.
    struct Case
    {
        double work, pause;
    };
    const std::vector<Case> cases { { 0.002, 0.002 }, { 0.04, 0.04 }, { 0.3, 0.3 }, { 3.0, FrameBudget::maxPauseSeconds } };

    for (const auto& c : cases)
    {
        FrameBudget budget;
        FrameBudget::FrameNumber first = 0, second = 0, late = 0;
        const auto t0 = 100.0;

        ASSERT_TRUE (budget.admit (first, t0)) << c.work;
        const auto frame = budget.getFrameNumber();
        // While the frame's work runs, work of others joins it; the same work does not come twice.
        EXPECT_TRUE (budget.admit (second, t0 + 0.5 * c.work)) << c.work;
        EXPECT_EQ (second, frame);
        EXPECT_FALSE (budget.admit (first, t0 + 0.6 * c.work)) << c.work;

        const auto end = t0 + c.work;
        budget.workEnded (end);
        EXPECT_NEAR (budget.getFrameWork(), c.work, 1.0e-9);

        // Past the join time, nobody starts a frame until the pause is over.
        const auto justBefore = end + 0.9 * c.pause;
        if (justBefore - t0 >= FrameBudget::joinSeconds)
        {
            EXPECT_FALSE (budget.admit (late, justBefore)) << c.work;
            EXPECT_FALSE (budget.admit (first, justBefore)) << c.work;
        }
        EXPECT_TRUE (budget.admit (first, end + c.pause + 1.0e-6)) << c.work;
        EXPECT_EQ (budget.getFrameNumber(), frame + 1) << c.work;
        EXPECT_TRUE (budget.admit (late, end + c.pause + 2.0e-6)) << c.work << ": joins the new frame";
    }
}

TEST_F (FrameBudgetTest, WorkOfSeveralStretchesInOneFrameAddsUp)
{
    // Two windows paint one frame in two stretches (the second window's blank comes just after
    // the first window's work has ended): the pause follows the work of both. A third comes too
    // late to join and waits for the next frame.
    FrameBudget budget;
    FrameBudget::FrameNumber a = 0, b = 0, c = 0;
    ASSERT_TRUE (budget.admit (a, 10.000));
    budget.workEnded (10.002);
    ASSERT_TRUE (budget.admit (b, 10.004));
    EXPECT_EQ (b, a);
    budget.workEnded (10.010);
    EXPECT_NEAR (budget.getFrameWork(), 0.008, 1.0e-9);
    EXPECT_NEAR (budget.getNextFrameTime(), 10.018, 1.0e-9);
    EXPECT_FALSE (budget.admit (c, 10.012));
    EXPECT_FALSE (budget.admit (a, 10.017));
    EXPECT_TRUE (budget.admit (c, 10.0181));
    EXPECT_GT (c, b);
}
