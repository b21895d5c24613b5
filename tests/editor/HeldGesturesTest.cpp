// The editors' own drag controls (the ADSR graph, the audio follower's shape, the pads) hold
// their gestures from a press to its release. Whatever cuts a drag short — the control hidden or taken
// off its window mid-drag, a second press (another finger) before the first one's release, the
// editor closed — every gesture they began ends exactly once, and none stays open to hold off the
// writes of MIDI and automation.
#include "editor/ADSRModUI.h"
#include "editor/AudioModUI.h"
#include "editor/QuenvarUI.h"
#include "editor/WaveGenModUI.h"
#include "engine/ADSRMod.h"
#include "engine/AudioMod.h"
#include "engine/WaveGenMod.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/QuenvarTest.h"
#include "tests/editor/ModEditorTestSupport.h"

#include <functional>
#include <map>

using quenvar::uitest::MouseDriver;

namespace
{
/** A drag control of an open editor: where to press for the first and the second parameter
    (the same one where the control has only one). */
struct DragControl
{
    juce::Component* component = nullptr;
    juce::Point<int> first, second;
    MidiParam* firstParam = nullptr;
    MidiParam* secondParam = nullptr;
};

DragControl adsrGraph (quenvar::test::ProductModEditor& product)
{
    auto& graph = product.getEditorAs<ADSRModUI>()->getGraph();
    auto* adsr = static_cast<ADSRMod*> (product.getMod());
    const auto f = graph.getSegmentFractions();
    const auto y = graph.getHeight() / 2;
    // The middles of the attack and of the release.
    return { &graph,
             { juce::roundToInt (f[0] / 2.0f * (float) graph.getWidth()), y },
             { juce::roundToInt ((1.0f - f[3] / 2.0f) * (float) graph.getWidth()), y },
             &adsr->attackSlopeParam,
             &adsr->releaseSlopeParam };
}

DragControl shapeControl (quenvar::test::ProductModEditor& product)
{
    auto& shape = product.getEditorAs<AudioModUI>()->getShapeControl();
    auto* audio = static_cast<AudioMod*> (product.getMod());
    return { &shape, { shape.getWidth() / 3, 40 }, { 2 * shape.getWidth() / 3, 40 }, &audio->shapeParam, &audio->shapeParam };
}

/** What a host hears of a processor's gestures, per parameter index. */
struct GestureEar : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++open[index]; ++begun[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { --open[index]; }

    /** Indices whose begins and ends do not pair up (each end after its begin). */
    [[nodiscard]] juce::String unbalanced() const
    {
        juce::String out;
        for (const auto& [index, n] : open)
            if (n != 0)
                out << index << ": " << n << " open; ";
        return out;
    }

    std::map<int, int> open, begun;
};

enum class Cut
{
    hidden,      ///< the control hidden mid-drag, shown again after the release
    removed,     ///< the control taken off its parent mid-drag, put back after the release
    secondPress, ///< a second pointer presses the other parameter before the first one lets go
};
} // namespace

class HeldGesturesTest : public QuenvarTest
{
};

TEST_F (HeldGesturesTest, EveryGestureADragBeganEndsOnceWhateverCutsItShort)
{
    struct Kind
    {
        int modType;
        std::function<bool (quenvar::test::ProductModEditor&)> isOpen;
        std::function<DragControl (quenvar::test::ProductModEditor&)> control;
    };
    const Kind kinds[] = {
        { ModType::adsr, [] (auto& p) { return p.template isOpen<ADSRModUI>(); }, adsrGraph },
        { ModType::audio, [] (auto& p) { return p.template isOpen<AudioModUI>(); }, shapeControl },
    };

    for (const auto& kind : kinds)
    {
        for (const auto cut : { Cut::hidden, Cut::removed, Cut::secondPress })
        {
            const auto label = juce::String ("kind ") + juce::String (kind.modType) + ", cut " + juce::String ((int) cut);
            quenvar::test::ProductModEditor product (kind.modType);
            ASSERT_TRUE (pumpUntil ([&] { return kind.isOpen (product); })) << label;
            pumpFor (100);
            auto c = kind.control (product);
            auto& component = *c.component;
            quenvar::test::GestureWatch first (*c.firstParam), second (*c.secondParam);

            MouseDriver mouse (component);
            mouse.press (c.first);
            mouse.drag (c.first + juce::Point<int> (6, 6));
            EXPECT_TRUE (first.isOpen()) << label;

            auto* parent = component.getParentComponent();
            switch (cut)
            {
                case Cut::hidden:
                    component.setVisible (false);
                    EXPECT_FALSE (first.isOpen()) << label << ": a hidden control holds no gesture";
                    mouse.drag (c.first + juce::Point<int> (12, 12));
                    mouse.release (c.first + juce::Point<int> (12, 12));
                    component.setVisible (true);
                    break;
                case Cut::removed:
                    parent->removeChildComponent (&component);
                    EXPECT_FALSE (first.isOpen()) << label << ": a control off its window holds no gesture";
                    // The release reaches the window the control was on.
                    MouseDriver (*parent).release (component.getPosition() + c.first + juce::Point<int> (12, 12));
                    parent->addAndMakeVisible (component);
                    break;
                case Cut::secondPress:
                {
                    MouseDriver pen (component, MouseDriver::Source::pen);
                    pen.press (c.second);
                    pen.drag (c.second + juce::Point<int> (0, 5));
                    mouse.release (c.first);
                    pen.release (c.second + juce::Point<int> (0, 5));
                    break;
                }
            }
            pumpFor (50);

            EXPECT_FALSE (first.isOpen()) << label;
            EXPECT_FALSE (second.isOpen()) << label;

            // A whole drag afterwards still is exactly one gesture.
            const auto before = first.begun();
            MouseDriver (component).dragBy (c.first, { 5, 5 });
            EXPECT_EQ (first.begun(), before + 1) << label;
            EXPECT_FALSE (first.isOpen()) << label;
        }
    }
}

TEST_F (HeldGesturesTest, AnEditorClosedMidDragEndsItsGesture)
{
    for (const auto modType : { (int) ModType::adsr, (int) ModType::audio })
    {
        auto product = std::make_unique<quenvar::test::ProductModEditor> (modType);
        ASSERT_TRUE (pumpUntil ([&] { return modType == ModType::adsr ? product->isOpen<ADSRModUI>() : product->isOpen<AudioModUI>(); }));
        pumpFor (100);
        const auto c = modType == ModType::adsr ? adsrGraph (*product) : shapeControl (*product);
        quenvar::test::GestureWatch watch (*c.firstParam);
        MouseDriver mouse (*c.component);
        mouse.move (c.first); // the button is up (the last round's release had no window to go to)
        mouse.press (c.first);
        mouse.drag (c.first + juce::Point<int> (4, 4));
        ASSERT_TRUE (watch.isOpen()) << modType;

        // The modulator's row goes (its editor and the control with it) while the product stays.
        getSharedData()->setSelectedMod (nullptr);
        product->editor.reset();
        EXPECT_FALSE (watch.isOpen()) << modType;
        EXPECT_EQ (watch.begun(), 1) << modType;
    }
}

TEST_F (HeldGesturesTest, APadEndsExactlyTheGesturesItsPressBeganWhateverCutsItsDragShort)
{
    // A pad drags two parameters. Cut short, it ends what its press began at once and writes no
    // more; a gesture another holder of the vertical value had open stays open. Switched off, it
    // still shows: its gestures last until the release. A second pointer's press ends what the
    // first press began and begins its own, which the first release then ends.
    enum class PadCut
    {
        hidden,
        parentRemoved,
        editorClosed,
        switchedOff,
        secondPress,
    };
    struct Pad
    {
        const char* name;
        std::function<XY_Graph& (quenvar::test::ProductModEditor&)> get;
    };
    // The product panel's pad on the carrier's "Freq" and "Mix", the LFO editor's graph on its
    // modulator's frequency and amplitude.
    const Pad pads[] = {
        { "product pad",
          [] (auto& p) -> XY_Graph& { return dynamic_cast<QuenvarUI&> (*p.editor->getLayout().getPanel()).getGraph(); } },
        { "LFO graph", [] (auto& p) -> XY_Graph& { return p.template getEditorAs<WaveGenModUI>()->getWaveGraph(); } },
    };
    struct Case
    {
        PadCut cut;
        bool yHeldElsewhere;
        int gesturesPerParam; // that the pad begins on each parameter it holds
        bool openUntilRelease;
    };
    // One editor serves the rounds until one closes it.
    const Case cases[] = {
        { PadCut::hidden, false, 1, false },       { PadCut::hidden, true, 1, false },
        { PadCut::parentRemoved, false, 1, false }, { PadCut::switchedOff, false, 1, true },
        { PadCut::secondPress, false, 2, true },   { PadCut::secondPress, true, 2, true },
        { PadCut::editorClosed, false, 1, false }, { PadCut::editorClosed, true, 1, false },
    };

    for (const auto& pad : pads)
    {
        std::unique_ptr<quenvar::test::ProductModEditor> editor;
        for (const auto& c : cases)
        {
            const char* cutNames[] = { "hidden", "parent removed", "editor closed", "switched off", "second press" };
            const auto label = juce::String (pad.name) + ", " + cutNames[(int) c.cut] + (c.yHeldElsewhere ? ", y held elsewhere" : "");
            if (editor == nullptr || editor->editor == nullptr)
            {
                editor.reset();
                editor = std::make_unique<quenvar::test::ProductModEditor> (ModType::lfo);
                ASSERT_TRUE (pumpUntil ([&] { return editor->isOpen<WaveGenModUI>(); })) << label;
                pumpFor (100);
            }
            auto& product = *editor;
            GestureEar ear;
            product.product->addListener (&ear);
            const juce::ScopeGuard stopListening { [&] { product.product->removeListener (&ear); } };

            auto& graph = pad.get (product);
            ASSERT_TRUE (graph.isShowing()) << label;
            auto& x = *graph.xParam.get();
            auto& y = *graph.yParam.get();
            quenvar::test::GestureWatch watchX (x), watchY (y);
            MidiParam otherHolder ("other holder", &y);
            if (c.yHeldElsewhere)
                otherHolder.beginGesture();

            // Away from the wave chooser in the LFO graph's corner.
            const juce::Point<int> at (graph.getWidth() / 3, graph.getHeight() / 2), second (2 * graph.getWidth() / 3, graph.getHeight() - 8);
            auto* parent = graph.getParentComponent();
            MouseDriver mouse (graph);
            mouse.release (at); // the button a closed editor of an earlier round kept down
            mouse.press (at);
            mouse.drag (at + juce::Point<int> (6, -6));
            ASSERT_TRUE (watchX.isOpen() && watchY.isOpen()) << label;

            // Cuts the drag short; true when the pad is still there to release.
            const auto cut = [&] {
                switch (c.cut)
                {
                    case PadCut::hidden: graph.setVisible (false); return true;
                    case PadCut::parentRemoved: parent->removeChildComponent (&graph); return true;
                    case PadCut::editorClosed:
                        product.editor.reset();
                        product.window.reset();
                        return false;
                    case PadCut::switchedOff:
                        MouseDriver (product.editor->getLayout().getPowerButton(), MouseDriver::Source::pen)
                            .click (product.editor->getLayout().getPowerButton().getLocalBounds().getCentre());
                        EXPECT_EQ (product.product->getListedEnableParam().getValue(), 0.0f) << label;
                        return true;
                    case PadCut::secondPress:
                    {
                        MouseDriver pen (graph, MouseDriver::Source::pen);
                        const auto xOfFirstPress = x.getValue();
                        pen.press (second);
                        EXPECT_GT (x.getValue(), xOfFirstPress) << label << ": the second press sets the pad";
                        pen.drag (second + juce::Point<int> (0, -4));
                        mouse.release (at + juce::Point<int> (6, -6));
                        EXPECT_FALSE (watchX.isOpen()) << label << ": the first release ends the pad's one drag";
                        pen.drag (second + juce::Point<int> (10, -8));
                        pen.release (second + juce::Point<int> (10, -8));
                        return false;
                    }
                }
                return false;
            }();

            EXPECT_EQ (watchX.isOpen(), c.openUntilRelease && c.cut != PadCut::secondPress) << label;
            EXPECT_EQ (watchY.isOpen(), c.yHeldElsewhere || (c.openUntilRelease && c.cut != PadCut::secondPress)) << label;

            if (cut)
            {
                // The mouse goes on to its release through the window the pad was on.
                const auto xBefore = x.getValue(), yBefore = y.getValue();
                MouseDriver rest (c.cut == PadCut::parentRemoved ? *parent : graph);
                const auto offset = c.cut == PadCut::parentRemoved ? graph.getPosition() : juce::Point<int>();
                rest.holding().drag (offset + at + juce::Point<int> (30, -20));
                if (! c.openUntilRelease)
                {
                    EXPECT_EQ (x.getValue(), xBefore) << label << ": a pad cut short writes no more";
                    EXPECT_EQ (y.getValue(), yBefore) << label;
                }
                rest.release (offset + at + juce::Point<int> (30, -20));
            }
            pumpFor (30);

            EXPECT_FALSE (watchX.isOpen()) << label;
            EXPECT_EQ (watchY.isOpen(), c.yHeldElsewhere) << label << ": only the gestures the pad began end";
            EXPECT_EQ (watchX.begun(), c.gesturesPerParam) << label;
            EXPECT_EQ (watchY.begun(), c.yHeldElsewhere ? 1 : c.gesturesPerParam) << label;
            if (c.yHeldElsewhere)
                otherHolder.endGesture();
            EXPECT_EQ (ear.unbalanced(), juce::String()) << label;
            if (x.getParameterIndex() >= 0)
                EXPECT_EQ (ear.begun[x.getParameterIndex()], c.gesturesPerParam) << label << ": the host heard each gesture";

            if (product.editor != nullptr)
            {
                if (c.cut == PadCut::parentRemoved)
                    parent->addAndMakeVisible (graph);
                graph.setVisible (true);
            }
            if (c.cut == PadCut::switchedOff)
            {
                // The power is kept in the settings: the next product starts on again.
                auto& power = product.editor->getLayout().getPowerButton();
                MouseDriver (power, MouseDriver::Source::pen).click (power.getLocalBounds().getCentre());
                EXPECT_EQ (product.product->getListedEnableParam().getValue(), 1.0f) << label;
            }
        }
    }
}
