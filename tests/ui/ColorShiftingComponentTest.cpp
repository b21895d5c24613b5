#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"

#include "engine/MySharedData.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/EdgeFadeFilter.h"
#include "ui/EdgeFadedPicture.h"
#include "ui/FrameBudget.h"
#include "ui/PanelShading.h"
#include "ui/StyleSheet.h"
#include "ui/SyncRepaintComponent.h"
#include "ui/SyncRepaintProxy.h"

#include <cmath>

using namespace StyleColourIds;

namespace
{
class ColorShiftingComponentTest : public quenvar::uitest::SharedDataTest
{
};

float hueDistance (float a, float b)
{
    auto d = std::fmod (std::abs (a - b), 1.0f);
    return juce::jmin (d, 1.0f - d);
}

/** Counts its paints. */
struct CountingPanel : SyncRepaintComponent
{
    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colours::black);
    }
    int paints = 0;
};

struct CountingPlain : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colours::black);
    }
    int paints = 0;
};

/** The alpha of the faded copy of an opaque w × h image at (x, y). */
struct FadedSolid
{
    FadedSolid (int w, int h) : image (juce::Image::ARGB, w, h, true)
    {
        juce::Image source (juce::Image::ARGB, w, h, false);
        source.clear (source.getBounds(), juce::Colours::red);
        juce::Graphics g (image);
        EdgeFadeFilter filter;
        filter.applyEffect (source, g, 1.0f, 1.0f);
    }
    int alphaAt (int x, int y) const { return image.getPixelAt (x, y).getAlpha(); }
    /** First column, along the middle row, that is fully opaque. */
    int firstOpaqueColumn() const
    {
        for (int x = 0; x < image.getWidth(); ++x)
            if (alphaAt (x, image.getHeight() / 2) == 255)
                return x;
        return -1;
    }
    juce::Image image;
};
} // namespace

TEST_F (ColorShiftingComponentTest, EachNestingLevelTurnsHueSaturatesAndDarkensFurther)
{
    StyleSheet sheet;
    sheet.setSeedColour (juce::Colour::fromHSV (0.3f, 0.5f, 0.8f, 1.0f));
    juce::Component root;
    root.setLookAndFeel (&sheet);
    ColorShiftingComponent levels[3];
    root.addChildComponent (levels[0]);
    levels[0].addChildComponent (levels[1]);
    levels[1].addChildComponent (levels[2]);

    const auto panel = sheet.findColour (panelColourId);
    const auto text = sheet.findColour (textColourId);
    for (int k = 1; k <= 3; ++k)
    {
        auto& c = levels[k - 1];
        c.updateColours();
        const auto shifted = c.findColour (panelColourId, false);
        SCOPED_TRACE (k);
        // 8-bit channels round a little at every level.
        EXPECT_LT (hueDistance (shifted.getHue(), panel.getHue() + 0.02f * (float) k), 0.012f);
        EXPECT_NEAR (shifted.getSaturation(), juce::jmin (1.0f, panel.getSaturation() * std::pow (1.01f, (float) k)), 0.02f);
        EXPECT_NEAR (shifted.getBrightness(), panel.getBrightness() * std::pow (0.95f, (float) k), 0.012f);
        EXPECT_EQ (c.findColour (textColourId, false).getAlpha(), text.getAlpha());
        // The framework's widget colours follow the same shift.
        EXPECT_EQ (c.findColour (juce::Label::textColourId, false), c.findColour (textColourId, false));
        EXPECT_EQ (c.findColour (juce::Label::outlineColourId, false), juce::Colours::transparentBlack);
        EXPECT_EQ (c.findColour (juce::TextEditor::backgroundColourId, false), c.findColour (backgroundColourId, false));
    }
    root.setLookAndFeel (nullptr);
}

TEST_F (ColorShiftingComponentTest, OnlyAChangedSeedColourReachesTheChildren)
{
    StyleSheet sheet;
    juce::Component root;
    root.setLookAndFeel (&sheet);
    ColorShiftingComponent parent, child, orphan;
    root.addChildComponent (parent);
    parent.addChildComponent (child);
    parent.updateColours();
    child.updateColours();
    const auto before = child.findColour (panelColourId, false);

    parent.setColour (panelColourId, juce::Colours::red);
    child.updateColours();
    EXPECT_EQ (child.findColour (panelColourId, false), before);

    parent.setColour (seedColourId, juce::Colours::green);
    child.updateColours();
    EXPECT_EQ (child.findColour (panelColourId, false), child.shift (juce::Colours::red));
    EXPECT_EQ (child.findColour (seedColourId, false), child.shift (juce::Colours::green));

    // Without a parent the look-and-feel's colours stay.
    orphan.updateColours();
    EXPECT_FALSE (orphan.isColourSpecified (panelColourId));
    root.setLookAndFeel (nullptr);
}

TEST_F (ColorShiftingComponentTest, ReadyToDrawNeedsAWindowAPaintedEditorAndASize)
{
    juce::Component holder;
    holder.setSize (200, 100);
    ColorShiftingComponent c;
    holder.addAndMakeVisible (c);
    c.setBounds (0, 0, 50, 50);

    shared->editorPainted = true;
    EXPECT_FALSE (c.isReadyToDraw()) << "no window";

    quenvar::uitest::TestWindow window (holder);
    EXPECT_TRUE (c.isReadyToDraw());

    shared->editorPainted = false;
    EXPECT_FALSE (c.isReadyToDraw()) << "editor not painted";
    shared->editorPainted = true;

    for (auto size : { juce::Point<int> (0, 50), juce::Point<int> (50, 0) })
    {
        c.setSize (size.x, size.y);
        EXPECT_FALSE (c.isReadyToDraw()) << size.toString();
    }
}

TEST_F (ColorShiftingComponentTest, EdgeFadeWidthFollowsTheSizeUpToFortyPixels)
{
    EXPECT_EQ (EdgeFadeFilter::fadeWidth (33, 500, 0.03f), 0);
    EXPECT_EQ (EdgeFadeFilter::fadeWidth (1333, 1333, 0.03f), 39);
    EXPECT_EQ (EdgeFadeFilter::fadeWidth (1334, 1334, 0.03f), 40);
    EXPECT_EQ (EdgeFadeFilter::fadeWidth (3000, 2000, 0.03f), 40);

    // Measured on the faded copy of a solid image.
    const FadedSolid narrow (33, 200);
    EXPECT_EQ (narrow.alphaAt (0, 100), 255) << "no fade band on a 33-pixel side";
    EXPECT_LT (narrow.alphaAt (0, 0), 255) << "corners are still softened";

    const FadedSolid large (1334, 1334);
    EXPECT_LE (large.alphaAt (0, 667), 5) << "alpha about 0.01 at the rim";
    EXPECT_GT (large.alphaAt (0, 667), 0);
    // The template is opaque from 14 of its 16 border pixels, so a 40-pixel band is opaque from
    // about 35 pixels in, a 30-pixel band from about 26.
    EXPECT_NEAR (large.firstOpaqueColumn(), 35, 2);
    EXPECT_EQ (large.alphaAt (667, 667), 255);
    EXPECT_EQ (large.image.getPixelAt (667, 667), juce::Colours::red);

    const FadedSolid smaller (1000, 1000);
    EXPECT_NEAR (smaller.firstOpaqueColumn(), 26, 2);
    const FadedSolid capped (2000, 1400);
    EXPECT_EQ (capped.firstOpaqueColumn(), large.firstOpaqueColumn());
}

TEST_F (ColorShiftingComponentTest, EdgeFadeTemplateIsDrawnOnceWhenMissing)
{
    shared->edgeFadeTemplate = {};
    ensureEdgeFadeTemplate (*shared);
    ASSERT_TRUE (shared->edgeFadeTemplate.isValid());
    EXPECT_EQ (shared->edgeFadeTemplate.getFormat(), juce::Image::SingleChannel);
    EXPECT_EQ (shared->edgeFadeTemplate.getBounds(), juce::Rectangle<int> (128, 128));
    EXPECT_EQ (shared->edgeFadeTemplate.getPixelAt (64, 64).getAlpha(), 255);
    EXPECT_LE (shared->edgeFadeTemplate.getPixelAt (0, 64).getAlpha(), 5);

    auto first = shared->edgeFadeTemplate;
    ensureEdgeFadeTemplate (*shared);
    EXPECT_EQ (shared->edgeFadeTemplate, first);
}

TEST_F (ColorShiftingComponentTest, AFadedPictureShowsWhatTheFadeEffectShowedAndDrawsOnlyWhatRepainted)
{
    // A graph that draws a diagonal gradient and a disc, faded at its edges: shown from its kept
    // picture it has the pixels the fade as a component effect gave it, at the screen's scale
    // and twice it; a repaint of a small part draws and fades that part alone, and a paint that
    // something under it asked for draws nothing of it again.
    struct Graph : SyncRepaintComponent
    {
        void paint (juce::Graphics& g) override
        {
            ++paints;
            lastClip = g.getClipBounds();
            g.setGradientFill (juce::ColourGradient (juce::Colours::teal, 0.0f, 0.0f, juce::Colours::orange, (float) getWidth(), (float) getHeight(), false));
            g.fillAll();
            g.setColour (juce::Colours::white.withAlpha (0.7f));
            g.fillEllipse (discX, 40.0f, 20.0f, 20.0f);
        }
        EdgeFadeFilter& fade() noexcept { return edgeFade; }
        float discX = 30.0f;
        int paints = 0;
        juce::Rectangle<int> lastClip;
    };
    quenvar::uitest::Stage stage (260, 160);
    auto& graph = stage.add (new Graph(), { 20, 20, 200, 110 });

    for (const auto scale : { 1.0f, 2.0f })
    {
        graph.setCachedComponentImage (nullptr);
        graph.setComponentEffect (&graph.fade());
        const auto byEffect = stage.createComponentSnapshot (stage.getLocalBounds(), true, scale);
        EdgeFadedPicture::install (graph, graph.fade());
        EXPECT_EQ (graph.getComponentEffect(), nullptr);
        const auto byPicture = stage.createComponentSnapshot (stage.getLocalBounds(), true, scale);
        EXPECT_EQ (quenvar::uitest::largestChannelDifference (byEffect, byPicture), 0) << scale;
    }

    // At the scale the picture was last drawn at: a paint that the stage asked for shows it as
    // it is; a repaint of the disc's old and new places draws only those.
    (void) stage.createComponentSnapshot (stage.getLocalBounds(), true, 1.0f);
    const auto paintsBefore = graph.paints;
    stage.repaint();
    const auto again = stage.createComponentSnapshot (stage.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (graph.paints, paintsBefore) << "drawn from the picture";

    graph.discX = 120.0f;
    graph.repaint (28, 38, 24, 24);
    graph.repaint (118, 38, 24, 24);
    const auto moved = stage.createComponentSnapshot (stage.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (graph.paints, paintsBefore + 1);
    EXPECT_TRUE (juce::Rectangle<int> (26, 36, 118, 28).contains (graph.lastClip)) << graph.lastClip.toString();
    graph.setCachedComponentImage (nullptr);
    graph.setComponentEffect (&graph.fade());
    const auto fresh = stage.createComponentSnapshot (stage.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (quenvar::uitest::largestChannelDifference (fresh, moved), 0) << "the disc moved, nothing else changed";
    EXPECT_GT (quenvar::uitest::largestChannelDifference (again, moved), 50);
    graph.setComponentEffect (nullptr);
}

TEST_F (ColorShiftingComponentTest, RepaintsFollowTheVerticalBlankAtMostFortyTimesASecond)
{
    juce::Component holder;
    holder.setSize (400, 100);
    CountingPanel enabled, disabled;
    CountingPlain proxied, still;
    SyncRepaintProxy proxy (&proxied);
    for (auto* c : std::initializer_list<juce::Component*> { &enabled, &disabled, &proxied, &still })
        holder.addAndMakeVisible (c);
    enabled.setBounds (0, 0, 100, 100);
    disabled.setBounds (100, 0, 100, 100);
    proxied.setBounds (200, 0, 100, 100);
    still.setBounds (300, 0, 100, 100);
    disabled.setEnabled (false);

    // Nothing but the window itself repaints `still`: its paints are those of the whole window
    // (shown, exposed, focused), which a loaded machine can deliver late. The disabled panel and the
    // stopped proxy may be painted with the window, never on their own.
    quenvar::uitest::TestWindow window (holder);
    ASSERT_TRUE (pumpUntil ([&] { return still.paints > 0 && disabled.paints > 0; }, 60000)) << "the window was never painted";
    pumpFor (300);
    enabled.paints = disabled.paints = proxied.paints = still.paints = 0;

    // The ceiling is measured over the time that really passed; the floor only needs the vertical
    // blank to keep coming, however slowly a loaded machine lets it.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    pumpFor (2000);
    const auto ceiling = (int) std::ceil (40.0 * (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0) + 3 + still.paints;
    EXPECT_LE (enabled.paints, ceiling);
    EXPECT_LE (proxied.paints, ceiling);
    EXPECT_TRUE (pumpUntil ([&] { return enabled.paints >= 20 + still.paints && proxied.paints >= 20 + still.paints; }, 30000))
        << "the vertical blank drives repaints";
    EXPECT_EQ (disabled.paints, still.paints);

    // "No Graph Painting" stops the proxies only.
    // A proxy repaint asked for before the switch lands with the window's next paints at the latest:
    // two panel paints later, none is left.
    shared->noGraphPainting = true;
    enabled.paints = 0;
    ASSERT_TRUE (pumpUntil ([&] { return enabled.paints >= 2; }, 30000));
    enabled.paints = proxied.paints = still.paints = 0;
    pumpFor (500);
    EXPECT_EQ (proxied.paints, still.paints);
    EXPECT_TRUE (pumpUntil ([&] { return enabled.paints > 5 + still.paints; }, 30000));
    EXPECT_EQ (proxied.paints, still.paints);
    shared->noGraphPainting = false;

    // A disabled component still answers an explicit repaint.
    const auto before = disabled.paints;
    disabled.repaint();
    EXPECT_TRUE (pumpUntil ([&] { return disabled.paints > before; }, 30000));
}

TEST_F (ColorShiftingComponentTest, VerticalBlankRepaintPacingTable)
{
    // Seconds after a base time of successive blanks and whether each asks for a repaint, at 40
    // frames a second.
    struct Blank
    {
        double t;
        bool repaints;
    };
    const Blank blanks[] = { { 0.0, true }, { 0.01, false }, { 0.024, false }, { 0.025, true }, { 0.03, false }, { 0.06, true }, { 1.0, true } };

    juce::Component holder;
    CountingPanel panel, disabled;
    CountingPlain target;
    SyncRepaintProxy proxy (&target);
    for (auto* c : std::initializer_list<juce::Component*> { &panel, &disabled, &target })
        holder.addAndMakeVisible (c);
    disabled.setEnabled (false);

    // Each blank's work is over a millisecond later, long before the next blank.
    juce::SharedResourcePointer<FrameBudget> budget;
    const auto base = 1.0e6;
    for (const auto& b : blanks)
    {
        panel.handleVBlank (base + b.t);
        proxy.handleVBlank (base + b.t);
        disabled.handleVBlank (base + b.t);
        budget->workEnded (base + b.t + 0.001);
        EXPECT_EQ (panel.getLastRepaintTime() == base + b.t, b.repaints) << b.t;
        EXPECT_EQ (proxy.getLastRepaintTime() == base + b.t, b.repaints) << b.t;
        EXPECT_EQ (disabled.getLastRepaintTime(), 0.0);
    }

    // "No Graph Painting" stops the proxy, not the component.
    shared->noGraphPainting = true;
    panel.handleVBlank (base + 2.0);
    proxy.handleVBlank (base + 2.0);
    EXPECT_EQ (panel.getLastRepaintTime(), base + 2.0);
    EXPECT_EQ (proxy.getLastRepaintTime(), base + 1.0);
    shared->noGraphPainting = false;
}

TEST_F (ColorShiftingComponentTest, AnimatedComponentsMakeTheirFramesOnTheSameBlank)
{
    // Blanks every 10 ms (each component called in turn, a little later than the one before);
    // the second component starts two blanks after the first, which left alone would keep their
    // frames on different blanks, so that each frame would be a paint of its own.
    juce::Component holder;
    CountingPanel first, second;
    holder.addAndMakeVisible (first);
    holder.addAndMakeVisible (second);

    juce::SharedResourcePointer<FrameBudget> budget;
    const auto base = 2.0e6;
    std::vector<double> framesOfFirst, framesOfSecond;
    for (int blank = 0; blank < 40; ++blank)
    {
        const auto t = base + 0.01 * blank;
        first.handleVBlank (t);
        if (first.getLastRepaintTime() == t)
            framesOfFirst.push_back (t);
        if (blank >= 2)
        {
            second.handleVBlank (t + 0.0002);
            if (second.getLastRepaintTime() == t + 0.0002)
                framesOfSecond.push_back (t);
        }
        budget->workEnded (t + 0.001);
    }

    // After the first few blanks every frame of one is a frame of the other, at the pace each
    // keeps alone (every third blank: at most 40 frames a second on blanks 10 ms apart).
    auto after = [&] (const std::vector<double>& frames) {
        std::vector<double> late;
        for (auto t : frames)
            if (t >= base + 0.1)
                late.push_back (t);
        return late;
    };
    EXPECT_EQ (after (framesOfFirst), after (framesOfSecond));
    EXPECT_EQ (after (framesOfFirst).size(), 10u);
    const auto late = after (framesOfFirst);
    for (size_t i = 1; i < late.size(); ++i)
        EXPECT_GE (late[i] - late[i - 1], 0.0249) << i;
    // Joining another's frame, a component never repaints sooner than a quarter frame after its last.
    for (const auto* frames : { &framesOfFirst, &framesOfSecond })
        for (size_t i = 1; i < frames->size(); ++i)
            EXPECT_GE ((*frames)[i] - (*frames)[i - 1], 0.00625) << i;
}

TEST_F (ColorShiftingComponentTest, LayersScreenshot)
{
    StyleSheet sheet;

    struct Layer : ColorShiftingComponent
    {
        void paint (juce::Graphics& g) override
        {
            updateColours();
            g.fillAll (findColour (backgroundColourId));
            fillRoundedPanel (g, getLocalBounds().toFloat().reduced (6.0f), findColour (panelColourId));
            drawLightShading (g, *this);
            g.setColour (findColour (textColourId));
            g.setFont (14.0f);
            g.drawText (getName(), getLocalBounds().reduced (14).removeFromTop (20), juce::Justification::topLeft);
        }
        void resized() override
        {
            if (auto* child = getNumChildComponents() > 0 ? getChildComponent (0) : nullptr)
                child->setBounds (getLocalBounds().reduced (40).withTrimmedTop (20));
        }
    };

    struct Faded : SyncRepaintComponent
    {
        Faded()
        {
            setComponentEffect (&edgeFade);
            ensureEdgeFadeTemplate (getSharedDataRef());
        }
        void paint (juce::Graphics& g) override
        {
            updateColours();
            g.setGradientFill (juce::ColourGradient (findColour (accentColourId), 0, 0,
                                                     findColour (deepColourId), 0, (float) getHeight(), false));
            g.fillAll();
            g.setColour (findColour (textColourId));
            g.drawText ("edge fade", getLocalBounds(), juce::Justification::centred);
        }
    };

    Layer outer, middle, inner;
    Faded faded;
    outer.setName ("outer panel");
    middle.setName ("middle panel");
    inner.setName ("inner panel");
    outer.setLookAndFeel (&sheet);
    outer.addAndMakeVisible (middle);
    middle.addAndMakeVisible (inner);
    inner.addAndMakeVisible (faded);
    outer.setSize (520, 420);

    quenvar::uitest::TestWindow window (outer);
    pumpFor (100);
    const auto image = outer.createComponentSnapshot (outer.getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (quenvar::uitest::saveImage (image, "layers.png"));

    // Each layer is a shade apart, and the faded child fades toward its rim.
    const auto at = [&] (juce::Component& c, int x, int y) { return image.getPixelAt (c.getScreenX() - outer.getScreenX() + x, c.getScreenY() - outer.getScreenY() + y); };
    EXPECT_NE (at (middle, 2, 2), at (inner, 2, 2));
    EXPECT_NE (at (faded, 0, faded.getHeight() / 2), at (faded, faded.getWidth() / 2, faded.getHeight() / 2));
    outer.setLookAndFeel (nullptr);
}
