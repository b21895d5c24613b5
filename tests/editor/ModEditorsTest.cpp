// The modulator editors' starting forms: each kind's editor is built, drawn and saved as a
// screenshot; the kind chooser and the drawing editors change their modulators.
#include "editor/BlankModUI.h"
#include "editor/ModRow.h"
#include "editor/CurveModUI.h"
#include "editor/SeqModUI.h"
#include "engine/CurveMod.h"
#include "engine/SeqMod.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"
#include "tests/engine/TestModule.h"

using quenvar::uitest::MouseDriver;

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

TEST_F (ModEditorsTest, TheKindChooserTurnsTheModulatorInPlace)
{
    quenvar::test::TestModule module;
    module.addMod (ModType::lfo);
    module.addMod (ModType::blank);
    auto* blank = module.getMods()[2].get();

    // Outside a row a tile does nothing.
    {
        BlankModUI lone (blank);
        lone.setSize (250, 150);
        quenvar::uitest::TestWindow window (lone);
        auto* tile = lone.getTiles()[5];
        MouseDriver (*tile).click (tile->getLocalBounds().getCentre());
        EXPECT_EQ (module.getMods()[2]->getType(), ModType::blank);
    }

    ModRow row (&module);
    row.setSize (1000, 210);
    quenvar::uitest::TestWindow window (row);
    BlankModUI* chooser = nullptr;
    ASSERT_TRUE (pumpUntil ([&] {
        chooser = row.getNumContainers() == 3 ? dynamic_cast<BlankModUI*> (row.getContainer (2)->getEditor()) : nullptr;
        return chooser != nullptr && chooser->isShowing() && ! chooser->getBounds().isEmpty();
    }));

    // Tile order and icons: "env fol" and "Curve" share one icon.
    juce::StringArray texts;
    for (auto* tile : chooser->getTiles())
        texts.add (tile->getButtonText());
    EXPECT_EQ (texts.joinIntoString (","), "adsr,lfo,Audio,env fol,Seq,Curve");
    EXPECT_TRUE (chooser->getTiles()[3]->getIcon().getPath() == chooser->getTiles()[5]->getIcon().getPath());

    auto* tile = chooser->getTiles()[5];
    MouseDriver (*tile).click (tile->getLocalBounds().getCentre());
    ASSERT_EQ (module.getMods().size(), 3);
    EXPECT_EQ (module.getMods()[2]->getType(), ModType::curve) << "the modulator keeps its place";
    EXPECT_EQ (module.getMods()[1]->getType(), ModType::lfo);
    EXPECT_TRUE (pumpUntil ([&] { return dynamic_cast<CurveModUI*> (row.getContainer (2)->getEditor()) != nullptr; }))
        << "the container shows the new kind's editor";
}

TEST_F (ModEditorsTest, ChooserTilesFollowTheSmallerSide)
{
    quenvar::test::TestModule module;
    BlankModUI chooser (module.getMods()[0].get());
    struct Case
    {
        int w, h, size;
    };
    for (const auto& c : { Case { 250, 150, 73 }, Case { 600, 100, 48 }, Case { 120, 400, 37 } })
    {
        chooser.setSize (c.w, c.h);
        juce::Rectangle<int> all;
        for (auto* tile : chooser.getTiles())
        {
            EXPECT_EQ (tile->getWidth(), c.size) << c.w << " x " << c.h;
            EXPECT_EQ (tile->getHeight(), c.size) << c.w << " x " << c.h;
            all = all.isEmpty() ? tile->getBounds() : all.getUnion (tile->getBounds());
        }
        EXPECT_NEAR (all.getCentreX(), c.w / 2, 1) << "centred";
        EXPECT_NEAR (all.getCentreY(), c.h / 2, 1) << "centred";
    }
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
    quenvar::uitest::TestWindow window (*curveUI);
    auto& field = curveUI->getCurveEditor();
    const auto spot = juce::Point<int> (field.getWidth() / 2, juce::roundToInt ((float) field.getHeight() * 0.1f));
    MouseDriver mouse (field);
    mouse.doubleClick (spot);
    EXPECT_EQ (curveMod->curve.points.size(), 3);
    EXPECT_NEAR (curveMod->curve.evaluate (0.5f), 0.9f, 0.02f);
    shoot (*curveUI, "mod-editor-curve-edited"); // the added point bends the line
    mouse.doubleClick (spot);
    EXPECT_NEAR (curveMod->curve.evaluate (0.5f), 0.5f, 1e-5f);
}
