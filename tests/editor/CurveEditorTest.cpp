// The curve editor, driven by mouse and key events through its window: adding, removing,
// selecting, moving, bending, lasso, copy and paste, and what it does after a load freed points.
#include "editor/CurveEditor.h"
#include "engine/CurveMod.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"

#include <thread>

using quenvar::uitest::MouseDriver;

namespace
{
// The editor's fixed size in pixels; at() maps curve coordinates onto it, so every position in
// these tests is derived from these two numbers.
constexpr int width = 400, height = 200;

/** Pixel position of a curve position on the 400 × 200 editor. */
juce::Point<int> at (float x, float y)
{
    // x scales with the width, and y is flipped so curve height 1 is the top row: at (0.5f, 0.75f)
    // gives (200, 50), and at (1.0f, 0.0f) gives (400, 200), which is the bottom-right corner.
    return { juce::roundToInt (x * (float) width), juce::roundToInt ((1.0f - y) * (float) height) };
}

// Replaces every point while holding the curve's lock; the inner scope releases the lock before
// updatePath rebuilds the drawn path over 0 to 1 from the new points.
void setPoints (Curve& curve, std::initializer_list<juce::Point<float>> points)
{
    {
        const juce::ScopedLock sl (curve.getLock());
        curve.points.clear();
        for (const auto& p : points)
        {
            auto* point = curve.points.add (new CurvePoint());
            point->x = p.x;
            point->y = p.y;
        }
    }
    curve.updatePath (0.0f, 1.0f);
}

// Copies the positions under the lock, so the test compares one consistent list.
std::vector<juce::Point<float>> pointsOf (Curve& curve)
{
    const juce::ScopedLock sl (curve.getLock());
    std::vector<juce::Point<float>> out;
    for (auto* p : curve.points)
        out.emplace_back (p->x, p->y);
    return out;
}

/** Positions of the selected points, sorted by x. */
std::vector<juce::Point<float>> selectedOf (CurveEditor& editor)
{
    // Sorted by x, so the checks do not depend on the order in which points were selected.
    std::vector<juce::Point<float>> out;
    for (auto* p : editor.getSelection())
        out.emplace_back (p->x, p->y);
    std::sort (out.begin(), out.end(), [] (auto a, auto b) { return a.x < b.x; });
    return out;
}

juce::KeyPress ctrl (char c)
{
    // A Ctrl shortcut with no text character; the same letter in either case is passed straight
    // through.
    return juce::KeyPress (c, juce::ModifierKeys::ctrlModifier, 0);
}
} // namespace

// Each test gets a fresh Curve owned by the fixture, an editor drawing it in a real window, and a
// mouse driver aimed at the editor.
class CurveEditorTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        editor = std::make_unique<CurveEditor> (&curve);
        editor->setSize (width, height);
        window = std::make_unique<quenvar::uitest::TestWindow> (*editor);
        mouse = std::make_unique<MouseDriver> (*editor);
    }

    void TearDown() override
    {
        // The driver and the window both refer to the editor, so they are released before it.
        mouse.reset();
        window.reset();
        editor.reset();
        QuenvarTest::TearDown();
    }

    void key (const juce::KeyPress& k)
    {
        // Focus comes first, so the key press sent through the window's peer reaches the editor.
        editor->grabKeyboardFocus();
        window->peer().handleKeyPress (k);
    }

    Curve curve;
    std::unique_ptr<CurveEditor> editor;
    std::unique_ptr<quenvar::uitest::TestWindow> window;
    std::unique_ptr<MouseDriver> mouse;
};

TEST_F (CurveEditorTest, DoubleClickAddsAPointAndRemovesIt)
{
    // On the starting two-point curve this adds a third point, at pixel (200, 50); after the
    // second double click removes it, the curve again evaluates to 0.5 at 0.5.
    mouse->doubleClick (at (0.5f, 0.75f));
    ASSERT_EQ (pointsOf (curve).size(), 3u);
    EXPECT_NEAR (curve.evaluate (0.5f), 0.75f, 0.01f);
    ASSERT_EQ (selectedOf (*editor).size(), 1u) << "the new point alone is selected";
    EXPECT_NEAR (selectedOf (*editor)[0].x, 0.5f, 0.01f);

    mouse->doubleClick (at (0.5f, 0.75f));
    EXPECT_EQ (pointsOf (curve).size(), 2u);
    EXPECT_TRUE (selectedOf (*editor).empty()) << "a removed point leaves the selection";
    EXPECT_NEAR (curve.evaluate (0.5f), 0.5f, 0.01f);
}

TEST_F (CurveEditorTest, ShiftClickTogglesOnePointAndAPlainClickSelectsOne)
{
    setPoints (curve, { { 0.0f, 0.1f }, { 0.3f, 0.8f }, { 0.6f, 0.2f }, { 1.0f, 0.9f } });
    // This selects the point at pixel (120, 40); the Shift-clicks add or remove points without
    // clearing the rest.
    mouse->click (at (0.3f, 0.8f));
    mouse->click (at (0.6f, 0.2f), juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (selectedOf (*editor).size(), 2u);
    // The point at x 1.0 sits on pixel column 400, the component's edge, so the click lands 2
    // pixels inside it.
    mouse->click (at (1.0f, 0.9f) - juce::Point<int> (2, 0), juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (selectedOf (*editor).size(), 3u);
    mouse->click (at (0.3f, 0.8f), juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    ASSERT_EQ (selectedOf (*editor).size(), 2u) << "Shift-click removes one and keeps the rest";
    EXPECT_NEAR (selectedOf (*editor)[0].x, 0.6f, 1e-6f);

    mouse->click (at (0.6f, 0.2f));
    EXPECT_EQ (selectedOf (*editor).size(), 1u) << "a click without movement on a selected point selects it alone";
}

TEST_F (CurveEditorTest, APressOnASegmentKeepsTheSelectionAndTheDragMovesItAll)
{
    // All points are at height 0.5, which is pixel row 100, so the press at (150, 100) falls on
    // the segment between the two selected points.
    setPoints (curve, { { 0.0f, 0.5f }, { 0.25f, 0.5f }, { 0.5f, 0.5f }, { 1.0f, 0.5f } });
    mouse->click (at (0.25f, 0.5f));
    mouse->click (at (0.5f, 0.5f), juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    ASSERT_EQ (selectedOf (*editor).size(), 2u);

    // Between the two selected points: on a segment, on no point.
    mouse->dragBy (at (0.375f, 0.5f), { 40, -20 });
    const auto moved = selectedOf (*editor);
    ASSERT_EQ (moved.size(), 2u);
    // 40 pixels right is 40 / 400 = 0.1 in x, and 20 up is 20 / 200 = 0.1 in y: 0.25 becomes 0.35,
    // 0.5 becomes 0.6, and both heights become 0.6.
    EXPECT_NEAR (moved[0].x, 0.35f, 1e-4f);
    EXPECT_NEAR (moved[1].x, 0.6f, 1e-4f);
    EXPECT_NEAR (moved[0].y, 0.6f, 1e-4f);
    EXPECT_NEAR (moved[1].y, 0.6f, 1e-4f);
    EXPECT_NEAR (curve.evaluate (0.0f), 0.5f, 1e-6f) << "unselected points stay";
}

TEST_F (CurveEditorTest, DraggedPointsStopAtTheEdges)
{
    struct Case
    {
        juce::Point<int> delta;
        float x, y;
    };
    // Each delta carries the point far past an edge, so both coordinates must be clamped exactly
    // to 0 or 1; the last case pushes right and down together, which gives x 1 and y 0.
    for (const auto& c : { Case { { 2000, 0 }, 1.0f, 0.5f }, Case { { -2000, 0 }, 0.0f, 0.5f }, Case { { 0, -2000 }, 0.5f, 1.0f },
                           Case { { 0, 2000 }, 0.5f, 0.0f }, Case { { 900, 900 }, 1.0f, 0.0f } })
    {
        // The points are reset for each case, and dragging the middle point leaves it as the only
        // selected point.
        setPoints (curve, { { 0.0f, 0.2f }, { 0.5f, 0.5f }, { 1.0f, 0.2f } });
        mouse->dragBy (at (0.5f, 0.5f), c.delta);
        const auto selected = selectedOf (*editor);
        ASSERT_EQ (selected.size(), 1u);
        EXPECT_EQ (selected[0].x, c.x) << c.delta.toString();
        EXPECT_EQ (selected[0].y, c.y) << c.delta.toString();
    }
}

TEST_F (CurveEditorTest, ALassoSelectsTheSamePointsWhicheverWayItIsDrawn)
{
    setPoints (curve, { { 0.0f, 0.0f }, { 0.2f, 0.9f }, { 0.4f, 0.85f }, { 0.6f, 0.8f }, { 0.8f, 0.1f }, { 1.0f, 1.0f } });
    const auto lasso = [this] (juce::Point<int> from, juce::Point<int> to) {
        mouse->dragBy (from, to - from);
        return selectedOf (*editor);
    };
    // This rectangle spans curve x 0.15 to 0.65 and heights 0.975 down to 0.7, which takes in the
    // points at 0.2, 0.4 and 0.6 only; the second lasso draws the same rectangle from the opposite
    // corners.
    const auto rightward = lasso ({ 60, 5 }, { 260, 60 });
    const auto leftward = lasso ({ 260, 5 }, { 60, 60 });
    ASSERT_EQ (rightward.size(), 3u);
    EXPECT_EQ (rightward, leftward);
    EXPECT_EQ (pointsOf (curve)[1], (juce::Point<float> (0.2f, 0.9f))) << "a lasso moves nothing";
}

TEST_F (CurveEditorTest, BendingAFlatOrVerticalSegmentStaysFinite)
{
    // A drag along the flat segment's own height and one along the vertical segment's own
    // line: each gives 0/0 for the coordinate the segment has no span in.
    setPoints (curve, { { 0.0f, 0.0f }, { 0.2f, 0.5f }, { 0.4f, 0.5f }, { 0.7f, 0.2f }, { 0.7f, 0.8f }, { 1.0f, 1.0f } });
    mouse->dragBy (at (0.3f, 0.5f), { 0, 0 }, juce::ModifierKeys::leftButtonModifier, 1);
    // A 10-pixel drag right at pixel (120, 100), along the flat segment from 0.2 to 0.4 at height
    // 0.5.
    mouse->press (at (0.3f, 0.5f));
    mouse->drag (at (0.3f, 0.5f) + juce::Point<int> (10, 0));
    mouse->release (at (0.3f, 0.5f) + juce::Point<int> (10, 0));
    mouse->click ({ 5, 5 }); // away: nothing selected
    // Pixel (280, 100) lies on the vertical segment at x 0.7, and the drag goes 10 pixels up along
    // it.
    mouse->press (at (0.7f, 0.5f));
    mouse->drag (at (0.7f, 0.5f) + juce::Point<int> (0, -10));
    mouse->release (at (0.7f, 0.5f) + juce::Point<int> (0, -10));

    {
        const juce::ScopedLock sl (curve.getLock());
        for (auto* p : curve.points)
        {
            // Each point's curve_x and curve_y must stay finite and inside 0 to 1.
            EXPECT_TRUE (std::isfinite (p->curve_x) && std::isfinite (p->curve_y)) << p->x << " " << p->y;
            EXPECT_TRUE (p->curve_x >= 0.0f && p->curve_x <= 1.0f && p->curve_y >= 0.0f && p->curve_y <= 1.0f);
        }
        // The bend is read from the segment's first point: points[1] opens the flat segment and
        // points[3] opens the vertical one.
        EXPECT_EQ (curve.points[1]->curve_y, 0.5f) << "the flat segment keeps the height it cannot place";
        EXPECT_GT (curve.points[1]->curve_x, 0.5f) << "and takes the width";
        EXPECT_EQ (curve.points[3]->curve_x, 0.5f) << "the vertical segment keeps the width it cannot place";
    }

    // What the modulator plays stays finite.
    CurveMod mod;
    // The edited curve reaches the modulator through a saveState / loadState round trip.
    // refreshAudioPoints is then called before evaluateAudio is swept over 101 positions from 0 to
    // 1.
    mod.curve.loadState ([this] {
        juce::ValueTree tree ("curve");
        curve.saveState (tree);
        return tree;
    }());
    mod.curve.refreshAudioPoints();
    for (int i = 0; i <= 100; ++i)
        EXPECT_TRUE (std::isfinite (mod.curve.evaluateAudio ((float) i / 100.0f))) << i;
}

TEST_F (CurveEditorTest, CopyAndPasteReplaceTheRangeAndStayInside)
{
    setPoints (curve, { { 0.0f, 0.0f }, { 0.1f, 0.9f }, { 0.2f, 0.1f }, { 0.3f, 0.9f }, { 0.55f, 0.5f }, { 0.65f, 0.5f }, { 1.0f, 1.0f } });
    // The lasso spans pixels (30, 5) to (130, 195), which is x 0.075 to 0.325 at almost full
    // height, so the end point at 0 and the points from 0.55 onward stay out.
    mouse->dragBy ({ 30, 5 }, { 100, 190 }); // lasso round the three points at 0.1 .. 0.3
    ASSERT_EQ (selectedOf (*editor).size(), 3u);
    key (ctrl ('c'));

    // At a click on x 0.5 the points from 0.5 to 0.7 go, and the copies land at 0.5 .. 0.7.
    mouse->click (at (0.5f, 0.05f));
    key (ctrl ('v'));
    auto xs = std::vector<float>();
    for (const auto& p : pointsOf (curve))
        xs.push_back (p.x);
    ASSERT_EQ (xs.size(), 8u);
    EXPECT_NEAR (xs[4], 0.5f, 1e-4f);
    EXPECT_NEAR (xs[5], 0.6f, 1e-4f);
    EXPECT_NEAR (xs[6], 0.7f, 1e-4f);
    EXPECT_EQ (selectedOf (*editor).size(), 3u) << "the pasted points are selected";

    // Near the right edge the group moves in just far enough; after an edit (no last click) it
    // goes to the left edge.
    mouse->click (at (0.95f, 0.05f));
    key (ctrl ('v'));
    for (const auto& p : pointsOf (curve))
        EXPECT_TRUE (p.x >= 0.0f && p.x <= 1.0f) << p.x;
    EXPECT_NEAR (selectedOf (*editor).back().x, 1.0f, 1e-4f);
    EXPECT_NEAR (selectedOf (*editor).front().x, 0.8f, 1e-4f);

    // Dragging 4 pixels from (360, 180) counts as an edit, so the uppercase paste that follows
    // lands at the left edge.
    mouse->dragBy (at (0.9f, 0.1f), { -4, 0 }); // moves the selection: an edit
    key (ctrl ('V'));
    EXPECT_NEAR (selectedOf (*editor).front().x, 0.0f, 1e-6f);
    for (const auto& p : pointsOf (curve))
        EXPECT_TRUE (p.x >= 0.0f && p.x <= 1.0f) << p.x;
}

TEST_F (CurveEditorTest, DeleteAndBackspaceRemoveTheSelection)
{
    setPoints (curve, { { 0.0f, 0.0f }, { 0.3f, 0.7f }, { 0.6f, 0.3f }, { 1.0f, 1.0f } });
    mouse->click (at (0.3f, 0.7f));
    mouse->click (at (0.6f, 0.3f), juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    key (juce::KeyPress (juce::KeyPress::deleteKey));
    EXPECT_EQ (pointsOf (curve).size(), 2u);
    EXPECT_TRUE (selectedOf (*editor).empty());

    // Pixel (398, 2) is just inside the corner, on the end point at (1, 1); Backspace removes even
    // that end point, which leaves one.
    mouse->click (at (1.0f, 1.0f) + juce::Point<int> (-2, 2));
    key (juce::KeyPress (juce::KeyPress::backspaceKey));
    EXPECT_EQ (pointsOf (curve).size(), 1u);

    key (juce::KeyPress (juce::KeyPress::deleteKey)); // nothing selected: nothing happens
    EXPECT_EQ (pointsOf (curve).size(), 1u);
}

TEST_F (CurveEditorTest, AddingAndPastingStopAtTheMostPointsACurvePlays)
{
    {
        const juce::ScopedLock sl (curve.getLock());
        curve.points.clear();
        // maxPoints − 1 points, all below x 0.5, so one double click at 0.8 fills the curve
        // exactly.
        for (int i = 0; i < Curve::maxPoints - 1; ++i)
        {
            auto* p = curve.points.add (new CurvePoint());
            p->x = 0.5f * (float) i / (float) Curve::maxPoints;
            p->y = 0.1f;
        }
    }
    curve.updatePath (0.0f, 1.0f);

    mouse->doubleClick (at (0.8f, 0.8f));
    EXPECT_EQ (pointsOf (curve).size(), (size_t) Curve::maxPoints);
    mouse->doubleClick (at (0.9f, 0.6f));
    EXPECT_EQ (pointsOf (curve).size(), (size_t) Curve::maxPoints) << "a double click on a full curve adds nothing";

    // This selects the point just added, and the copy holds that one point; nothing lies near 0.95
    // for the paste to replace, so the paste would have to add a point, and it must not.
    mouse->click (at (0.8f, 0.8f));
    key (ctrl ('c'));
    mouse->click (at (0.95f, 0.5f));
    key (ctrl ('v'));
    EXPECT_EQ (pointsOf (curve).size(), (size_t) Curve::maxPoints);
}

TEST_F (CurveEditorTest, DeleteAndDragAfterALoadWithFewerPointsUseOnlyListedPoints)
{
    setPoints (curve, { { 0.0f, 0.0f }, { 0.2f, 0.5f }, { 0.4f, 0.5f }, { 0.6f, 0.5f }, { 0.8f, 0.5f }, { 1.0f, 1.0f } });
    // The lasso spans pixels (150, 60) to (350, 140), which is x 0.375 to 0.875 and heights 0.7
    // down to 0.3.
    mouse->dragBy ({ 150, 60 }, { 200, 80 }); // lasso round 0.4, 0.6 and 0.8
    ASSERT_EQ (selectedOf (*editor).size(), 3u);

    juce::ValueTree shorter ("curve");
    shorter.setProperty ("numPts", 2, nullptr);
    const auto loadTwoPoints = [&] { curve.loadState (shorter); }; // frees the four last points

    // A drag whose points are freed halfway through.
    mouse->press (at (0.6f, 0.5f));
    mouse->drag (at (0.6f, 0.5f) + juce::Point<int> (5, -5));
    loadTwoPoints();
    mouse->drag (at (0.6f, 0.5f) + juce::Point<int> (10, -10));
    mouse->release (at (0.6f, 0.5f) + juce::Point<int> (10, -10));
    EXPECT_EQ (pointsOf (curve).size(), 2u);

    // A Delete whose selection was freed.
    setPoints (curve, { { 0.0f, 0.0f }, { 0.2f, 0.5f }, { 0.4f, 0.5f }, { 0.6f, 0.5f }, { 0.8f, 0.5f }, { 1.0f, 1.0f } });
    mouse->dragBy ({ 150, 60 }, { 200, 80 });
    ASSERT_EQ (selectedOf (*editor).size(), 3u);
    loadTwoPoints();
    key (juce::KeyPress (juce::KeyPress::deleteKey));
    EXPECT_EQ (pointsOf (curve).size(), 2u) << "only points the curve still lists can be deleted";
    // These have no expectation: they only have to complete with a selection that names freed
    // points.
    key (ctrl ('c'));
    key (ctrl ('v'));
}

TEST_F (CurveEditorTest, APaintHoldsNoLockThatTheAudioThreadNeeds)
{
    CurveMod mod;
    // The editor now edits the modulator's own curve, so the audio block below plays the edits.
    editor->setCurve (&mod.curve);
    mouse->doubleClick (at (0.5f, 0.9f)); // the last edit

    auto played = -1.0f;
    // The hook runs during the paint and joins the audio thread before returning. If the paint
    // held a lock that process or evaluateAudio needs, the join would block the message thread and
    // played would never be set.
    editor->whilePainting = [&] {
        // The audio thread runs a block while the paint is in progress.
        std::thread audio ([&] {
            // One block of 64 samples, with the output sized to match.
            AutoMod::ModState state;
            state.numSamples = 64;
            state.resizeOutput (64);
            mod.process (&state);
            // played starts at −1, so pumpUntil can tell that the block has run; 0.9 comes from
            // the point double-clicked at (0.5, 0.9).
            played = mod.curve.evaluateAudio (0.5f);
        });
        audio.join();
    };
    editor->repaint();
    ASSERT_TRUE (pumpUntil ([&] { return played >= 0.0f; }, 3000));
    editor->whilePainting = nullptr;
    EXPECT_NEAR (played, 0.9f, 0.01f) << "the block played the edited curve";
}

TEST_F (CurveEditorTest, Screenshot)
{
    setPoints (curve, { { 0.0f, 0.1f }, { 0.15f, 0.7f }, { 0.35f, 0.3f }, { 0.55f, 0.85f }, { 0.75f, 0.4f }, { 1.0f, 0.9f } });
    {
        // The bends are set directly under the lock, and updatePath then redraws them.
        const juce::ScopedLock sl (curve.getLock());
        curve.points[1]->curve_y = 0.15f;
        curve.points[3]->curve_x = 0.35f;
        curve.points[3]->curve_y = 0.8f;
    }
    curve.updatePath (0.0f, 1.0f);
    curve.lastPosition = 0.62f;

    // Left: two points selected, the mouse over a segment shows its bend handle.
    mouse->click (at (0.35f, 0.3f));
    mouse->click (at (0.55f, 0.85f), juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    mouse->move (at (0.65f, 0.62f));
    pumpFor (50);
    const auto selected = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    // Right: a lasso being drawn, with the handle of the segment under the press.
    mouse->press ({ 250, 20 });
    mouse->drag ({ 380, 130 });
    pumpFor (50);
    const auto lasso = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    mouse->release ({ 380, 130 });
    EXPECT_EQ (selectedOf (*editor).size(), 1u);

    // Two snapshots side by side with a 10-pixel black gap; the right one starts at x 410.
    juce::Image both (juce::Image::ARGB, width * 2 + 10, height, true);
    {
        juce::Graphics g (both);
        g.fillAll (juce::Colours::black);
        g.drawImageAt (selected, 0, 0);
        g.drawImageAt (lasso, width + 10, 0);
    }
    EXPECT_TRUE (quenvar::uitest::saveImage (both, "curve-editor.png"));
}
