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

TEST_F (FrameBudgetTest, AnimationKeepsToItsShareOfTheThreadButNeverFallsBelowTheFloor)
{
    // An animation asks on every blank (10 ms apart); each frame costs `work` of the thread.
    // Cheap frames come at the pace they ask for; costly ones are spaced so that their work stays
    // within the share, but never fewer than the floor's frames a second; frames too costly for
    // even that come as soon as the pause after each one's work is over.
    const auto share = FrameBudget::animationShare, floor = FrameBudget::floorFramesPerSecond;
    struct Case
    {
        const char* name;
        double work, least, most, longestGap;
    };
    const auto shareWork = 3.0 * share * 0.01, floorWork = 11.0 * share * 0.01, pauseWork = 0.3;
    const std::vector<Case> cases {
        { "cheap: every blank", 0.5 * share * 0.01, 995.0, 1001.0, 0.011 },
        { "the share: more than the floor", shareWork, share * 10.0 / shareWork,
          (share * 10.0 + FrameBudget::maxAllowanceSeconds) / shareWork + 1.0, 1.0 / floor + 0.011 },
        { "the floor: more than the share", floorWork, 0.98 * floor * 10.0, floor * 10.0 + FrameBudget::maxAllowanceSeconds / floorWork + 2.0,
          1.0 / floor + 0.011 },
        { "the pause: less than the floor", pauseWork, 10.0 / (2.0 * pauseWork + 0.01) - 1.0, 10.0 / (2.0 * pauseWork) + 1.5,
          2.0 * pauseWork + 0.011 },
    };
    ASSERT_GT (share * 10.0 / shareWork, floor * 10.0) << "the share's case is above the floor";
    ASSERT_LT (share * 10.0 / floorWork, floor * 10.0) << "the floor's case is above the share";

    for (const auto& c : cases)
    {
        FrameBudget budget;
        FrameBudget::FrameNumber last = 0;
        const auto t0 = 1000.0;
        double total = 0.0, longestGap = 0.0, lastFrame = t0;
        int frames = 0;
        for (double t = t0; t < t0 + 10.0; t += 0.01)
        {
            if (! budget.admit (last, t, FrameBudget::Work::animation))
                continue;
            budget.workEnded (t + c.work);
            total += c.work;
            longestGap = juce::jmax (longestGap, t - lastFrame);
            lastFrame = t;
            ++frames;
        }
        EXPECT_GE (frames, (int) std::floor (c.least)) << c.name;
        EXPECT_LE (frames, (int) std::ceil (c.most)) << c.name;
        EXPECT_LE (longestGap, c.longestGap) << c.name;
        if (c.work == shareWork)
            EXPECT_LE (total, share * 10.0 + FrameBudget::maxAllowanceSeconds + c.work) << c.name;
    }
}

TEST_F (FrameBudgetTest, AnimationsShareGrowsWithTheWindowsArea)
{
    // Up to an editor at its first size the share stays; it grows in proportion to the area to
    // its largest at the largest window, and no further; windows add up, and a closed one leaves.
    const auto small = FrameBudget::smallWindowPixels, large = FrameBudget::largeWindowPixels;
    EXPECT_DOUBLE_EQ (FrameBudget::animationShareFor (0.0), FrameBudget::animationShare);
    EXPECT_DOUBLE_EQ (FrameBudget::animationShareFor (small), FrameBudget::animationShare);
    EXPECT_DOUBLE_EQ (FrameBudget::animationShareFor (0.5 * (small + large)), 0.5 * (FrameBudget::animationShare + FrameBudget::maxAnimationShare));
    EXPECT_DOUBLE_EQ (FrameBudget::animationShareFor (large), FrameBudget::maxAnimationShare);
    EXPECT_DOUBLE_EQ (FrameBudget::animationShareFor (3.0 * large), FrameBudget::maxAnimationShare);

    FrameBudget budget;
    int first = 0, second = 0;
    EXPECT_DOUBLE_EQ (budget.getAnimationShare(), FrameBudget::animationShare);
    budget.setWindowArea (&first, 0.5 * (small + large));
    budget.setWindowArea (&first, large); // a resize replaces the area
    EXPECT_DOUBLE_EQ (budget.getAnimationShare(), FrameBudget::maxAnimationShare);
    budget.setWindowArea (&first, small);
    budget.setWindowArea (&second, 0.5 * (large - small));
    EXPECT_DOUBLE_EQ (budget.getAnimationShare(), FrameBudget::animationShareFor (0.5 * (small + large)));
    budget.setWindowArea (&second, 0.0);
    EXPECT_DOUBLE_EQ (budget.getAnimationShare(), FrameBudget::animationShare);

    // The allowance grows by the share: a costly frame is made up sooner in a larger window.
    for (const auto pixels : { small, large })
    {
        FrameBudget b;
        b.setWindowArea (&first, pixels);
        FrameBudget::FrameNumber animation = 0;
        ASSERT_TRUE (b.admit (animation, 100.0, FrameBudget::Work::animation));
        b.workEnded (100.1, 0.1);
        const auto owed = -b.getAnimationAllowance (100.1);
        ASSERT_GT (owed, 0.0);
        EXPECT_NEAR (b.getAnimationAllowance (100.2), -owed + 0.1 * b.getAnimationShare(), 1.0e-9) << pixels;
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

TEST_F (FrameBudgetTest, ControlsGetTheirFramesWhileAnimationWaitsForItsShareOrTheFloor)
{
    FrameBudget budget;
    FrameBudget::FrameNumber animation = 0, control = 0;
    const auto t0 = 500.0;

    // A costly animated frame uses up the allowance; the pause its work imposes holds for all.
    ASSERT_TRUE (budget.admit (animation, t0, FrameBudget::Work::animation));
    budget.workEnded (t0 + 0.08, 0.08);
    EXPECT_LT (budget.getAnimationAllowance (t0 + 0.08), 0.0);
    EXPECT_FALSE (budget.admit (control, t0 + 0.15)) << "the frame's pause holds for all";
    EXPECT_FALSE (budget.admit (animation, t0 + 0.15, FrameBudget::Work::animation));

    // Then a control moves on every blank (10 ms), each frame costing 2 ms, so that the allowance
    // never comes back: controls get a frame on every blank, animation the floor's frames a
    // second (joining the controls' frames), and no frame comes within its predecessor's pause.
    int controlFrames = 0, animationFrames = 0;
    double allowanceSeen = -1.0;
    const auto start = t0 + 0.161;
    for (double t = start; t < start + 2.0; t += 0.01)
    {
        const auto c = budget.admit (control, t);
        const auto a = budget.admit (animation, t + 0.0001, FrameBudget::Work::animation);
        controlFrames += c ? 1 : 0;
        animationFrames += a ? 1 : 0;
        if (a && ! c)
            ADD_FAILURE() << "animation at " << t - start << " without the control's frame";
        if (c || a)
            budget.workEnded (t + 0.002, 0.002);
        allowanceSeen = juce::jmax (allowanceSeen, budget.getAnimationAllowance (t + 0.002));
    }
    EXPECT_GE (controlFrames, 199);
    EXPECT_NEAR (animationFrames, 2.0 * FrameBudget::floorFramesPerSecond, 3.0);
    EXPECT_LE (allowanceSeen, 0.0) << "the floor, not the allowance, let animation in";

    // Once the controls rest, the allowance comes back and animation makes its frames at the
    // blanks' pace again, of its own, which others join.
    auto t = start + 2.0;
    while (budget.getAnimationAllowance (t) <= 0.0)
        t += 0.01;
    t += 0.01;
    ASSERT_TRUE (budget.admit (animation, t, FrameBudget::Work::animation));
    FrameBudget::FrameNumber other = 0;
    EXPECT_TRUE (budget.admit (other, t + 0.001, FrameBudget::Work::animation)) << "animation joins animation";
    EXPECT_TRUE (budget.admit (control, t + 0.002)) << "and so does a control";
    budget.workEnded (t + 0.004, 0.004);
    EXPECT_TRUE (budget.admit (animation, t + 0.01, FrameBudget::Work::animation)) << "the next blank";
    budget.workEnded (t + 0.012, 0.002);
}

TEST_F (FrameBudgetTest, AMeterAskingBetweenTheBlanksRepaintsInTheirFramesInsteadOfTakingTheFloors)
{
    // Animation on the blanks lives on the floor's frames (its allowance spent): a meter's timer
    // that asks between two blanks begins no frame (it would take one of the floor's, at a moment
    // the blanks' components are not due), but is repainted in the next frame animation makes.
    // With no animation on the blanks, it makes its frames as animation does.
    struct Repaints : juce::CachedComponentImage
    {
        int count = 0;
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { return ++count > 0; }
        bool invalidate (const juce::Rectangle<int>&) override { return ++count > 0; }
        void releaseResources() override {}
    };
    juce::Component meter;
    auto* repaints = new Repaints();
    meter.setCachedComponentImage (repaints);
    meter.setSize (10, 10);
    meter.setVisible (true);
    repaints->count = 0;

    FrameBudget budget;
    FrameBudget::FrameNumber blanks = 0, timer = 0;
    const auto t0 = 10.0;
    ASSERT_TRUE (budget.admit (blanks, t0, FrameBudget::Work::animation));
    budget.workEnded (t0 + 0.08, 0.08);
    auto t = t0 + 0.17;
    ASSERT_TRUE (budget.admit (blanks, t, FrameBudget::Work::animation)) << "a frame of the floor";
    budget.workEnded (t + 0.002, 0.002);
    ASSERT_LE (budget.getAnimationAllowance (t + 0.01), 0.0);

    const auto frames = budget.getFrameNumber();
    EXPECT_FALSE (budget.admitOffTheBlanks (timer, t + 0.01, meter));
    EXPECT_FALSE (budget.admitOffTheBlanks (timer, t + 0.02, meter)) << "asked again, it still waits";
    EXPECT_EQ (budget.getFrameNumber(), frames) << "no frame of its own";
    EXPECT_EQ (repaints->count, 0);
    while (! budget.admit (blanks, t, FrameBudget::Work::animation))
        t += 0.01;
    EXPECT_EQ (repaints->count, 1) << "repainted once, in the blanks' next frame";
    budget.workEnded (t + 0.002, 0.002);

    // The blanks' animation stops: the meter's timer makes frames of its own.
    EXPECT_TRUE (budget.admitOffTheBlanks (timer, t + 1.0, meter));
    EXPECT_EQ (repaints->count, 1) << "the caller repaints";
    meter.setCachedComponentImage (nullptr);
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
