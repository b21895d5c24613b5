// The modulator editors' starting forms: each kind's editor is built, drawn and saved as a
// screenshot; the kind chooser and the drawing editors change their modulators.
#include "editor/BlankModUI.h"
#include "editor/CurveModUI.h"
#include "editor/SeqModUI.h"
#include "engine/CurveMod.h"
#include "engine/SeqMod.h"
#include "tests/common/QuenvarTest.h"
#include "tests/engine/TestModule.h"

namespace
{
/** Draws the component, saves it under build/test/screenshots and returns the image. */
juce::Image shoot (juce::Component& component, const juce::String& name)
{
    const auto image = component.createComponentSnapshot (component.getLocalBounds());
    const auto file = juce::File (QUENVAR_BUILD_DIR).getChildFile ("screenshots/" + name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
    return image;
}

/** How many distinct colours the image shows (capped): a blank image has one. */
int distinctColours (const juce::Image& image, int cap = 8)
{
    std::set<juce::uint32> seen;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            if (seen.insert (image.getPixelAt (x, y).getARGB()).second && (int) seen.size() >= cap)
                return cap;
    return (int) seen.size();
}
} // namespace

class ModEditorsTest : public QuenvarTest
{
};

TEST_F (ModEditorsTest, EveryKindHasAnEditorThatDraws)
{
    quenvar::test::TestModule module;
    for (const auto type : { ModType::blank, ModType::lfo, ModType::env, ModType::adsr, ModType::seq, ModType::curve, ModType::audio })
    {
        auto* mod = module.addMod (type);
        ASSERT_NE (mod, nullptr) << type;
        std::unique_ptr<juce::Component> editor (mod->createEditor());
        ASSERT_NE (editor, nullptr) << type;
        EXPECT_GT (editor->getWidth(), 0);
        pumpFor (60); // the editor's timer refreshes its controls
        const auto image = shoot (*editor, "mod-editor-" + ModType::getDisplayName (type).toLowerCase());
        EXPECT_GE (distinctColours (image), 4) << type;
    }
}

TEST_F (ModEditorsTest, TheKindChooserTurnsTheModulator)
{
    quenvar::test::TestModule module;
    auto* blank = module.getMods()[0].get();
    std::unique_ptr<juce::Component> editor (blank->createEditor());
    auto* chooser = dynamic_cast<BlankModUI*> (editor.get());
    ASSERT_NE (chooser, nullptr);

    chooser->chooseType (ModType::lfo);
    EXPECT_EQ (module.getMods()[0]->getType(), ModType::blank) << "no module known yet: nothing happens";

    chooser->setModule (&module);
    chooser->chooseType (ModType::curve);
    EXPECT_EQ (module.getMods()[0]->getType(), ModType::curve);
}

TEST_F (ModEditorsTest, DrawingEditorsChangeStepsAndPoints)
{
    quenvar::test::TestModule module;
    auto* seq = static_cast<SeqMod*> (module.addMod (ModType::seq));
    std::unique_ptr<juce::Component> seqEditor (seq->createEditor());
    auto* seqUI = dynamic_cast<SeqModUI*> (seqEditor.get());
    ASSERT_NE (seqUI, nullptr);

    // A stroke across the drawing area, through the component's own mouse handling.
    juce::Component holder;
    holder.setSize (seqUI->getWidth(), seqUI->getHeight());
    holder.addAndMakeVisible (seqUI);
    const auto y = seqUI->getHeight() - 20;
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto event = [&] (int x) {
        return juce::MouseEvent (source, { (float) x, (float) y }, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 seqUI, seqUI, juce::Time::getCurrentTime(), { 10.0f, (float) y }, juce::Time::getCurrentTime(), 1, false);
    };
    seqUI->mouseDown (event (10));
    for (int x = 20; x < seqUI->getWidth() - 10; x += 10)
        seqUI->mouseDrag (event (x));
    seqUI->mouseUp (event (seqUI->getWidth() - 10));
    holder.removeChildComponent (seqUI);

    auto negative = 0;
    for (const auto v : seq->getSteps())
        negative += v < -0.1f ? 1 : 0;
    EXPECT_GT (negative, 64) << "the stroke near the bottom filled the steps it passed";
    shoot (*seqUI, "mod-editor-seq-drawn");

    auto* curveMod = static_cast<CurveMod*> (module.addMod (ModType::curve));
    std::unique_ptr<juce::Component> curveEditor (curveMod->createEditor());
    auto* curveUI = dynamic_cast<CurveModUI*> (curveEditor.get());
    ASSERT_NE (curveUI, nullptr);
    curveUI->getCurveEditor().addPoint (0.5f, 0.9f);
    EXPECT_EQ (curveMod->curve.points.size(), 3);
    EXPECT_NEAR (curveMod->curve.evaluate (0.5f), 0.9f, 1e-5f);
    shoot (*curveUI, "mod-editor-curve-edited"); // the added point bends the line
    curveUI->getCurveEditor().removePoint (1);
    EXPECT_NEAR (curveMod->curve.evaluate (0.5f), 0.5f, 1e-5f);
}
