// The breakpoint curve and the curve modulator that plays it.
#include "engine/CurveMod.h"
#include "engine/MySharedData.h"
#include "tests/common/QuenvarTest.h"

#include <cmath>

namespace
{
constexpr float rate = 48000.0f;

void setPoints (Curve& curve, std::initializer_list<CurvePoint> list)
{
    {
        const juce::ScopedLock sl (curve.getLock());
        curve.points.clear();
        for (const auto& p : list)
            curve.points.add (new CurvePoint (p));
    }
    curve.updatePath (0.0f, 1.0f);
}

// Defaults to segment kind 1 (bent by its control, per the evaluation cases) with control 0.5;
// kind 0 is the straight segment.
CurvePoint point (float x, float y, int type = 1, float control = 0.5f)
{
    CurvePoint p;
    p.x = x;
    p.y = y;
    p.curveType = type;
    p.curve_y = control;
    return p;
}
} // namespace

class CurveModTest : public QuenvarTest
{
protected:
    // The pass lengths expected below (96000 samples at length 1) depend on this rate of 48000 and
    // the 120 bpm set here.
    void SetUp() override
    {
        QuenvarTest::SetUp();
        shared = getSharedData();
        shared->setPreparedRate (rate, 512);
        shared->playHead.setBpm (120.0f);
        mod = new CurveMod();
    }

    // The static cast holds because SetUp always stores a CurveMod in mod.
    CurveMod& curveMod() { return *static_cast<CurveMod*> (mod.get()); }

    std::shared_ptr<MySharedData> shared;
    AutoMod::Ptr mod;
};

// Each case is checked on both the editor curve (evaluate) and the audio copy (evaluateAudio), and
// the two must agree.
TEST_F (CurveModTest, EvaluationOfSegments)
{
    Curve curve;
    for (const auto x : { 0.0f, 0.25f, 0.7f, 1.0f })
        EXPECT_NEAR (curve.evaluate (x), x, 1e-6f) << "the default curve is y = x";

    struct Case
    {
        const char* what;
        std::initializer_list<CurvePoint> points;
        float x, expected;
    };
    // Empty input gives 0 everywhere. A single point is a constant. Outside the first and last x
    // the end values hold. The quadratic's 0.75 at x 0.5 matches 0.25·0 + 0.5·1 + 0.25·1 for a
    // control height of 1. A kind other than 0 or 1 gives 1 whatever its end points.
    const Case cases[] = {
        { "no points", {}, 0.5f, 0.0f },
        { "one point is constant", { point (0.3f, 0.7f) }, 0.9f, 0.7f },
        { "below the first point", { point (0.2f, 0.4f), point (0.8f, 0.6f) }, 0.1f, 0.4f },
        { "above the last point", { point (0.2f, 0.4f), point (0.8f, 0.6f) }, 0.95f, 0.6f },
        { "a straight segment ignores its control", { point (0.0f, 0.0f, 0, 1.0f), point (1.0f, 1.0f) }, 0.5f, 0.5f },
        { "a quadratic bends with its control", { point (0.0f, 0.0f, 1, 1.0f), point (1.0f, 1.0f) }, 0.5f, 0.75f },
        { "an unknown kind is 1", { point (0.0f, 0.0f, 2), point (1.0f, 0.2f) }, 0.5f, 1.0f },
    };
    for (const auto& c : cases)
    {
        setPoints (curve, c.points);
        EXPECT_NEAR (curve.evaluate (c.x), c.expected, 1e-6f) << c.what;
        // evaluateAudio reads a separate copy of the points, so that copy is refreshed after every
        // change before it is read.
        curve.refreshAudioPoints();
        EXPECT_NEAR (curve.evaluateAudio (c.x), c.expected, 1e-6f) << c.what << " (audio copy)";
    }
}

TEST_F (CurveModTest, StateIsSortedBoundedAndLeavesTheSourceAlone)
{
    Curve curve;
    // The points are given out of order, 0.9 before 0.1, so the saved first child proves they were
    // sorted.
    setPoints (curve, { point (0.9f, 0.1f), point (0.1f, 0.9f) });
    juce::ValueTree tree ("curve");
    curve.saveState (tree);
    EXPECT_EQ ((int) tree.getProperty ("numPts"), 2);
    EXPECT_FLOAT_EQ ((float) tree.getChildWithName ("pt0").getProperty ("x"), 0.1f) << "sorted when the path was built";

    // A state claiming more points than a curve holds, with their children missing.
    juce::ValueTree damaged ("curve");
    // Only the count is set and no pt children exist, so loading must cap the count at
    // Curve::maxPoints and must not create children in the tree it reads.
    damaged.setProperty ("numPts", 1000000, nullptr);
    Curve other;
    other.loadState (damaged);
    EXPECT_EQ (other.points.size(), Curve::maxPoints);
    EXPECT_EQ (damaged.getNumChildren(), 0) << "reading adds nothing to the tree read";

    juce::ValueTree none ("curve");
    // A count of 0 leaves the same result as the "no points" case: no points, a value of 0 and an
    // empty path.
    none.setProperty ("numPts", 0, nullptr);
    other.loadState (none);
    EXPECT_TRUE (other.points.isEmpty());
    EXPECT_EQ (other.evaluate (0.5f), 0.0f);
    EXPECT_TRUE (other.path.isEmpty());
}

TEST_F (CurveModTest, LoopPositionsFreeRunningAndSynced)
{
    AutoMod::ModState::Ptr stateHolder (new AutoMod::ModState());
    auto& state = *stateHolder;
    // No block has been processed yet, so nothing has been published.
    EXPECT_EQ (curveMod().getCurrentPosition(), 0.0f) << "a fresh curve modulator";

    state.sampleCounter = 48000;
    // 48000 of a 96000-sample pass gives position 0.5.
    EXPECT_NEAR (curveMod().positionOf (state), 0.5f, 1e-6f) << "a pass lasts 96000 samples";
    curveMod().lengthParam.setPlainValue (0.125f);
    state.sampleCounter = 6000;
    // At length 0.125 a pass is 12000 samples, so 6000 samples again gives 0.5.
    EXPECT_NEAR (curveMod().positionOf (state), 0.5f, 1e-6f) << "1/8 lasts 12000 samples";
    curveMod().lengthParam.setPlainValue (1.0f);

    // Played over a block, the default ramp: the output follows the position, bipolar -1..1.
    state.sampleCounter = 0;
    state.numSamples = 4800;
    // addState registers the state, and process then publishes its position through
    // getCurrentPosition.
    curveMod().addState (&state);
    curveMod().process (&state);
    // The default ramp y = x at position 0 maps to -1 in the bipolar range (2·0 − 1).
    EXPECT_NEAR (state.output[0], -1.0f, 1e-5f);
    EXPECT_NEAR (state.output[4799], 2.0f * 4799.0f / 96000.0f - 1.0f, 1e-4f);
    // 4800 samples of a 96000-sample pass gives 0.05.
    EXPECT_NEAR (curveMod().getCurrentPosition(), 0.05f, 1e-6f) << "published at the end of the block";
    curveMod().rangeParam.setPlainValue (0.0f);
    // The first block moved sampleCounter to 4800, so this block starts at position 0.05, which
    // the unipolar range passes through unchanged.
    curveMod().process (&state);
    EXPECT_NEAR (state.output[0], 4800.0f / 96000.0f, 1e-4f) << "unipolar 0..1";

    curveMod().syncParam.setPlainValue (1.0f);
    // 144000 samples at 48000 is 3 s, which is 6 beats at 120 bpm. The expected position is then
    // fmod(6 / 4, 1) = 0.5, one pass per four quarter notes.
    shared->playHead.advance (24000 * 6, rate);
    const auto ppq = shared->playHead.getPosition()->getPpqPosition().orFallback (0.0);
    EXPECT_NEAR (curveMod().positionOf (state), (float) std::fmod (ppq / 4.0, 1.0), 1e-4f);
}

TEST_F (CurveModTest, OneShotRunsOnceHoldsAndRearms)
{
    curveMod().loopModeParam.setPlainValue (0.0f);
    curveMod().rangeParam.setPlainValue (0.0f);
    AutoMod::ModState::Ptr stateHolder (new AutoMod::ModState());
    auto& state = *stateHolder;

    // Processes 480-sample blocks at a fixed input level until at least `samples` samples are
    // done.
    const auto run = [&] (float level, int samples) {
        for (int done = 0; done < samples; done += 480)
        {
            state.numSamples = 480;
            state.inputLevel = level;
            curveMod().process (&state);
        }
    };

    run (0.0f, 480);
    // Stages as these checks use them: 0 is armed or idle, 1 is running a pass, 2 has finished.
    EXPECT_EQ (state.stage, 0) << "below the threshold nothing starts";

    // 48000 samples is half of a 96000-sample pass, and the unipolar default ramp gives an output
    // near 0.5.
    run (1.0f, 48000); // half of a 2000 ms pass
    EXPECT_EQ (state.stage, 1);
    EXPECT_NEAR (curveMod().positionOf (state), 0.5f, 0.01f);
    EXPECT_NEAR (state.getLastOutput(), 0.5f, 0.01f);

    // Another 96000 samples runs well past the end of the pass.
    run (1.0f, 96000);
    EXPECT_EQ (state.stage, 2) << "finished";
    EXPECT_FLOAT_EQ (state.getLastOutput(), 1.0f) << "holds the end value";

    run (0.0f, 480);
    EXPECT_EQ (state.stage, 0) << "re-armed once the level falls";
    run (1.0f, 480);
    EXPECT_EQ (state.stage, 1) << "the next rise starts a new pass";
    // One 480-sample block into the new pass is position 0.005, far below 0.05.
    EXPECT_LT (state.getLastOutput(), 0.05f);

    // A trigger starts a pass in one-shot mode; in loop mode it only makes the state current.
    AutoMod::ModState::Ptr otherHolder (new AutoMod::ModState());
    auto& other = *otherHolder;
    // `other` was never registered with addState, yet a trigger alone starts its pass.
    curveMod().trigger (&other, AutoMod::Restart::fromLevelReached);
    EXPECT_EQ (other.stage, 1);
    curveMod().loopModeParam.setPlainValue (1.0f);
    AutoMod::ModState::Ptr loopedHolder (new AutoMod::ModState());
    auto& looped = *loopedHolder;
    curveMod().trigger (&looped, AutoMod::Restart::fromLevelReached);
    EXPECT_EQ (looped.stage, 0);
    EXPECT_EQ (curveMod().getCurrentState().get(), &looped);
}

TEST_F (CurveModTest, StateRoundTrip)
{
    // The curve is a straight segment from (0, 1) to (1, 0), so the reloaded copy must give 0.75
    // at x 0.25.
    setPoints (curveMod().curve, { point (0.0f, 1.0f, 0), point (1.0f, 0.0f) });
    curveMod().lengthParam.setPlainValue (4.0f);
    curveMod().triggerLevel = 0.3f;
    juce::ValueTree tree ("mod");
    curveMod().saveState (tree);
    ASSERT_TRUE (tree.getChildWithName ("curve").isValid());

    AutoMod::Ptr copy (new CurveMod());
    copy->loadState (tree);
    auto& other = *static_cast<CurveMod*> (copy.get());
    EXPECT_FLOAT_EQ (other.lengthParam.getPlainValue(), 4.0f);
    EXPECT_FLOAT_EQ (other.triggerLevel.load(), 0.3f);
    EXPECT_NEAR (other.curve.evaluate (0.25f), 0.75f, 1e-5f);
}
