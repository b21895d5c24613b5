#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"

#include "ui/FrameBudget.h"

#include <cmath>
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

TEST_F (FrameBudgetTest, AnimationKeepsToItsShareOfTheThreadWhateverItsFramesCost)
{
    // An animation asks on every blank (10 ms apart); each frame costs `work` of the thread.
    // Cheap frames come at the pace they ask for; costly ones are spaced so that their work stays
    // within the share; frames too costly for that (more than the share of the longest pause)
    // still come once per longest pause after their work.
    // Frame work as a multiple of what the share allows at the blanks' pace (100 a second): half
    // of it, 3 and 11 times it, and work beyond the share of the longest pause.
    const auto share = FrameBudget::animationShare, pause = FrameBudget::maxPauseSeconds;
    for (const auto work : { 0.5 * share * 0.01, 3.0 * share * 0.01, 11.0 * share * 0.01, 0.3 })
    {
        // In 10 s: every blank for cheap frames; as many as the share and what was saved pay for,
        // for costly ones; for frames beyond the share of the longest pause, one per pause.
        const auto spaced = work > share * pause;
        const auto least = spaced ? 10.0 / (work + pause) - 0.5 : juce::jmin (995.0, share * 10.0 / work);
        const auto most = spaced ? 10.0 / (work + pause) + 1.5 : juce::jmin (1001.0, (share * 10.0 + FrameBudget::maxAllowanceSeconds) / work + 1.0);

        FrameBudget budget;
        FrameBudget::FrameNumber last = 0;
        const auto t0 = 1000.0;
        double total = 0.0, longestGap = 0.0, lastFrame = t0;
        int frames = 0;
        for (double t = t0; t < t0 + 10.0; t += 0.01)
        {
            if (! budget.admit (last, t, FrameBudget::Work::animation))
                continue;
            budget.workEnded (t + work);
            total += work;
            longestGap = juce::jmax (longestGap, t - lastFrame);
            lastFrame = t;
            ++frames;
        }
        EXPECT_GE (frames, (int) std::floor (least)) << work;
        EXPECT_LE (frames, (int) std::ceil (most)) << work;
        if (! spaced)
            EXPECT_LE (total, share * 10.0 + FrameBudget::maxAllowanceSeconds + work) << work;
        EXPECT_LE (longestGap, work + pause + 0.011) << work;
    }
}

namespace
{
/** The thread's CPU time as the test spends it. */
double testCpuSeconds = 0.0;
double testCpuNow() noexcept { return testCpuSeconds; }
} // namespace

TEST_F (FrameBudgetTest, TheThreadsOtherWorkLeavesAnimationLessButNeverAllOfItsShare)
{
    // An animation asks every 10 ms; each frame costs 1.1 ms of the thread (11 % of a core, just
    // within the share). Between frames the thread does other work (a host's traffic, timers):
    // it comes out of the allowance, up to otherWorkShare, so the frames plus the other work
    // stay near the share; however busy the thread is, animation keeps the rest of its share.
    const auto share = FrameBudget::animationShare, other = FrameBudget::otherWorkShare;
    const auto work = 0.0011;
    for (const auto busy : { 0.0, 0.5 * other, other + 0.02, 5.0 })
    {
        // In 10 s, as many frames as the share (and the allowance saved before) pays for once the
        // other work is taken out, up to every blank: all of the other work while that is below
        // otherWorkShare, else that share of the time no frame is being made.
        const auto paid = share * 10.0 + FrameBudget::maxAllowanceSeconds;
        auto frameCpu = paid;
        if (busy > 0.0)
            frameCpu = busy < other ? paid - busy * 10.0 : (paid - other * 10.0) / (1.0 - other);
        const auto expected = juce::jmin (1000.0, frameCpu / work);

        testCpuSeconds = 0.0;
        FrameBudget budget (&testCpuNow);
        FrameBudget::FrameNumber last = 0;
        int frames = 0;
        for (double t = 1000.0; t < 1010.0; t += 0.01)
        {
            if (budget.admit (last, t, FrameBudget::Work::animation))
            {
                testCpuSeconds += work;
                budget.workEnded (t + work, work);
                ++frames;
            }
            testCpuSeconds += busy * 0.01;
        }
        EXPECT_NEAR (frames, expected, 0.025 * expected + 3.0) << busy;
    }
}

TEST_F (FrameBudgetTest, ControlsGetTheirFramesWhileAnimationWaitsForItsShare)
{
    FrameBudget budget;
    FrameBudget::FrameNumber animation = 0, control = 0;
    const auto t0 = 500.0;

    // A costly animated frame uses up the allowance: after the pause its work imposes on
    // everyone, a control's change gets a frame while the animation still waits.
    ASSERT_TRUE (budget.admit (animation, t0, FrameBudget::Work::animation));
    budget.workEnded (t0 + 0.08, 0.08);
    EXPECT_LT (budget.getAnimationAllowance (t0 + 0.08), 0.0);
    EXPECT_FALSE (budget.admit (control, t0 + 0.15)) << "the frame's pause holds for all";
    EXPECT_FALSE (budget.admit (animation, t0 + 0.161, FrameBudget::Work::animation));
    ASSERT_TRUE (budget.admit (control, t0 + 0.161));

    // Animation asking while that frame is made does not join it (it would spend more than its
    // share); once its allowance is back it makes a frame of its own, which others join.
    EXPECT_FALSE (budget.admit (animation, t0 + 0.162, FrameBudget::Work::animation));
    budget.workEnded (t0 + 0.163, 0.002);
    const auto owed = -budget.getAnimationAllowance (t0 + 0.163);
    ASSERT_GT (owed, 0.0);
    auto t = t0 + 0.17;
    while (! budget.admit (animation, t, FrameBudget::Work::animation))
        t += 0.01;
    EXPECT_NEAR (t, t0 + 0.163 + owed / FrameBudget::animationShare, 0.011);
    FrameBudget::FrameNumber other = 0;
    EXPECT_TRUE (budget.admit (other, t + 0.001, FrameBudget::Work::animation)) << "animation joins animation";
    EXPECT_TRUE (budget.admit (control, t + 0.002)) << "and so does a control";
    budget.workEnded (t + 0.02, 0.02);
}

TEST_F (FrameBudgetTest, WhileControlsTakeEveryFrameAnimationStillShowsLife)
{
    // Controls moved all the time (every 10 ms, each frame 20 ms of work): the allowance never
    // comes back, but animation gets a frame at least every longest pause.
    FrameBudget budget;
    FrameBudget::FrameNumber animation = 0, control = 0;
    const auto t0 = 2000.0;
    std::vector<double> animated;
    for (double t = t0; t < t0 + 5.0; t += 0.01)
    {
        const auto c = budget.admit (control, t);
        const auto a = budget.admit (animation, t + 0.0001, FrameBudget::Work::animation);
        if (a)
            animated.push_back (t);
        if (c || a)
            budget.workEnded (t + 0.02, 0.02);
    }
    ASSERT_GE (animated.size(), 9u);
    for (size_t i = 1; i < animated.size(); ++i)
        EXPECT_LE (animated[i] - animated[i - 1], FrameBudget::maxPauseSeconds + 0.05) << i;
}

TEST_F (FrameBudgetTest, TheRecentFrameWorkRemembersACostlyFrameForAWhile)
{
    // A costly frame (30 ms) among cheap ones (2 ms): what callers plan with (the pause a frame
    // may impose) stays near the costly frame's for a second's worth of frames (a knob lets a
    // host's move wait only while it is below 12 ms), then falls to the cheap ones'.
    FrameBudget budget;
    FrameBudget::FrameNumber last = 0;
    auto t = 300.0;
    auto frameOf = [&] (double work) {
        while (! budget.admit (last, t))
            t += 0.001;
        budget.workEnded (t + work);
        t += work;
    };
    frameOf (0.002);
    frameOf (0.030);
    EXPECT_NEAR (budget.getRecentFrameWork(), 0.030, 1.0e-9);
    for (int i = 0; i < 25; ++i)
    {
        frameOf (0.002);
        ASSERT_GT (budget.getRecentFrameWork(), 0.012) << i;
    }
    for (int i = 0; i < 100; ++i)
        frameOf (0.002);
    EXPECT_NEAR (budget.getRecentFrameWork(), 0.002, 1.0e-9);
}
