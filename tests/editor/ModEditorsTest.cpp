// The editors of the modulator kinds: the kind chooser of a blank modulator (its tiles, their
// layout and the turn of the modulator), and every kind's editor in the row of a product: its
// size and its texts.
#include "editor/ADSRModUI.h"
#include "editor/AudioModUI.h"
#include "editor/BlankModUI.h"
#include "editor/CurveModUI.h"
#include "editor/EnvFollModUI.h"
#include "editor/ModRow.h"
#include "editor/SeqModUI.h"
#include "editor/WaveGenModUI.h"
#include "ui/WaveGeneratorGraph.h"
#include "engine/ADSRMod.h"
#include "engine/AudioMod.h"
#include "engine/EnvFollMod.h"
#include "engine/SeqMod.h"
#include "engine/WaveGenMod.h"
#include "tests/common/TonePlayer.h"
#include "tests/editor/ModEditorTestSupport.h"
#include "ui/MV_Slider.h"
#include "ui/StyleSheet.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"
#include "tests/engine/TestModule.h"

using quenvar::uitest::MouseDriver;

namespace
{
/** Texts of the editor's sliders that their space cuts: each visible slider's caption and its
    value text at the ends and the middle of its range (and at the value it has). */
juce::StringArray cutSliderTexts (AutoModUI& ui)
{
    juce::StringArray cut;
    for (auto* slider : ui.getSliders())
    {
        auto* param = slider->getParam();
        if (param == nullptr || ! slider->isVisible())
            continue;
        if (slider->isSwitch())
        {
            // Its icon, under its caption when there is room for one.
            if (slider->getHeight() >= 25 && StyleSheet::fontWithKerning (10.0f).getStringWidthFloat (slider->getName()) > (float) slider->getWidth())
                cut.add (param->getName (64) + " caption \"" + slider->getName() + "\"");
            continue;
        }

        auto& label = slider->getLabel();
        const auto w = (float) slider->getWidth(), h = (float) slider->getHeight();
        const auto check = [&] (const juce::String& text, const juce::Font& font, float room, const juce::String& what) {
            if (font.getStringWidthFloat (text) > room)
                cut.add (param->getName (64) + " " + what + " \"" + text + "\" in " + juce::String (room));
        };

        const auto current = param->getValue();
        std::vector<float> values { current };
        for (int i = 0; i <= 100; ++i)
            values.push_back ((float) i / 100.0f);
        for (const auto v : values)
        {
            param->setNormalisedValue (v, Notify::no, 0.0);
            const auto value = label.getValueText();
            if (slider->labelOnly)
            {
                // Name and value side by side, or the name over the value.
                const auto nameWidth = StyleSheet::fontWithKerning (9.0f).getStringWidthFloat (slider->getName().isNotEmpty() ? slider->getName() : param->getDisplayName());
                const auto room = w >= 1.5f * h ? w - nameWidth - 4.0f : w;
                check (value.upToFirstOccurrenceOf (" ", false, false), StyleSheet::fontWithKerning (11.0f), room, "value");
                if (w < 1.5f * h)
                    check (slider->getName().isNotEmpty() ? slider->getName() : param->getDisplayName(), StyleSheet::fontWithKerning (9.0f), w, "name");
            }
            else if (w / h > 0.5f && w / h < 2.0f)
            {
                check (value.trim(), label.getFont(), (float) label.getWidth(), "value");
                check (label.getName(), label.getFont(), (float) label.getWidth(), "caption");
            }
        }
        param->setNormalisedValue (current, Notify::no, 0.0);
    }
    return cut;
}

/** The visible children of the editor that do not lie inside it. */
juce::StringArray childrenOutside (juce::Component& ui)
{
    juce::StringArray outside;
    for (auto* child : ui.getChildren())
        if (child->isVisible() && ! ui.getLocalBounds().contains (child->getBounds()))
            outside.add (child->getName() + " " + child->getBounds().toString());
    return outside;
}

} // namespace

class ModEditorsTest : public QuenvarTest
{
protected:
    /** Opens a kind's editor in a product's row: nothing of it lies outside it and no text of
        its sliders is cut. */
    template <typename UI>
    void checkKindFits (int type)
    {
        quenvar::test::ProductModEditor product (type);
        ASSERT_TRUE (pumpUntil ([&] { return product.isOpen<UI>(); })) << ModType::getDisplayName (type);
        auto* ui = product.getEditorAs<UI>();
        EXPECT_EQ (childrenOutside (*ui).joinIntoString ("; "), "") << ModType::getDisplayName (type);
        EXPECT_EQ (cutSliderTexts (*ui).joinIntoString ("; "), "") << ModType::getDisplayName (type);

        // Locked to the tempo, the times read as note values.
        product.getMod()->syncParam.setPlainValue (1.0f);
        pumpFor (100);
        EXPECT_EQ (cutSliderTexts (*ui).joinIntoString ("; "), "") << ModType::getDisplayName (type) << " synced";
    }
};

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

//==================================================================================================
// Every kind's editor in the row of a running product

TEST_F (ModEditorsTest, EveryKindFitsTheRowsEditorAreaWithNoTextCut)
{
    checkKindFits<WaveGenModUI> (ModType::lfo);
    checkKindFits<SeqModUI> (ModType::seq);
    checkKindFits<ADSRModUI> (ModType::adsr);
    checkKindFits<EnvFollModUI> (ModType::env);
    checkKindFits<AudioModUI> (ModType::audio);
    checkKindFits<CurveModUI> (ModType::curve);
}

TEST_F (ModEditorsTest, ValuesShowTheirFormattedText)
{
    quenvar::test::ProductModEditor product (ModType::adsr);
    ASSERT_TRUE (pumpUntil ([&] { return product.isOpen<ADSRModUI>(); }));
    auto* ui = product.getEditorAs<ADSRModUI>();
    auto* adsr = static_cast<ADSRMod*> (product.getMod());

    // The envelope's default times, 108.546 and 90.4716 ms, show whole milliseconds.
    EXPECT_NEAR (adsr->attackParam.getPlainValue(), 108.546f, 0.01f);
    EXPECT_NEAR (adsr->decayParam.getPlainValue(), 90.4716f, 0.01f);
    EXPECT_EQ (ui->getSliders()[0]->getLabel().getValueText(), "108 ms");
    EXPECT_EQ (ui->getSliders()[1]->getLabel().getValueText(), "90 ms");

    // A change shows the value in place of the caption for a while.
    auto& attack = *ui->getSliders()[0];
    EXPECT_TRUE (pumpUntil ([&] { return attack.getLabel().getText() == "A"; }, 3000)) << "the caption at rest";
    adsr->attackParam.setPlainValue (2500.0f);
    EXPECT_TRUE (pumpUntil ([&] { return attack.getLabel().getText() == "2.5 s"; }));
    EXPECT_TRUE (pumpUntil ([&] { return attack.getLabel().getText() == "A"; }, 3000));
}

TEST_F (ModEditorsTest, NarrowEditorsShowOnlyTheirGraphs)
{
    quenvar::test::TestModule module;
    struct Case
    {
        int type, narrowest;
    };
    // The narrowest width at which the controls are placed (the audio editor also needs 60 in height).
    for (const auto c : { Case { ModType::lfo, 45 }, Case { ModType::seq, 35 }, Case { ModType::curve, 40 }, Case { ModType::audio, 60 } })
    {
        auto* mod = module.addMod (c.type);
        std::unique_ptr<juce::Component> editor (mod->createEditor());
        auto* ui = dynamic_cast<AutoModUI*> (editor.get());
        ASSERT_NE (ui, nullptr) << c.type;
        for (const auto width : { c.narrowest - 1, c.narrowest })
        {
            ui->setSize (width, 126);
            for (auto* slider : ui->getSliders())
                EXPECT_EQ (slider->isVisible(), width == c.narrowest) << ModType::getDisplayName (c.type) << " at " << width;
        }
    }
}

TEST_F (ModEditorsTest, TheLfoGraphDragSetsFrequencyAcrossAndAmplitudeUp)
{
    quenvar::test::ProductModEditor product (ModType::lfo);
    quenvar::test::TonePlayer tone (*product.product);
    ASSERT_TRUE (pumpUntil ([&] { return product.isOpen<WaveGenModUI>(); }));
    auto* ui = product.getEditorAs<WaveGenModUI>();
    auto* lfo = static_cast<WaveGenMod*> (product.getMod());

    // The layout: the graph over 60 %, four knobs, and the two switches in the last half column.
    auto& graph = ui->getWaveGraph();
    EXPECT_EQ (graph.getBounds(), juce::Rectangle<int> (4, 0, 234, 76));
    const auto& sliders = ui->getSliders();
    EXPECT_EQ (sliders[WaveGenModUI::frequencySlider]->getBounds(), juce::Rectangle<int> (0, 80, 54, 46));
    EXPECT_EQ (sliders[WaveGenModUI::phaseSlider]->getBounds(), juce::Rectangle<int> (161, 80, 54, 46));
    EXPECT_EQ (sliders[WaveGenModUI::syncSlider]->getBounds(), juce::Rectangle<int> (217, 80, 25, 23));
    EXPECT_EQ (sliders[WaveGenModUI::rangeSlider]->getBounds(), juce::Rectangle<int> (217, 103, 25, 23));
    EXPECT_TRUE (sliders[WaveGenModUI::syncSlider]->isSwitch());
    EXPECT_EQ (sliders[WaveGenModUI::frequencySlider]->getTooltip(), "Frequency\nAdjust the speed of the LFO.");

    // A drag up and to the right: one gesture on each, the values from the pointer's place.
    quenvar::test::GestureWatch freq (lfo->freqParam), amp (lfo->ampParam);
    const auto freqBefore = lfo->freqParam.getValue(), ampBefore = lfo->ampParam.getValue();
    MouseDriver mouse (graph);
    mouse.press ({ 60, 50 });
    mouse.drag ({ 120, 30 });
    mouse.drag ({ 200, 12 });
    EXPECT_TRUE (freq.isOpen() && amp.isOpen());
    mouse.release ({ 200, 12 });
    EXPECT_EQ (freq.begun(), 1);
    EXPECT_EQ (amp.begun(), 1);
    EXPECT_FALSE (freq.isOpen() || amp.isOpen());
    EXPECT_GT (lfo->freqParam.getValue(), freqBefore);
    EXPECT_GT (lfo->ampParam.getValue(), ampBefore);

    pumpFor (300);
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (*product.getContainer(), "editor-lfo.png"));
    tone.stop();
    EXPECT_TRUE (tone.outputWasFinite());
}

TEST_F (ModEditorsTest, ControlsFollowAStateTheHostRestoresWhileTheEditorIsOpen)
{
    // A restored state keeps each modulator of the same kind in place, so its open editor stays:
    // the controls that hold a copy of the modulator's value must show the restored one.
    struct Case
    {
        int type;
        std::function<void (AutoMod&, bool)> set; ///< the state to keep (true) or the one to replace (false)
        std::function<juce::String (AutoModUI&, AutoMod&)> shown; ///< what the editor shows, and the modulator holds
    };
    const Case cases[] = {
        { ModType::env,
          [] (AutoMod& m, bool kept) {
              auto& f = static_cast<EnvFollMod&> (m);
              f.envRangeMin = kept ? -30.0f : -60.0f;
              f.envRangeMax = kept ? -10.0f : 0.0f;
          },
          [] (AutoModUI& ui, AutoMod& m) {
              auto& range = static_cast<EnvFollModUI&> (ui).getRangeControl();
              auto& f = static_cast<EnvFollMod&> (m);
              return juce::String (range.getMinValue()) + ".." + juce::String (range.getMaxValue()) + " / "
                     + juce::String (f.envRangeMin.load()) + ".." + juce::String (f.envRangeMax.load());
          } },
        { ModType::audio,
          [] (AutoMod& m, bool kept) { static_cast<AudioMod&> (m).setSourceIndex (kept ? 1 : 0); },
          [] (AutoModUI& ui, AutoMod& m) {
              return juce::String (static_cast<AudioModUI&> (ui).getSourceBox().selectedIndex) + " / "
                     + juce::String (static_cast<AudioMod&> (m).getSourceIndex());
          } },
        { ModType::adsr,
          [] (AutoMod& m, bool kept) { static_cast<ADSRMod&> (m).triggerLevel = kept ? 0.01f : 0.5f; },
          [] (AutoModUI& ui, AutoMod& m) {
              // The control's value as a level on the -60..0 dB scale.
              auto& trigger = static_cast<ADSRModUI&> (ui).getTrigger();
              const auto db = juce::roundToInt (trigger.valueToProportionOfLength (trigger.getValue()) * 60.0 - 60.0);
              return juce::String (db) + " / " + juce::String (juce::roundToInt (20.0f * std::log10 (static_cast<ADSRMod&> (m).triggerLevel.load())));
          } },
    };
    const juce::String expected[] = { "-30..-10 / -30..-10", "1 / 1", "-40 / -40" };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        quenvar::test::ProductModEditor product (c.type);
        ASSERT_TRUE (pumpUntil ([&] { return product.getContainer() != nullptr && product.getContainer()->getEditor() != nullptr; }));
        auto* mod = product.getMod();
        c.set (*mod, true);
        juce::MemoryBlock state;
        product.product->getStateInformation (state);
        c.set (*mod, false);
        pumpFor (200);
        auto* ui = dynamic_cast<AutoModUI*> (product.getContainer()->getEditor());
        ASSERT_NE (ui, nullptr);

        product.product->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_TRUE (pumpUntil ([&] { return c.shown (*ui, *mod) == expected[i]; }, 5000))
            << ModType::getDisplayName (c.type) << ": " << c.shown (*ui, *mod);
        EXPECT_EQ (product.getMod(), mod) << "the same modulator";
        EXPECT_EQ (product.getContainer()->getEditor(), ui) << "the same editor";
    }
}

TEST_F (ModEditorsTest, AnEditorClosedMidDragLeavesNoGestureOrStrokeOpen)
{
    // The host closes the editor while the mouse holds one of its graphs: the modulator stays,
    // and nothing the press began may stay open (an open gesture holds off every other writer).
    struct Case
    {
        int type;
        std::function<juce::Component& (AutoModUI&)> target;
        std::function<bool (AutoMod&)> open;
    };
    const Case cases[] = {
        { ModType::lfo,
          [] (AutoModUI& ui) -> juce::Component& { return static_cast<WaveGenModUI&> (ui).getWaveGraph(); },
          [] (AutoMod& m) {
              auto& lfo = static_cast<WaveGenMod&> (m);
              return lfo.freqParam.isInGesture() || lfo.ampParam.isInGesture();
          } },
        { ModType::adsr,
          [] (AutoModUI& ui) -> juce::Component& { return static_cast<ADSRModUI&> (ui).getGraph(); },
          [] (AutoMod& m) {
              auto& adsr = static_cast<ADSRMod&> (m);
              return adsr.attackSlopeParam.isInGesture() || adsr.decaySlopeParam.isInGesture() || adsr.sustainParam.isInGesture()
                     || adsr.releaseSlopeParam.isInGesture();
          } },
        { ModType::audio,
          [] (AutoModUI& ui) -> juce::Component& { return static_cast<AudioModUI&> (ui).getShapeControl(); },
          [] (AutoMod& m) { return static_cast<AudioMod&> (m).shapeParam.isInGesture(); } },
        { ModType::seq,
          [] (AutoModUI& ui) -> juce::Component& { return static_cast<SeqModUI&> (ui).getGraph(); },
          [] (AutoMod& m) { return static_cast<SeqMod&> (m).isDrawing(); } },
    };

    for (const auto& c : cases)
    {
        quenvar::test::ProductModEditor product (c.type);
        ASSERT_TRUE (pumpUntil ([&] { return product.getContainer() != nullptr && product.getContainer()->getEditor() != nullptr
                                             && product.getContainer()->getEditor()->getWidth() == quenvar::test::ProductModEditor::editorWidth; }));
        pumpFor (100);
        auto* ui = dynamic_cast<AutoModUI*> (product.getContainer()->getEditor());
        ASSERT_NE (ui, nullptr);
        AutoMod::Ptr mod (product.getMod());
        auto& target = c.target (*ui);
        const auto at = juce::Point<int> (target.getWidth() / 2, target.getHeight() - 8);
        MouseDriver mouse (target);
        mouse.release (at); // the button the last case's closed window kept down
        mouse.press (at);
        mouse.drag (at.translated (6, -6));
        EXPECT_TRUE (c.open (*mod)) << ModType::getDisplayName (c.type) << ": the press began something";

        product.window.reset();
        product.editor.reset();
        EXPECT_FALSE (c.open (*mod)) << ModType::getDisplayName (c.type);
    }
}
