// The modulator editors' own drag controls (the ADSR graph, the audio follower's shape) hold one
// gesture from a press to its release. Whatever cuts a drag short — the control hidden or taken
// off its window mid-drag, a second press (another finger) before the first one's release, the
// editor closed — every gesture they began ends exactly once, and none stays open to hold off the
// writes of MIDI and automation.
#include "editor/ADSRModUI.h"
#include "editor/AudioModUI.h"
#include "engine/ADSRMod.h"
#include "engine/AudioMod.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/QuenvarTest.h"
#include "tests/editor/ModEditorTestSupport.h"

#include <functional>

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

/** Sends a touch (a source of its own, as a second finger is) through the control's window. */
void touch (juce::Component& target, juce::Point<int> p, bool down, int index)
{
    auto* peer = target.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto mods = down ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys();
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::touch, peer->getComponent().getLocalPoint (&target, p.toFloat()),
                            mods, 1.0f, juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis(), {}, index);
}

enum class Cut
{
    hidden,      ///< the control hidden mid-drag, shown again after the release
    removed,     ///< the control taken off its parent mid-drag, put back after the release
    secondPress, ///< a second finger presses the other parameter before the first one lets go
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
                    touch (component, c.second, true, 1);
                    touch (component, c.second + juce::Point<int> (0, 5), true, 1);
                    mouse.release (c.first);
                    touch (component, c.second + juce::Point<int> (0, 5), false, 1);
                    break;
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
