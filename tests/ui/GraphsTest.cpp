#include "tests/common/QuenvarTest.h"
#include "tests/dsp/FakeHostTransport.h"
#include "tests/engine/ParamTestSupport.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/UiTestSupport.h"

#include "dsp/QuenvarProcessor.h"
#include "dsp/WaveGenerator.h"
#include "dsp/WavetableManager.h"
#include "engine/MySharedData.h"
#include "ui/CustomMenuItem.h"
#include "ui/EdgeFadeFilter.h"
#include "ui/FrameBudget.h"
#include "ui/Goniometer.h"
#include "ui/StyleSheet.h"
#include "ui/WaveGeneratorGraph.h"
#include "ui/WaveformComboBox.h"
#include "ui/XY_Graph.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <thread>

using quenvar::uitest::Stage;
using quenvar::uitest::findDesktopComponent;

using namespace StyleColourIds;
using quenvar::test::ParameterHost;
using quenvar::uitest::MouseDriver;

namespace
{
/** A pad whose own picture is plain black, so that the ball is all that differs between frames. */
struct Pad : XY_Graph
{
    using XY_Graph::XY_Graph;
    void drawGraph() override
    {
        auto& target = images[displayIndex ? 0 : 1];
        target.clear (target.getBounds(), juce::Colours::black);
        ++draws;
    }
    int draws = 0;
};

/** One frame of a graph's canvas, as its paint draws it. */
juce::Image frameOf (XY_Graph& graph)
{
    juce::Image image (juce::Image::ARGB, graph.getWidth(), graph.getHeight(), true);
    juce::Graphics g (image);
    graph.paintCanvas (g);
    return image;
}

/** A pad on a window of its own, bound to two parameters set to (x, y), with both of its buffers
    holding its black picture. */
struct PadOnScreen
{
    PadOnScreen (MidiParam& x, MidiParam& y, float xValue, float yValue, int width, int height)
        : pad (stage.add (new Pad (nullptr, -1, -1), { 0, 0, width, height }))
    {
        x.setNormalisedValue (xValue, Notify::no, 0.0);
        y.setNormalisedValue (yValue, Notify::no, 0.0);
        pad.xParam = &x;
        pad.yParam = &y;
        window = std::make_unique<quenvar::uitest::TestWindow> (stage);
        frameOf (pad);
        frameOf (pad);
    }

    Stage stage;
    Pad& pad;
    std::unique_ptr<quenvar::uitest::TestWindow> window;
};

/** Pixels at which two images of one size differ by more than a little in any channel. */
std::vector<juce::Point<int>> differences (const juce::Image& a, const juce::Image& b, int tolerance = 6)
{
    std::vector<juce::Point<int>> out;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            if (std::abs (p.getRed() - q.getRed()) > tolerance || std::abs (p.getGreen() - q.getGreen()) > tolerance
                || std::abs (p.getBlue() - q.getBlue()) > tolerance || std::abs (p.getAlpha() - q.getAlpha()) > tolerance)
                out.push_back ({ x, y });
        }
    return out;
}

/** Waits until the module's renderer has published every built-in table. */
bool builtInTablesReady()
{
    auto renderer = WavetableManager::getInstance();
    for (int k = 0; k < WavetableManager::numShapes; ++k)
        if (renderer->findPublishedShape (k) == nullptr)
            return false;
    return true;
}

class GraphsTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        shared = getSharedData();
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pumpFor (50);
        shared.reset();
        QuenvarTest::TearDown();
    }

    MidiParam& makeParam (const juce::String& name)
    {
        auto& p = host.add (new MidiParam (name, juce::NormalisableRange<float> (0.0f, 1.0f)));
        p.setName (name, HostName::replace);
        p.setNormalisedValue (0.5f, Notify::yes, 0.0);
        host.events.clear();
        return p;
    }

    int countEvents (ParameterHost::Event::Kind kind, const MidiParam& p) const
    {
        int n = 0;
        for (const auto& e : host.events)
            n += e.kind == kind && e.index == p.getParameterIndex() ? 1 : 0;
        return n;
    }

    std::shared_ptr<MySharedData> shared;
    ParameterHost host;
};
} // namespace

//==================================================================================================
// XY pad

TEST_F (GraphsTest, PadPressDragAndReleaseMoveBothParametersInOneGestureEach)
{
    struct Case
    {
        juce::Point<int> press, dragTo;
        float x, y;
    };
    // A 200 × 100 pad: x = px / 200, y = 1 - py / 100, clamped when the drag leaves the pad.
    const Case cases[] = { { { 50, 75 }, { 150, 25 }, 0.75f, 0.75f },
                           { { 100, 50 }, { -40, 160 }, 0.0f, 0.0f },
                           { { 100, 50 }, { 260, -30 }, 1.0f, 1.0f },
                           { { 10, 10 }, { 180, 90 }, 0.9f, 0.1f } };

    auto& x = makeParam ("X");
    auto& y = makeParam ("Y");
    Stage stage;
    auto& pad = stage.add (new Pad (nullptr, -1, -1), { 20, 20, 200, 100 });
    pad.xParam = &x;
    pad.yParam = &y;
    quenvar::uitest::TestWindow window (stage);

    for (const auto& c : cases)
    {
        host.events.clear();
        MouseDriver mouse (pad);
        mouse.press (c.press);
        EXPECT_NEAR (x.getValue(), (float) c.press.x / 200.0f, 1.0e-4f);
        EXPECT_NEAR (y.getValue(), 1.0f - (float) c.press.y / 100.0f, 1.0e-4f);
        mouse.drag ((c.press + c.dragTo) / 2);
        mouse.drag (c.dragTo);
        mouse.release (c.dragTo);

        EXPECT_NEAR (x.getValue(), c.x, 1.0e-4f) << c.dragTo.x;
        EXPECT_NEAR (y.getValue(), c.y, 1.0e-4f) << c.dragTo.y;
        EXPECT_EQ (countEvents (ParameterHost::Event::begin, x), 1);
        EXPECT_EQ (countEvents (ParameterHost::Event::begin, y), 1);
        EXPECT_EQ (countEvents (ParameterHost::Event::end, x), 1);
        EXPECT_EQ (countEvents (ParameterHost::Event::end, y), 1);
        EXPECT_FALSE (x.isInGesture());
        EXPECT_FALSE (y.isInGesture());
        host.expectBalancedGestures();
    }
}

TEST_F (GraphsTest, PadEndsOnlyTheGesturesItsPressBegan)
{
    // Which parameters exist at the press, and whether another widget already holds a gesture on
    // the vertical parameter's value (through a second parameter sharing it).
    struct Case
    {
        bool xAlive, yAlive, yHeldElsewhere;
        int xGestures, yGestures; // host gestures the pad's press and release make
        bool xMoves, yMoves;
    };
    const Case cases[] = { { true, false, false, 1, 0, true, false }, { false, true, false, 0, 0, false, false },
                           { false, true, true, 0, 0, false, false }, { true, true, true, 1, 0, true, true } };

    int round = 0;
    for (const auto& c : cases)
    {
        ++round;
        auto& x = makeParam ("X" + juce::String (round));
        auto& y = makeParam ("Y" + juce::String (round));
        auto goneX = std::make_unique<MidiParam> ("gone x", juce::NormalisableRange<float> (0.0f, 1.0f));
        auto goneY = std::make_unique<MidiParam> ("gone y", juce::NormalisableRange<float> (0.0f, 1.0f));
        MidiParam otherWidgetsParam ("other", &y);

        Stage stage;
        auto& pad = stage.add (new Pad (nullptr, -1, -1), { 20, 20, 200, 100 });
        pad.xParam = c.xAlive ? &x : goneX.get();
        pad.yParam = c.yAlive ? &y : goneY.get();
        goneX.reset();
        goneY.reset();
        quenvar::uitest::TestWindow window (stage);

        if (c.yHeldElsewhere)
            otherWidgetsParam.beginGesture();
        host.events.clear();

        MouseDriver (pad).dragBy ({ 20, 80 }, { 100, -60 });

        EXPECT_EQ (countEvents (ParameterHost::Event::begin, x), c.xGestures);
        EXPECT_EQ (countEvents (ParameterHost::Event::end, x), c.xGestures);
        EXPECT_EQ (countEvents (ParameterHost::Event::begin, y), c.yGestures);
        EXPECT_EQ (countEvents (ParameterHost::Event::end, y), c.yGestures);
        EXPECT_EQ (x.getValue() != 0.5f, c.xMoves);
        EXPECT_EQ (y.getValue() != 0.5f, c.yMoves);
        // The other widget's gesture is still open after the pad's release.
        EXPECT_EQ (y.isInGesture(), c.yHeldElsewhere);
        EXPECT_FALSE (x.isInGesture());
        if (c.yHeldElsewhere)
            otherWidgetsParam.endGesture();
    }
}

TEST_F (GraphsTest, PadOfASwitchedOffModuleFreezesItsImage)
{
    auto product = std::make_unique<QuenvarProcessor>();
    Stage stage;
    auto& pad = stage.add (new Pad (product.get(), QuenvarProcessor::carrierFreqIndex, QuenvarProcessor::mixIndex), { 0, 0, 200, 150 });
    quenvar::uitest::TestWindow window (stage);

    ASSERT_EQ (pad.xParam.get(), product->params[QuenvarProcessor::carrierFreqIndex]);
    ASSERT_TRUE (pad.needsRedraw());
    frameOf (pad);
    EXPECT_EQ (pad.draws, 1);

    product->getEnableParam().setPlainValue (0.0f);
    EXPECT_FALSE (pad.needsRedraw());
    const auto frozen = frameOf (pad);
    // The parameters move, but the picture (and the ball over it) stays as it was.
    product->params[QuenvarProcessor::mixIndex]->setNormalisedValue (0.1f, Notify::yes, 0.0);
    product->params[QuenvarProcessor::carrierFreqIndex]->setNormalisedValue (0.9f, Notify::yes, 0.0);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (differences (frozen, frameOf (pad), 0).empty()) << i;
    EXPECT_EQ (pad.draws, 1);

    product->getEnableParam().setPlainValue (1.0f);
    frameOf (pad);
    EXPECT_EQ (pad.draws, 2);
}

TEST_F (GraphsTest, UnmodulatedPadDrawsOnlyItsMarker)
{
    auto& x = makeParam ("X");
    auto& y = makeParam ("Y");
    PadOnScreen screen (x, y, 0.25f, 0.75f, 200, 200);
    auto& pad = screen.pad;

    pad.showBall = false;
    const auto bare = frameOf (pad);
    pad.showBall = true;
    const auto withBall = frameOf (pad);

    // The marker sits at (50, 50): a 10-pixel disc in the accent colour; nothing else is drawn.
    const auto changed = differences (bare, withBall);
    ASSERT_FALSE (changed.empty());
    for (const auto& p : changed)
        EXPECT_LE (p.getDistanceFrom ({ 50, 50 }), 7.0f) << p.x << ", " << p.y;
    const auto accent = pad.findColour (accentColourId);
    const auto centre = withBall.getPixelAt (50, 50);
    const auto expected = juce::Colours::black.overlaidWith (accent.withMultipliedAlpha (0.6f));
    EXPECT_NEAR (centre.getRed(), expected.getRed(), 16);
    EXPECT_NEAR (centre.getGreen(), expected.getGreen(), 16);
    EXPECT_NEAR (centre.getBlue(), expected.getBlue(), 16);
}

TEST_F (GraphsTest, ABallThatMovesBetweenAFrameAndItsPaintIsShownWhereItIs)
{
    // A still picture: frames repaint only around the ball. The frame asks for the area of the
    // ball's old and new places; the ball moves on before that paint comes, which draws it
    // where it is now, partly outside that area. Nothing moves after that.
    struct StillPad : Pad
    {
        using Pad::Pad;
        bool hasStillContent() override { return true; }
    };
    auto& x = makeParam ("X");
    auto& y = makeParam ("Y");
    x.setNormalisedValue (0.3f, Notify::no, 0.0);
    y.setNormalisedValue (0.3f, Notify::no, 0.0);
    Stage stage;
    auto& pad = stage.add (new StillPad (nullptr, -1, -1), { 0, 0, 300, 200 });
    pad.xParam = &x;
    pad.yParam = &y;
    quenvar::uitest::TestWindow window (stage);
    pumpFor (300);

    x.setNormalisedValue (0.7f, Notify::no, 0.0);
    pad.repaintCanvasForFrame();
    y.setNormalisedValue (0.8f, Notify::no, 0.0);
    pad.getCanvas().getPeer()->performAnyPendingRepaintsNow();
    pumpFor (300);

    // The marker at (0.7, 0.8): a disc in the accent colour over the black picture.
    const auto shown = quenvar::uitest::grabScreen (pad.getScreenBounds()).getPixelAt (210, 40);
    const auto expected = juce::Colours::black.overlaidWith (pad.findColour (accentColourId).withMultipliedAlpha (0.6f));
    EXPECT_NEAR (shown.getRed(), expected.getRed(), 24) << shown.toDisplayString (false);
    EXPECT_NEAR (shown.getGreen(), expected.getGreen(), 24) << shown.toDisplayString (false);
    EXPECT_NEAR (shown.getBlue(), expected.getBlue(), 24) << shown.toDisplayString (false);
}

namespace
{
/** A pad whose black picture, once in both images, does not change. */
struct StillPad : Pad
{
    using Pad::Pad;
    bool hasStillContent() override { return draws >= 2; }
};

/** Stands in for a canvas's picture: records what the canvas repaints (an empty rectangle for
    all of it) and draws nothing. */
struct RepaintRecorder : juce::CachedComponentImage
{
    explicit RepaintRecorder (std::vector<juce::Rectangle<int>>& r) : repaints (r) {}
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        repaints.push_back ({});
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        repaints.push_back (area);
        return true;
    }
    void releaseResources() override {}
    std::vector<juce::Rectangle<int>>& repaints;
};

/** A still pad of 300 × 200 on a window of its own, bound to two parameters at (0.3, 0.3), its
    picture painted. */
struct StillPadOnScreen
{
    StillPadOnScreen (MidiParam& x, MidiParam& y) : pad (stage.add (new StillPad (nullptr, -1, -1), { 0, 0, 300, 200 }))
    {
        x.setNormalisedValue (0.3f, Notify::no, 0.0);
        y.setNormalisedValue (0.3f, Notify::no, 0.0);
        pad.xParam = &x;
        pad.yParam = &y;
        window = std::make_unique<quenvar::uitest::TestWindow> (stage);
        frameOf (pad);
        frameOf (pad);
    }

    /** From here on the canvas's repaints are recorded instead of painted. */
    std::vector<juce::Rectangle<int>>& recordRepaints()
    {
        pad.getCanvas().setCachedComponentImage (new RepaintRecorder (repaints));
        repaints.clear();
        return repaints;
    }

    Stage stage;
    StillPad& pad;
    std::unique_ptr<quenvar::uitest::TestWindow> window;
    std::vector<juce::Rectangle<int>> repaints;
};
} // namespace

TEST_F (GraphsTest, AFrameRepaintsWhereTheBallWasAndIsOnceAndNothingWhileItStays)
{
    auto& x = makeParam ("X");
    auto& y = makeParam ("Y");
    StillPadOnScreen screen (x, y);
    auto& pad = screen.pad;
    auto& repaints = screen.recordRepaints();
    auto* xv = x.getValueObject();

    const struct
    {
        const char* name;
        std::function<void()> change;
        bool repaints;
    } cases[] = {
        { "nothing moves", [] {}, false },
        { "the ball moves", [&] { x.setNormalisedValue (0.7f, Notify::no, 0.0); }, true },
        { "the ball moves twice between two frames", [&] {
             y.setNormalisedValue (0.6f, Notify::no, 0.0);
             y.setNormalisedValue (0.9f, Notify::no, 0.0);
         }, true },
        { "a trail appears", [&] {
             for (int i = 0; i < 10; ++i)
                 xv->modulationHistory[i].store (-0.5f);
             xv->historyIndex.store (10);
             xv->modulationMax.store (0.5f);
         }, true },
        { "the modulation moves the ball", [&] { xv->publishedModulationOffset = -0.2f; }, true },
        { "the ball moves by a third of a pixel", [&] { x.setNormalisedValue (0.7f + 1.0f / 900.0f, Notify::no, 0.0); }, false },
        { "the modulation moves it by a third of a pixel", [&] { xv->publishedModulationOffset = -0.2f + 1.0f / 900.0f; }, false },
        { "nothing moves after that", [] {}, false },
    };
    for (const auto& c : cases)
    {
        const auto before = XY_Graph::getBallArea (pad.getBallPlaces());
        c.change();
        const auto after = XY_Graph::getBallArea (pad.getBallPlaces());
        repaints.clear();
        pad.repaintCanvasForFrame();
        if (c.repaints)
        {
            ASSERT_EQ (repaints.size(), 1u) << c.name;
            EXPECT_EQ (repaints[0], before.getUnion (after).getIntersection (pad.getLocalBounds())) << c.name;
        }
        else
        {
            EXPECT_TRUE (repaints.empty()) << c.name;
        }
        frameOf (pad);
    }
}

TEST_F (GraphsTest, APaintNoFrameAskedForShowsTheBallWhereTheLastFrameDrewIt)
{
    // The ball moves, and before the next frame something else paints the canvas: part of it, or
    // all of it (a snapshot, which never reaches the screen). That paint shows the last frame as
    // it was, its ball included, and the next frame repaints where the ball was and is, once.
    const juce::Rectangle<int> clips[] = { { 180, 0, 120, 100 }, { 0, 150, 40, 50 }, { 0, 0, 300, 200 } };
    const juce::Point<int> oldPlace (90, 140), newPlace (240, 40); // (0.3, 0.3) and (0.8, 0.8)
    int round = 0;
    for (const auto& clip : clips)
    {
        ++round;
        auto& x = makeParam ("X" + juce::String (round));
        auto& y = makeParam ("Y" + juce::String (round));
        StillPadOnScreen screen (x, y);
        auto& pad = screen.pad;
        const auto oldArea = XY_Graph::getBallArea (pad.getBallPlaces()).getIntersection (pad.getLocalBounds());
        x.setNormalisedValue (0.8f, Notify::no, 0.0);
        y.setNormalisedValue (0.8f, Notify::no, 0.0);
        const auto newArea = XY_Graph::getBallArea (pad.getBallPlaces()).getIntersection (pad.getLocalBounds());
        ASSERT_FALSE (oldArea.intersects (newArea));

        juce::Image image (juce::Image::ARGB, 300, 200, true);
        {
            juce::Graphics g (image);
            g.reduceClipRegion (clip);
            pad.paintCanvas (g, false);
        }
        const auto marker = juce::Colours::black.overlaidWith (pad.findColour (accentColourId).withMultipliedAlpha (0.6f));
        auto showsMarker = [&] (juce::Point<int> p) {
            const auto c = image.getPixelAt (p.x, p.y);
            return std::abs (c.getRed() - marker.getRed()) <= 24 && std::abs (c.getGreen() - marker.getGreen()) <= 24
                   && std::abs (c.getBlue() - marker.getBlue()) <= 24;
        };
        if (clip.contains (oldPlace))
            EXPECT_TRUE (showsMarker (oldPlace)) << clip.toString();
        if (clip.contains (newPlace))
            EXPECT_FALSE (showsMarker (newPlace)) << clip.toString();
        EXPECT_TRUE (pad.getDirtyArea().isEmpty()) << clip.toString();

        auto& repaints = screen.recordRepaints();
        pad.repaintCanvasForFrame();
        ASSERT_EQ (repaints.size(), 1u) << clip.toString();
        EXPECT_TRUE (repaints[0].contains (oldArea.getUnion (newArea))) << clip.toString();
    }
}

TEST_F (GraphsTest, AKeptPictureIsDrawnOnlyWhereTheCanvasRepaintsAndClearsTheBallsOldPlace)
{
    auto& x = makeParam ("X");
    auto& y = makeParam ("Y");
    StillPadOnScreen screen (x, y);
    auto& pad = screen.pad;
    pad.getCanvas().setKeepsPicture (true);
    pumpFor (300);

    auto shownAt = [&] (juce::Point<int> p) { return quenvar::uitest::grabScreen (pad.getScreenBounds()).getPixelAt (p.x, p.y); };
    const auto accent = pad.findColour (accentColourId);
    const auto marker = juce::Colours::black.overlaidWith (accent.withMultipliedAlpha (0.6f));
    auto near = [] (juce::Colour a, juce::Colour b) {
        return std::abs (a.getRed() - b.getRed()) <= 24 && std::abs (a.getGreen() - b.getGreen()) <= 24
               && std::abs (a.getBlue() - b.getBlue()) <= 24;
    };
    const juce::Point<int> oldPlace (90, 140), newPlace (240, 40); // (0.3, 0.3) and (0.8, 0.8)
    ASSERT_TRUE (near (shownAt (oldPlace), marker)) << shownAt (oldPlace).toDisplayString (false);

    // What is behind and around the canvas repaints: the picture is shown as it is, not drawn.
    const auto draws = pad.draws;
    for (int i = 0; i < 4; ++i)
    {
        screen.stage.repaint();
        screen.stage.getPeer()->performAnyPendingRepaintsNow();
        juce::Thread::sleep (30);
    }
    EXPECT_EQ (pad.draws, draws);
    EXPECT_TRUE (near (shownAt (oldPlace), marker)) << shownAt (oldPlace).toDisplayString (false);

    // The ball moves: the next frames draw it at its new place and clear the old one.
    x.setNormalisedValue (0.8f, Notify::no, 0.0);
    y.setNormalisedValue (0.8f, Notify::no, 0.0);
    pumpFor (300);
    EXPECT_TRUE (near (shownAt (newPlace), marker)) << shownAt (newPlace).toDisplayString (false);
    // (Where the ball was shows the picture as it is a little way off.)
    const auto plain = shownAt (oldPlace.translated (0, -30));
    EXPECT_NEAR (shownAt (oldPlace).getBrightness(), plain.getBrightness(), 0.03f) << shownAt (oldPlace).toDisplayString (false);
}

TEST_F (GraphsTest, ThePadsLightWashIsTheSameWhereverItsBallIs)
{
    // A frame that moves the ball repaints only around it, so the rest of the picture, the light
    // wash over it included, must not depend on the ball. The modulated ball is drawn last in a
    // faint link colour; the wash after it is drawn as strong as after the plain marker.
    auto& x = makeParam ("X");
    auto& y = makeParam ("Y");
    PadOnScreen screen (x, y, 0.25f, 0.75f, 300, 200);
    auto& pad = screen.pad;
    const auto plainArea = XY_Graph::getBallArea (pad.getBallPlaces());
    const auto plain = frameOf (pad);

    struct Offsets
    {
        float x, y;
    };
    for (const auto offsets : { Offsets { 0.3f, -0.3f }, Offsets { 0.05f, 0.0f }, Offsets { 0.6f, 0.2f } })
    {
        x.getValueObject()->publishedModulationOffset = offsets.x;
        y.getValueObject()->publishedModulationOffset = offsets.y;
        const auto ballArea = XY_Graph::getBallArea (pad.getBallPlaces()).getUnion (plainArea);
        const auto modulated = frameOf (pad);

        int outside = 0;
        for (const auto& p : differences (plain, modulated, 0))
            outside += ballArea.contains (p) ? 0 : 1;
        EXPECT_EQ (outside, 0) << offsets.x << ", " << offsets.y;
    }
}

TEST_F (GraphsTest, CanvasFadesItsEdgesAsAnEffectWouldWhereverItRepaints)
{
    // The marker sits in the fading top-left corner.
    auto& x = makeParam ("X");
    auto& y = makeParam ("Y");
    PadOnScreen screen (x, y, 0.1f, 0.95f, 200, 150);
    auto& pad = screen.pad;
    auto& canvas = pad.getCanvas();

    struct Case
    {
        float scale;
        juce::Rectangle<int> area; // what is repainted, in the canvas's pixels
    };
    // The same picture on a component that fades it as a component effect.
    struct EffectCanvas : juce::Component
    {
        explicit EffectCanvas (XY_Graph& g) : graph (g) { setComponentEffect (&fade); }
        ~EffectCanvas() override { setComponentEffect (nullptr); }
        void paint (juce::Graphics& g) override { graph.paintCanvas (g, false); }
        XY_Graph& graph;
        EdgeFadeFilter fade;
    } reference (pad);
    reference.setBounds (canvas.getLocalBounds());

    // (Where a paint's origin lies between pixels, the canvas puts its picture on the nearest
    // whole pixel while an effect resamples it: a repainted area at 1.5 starts on a whole pixel.)
    for (const auto& c : { Case { 1.0f, { 0, 0, 200, 150 } }, Case { 1.5f, { 0, 0, 200, 150 } }, Case { 1.0f, { 3, 2, 40, 30 } },
                           Case { 1.0f, { 150, 100, 50, 50 } }, Case { 1.5f, { 8, 6, 32, 20 } } })
    {
        const auto shown = canvas.createComponentSnapshot (c.area, true, c.scale);
        const auto expected = reference.createComponentSnapshot (c.area, true, c.scale);
        ASSERT_EQ (shown.getBounds(), expected.getBounds());
        int differing = 0;
        for (int py = 0; py < shown.getHeight(); ++py)
            for (int px = 0; px < shown.getWidth(); ++px)
            {
                const auto a = shown.getPixelAt (px, py), b = expected.getPixelAt (px, py);
                differing += a != b ? 1 : 0;
            }
        EXPECT_EQ (differing, 0) << c.scale << " " << c.area.toString();
    }
}

TEST_F (GraphsTest, ACanvasShowsATranslucentPictureAsDrawingItsImageWould)
{
    // The canvas copies an image of its picture's size into the picture instead of drawing it:
    // the same pixels as drawing it, translucent and antialiased ones included, wherever the
    // canvas repaints; at another density it draws it as before.
    struct Wash : XY_Graph
    {
        Wash() : XY_Graph (nullptr, -1, -1) { showBall = false; }
        void drawGraph() override
        {
            auto& target = images[displayIndex ? 0 : 1];
            target.clear (target.getBounds());
            juce::Graphics g (target);
            g.addTransform (toImagePixels());
            g.setGradientFill (juce::ColourGradient (juce::Colours::orange.withAlpha (0.7f), 20.0f, 30.0f,
                                                     juce::Colours::cyan.withAlpha (0.1f), 180.0f, 140.0f, true));
            g.fillEllipse (getLocalBounds().toFloat().reduced (15.5f, 9.25f));
        }
    };
    Stage stage (200, 150);
    auto& wash = stage.add (new Wash(), { 0, 0, 200, 150 });
    quenvar::uitest::TestWindow window (stage);
    auto& canvas = wash.getCanvas();
    const auto translucentPixels = [] (const juce::Image& shot) {
        int translucent = 0;
        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth(); ++x)
                translucent += juce::isPositiveAndBelow ((int) shot.getPixelAt (x, y).getAlpha(), 200) && shot.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        return translucent;
    };
    // The graph draws its picture in its frames, which a busy machine may hold back a while.
    ASSERT_TRUE (pumpUntil ([&] { return translucentPixels (canvas.createComponentSnapshot ({ 23, 17, 61, 40 }, true, 1.0f)) > 500; }, 10000))
        << "the graph never drew its picture";

    // The picture drawn as the canvas's paint would draw it through a component effect.
    struct Reference : juce::Component
    {
        explicit Reference (XY_Graph& g) : graph (g) { setComponentEffect (&fade); }
        ~Reference() override { setComponentEffect (nullptr); }
        void paint (juce::Graphics& g) override { graph.paintCanvas (g, false); }
        XY_Graph& graph;
        EdgeFadeFilter fade;
    } reference (wash);
    reference.setBounds (canvas.getLocalBounds());

    const struct
    {
        float scale;
        juce::Rectangle<int> area;
    } cases[] = { { 1.0f, { 0, 0, 200, 150 } }, { 1.0f, { 23, 17, 61, 40 } }, { 2.0f, { 0, 0, 200, 150 } } };
    for (const auto& c : cases)
    {
        const auto shown = canvas.createComponentSnapshot (c.area, true, c.scale);
        const auto expected = reference.createComponentSnapshot (c.area, true, c.scale);
        ASSERT_EQ (shown.getBounds(), expected.getBounds());
        const auto differing = differences (shown, expected, 0);
        EXPECT_TRUE (differing.empty()) << c.scale << " " << c.area.toString() << ": " << differing.size() << " pixels, the first at "
                                        << differing.front().toString();
        EXPECT_GT (translucentPixels (shown), 500) << c.scale << " " << c.area.toString();
    }
}

TEST_F (GraphsTest, PadFollowsALinkedLfoWhileBlocksRun)
{
    auto product = std::make_unique<QuenvarProcessor>();
    product->setAsMasterProcessor (true);
    product->registerParameters();
    product->prepareToPlay (48000.0, 512);
    auto* freq = product->params[QuenvarProcessor::carrierFreqIndex];
    auto* mix = product->params[QuenvarProcessor::mixIndex];
    freq->setNormalisedValue (0.5f, Notify::yes, 0.0);
    mix->setNormalisedValue (0.5f, Notify::yes, 0.0);
    auto* lfo = product->addMod (1);
    ASSERT_NE (lfo, nullptr);
    lfo->addLink (freq, 1.0f);

    Stage stage;
    auto& pad = stage.add (new Pad (product.get(), QuenvarProcessor::carrierFreqIndex, QuenvarProcessor::mixIndex), { 0, 0, 300, 300 });
    quenvar::uitest::TestWindow window (stage);
    frameOf (pad);
    frameOf (pad);

    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            block.clear();
            product->processBlock (block, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    // Within a second the modulated marker leaves the unmodulated one: pixels far from the marker
    // at (150, 150) change, along the pad's horizontal axis.
    bool sawModulatedMarker = false;
    float largestOffset = 0.0f;
    const auto until = juce::Time::getMillisecondCounter() + 3000;
    while (! sawModulatedMarker && juce::Time::getMillisecondCounter() < until)
    {
        pad.showBall = false;
        const auto bare = frameOf (pad);
        pad.showBall = true;
        const auto withBall = frameOf (pad);
        for (const auto& p : differences (bare, withBall))
            if (p.getDistanceFrom ({ 150, 150 }) > 12.0f && std::abs (p.y - 150) <= 7)
                sawModulatedMarker = true;
        largestOffset = juce::jmax (largestOffset, std::abs (freq->getModulationOffset()));
        pumpFor (20);
    }
    stop = true;
    audio.join();
    EXPECT_TRUE (sawModulatedMarker);
    EXPECT_GT (largestOffset, 0.0f);
}

TEST_F (GraphsTest, PadDrawsATrailFromTheModulationHistory)
{
    auto& x = makeParam ("X");
    auto& y = makeParam ("Y");
    x.getValueObject()->setColour (juce::Colours::orange, SecondFill::fullColour);
    Stage stage;
    auto& pad = stage.add (new Pad (nullptr, -1, -1), { 0, 0, 200, 200 });
    pad.xParam = &x;
    pad.yParam = &y;
    quenvar::uitest::TestWindow window (stage);
    frameOf (pad);
    frameOf (pad);

    pad.showBall = false;
    const auto bare = frameOf (pad);
    pad.showBall = true;
    ASSERT_TRUE (differences (bare, frameOf (pad)).size() < 200u);

    // What the audio thread publishes for a parameter modulated per sample: a history of offsets
    // (here 0.3 to the right) and the block's extremes.
    std::thread audio ([&] {
        auto* v = x.getValueObject();
        for (int i = 0; i < 20; ++i)
        {
            v->modulationHistory[i].store (0.3f);
            v->historyIndex.store (i + 1);
        }
        v->modulationMax.store (0.3f);
    });
    audio.join();

    const auto trail = differences (bare, frameOf (pad));
    // The trail's circles sit around (160, 100); the newest are the strongest.
    int nearTrail = 0;
    for (const auto& p : trail)
        nearTrail += p.getDistanceFrom ({ 160, 100 }) < 12.0f ? 1 : 0;
    EXPECT_GT (nearTrail, 100);
    const auto hue = frameOf (pad).getPixelAt (160, 100).getHue();
    EXPECT_NEAR (hue, juce::Colours::orange.getHue(), 0.05f);
}

//==================================================================================================
// Goniometer

TEST_F (GraphsTest, GoniometerKeepsItsImageBelowTwentySamples)
{
    LockFreeQueue::Ptr left (new LockFreeQueue()), right (new LockFreeQueue());
    Stage stage;
    auto& scope = stage.add (new Goniometer (left, right), { 0, 0, 200, 200 });
    quenvar::uitest::TestWindow window (stage);

    std::vector<float> samples (200, 0.5f);
    left->push (samples.data(), 200);
    right->push (samples.data(), 200);
    scope.drawGraph();
    const auto target = ! scope.getDisplayIndex();
    const auto before = scope.getImage (target).createCopy();

    left->push (samples.data(), 19);
    right->push (samples.data(), 19);
    scope.drawGraph();
    EXPECT_TRUE (differences (before, scope.getImage (target), 0).empty());
    EXPECT_EQ (left->getNumReady(), 19);

    left->push (samples.data(), 1);
    scope.drawGraph();
    EXPECT_EQ (left->getNumReady(), 0);
    EXPECT_FALSE (differences (before, scope.getImage (target), 0).empty());
}

TEST_F (GraphsTest, GoniometerDrawsSilenceAtSaturationPointFourAndLetsTheLevelDecay)
{
    LockFreeQueue::Ptr left (new LockFreeQueue()), right (new LockFreeQueue());
    Stage stage;
    auto& scope = stage.add (new Goniometer (left, right), { 0, 0, 200, 200 });
    quenvar::uitest::TestWindow window (stage);

    // A loud frame first (c = 1 for every sample), then silence.
    std::vector<float> loud (100, 1.0f), silence (300, 0.0f);
    left->push (loud.data(), 100);
    right->push (loud.data(), 100);
    scope.drawGraph();
    const auto afterLoud = scope.getAverageLevel();
    EXPECT_NEAR (afterLoud, 1.0f - std::pow (0.996f, 100.0f), 1.0e-4f);

    for (int frame = 0; frame < 20; ++frame)
    {
        left->push (silence.data(), 300);
        right->push (silence.data(), 300);
        frameOf (scope); // draws and turns the double buffer
    }
    EXPECT_NEAR (scope.getAverageLevel(), afterLoud * std::pow (0.996f, 6000.0f), 1.0e-6f);

    // Silence lands on the centre pixel, in colour 10006 at saturation 0.4, fully opaque. (Each
    // frame lays the last one, zoomed, over it at 0.7: its hue and saturation stay, while the
    // zoom's resampling takes in a little of the darker neighbours.)
    const auto& image = scope.getImage (scope.getDisplayIndex());
    const auto centre = image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
    const auto expected = scope.findColour (textColourId).withSaturation (0.4f);
    EXPECT_EQ (centre.getAlpha(), 255);
    EXPECT_NEAR (centre.getHue(), expected.getHue(), 0.01f);
    EXPECT_NEAR (centre.getSaturation(), 0.4f, 0.02f);
    EXPECT_NEAR (centre.getBrightness(), expected.getBrightness(), 0.15f);
}

TEST_F (GraphsTest, GoniometerDriftsOnlyOnTheFirstBeat)
{
    LockFreeQueue::Ptr left (new LockFreeQueue()), right (new LockFreeQueue());
    Stage stage;
    auto& scope = stage.add (new Goniometer (left, right), { 0, 0, 200, 200 });
    quenvar::uitest::TestWindow window (stage);
    juce::Random seeded (1234), expected (1234);
    scope.setRandom (seeded);

    // The shared transport, playing from the first beat of a 4/4 bar at 120 bpm.
    auto& transport = shared->playHead;
    auto host = quenvar::test::FakeHostTransport::at (0.0, true);
    transport.syncFrom (&host);
    std::vector<float> samples (50, 0.25f);
    const auto beatSamples = 24000; // one beat at 120 bpm, 48 kHz
    float rotation = 0.0f, zoom = 1.05f, feedback = 0.75f;
    for (int beat = 0; beat < 8; ++beat)
    {
        ASSERT_EQ (transport.getBeatInBar(), beat % 4 + 1);
        left->push (samples.data(), 50);
        right->push (samples.data(), 50);
        scope.drawGraph();
        if (transport.getBeatInBar() == 1)
        {
            rotation = juce::jlimit (-0.05f, 0.05f, rotation + 0.01f - 0.02f * expected.nextFloat());
            zoom = juce::jlimit (0.95f, 1.5f, zoom + 0.01f - 0.02f * expected.nextFloat());
            feedback = juce::jlimit (0.5f, 0.99f, feedback + 0.05f - 0.1f * expected.nextFloat());
        }
        EXPECT_FLOAT_EQ (scope.getRotation(), rotation) << beat;
        EXPECT_FLOAT_EQ (scope.getZoom(), zoom) << beat;
        EXPECT_FLOAT_EQ (scope.getFeedback(), feedback) << beat;
        transport.advance (beatSamples, 48000.0f);
    }
    EXPECT_NE (scope.getZoom(), 1.05f);
}

//==================================================================================================
// Wave chooser

TEST_F (GraphsTest, ChooserDrawsAtBindingAndOnFiveTicks)
{
    auto generator = std::make_shared<WaveGenerator>();
    Stage stage;
    auto& box = stage.add (new WaveformComboBox ("wave"), { 10, 10, 60, 30 });
    box.stopTimer(); // ticks by hand only
    EXPECT_EQ (box.getNumItems(), 6);
    const auto builds = box.getNumBuilds();

    box.setWaveGenerator (generator);
    EXPECT_EQ (box.getNumBuilds(), builds + 1);
    EXPECT_EQ (box.getNumItems(), 6);
    EXPECT_EQ (box.getItemId (0), 1);
    EXPECT_EQ (box.getItemId (5), 6);
    EXPECT_FALSE (box.getIcon (1)->getPath().isEmpty());

    for (int tick = 1; tick <= 5; ++tick)
    {
        box.timerCallback();
        EXPECT_EQ (box.getNumBuilds(), builds + 1 + tick);
    }
    box.timerCallback(); // settings unchanged: nothing more
    EXPECT_EQ (box.getNumBuilds(), builds + 6);

    box.setWaveGenerator (generator); // the same one again
    EXPECT_EQ (box.getNumBuilds(), builds + 6);
    EXPECT_EQ (box.getWarmUpTicks(), 0);
}

namespace
{
/** A wave chooser of `generator` that ticks only when a test calls its timer, past its first
    five ticks. */
WaveformComboBox& addHandTickedChooser (Stage& stage, const std::shared_ptr<WaveGenerator>& generator)
{
    auto& box = stage.add (new WaveformComboBox ("wave"), { 10, 10, 60, 30 });
    box.stopTimer();
    box.setWaveGenerator (generator);
    for (int tick = 0; tick < 5; ++tick)
        box.timerCallback();
    return box;
}
} // namespace

TEST_F (GraphsTest, ChooserOfARunningGeneratorDrawsOnOneWorkerAtATime)
{
    auto generator = std::make_shared<WaveGenerator>();
    ASSERT_FALSE (generator->hasZeroLevels());
    Stage stage;
    auto& box = addHandTickedChooser (stage, generator);

    const auto builds = box.getNumBuilds();
    generator->setSkew (0.4f);
    box.timerCallback();
    EXPECT_EQ (box.getNumWorkerJobs(), 1);
    EXPECT_TRUE (box.isRendering());
    EXPECT_EQ (box.getNumBuilds(), builds); // not on the message thread

    generator->setSkew (-0.4f);
    box.timerCallback();
    EXPECT_EQ (box.getNumWorkerJobs(), 1); // still the first

    ASSERT_TRUE (pumpUntil ([&] { return ! box.isRendering(); }, 5000));
    EXPECT_EQ (box.getNumBuilds(), builds + 1);

    // The second change is still pending: the next tick starts the next worker.
    box.timerCallback();
    EXPECT_EQ (box.getNumWorkerJobs(), 2);
    ASSERT_TRUE (pumpUntil ([&] { return ! box.isRendering(); }, 5000));

    // A silent generator draws on the message thread at once.
    generator->setVolume (0.0f);
    ASSERT_TRUE (generator->hasZeroLevels());
    generator->setBlepOvertoneDepth (80.0f);
    const auto before = box.getNumBuilds();
    box.timerCallback();
    EXPECT_EQ (box.getNumBuilds(), before + 1);
    EXPECT_EQ (box.getNumWorkerJobs(), 2);
}

TEST_F (GraphsTest, AHiddenChooserDrawsItsPicturesOnceItShows)
{
    // The wave graph keeps its chooser hidden until the mouse comes over it, while a host's
    // automation may change the generator's shape with every block: a hidden chooser draws
    // nothing, and draws the changed shape as soon as it shows.
    auto generator = std::make_shared<WaveGenerator>();
    ASSERT_FALSE (generator->hasZeroLevels());
    Stage stage;
    auto& box = addHandTickedChooser (stage, generator);
    ASSERT_TRUE (pumpUntil ([&] { return ! box.isRendering(); }, 5000));

    box.setVisible (false);
    const auto builds = box.getNumBuilds();
    const auto jobs = box.getNumWorkerJobs();
    for (const auto skew : { 0.4f, -0.3f, 0.2f })
    {
        generator->setSkew (skew);
        box.timerCallback();
    }
    pumpFor (100);
    EXPECT_EQ (box.getNumWorkerJobs(), jobs);
    EXPECT_EQ (box.getNumBuilds(), builds);

    box.setVisible (true);
    EXPECT_EQ (box.getNumWorkerJobs(), jobs + 1) << "showing starts the drawing of the changed shape";
    ASSERT_TRUE (pumpUntil ([&] { return ! box.isRendering(); }, 5000));
    EXPECT_EQ (box.getNumBuilds(), builds + 1);
}

TEST_F (GraphsTest, ChooserGoneWithItsModuleAndTheSharedDataMidRenderIsLeftAlone)
{
    // Everything that holds the shared data goes while the worker draws a very wide box; the
    // shared data's end waits for the worker, and the late result finds no box.
    auto lfo = std::make_unique<WaveGenProcessor>();
    auto generator = lfo->getGenerator();
    auto stage = std::make_unique<Stage> (100, 100);
    auto* box = &stage->add (new WaveformComboBox ("wave"), { 0, 0, 40000, 200 });
    box->stopTimer();
    box->setWaveGenerator (generator);
    for (int tick = 0; tick < 5; ++tick)
        box->timerCallback();
    generator->setSkew (0.7f);
    generator.reset();
    box->timerCallback();
    ASSERT_TRUE (box->isRendering());

    auto& worker = shared->getIconWorker();
    const auto until = juce::Time::getMillisecondCounter() + 5000;
    while (worker.getNumFinished() == 0 && ! worker.isRunningJob() && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep (1);
    EXPECT_TRUE (worker.isRunningJob());

    stage.reset();
    lfo.reset();
    shared.reset();
    EXPECT_EQ (findSharedData(), nullptr);
    pumpFor (100);
}

TEST_F (GraphsTest, FlatOrBrokenSamplesGiveAVisiblePicture)
{
    constexpr int n = 64;
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        std::function<float (int)> sample;
        float expectedHeight;
    };
    const Case cases[] = { { [] (int) { return 0.0f; }, 0.1f * 60.0f },      // flat: the stroke at the start
                           { [=] (int) { return nan; }, 0.1f * 60.0f },      // not numbers count 0
                           { [=] (int i) { return i % 2 == 0 ? inf : -inf; }, 0.1f * 60.0f },
                           { [=] (int i) { return i == 10 ? 1.0f : nan; }, 30.0f * 0.45f },
                           { [] (int i) { return i == 10 ? 1.0e6f : 0.0f; }, 100.0f * 30.0f * 0.45f } };
    for (const auto& c : cases)
    {
        float samples[n];
        for (int i = 0; i < n; ++i)
            samples[i] = c.sample (i);
        const auto path = WaveformComboBox::pathFromSamples (samples, n, 60.0f, 30.0f);
        const auto bounds = path.getBounds();
        EXPECT_NEAR (bounds.getHeight(), c.expectedHeight, 1.0e-3f);
        EXPECT_FLOAT_EQ (bounds.getWidth(), 60.0f);
        EXPECT_FALSE (bounds.isEmpty());
    }

    // Scaled into the box, a flat wave is still drawn.
    float flat[n] {};
    Stage stage;
    auto& box = stage.add (new WaveformComboBox ("wave"), { 0, 0, 60, 30 });
    quenvar::uitest::TestWindow window (stage);
    juce::Image image (juce::Image::ARGB, 60, 30, true);
    juce::Graphics g (image);
    auto path = WaveformComboBox::pathFromSamples (flat, n, 60.0f, 30.0f);
    path.scaleToFit (0.0f, 6.0f, 60.0f, 18.0f, false);
    drawWaveformPath (g, box, path, 15.0f);
    int drawn = 0;
    for (int x = 0; x < 60; ++x)
        drawn += image.getPixelAt (x, 15).getAlpha() > 0 ? 1 : 0;
    EXPECT_GT (drawn, 50);
}

TEST_F (GraphsTest, ChooserMenuPicksAWaveWithTheMouse)
{
    auto generator = std::make_shared<WaveGenerator>();
    Stage stage (300, 260);
    auto& graph = stage.add (new WaveGeneratorGraph (generator), { 20, 20, 240, 120 });
    quenvar::uitest::TestWindow window (stage);
    // The pictures come from the generator's tables, which render in the background (slowly in a
    // debug build on a busy machine); until then every wave is drawn as a sine.
    ASSERT_TRUE (pumpUntil (builtInTablesReady, 180000));
    auto& box = graph.getWaveBox();
    box.setVisible (true);
    box.setAlpha (1.0f);
    pumpFor (100);

    MouseDriver (box).click ({ 10, 7 });
    juce::Component* menu = nullptr;
    ASSERT_TRUE (pumpUntil ([&] { return (menu = findDesktopComponent ("menu")) != nullptr; }, 2000));
    pumpFor (200);

    std::vector<CustomMenuItem*> items;
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c) {
        if (auto* item = dynamic_cast<CustomMenuItem*> (&c))
            items.push_back (item);
        for (auto* child : c.getChildren())
            visit (*child);
    };
    visit (*menu);
    ASSERT_EQ (items.size(), 6u);
    EXPECT_TRUE (items[0]->isTicked());

    // The menu as the screen shows it, with the box under it.
    const auto area = box.getScreenBounds().getUnion (menu->getScreenBounds()).expanded (6);
    EXPECT_TRUE (quenvar::uitest::saveImage (quenvar::uitest::grabScreen (area), "wave-chooser-menu.png"));

    quenvar::test::ChangeCounter generatorChanges (*generator);
    int choices = 0;
    box.onChange = [&] { ++choices; };
    auto* square = items[4];
    MouseDriver mouse (*square);
    mouse.move ({ 10, square->getHeight() / 2 });
    pumpFor (50);
    mouse.click ({ 10, square->getHeight() / 2 });
    ASSERT_TRUE (pumpUntil ([&] { return generator->getWaveType() == WaveGenerator::square; }, 2000));
    pumpFor (100);
    EXPECT_EQ (box.selectedIndex, 4);
    EXPECT_EQ (choices, 1);
    EXPECT_EQ (generatorChanges.count, 0); // the write does not come back
    box.onChange = nullptr;
}

//==================================================================================================
// Wave graph

TEST_F (GraphsTest, WaveGraphAndGeneratorFollowEachOtherWithoutReentry)
{
    auto generator = std::make_shared<WaveGenerator>();
    Stage stage;
    auto& graph = stage.add (new WaveGeneratorGraph (generator), { 0, 0, 200, 100 });
    quenvar::uitest::TestWindow window (stage);
    // The pictures come from the generator's tables, which render in the background (slowly in a
    // debug build on a busy machine); until then every wave is drawn as a sine.
    ASSERT_TRUE (pumpUntil (builtInTablesReady, 180000));
    auto& box = graph.getWaveBox();
    pumpFor (50);

    // A choice writes the generator once and nothing writes back.
    int choices = 0;
    box.onChange = [&] { ++choices; };
    quenvar::test::ChangeCounter generatorChanges (*generator);
    box.handleMenuResult (3 + 1);
    pumpFor (100);
    EXPECT_EQ (generator->getWaveType(), 3);
    EXPECT_EQ (box.selectedIndex, 3);
    EXPECT_EQ (choices, 1);
    EXPECT_EQ (generatorChanges.count, 0);

    // A state load changes the generator: the chooser follows, once, and the graph writes nothing
    // back (a write back would broadcast nothing, so the type is watched while it arrives).
    juce::ValueTree state ("state");
    generator->saveState (state);
    generator->setWaveType (1);
    generator->loadState (state); // type 3 again, broadcast
    generator->setWaveType (5);
    juce::ValueTree noise ("state");
    generator->saveState (noise);
    generator->setWaveType (3);
    generator->loadState (noise); // type 5, broadcast
    ASSERT_TRUE (pumpUntil ([&] { return box.selectedIndex == 5; }, 2000));
    pumpFor (100);
    EXPECT_EQ (generator->getWaveType(), 5);
    EXPECT_EQ (choices, 2);
    box.onChange = nullptr;
}

TEST_F (GraphsTest, NarrowWaveGraphKeepsItsRingAndChooser)
{
    auto generator = std::make_shared<WaveGenerator>();
    Stage stage;
    auto& graph = stage.add (new WaveGeneratorGraph (generator), { 0, 0, 150, 80 });
    EXPECT_EQ (graph.getSamples().size(), 150);
    EXPECT_EQ (graph.getWaveBox().getBounds(), juce::Rectangle<int> (118, 2, 30, 15));

    for (const auto& size : { juce::Point<int> { 10, 80 }, juce::Point<int> { 150, 10 }, juce::Point<int> { 4, 4 } })
    {
        graph.setSize (size.x, size.y);
        EXPECT_EQ (graph.getSamples().size(), 150);
        EXPECT_EQ (graph.getWaveBox().getBounds(), juce::Rectangle<int> (118, 2, 30, 15));
    }
    graph.setSize (11, 80);
    EXPECT_EQ (graph.getSamples().size(), 11);
}

TEST_F (GraphsTest, WaveGraphDrawsTheQueueAsPushedAndTheGeneratorUpsideUp)
{
    auto generator = std::make_shared<WaveGenerator>();
    generator->setWaveType (WaveGenerator::square);
    Stage stage;
    auto& fromQueue = stage.add (new WaveGeneratorGraph (generator), { 0, 0, 200, 100 });
    auto& fromGenerator = stage.add (new WaveGeneratorGraph (generator), { 0, 150, 200, 100 });
    LockFreeQueue::Ptr queue (new LockFreeQueue());
    fromQueue.queue = queue;
    quenvar::uitest::TestWindow window (stage);

    // The queue: a positive value is drawn below the middle line.
    std::vector<float> positive (300, 0.8f);
    queue->push (positive.data(), 300);
    fromQueue.drawGraph();
    EXPECT_EQ (queue->getNumReady(), 0); // the 100 beyond one screen were dropped
    EXPECT_EQ (fromQueue.getWriteIndex(), 0);
    const auto low = juce::roundToInt (fromQueue.yForValue (0.8f));
    const auto& queueImage = fromQueue.getImage (! fromQueue.getDisplayIndex());
    EXPECT_GT (queueImage.getPixelAt (100, low).getAlpha(), 0);
    EXPECT_EQ (queueImage.getPixelAt (100, juce::roundToInt (fromQueue.yForValue (-0.8f))).getAlpha(), 0);

    // The generator (a square whose first half is +1): drawn above the middle line.
    generator->setFrequency (0.0f);
    generator->setDisplayPhase (1.0f); // in the positive half
    fromGenerator.drawGraph();
    const auto& generatorImage = fromGenerator.getImage (! fromGenerator.getDisplayIndex());
    const auto sample = generator->sampleAt (1.0f, 1.0f);
    ASSERT_GT (sample, 0.5f);
    const auto high = juce::roundToInt (fromGenerator.yForValue (-sample));
    EXPECT_LT (high, 50);
    EXPECT_GT (generatorImage.getPixelAt (100, high).getAlpha(), 0);
    EXPECT_EQ (generatorImage.getPixelAt (100, juce::roundToInt (fromGenerator.yForValue (sample))).getAlpha(), 0);
}

TEST_F (GraphsTest, VerticalParameterAtZeroFlattensTheWave)
{
    auto& x = makeParam ("X");
    auto& y = makeParam ("Y");
    y.setNormalisedValue (0.0f, Notify::no, 0.0);
    auto generator = std::make_shared<WaveGenerator>();
    generator->setWaveType (WaveGenerator::square);
    generator->setFrequency (0.01f);
    Stage stage;
    auto& graph = stage.add (new WaveGeneratorGraph (generator), { 0, 0, 200, 116 });
    graph.xParam = &x;
    graph.yParam = &y;
    quenvar::uitest::TestWindow window (stage);
    graph.drawGraph();

    // Every column is drawn on the line 1.2 / 2.4 × (116 − 16) + 8 = 58 and nowhere else.
    const auto& image = graph.getImage (! graph.getDisplayIndex());
    EXPECT_FLOAT_EQ (graph.yForValue (0.0f), 58.0f);
    for (int column = 10; column < 190; column += 20)
    {
        EXPECT_GT (image.getPixelAt (column, 58).getAlpha(), 0) << column;
        EXPECT_EQ (image.getPixelAt (column, 30).getAlpha(), 0) << column;
        EXPECT_EQ (image.getPixelAt (column, 90).getAlpha(), 0) << column;
    }
}

namespace
{
/** A wave graph that counts the frames it draws. */
struct CountingWaveGraph : WaveGeneratorGraph
{
    using WaveGeneratorGraph::WaveGeneratorGraph;
    void drawGraph() override
    {
        ++draws;
        WaveGeneratorGraph::drawGraph();
    }
    int draws = 0;
};

/** Pixels at which the screen differs by more than a rounding in any channel from the component
    drawn afresh (its graphs as their last frames left them), with the place of the first. */
std::pair<int, juce::Point<int>> staleScreenPixels (juce::Component& component)
{
    const auto shown = quenvar::uitest::grabScreen (component.getScreenBounds());
    const auto drawn = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);

    std::pair<int, juce::Point<int>> stale { 0, {} };
    for (int y = 0; y < drawn.getHeight(); ++y)
        for (int x = 0; x < drawn.getWidth(); ++x)
        {
            const auto a = shown.getPixelAt (x, y), b = drawn.getPixelAt (x, y);
            if (std::abs (a.getRed() - b.getRed()) > 2 || std::abs (a.getGreen() - b.getGreen()) > 2
                || std::abs (a.getBlue() - b.getBlue()) > 2)
                if (stale.first++ == 0)
                    stale.second = { x, y };
        }
    return stale;
}
} // namespace

TEST_F (GraphsTest, WaveGraphsRedrawForEveryChangeOnTheScreenAndNotWhileStill)
{
    auto& x = makeParam ("X");
    auto& y = makeParam ("Y");
    y.setNormalisedValue (0.8f, Notify::no, 0.0);
    auto computed = std::make_shared<WaveGenerator>();
    computed->setFrequency (2.5f * juce::MathConstants<float>::twoPi / (100.0f * 200.0f));
    computed->setDisplayPhase (0.5f);
    auto scrolled = std::make_shared<WaveGenerator>();
    LockFreeQueue::Ptr queue (new LockFreeQueue());
    queue->setSize (1024);

    Stage stage (460, 140);
    auto& fromGenerator = stage.add (new CountingWaveGraph (computed), { 10, 10, 200, 120 });
    auto& fromQueue = stage.add (new CountingWaveGraph (scrolled), { 240, 10, 200, 120 });
    fromGenerator.xParam = fromQueue.xParam = &x;
    fromGenerator.yParam = fromQueue.yParam = &y;
    fromQueue.queue = queue;
    quenvar::uitest::TestWindow window (stage);
    ASSERT_TRUE (pumpUntil (builtInTablesReady, 180000));

    double queuePhase = 0.0;
    auto pushSamples = [&] (int n) {
        std::vector<float> v ((size_t) n);
        for (auto& sample : v)
            sample = 0.9f * (float) std::sin (queuePhase += 0.07);
        queue->push (v.data(), n);
    };
    pushSamples (250);

    const struct
    {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        { "nothing", [] {} },
        { "the play position moves", [&] {
             computed->setDisplayPhase (2.0f);
             pushSamples (60);
         } },
        { "another wave", [&] { computed->setWaveType (WaveGenerator::square); } },
        { "more skew", [&] { computed->setSkew (0.7f); } },
        { "a smaller scale", [&] { y.setNormalisedValue (0.3f, Notify::yes, 0.0); } },
        { "another colour scheme", [&] {
             stage.sheet.setSeedColour (juce::Colours::orange.withBrightness (0.4f));
             stage.sendLookAndFeelChange();
         } },
        { "larger graphs", [&] {
             fromGenerator.setSize (210, 125);
             fromQueue.setSize (210, 125);
         } },
    };
    for (const auto& c : changes)
    {
        c.change();
        pumpFor (300);
        // Both images hold the picture of the graph's present wave, scale, colours and size, and
        // the screen shows it.
        EXPECT_TRUE (pumpUntil ([&] { return fromGenerator.hasStillContent() && fromQueue.hasStillContent(); }, 10000)) << c.name;
        auto stale = staleScreenPixels (stage);
        for (int attempt = 0; attempt < 20 && stale.first > 0; ++attempt)
        {
            pumpFor (150);
            stale = staleScreenPixels (stage);
        }
        EXPECT_EQ (stale.first, 0) << c.name << " at " << stale.second.x << ", " << stale.second.y;

        // Then the pictures stand still, and so do the graphs: no frame is drawn.
        pumpFor (100);
        fromGenerator.draws = fromQueue.draws = 0;
        pumpFor (300);
        EXPECT_EQ (fromGenerator.draws, 0) << c.name;
        EXPECT_EQ (fromQueue.draws, 0) << c.name;
    }

    // New samples, and the scrolling graph draws again (the other stays still).
    pushSamples (30);
    pumpFor (300);
    EXPECT_GT (fromQueue.draws, 0);
    EXPECT_EQ (fromGenerator.draws, 0);
}

TEST_F (GraphsTest, AScaledGraphKeepsItsImagesAtTheDensityItIsShownAt)
{
    // A graph shown at twice its size draws its images with two pixels a graph pixel, so that
    // every paint copies them instead of stretching them; the goniometer, drawn in image pixels,
    // keeps its own size.
    auto computed = std::make_shared<WaveGenerator>();
    computed->setFrequency (2.5f * juce::MathConstants<float>::twoPi / (100.0f * 200.0f));
    computed->setDisplayPhase (0.5f);
    LockFreeQueue::Ptr left (new LockFreeQueue()), right (new LockFreeQueue());

    juce::Component holder;
    Stage stage (340, 140);
    auto& wave = stage.add (new WaveGeneratorGraph (computed), { 10, 10, 200, 120 });
    auto& gonio = stage.add (new Goniometer (left, right), { 220, 10, 110, 110 });
    holder.addAndMakeVisible (stage);
    holder.setSize (680, 280);
    stage.setTransform (juce::AffineTransform::scale (2.0f));
    quenvar::uitest::TestWindow window (holder);
    ASSERT_TRUE (pumpUntil (builtInTablesReady, 180000));

    const auto imageSizes = [] (XY_Graph& graph) {
        return std::make_pair (graph.getImage (false).getBounds(), graph.getImage (true).getBounds());
    };
    EXPECT_TRUE (pumpUntil ([&] { return imageSizes (wave) == std::make_pair (juce::Rectangle<int> (400, 240), juce::Rectangle<int> (400, 240)); }, 10000))
        << imageSizes (wave).first.toString();
    ASSERT_TRUE (pumpUntil ([&] { return wave.hasStillContent(); }, 10000));
    EXPECT_EQ (imageSizes (gonio), std::make_pair (juce::Rectangle<int> (110, 110), juce::Rectangle<int> (110, 110)));

    // Shown at its own size again, its images follow, though the picture stands still.
    stage.setTransform ({});
    holder.setSize (340, 140);
    ASSERT_TRUE (wave.hasStillContent());
    EXPECT_TRUE (pumpUntil ([&] { return imageSizes (wave) == std::make_pair (juce::Rectangle<int> (200, 120), juce::Rectangle<int> (200, 120)); }, 10000))
        << imageSizes (wave).first.toString();
}

namespace
{
/** The software renderer, counting the transparency layers it is asked for. */
struct LayerCountingRenderer : juce::LowLevelGraphicsSoftwareRenderer
{
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;
    void beginTransparencyLayer (float opacity) override
    {
        ++layers;
        juce::LowLevelGraphicsSoftwareRenderer::beginTransparencyLayer (opacity);
    }
    int layers = 0;
};
} // namespace

TEST_F (GraphsTest, ATranslucentWaveGraphPaintsWhatATransparencyLayerWouldWithoutOne)
{
    // The product panel shows its wave graph at three quarters opacity. While the canvas is all
    // the graph shows, it is drawn at that opacity straight onto what lies behind; with the
    // chooser showing, the graph goes through the framework's layer. Either way the pixels are
    // those the layer gives.
    auto generator = std::make_shared<WaveGenerator>();
    generator->setWaveType (WaveGenerator::square);
    generator->setFrequency (2.5f * juce::MathConstants<float>::twoPi / (100.0f * 170.0f));
    generator->setDisplayPhase (0.5f);
    Stage stage (190, 140);
    auto& graph = stage.add (new WaveGeneratorGraph (generator), { 10, 10, 170, 120 });
    graph.setAlpha (0.75f);
    quenvar::uitest::TestWindow window (stage);
    ASSERT_TRUE (pumpUntil (builtInTablesReady, 180000));
    ASSERT_TRUE (pumpUntil ([&] { return graph.hasStillContent(); }, 10000));

    struct Painted
    {
        juce::Image image;
        int layers;
    };
    auto paint = [&] (float scale, bool chooser) {
        graph.getWaveBox().setVisible (chooser);
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) stage.getWidth() * scale),
                           juce::roundToInt ((float) stage.getHeight() * scale), true);
        LayerCountingRenderer renderer (image);
        {
            juce::Graphics g (renderer);
            g.addTransform (juce::AffineTransform::scale (scale));
            stage.paintEntireComponent (g, false);
        }
        return Painted { image, renderer.layers };
    };

    const struct
    {
        float scale;
        bool chooser;
        int layers;
    } cases[] = { { 1.0f, false, 0 }, { 2.0f, false, 0 }, { 1.0f, true, 1 }, { 2.0f, true, 1 } };
    std::vector<Painted> painted;
    for (const auto& c : cases)
    {
        painted.push_back (paint (c.scale, c.chooser));
        EXPECT_EQ (painted.back().layers, c.layers) << c.scale << (c.chooser ? " with the chooser" : "");
    }

    // The framework's own painting of a translucent component, through its layer.
    graph.setCachedComponentImage (nullptr);
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto reference = paint (cases[i].scale, cases[i].chooser);
        ASSERT_EQ (reference.layers, 1);
        const auto differing = differences (painted[i].image, reference.image, 0);
        EXPECT_TRUE (differing.empty()) << cases[i].scale << (cases[i].chooser ? " with the chooser: " : ": ") << differing.size()
                                        << " pixels, the first at " << differing.front().toString();
    }
    // The wave itself is drawn (and so is the chooser), not just the background.
    const auto background = stage.findColour (backgroundColourId);
    int drawn = 0;
    for (int y = 10; y < 130; ++y)
        for (int x = 10; x < 180; ++x)
            drawn += painted[0].image.getPixelAt (x, y) != background ? 1 : 0;
    EXPECT_GT (drawn, 1000);
}

TEST_F (GraphsTest, AWaveGraphShowsTheSamplesItTookOnceTheBudgetAdmitsAFrameWhateverPaintedItMeanwhile)
{
    // A frame takes the queue's samples into the image that the frame after it shows. The budget
    // refuses that next frame for a while (the one before took long: its pause), and meanwhile
    // the canvas is painted off the screen (a snapshot). Once frames are admitted again, the
    // screen shows the samples. The test makes the canvas's blanks, on a clock of its own ahead of
    // the display's.
    LockFreeQueue::Ptr queue (new LockFreeQueue());
    queue->setSize (1024);
    Stage stage (220, 140);
    auto& graph = stage.add (new WaveGeneratorGraph (std::make_shared<WaveGenerator>()), { 10, 10, 200, 120 });
    graph.queue = queue;
    quenvar::uitest::TestWindow window (stage);
    pumpFor (300);
    auto& canvas = graph.getCanvas();
    auto* peer = canvas.getPeer();
    ASSERT_NE (peer, nullptr);
    ASSERT_TRUE (graph.hasStillContent());
    auto onScreen = [&] { return quenvar::uitest::grabScreen (graph.getScreenBounds()); };
    const auto empty = onScreen();

    juce::SharedResourcePointer<FrameBudget> budget;
    // A blank at `at`: the frame the budget admits (if it does) is painted, and its work ends
    // `work` seconds later. (The display's blanks meanwhile find the canvas's last frame in
    // their future, and leave it alone.)
    auto blank = [&] (double at, double work) {
        const auto asked = canvas.getLastRepaintTime();
        canvas.handleVBlank (at);
        budget->workEnded (at + work);
        peer->performAnyPendingRepaintsNow();
        pumpFor (30);
        return canvas.getLastRepaintTime() != asked;
    };

    std::vector<float> samples (120);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.9f * (float) std::sin ((double) i * 0.05);
    queue->push (samples.data(), (int) samples.size());

    // A frame the display's blanks began may still be under way: it ends on the display's clock,
    // or the test's clock would find it open for seconds (a stretch whose end was lost) and count
    // all of them as its work.
    budget->workEnded (FrameBudget::now());
    const auto t = FrameBudget::now() + 10.0;
    ASSERT_TRUE (blank (t, 0.3));
    EXPECT_EQ (queue->getNumReady(), 0);

    for (int i = 0; i < 2; ++i)
    {
        (void) stage.createComponentSnapshot (stage.getLocalBounds(), true, 1.0f);
        juce::Thread::sleep (40);
    }
    EXPECT_FALSE (blank (t + 0.1, 0.005)) << "within the frame's pause";
    EXPECT_FALSE (blank (t + 0.25, 0.005)) << "within the frame's pause";

    auto at = t + 0.25;
    for (int admitted = 0; admitted < 4;)
    {
        at = juce::jmax (at + 0.03, budget->getNextFrameTime (FrameBudget::Work::animation) + 0.001);
        admitted += blank (at, 0.005) ? 1 : 0;
    }
    EXPECT_TRUE (graph.hasStillContent());

    // The screen has caught up with the graph, and the graph shows the samples.
    pumpFor (100);
    const auto shown = onScreen();
    const auto bounds = stage.getLocalArea (&graph, graph.getLocalBounds());
    const auto drawn = stage.createComponentSnapshot (bounds, true, 1.0f);
    const auto stale = differences (shown, drawn, 2);
    EXPECT_TRUE (stale.empty()) << stale.size() << " stale pixels, the first at " << (stale.empty() ? juce::Point<int>() : stale.front()).toString();
    EXPECT_GT (differences (empty, shown).size(), 200u);
}

//==================================================================================================
// Screenshots

TEST_F (GraphsTest, GraphScreenshots)
{
    std::shared_ptr<WaveGenerator> generators[5];
    Stage stage (5 * 180 + 20, 140);
    juce::Array<WaveGeneratorGraph*> graphs;
    for (int k = 0; k < 5; ++k)
    {
        generators[k] = std::make_shared<WaveGenerator>();
        generators[k]->setWaveType (k);
        // Two and a half cycles across the graph: 100 generator samples per pixel.
        generators[k]->setFrequency (2.5f * juce::MathConstants<float>::twoPi / (100.0f * 170.0f));
        graphs.add (&stage.add (new WaveGeneratorGraph (generators[k]), { 10 + 180 * k, 10, 170, 120 }));
    }
    quenvar::uitest::TestWindow window (stage);
    // The graphs read the generators' tables (see above).
    ASSERT_TRUE (pumpUntil (builtInTablesReady, 180000));
    pumpFor (300);
    for (auto* graph : graphs)
    {
        graph->getWaveBox().setVisible (true);
        graph->getCanvas().repaint();
    }
    pumpFor (100);
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (stage, "wave-graphs.png"));

    LockFreeQueue::Ptr left (new LockFreeQueue()), right (new LockFreeQueue());
    Stage scopeStage (320, 320);
    auto& scope = scopeStage.add (new Goniometer (left, right), { 10, 10, 300, 300 });
    quenvar::uitest::TestWindow scopeWindow (scopeStage, 40, 300);
    juce::Random noise (7);
    double phase = 0.0;
    for (int frame = 0; frame < 30; ++frame)
    {
        float l[400], r[400];
        for (int i = 0; i < 400; ++i)
        {
            phase += 0.031;
            const auto common = (float) std::sin (phase) * 0.6f;
            l[i] = common + (float) std::sin (phase * 2.7) * 0.25f + (noise.nextFloat() - 0.5f) * 0.05f;
            r[i] = common - (float) std::sin (phase * 2.7) * 0.25f + (noise.nextFloat() - 0.5f) * 0.05f;
        }
        left->push (l, 400);
        right->push (r, 400);
        scope.getCanvas().repaint();
        pumpFor (30);
    }
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (scopeStage, "goniometer.png"));
}
