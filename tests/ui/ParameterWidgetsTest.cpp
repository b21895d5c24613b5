#include "tests/common/QuenvarTest.h"
#include "tests/engine/ParamTestSupport.h"
#include "tests/engine/TestModule.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/UiTestSupport.h"

#include "engine/MySharedData.h"
#include "engine/ThreadRole.h"
#include "ui/CustomMenuItem.h"
#include "ui/FrameBudget.h"
#include "ui/MV_Button.h"
#include "ui/MV_ComboBox.h"
#include "ui/MV_IconComboBox.h"
#include "ui/MV_Slider.h"
#include "ui/ParamLinkHost.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"
#include "ui/SyncRepaintComponent.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

using quenvar::uitest::Stage;
using quenvar::uitest::findDesktopComponent;

using namespace StyleColourIds;
using quenvar::test::ParameterHost;
using quenvar::uitest::MouseDriver;

namespace
{
/** A stage that stands in for the editor around the widgets: records the link viewers asked for. */
struct LinkHostStage : Stage,
                       ParamLinkHost
{
    InternalPlugin* getLinkEffect() const override { return nullptr; }
    void openLinkViewer (MidiParam& param, juce::Component& anchor) override { opened.emplace_back (&param, &anchor); }
    void openOverlay (const juce::String& title, juce::Component* content) override
    {
        overlays.emplace_back (title, std::unique_ptr<juce::Component> (content));
    }

    std::vector<std::pair<MidiParam*, juce::Component*>> opened;
    std::vector<std::pair<juce::String, std::unique_ptr<juce::Component>>> overlays;
};

class ParameterWidgetsTest : public QuenvarTest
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
        host.expectBalancedGestures();
        shared->linkMode = false;
        shared.reset();
        QuenvarTest::TearDown();
    }

    MidiParam& makeParam (const juce::String& name, juce::NormalisableRange<float> range = { 0.0f, 1.0f })
    {
        auto& p = host.add (new MidiParam (name, range));
        p.setName (name, HostName::replace);
        return p;
    }

    /** Sets a value as set-up (outside the record of host events). */
    void preset (MidiParam& p, float normalised)
    {
        p.setNormalisedValue (normalised, Notify::yes, 0.0);
        host.events.clear();
    }

    int gestures() const { return host.count (ParameterHost::Event::begin); }

    std::shared_ptr<MySharedData> shared;
    ParameterHost host;
};

/** Two editors' windows of the process, one slider in each: each window's blanks come from a
    timer of its own, at a phase of its own (at 60 Hz the second window's come 6 ms after the
    first's). */
struct TwoWindows
{
    TwoWindows (MidiParam& a, MidiParam& b)
        : sliderA (first.add (new MV_Slider (&a), { 10, 10, 60, 70 })), sliderB (second.add (new MV_Slider (&b), { 10, 10, 60, 70 }))
    {
    }
    /** The blanks of both windows at `t` (seconds, high-resolution clock), each one's work 1 ms. */
    void blank (double t)
    {
        sliderA.blankArrived (t);
        budget->workEnded (t + 0.001);
        sliderB.blankArrived (t + 0.006);
        budget->workEnded (t + 0.007);
    }
    Stage first, second;
    MV_Slider& sliderA;
    MV_Slider& sliderB;
    juce::SharedResourcePointer<FrameBudget> budget;
};

/** A slider that notes when it paints its value area whole, and the value it painted then. */
struct TimingSlider : MV_Slider
{
    using MV_Slider::MV_Slider;
    void paint (juce::Graphics& g) override
    {
        if (g.getClipBounds().contains (getValueArea()))
        {
            paintTimes.push_back (FrameBudget::now());
            paintedValue = getParam()->getValue();
        }
        MV_Slider::paint (g);
    }
    std::vector<double> paintTimes;
    float paintedValue = -1.0f;
};
} // namespace

//==================================================================================================
// Label

TEST_F (ParameterWidgetsTest, TheLabelTakesTheSlidersTextColoursAsTheyChange)
{
    using namespace StyleColourIds;
    auto& p = makeParam ("Cutoff", { 0.0f, 100.0f });
    Stage stage;
    auto& slider = stage.add (new MV_Slider (&p), { 20, 20, 60, 70 });
    quenvar::uitest::TestWindow window (stage);
    auto& label = slider.getLabel();
    // The scheme of the panel around it: the slider takes its text colour (shifted) when it paints.
    for (const auto colour : { juce::Colours::orange, juce::Colours::cyan })
    {
        stage.setColour (seedColourId, colour);
        stage.setColour (textColourId, colour);
        slider.repaint();
        EXPECT_TRUE (pumpUntil ([&] { return std::abs (slider.findColour (textColourId, false).getHue() - colour.getHue()) < 0.05f
                                             && label.findColour (textColourId) == slider.findColour (textColourId, false); },
                                2000))
            << slider.findColour (textColourId, false).toString() << " " << label.findColour (textColourId).toString();
    }
    // A colour set on the slider itself.
    slider.setColour (juce::Label::textColourId, juce::Colours::red);
    EXPECT_TRUE (pumpUntil ([&] { return label.findColour (juce::Label::textColourId) == juce::Colours::red; }, 2000));
}

TEST_F (ParameterWidgetsTest, LabelShowsTheValueForAWhileAndKeepsTypedText)
{
    auto& p = makeParam ("Cutoff", { 0.0f, 100.0f });
    p.setUnits ("Hz");
    Stage stage;
    auto& slider = stage.add (new MV_Slider (&p), { 20, 20, 60, 70 });
    quenvar::uitest::TestWindow window (stage);
    auto& label = slider.getLabel();
    // Binding shows the value for a moment too; then the caption.
    EXPECT_TRUE (pumpUntil ([&] { return label.getText() == "Cutoff"; }, 10000));

    // How long the value stays is the label's timer: a busy machine can only make it stay longer
    // on screen, never shorter. So the caption must not come back before the time is up, and the
    // time set is checked itself (a wall clock cannot bound it from above under load).
    const auto start = juce::Time::getMillisecondCounter();
    preset (p, 0.5f);
    ASSERT_TRUE (pumpUntil ([&] { return label.getText() == "50 Hz"; }, 10000));
    EXPECT_EQ (label.getTimerInterval(), 1000) << "the value stays a second";
    EXPECT_TRUE (pumpUntil ([&] { return label.getText() == "Cutoff"; }, 10000));
    EXPECT_GE (juce::Time::getMillisecondCounter() - start, 950u) << "still the value well within a second";

    // Hover shows it for half a second, from the move on (the time is taken before it: a busy
    // machine may take a while over the move itself).
    MouseDriver mouse (slider);
    const auto hover = juce::Time::getMillisecondCounter();
    mouse.move ({ 30, 30 });
    EXPECT_EQ (label.getText(), "50 Hz");
    EXPECT_EQ (label.getTimerInterval(), 500) << "half a second, not the second of a change";
    EXPECT_TRUE (pumpUntil ([&] { return label.getText() == "Cutoff"; }, 10000));
    EXPECT_GE (juce::Time::getMillisecondCounter() - hover, 450u);

    // While the user types, value changes and hover leave the text alone.
    label.showEditor();
    auto* editor = label.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    editor->setText ("12");
    preset (p, 0.8f);
    mouse.move ({ 31, 31 });
    pumpFor (1300);
    ASSERT_NE (label.getCurrentTextEditor(), nullptr);
    EXPECT_EQ (label.getCurrentTextEditor()->getText(), "12");
    label.hideEditor (true);
}

//==================================================================================================
// Slider

TEST_F (ParameterWidgetsTest, SliderDragsClicksAndResets)
{
    struct Case
    {
        const char* what;
        juce::Rectangle<int> bounds;
        int style;
        bool reversed;
        juce::Point<int> from, delta;
        juce::ModifierKeys mods;
        float start, expected;
    };
    const auto left = juce::ModifierKeys::leftButtonModifier;
    const Case cases[] = {
        { "knob, 300 px right", { 0, 0, 60, 70 }, 7, false, { 30, 30 }, { 300, 0 }, left, 0.0f, 1.0f },
        { "knob, 300 px up", { 0, 0, 60, 70 }, 7, false, { 30, 30 }, { 0, -300 }, left, 0.0f, 1.0f },
        { "knob, right and up add", { 0, 0, 60, 70 }, 7, false, { 30, 30 }, { 60, -60 }, left, 0.2f, 0.6f },
        { "knob, fine with Shift", { 0, 0, 60, 70 }, 7, false, { 30, 30 }, { 300, 0 }, left | juce::ModifierKeys::shiftModifier, 0.0f, 0.1f },
        { "knob, 150 px down", { 0, 0, 60, 70 }, 7, false, { 30, 30 }, { 0, 150 }, left, 0.8f, 0.3f },
        { "horizontal bar, press position", { 0, 0, 200, 30 }, 7, false, { 50, 15 }, { 100, 0 }, left, 0.0f, 0.75f },
        { "horizontal bar, reversed", { 0, 0, 200, 30 }, 7, true, { 50, 15 }, { 0, 0 }, left, 0.0f, 0.75f },
        { "vertical bar", { 0, 0, 30, 200 }, 7, false, { 15, 150 }, { 0, 0 }, left, 1.0f, 0.25f },
        { "vertical fader", { 0, 0, 30, 200 }, 1, false, { 15, 50 }, { 0, 0 }, left, 0.0f, 0.75f },
        // A reversed knob mirrors the drag, not the value: a click leaves it where it is.
        { "knob, reversed, click", { 0, 0, 60, 70 }, 7, true, { 30, 30 }, { 0, 0 }, left, 0.2f, 0.2f },
        { "knob, reversed, right", { 0, 0, 60, 70 }, 7, true, { 30, 30 }, { 60, 0 }, left, 0.5f, 0.3f },
        { "knob, reversed, down, fine", { 0, 0, 60, 70 }, 7, true, { 30, 30 }, { 0, 300 }, left | juce::ModifierKeys::shiftModifier, 0.0f, 0.1f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        host.events.clear();
        auto& p = makeParam (c.what);
        preset (p, c.start);
        Stage stage;
        auto& slider = stage.add (new MV_Slider (&p), c.bounds);
        slider.style = c.style;
        slider.reversed = c.reversed;
        quenvar::uitest::TestWindow window (stage);
        MouseDriver mouse (slider);

        mouse.dragBy (c.from, c.delta, c.mods);
        EXPECT_NEAR (p.getValue(), c.expected, 0.011f);
        EXPECT_EQ (gestures(), 1);
        host.expectBalancedGestures();
        juce::PopupMenu::dismissAllActiveMenus();
    }
}

TEST_F (ParameterWidgetsTest, SliderModifierClicksAndSwitches)
{
    auto& p = makeParam ("Depth");
    p.setDefaultValue (0.3f, ValueScale::normalised);
    preset (p, 0.8f);
    auto& toggle = makeParam ("Sync");
    toggle.getValueObject()->isSwitchParam = true;
    preset (toggle, 0.0f);

    LinkHostStage stage;
    auto& knob = stage.add (new MV_Slider (&p), { 10, 10, 60, 70 });
    auto& sw = stage.add (new MV_Slider (&toggle), { 100, 10, 40, 40 });
    quenvar::uitest::TestWindow window (stage);
    MouseDriver mouse (knob), switchMouse (sw);

    // Alt-click: the default, in one gesture.
    mouse.click ({ 30, 30 }, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
    EXPECT_NEAR (p.getValue(), p.applySkew (p.getDefaultValue()), 1e-6f);
    EXPECT_NEAR (p.getValue(), 0.3f, 0.001f);
    EXPECT_EQ (gestures(), 1);

    // Right-click: the menu, no change, no gesture; its release ends nothing.
    host.events.clear();
    mouse.click ({ 30, 30 }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_TRUE (pumpUntil ([] { return findDesktopComponent ("menu") != nullptr; }, 2000));
    EXPECT_TRUE (host.events.empty());
    juce::PopupMenu::dismissAllActiveMenus();
    pumpFor (50);

    // Ctrl-click: the editor around the slider opens the link viewer for its parameter, under
    // the slider; the value does not change. A slider outside any editor has no one to ask.
    mouse.click ({ 30, 30 }, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    ASSERT_EQ (stage.opened.size(), 1u);
    EXPECT_EQ (stage.opened[0].first, &p);
    EXPECT_EQ (stage.opened[0].second, &knob);
    EXPECT_TRUE (host.events.empty());
    EXPECT_EQ (MV_Slider (&p).findLinkHost(), nullptr);

    // A switch flips on each click, each flip its own gesture.
    for (float expected : { 1.0f, 0.0f, 1.0f })
    {
        switchMouse.click ({ 20, 20 });
        EXPECT_EQ (toggle.getValue(), expected);
    }
    EXPECT_EQ (gestures(), 3);
}

TEST_F (ParameterWidgetsTest, ValueMenuItemsSetTheNamesTheyShow)
{
    auto& rate = makeParam ("Rate");
    rate.setValueNames ({ "off", "1/32", "1/16", "1/8", "1/4" }, ValueNameReading::value);
    rate.getValueObject()->setRange (0.0f, 1.0f);
    auto& shape = makeParam ("Shape");
    shape.setValueNames ({ "Sine", "Saw", "Square", "Noise", "Pulse", "Ramp", "Steps" }, ValueNameReading::position);

    Stage stage;
    auto& rateSlider = stage.add (new MV_Slider (&rate), { 10, 10, 60, 70 });
    auto& shapeSlider = stage.add (new MV_Slider (&shape), { 100, 10, 60, 70 });
    quenvar::uitest::TestWindow window (stage);

    // A plain click without movement opens the menu; Alt-, Ctrl- and right-clicks do not.
    MouseDriver mouse (shapeSlider);
    mouse.click ({ 30, 30 });
    EXPECT_TRUE (pumpUntil ([] { return findDesktopComponent ("menu") != nullptr; }, 2000));
    juce::PopupMenu::dismissAllActiveMenus();
    pumpFor (100);
    mouse.click ({ 30, 30 }, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
    pumpFor (200);
    EXPECT_EQ (findDesktopComponent ("menu"), nullptr);

    host.events.clear();
    for (int k = 1; k <= shape.getNumMenuEntries(); ++k)
    {
        shapeSlider.handleValueMenuResult (k);
        EXPECT_EQ (NameAndValueLabel::formatValue (shape), shape.valueNames[k - 1]);
    }

    const std::pair<int, float> numbers[] = { { 1, 0.0f }, { 2, 1.0f / 32.0f }, { 3, 0.0625f }, { 4, 0.125f }, { 5, 0.25f } };
    for (const auto& [item, plain] : numbers)
    {
        rateSlider.handleValueMenuResult (item);
        EXPECT_NEAR (rate.getPlainValue(), plain, 1e-6f) << item;
    }
    EXPECT_EQ (gestures(), shape.getNumMenuEntries() + 5);
}

TEST_F (ParameterWidgetsTest, TypedValuesAreOneFiniteNumber)
{
    auto& ratio = makeParam ("Ratio");
    ratio.valueFormat = ":1";
    preset (ratio, 0.2f);
    auto& level = makeParam ("Level", { -10.0f, 10.0f });
    preset (level, 0.5f);

    Stage stage;
    auto& slider = stage.add (new MV_Slider (&ratio), { 10, 10, 60, 70 });
    auto& levelSlider = stage.add (new MV_Slider (&level), { 100, 10, 60, 70 });
    quenvar::uitest::TestWindow window (stage);

    // Through the editor that a double click opens.
    MouseDriver mouse (slider);
    mouse.doubleClick ({ 30, 30 });
    auto* editor = slider.getLabel().getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    editor->setText ("4");
    editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (pumpUntil ([&] { return slider.getLabel().getCurrentTextEditor() == nullptr; }, 1000));
    EXPECT_NEAR (ratio.getPlainValue(), 0.75f, 1e-5f);

    for (const auto* text : { "", "-", ".", "abc", "0.5", "0", "4e1", "1-2", "1.2.3", " " })
    {
        slider.applyTypedValue (text);
        EXPECT_NEAR (ratio.getPlainValue(), 0.75f, 1e-5f) << "'" << text << "'";
    }

    // Escape drops what was typed.
    mouse.doubleClick ({ 30, 30 });
    editor = slider.getLabel().getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    editor->setText ("8");
    editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (pumpUntil ([&] { return slider.getLabel().getCurrentTextEditor() == nullptr; }, 1000));
    EXPECT_NEAR (ratio.getPlainValue(), 0.75f, 1e-5f);

    levelSlider.applyTypedValue ("-2.5");
    EXPECT_NEAR (level.getPlainValue(), -2.5f, 1e-4f);
    levelSlider.applyTypedValue ("-");
    EXPECT_NEAR (level.getPlainValue(), -2.5f, 1e-4f);
}

TEST_F (ParameterWidgetsTest, TypedValuesComeFromTheKeyboardAndClicksInTheEditorStayThere)
{
    auto& level = makeParam ("Level", { 0.0f, 100.0f });
    preset (level, 0.25f);
    Stage stage;
    auto& bar = stage.add (new MV_Slider (&level), { 10, 10, 200, 30 });
    quenvar::uitest::TestWindow window (stage);
    MouseDriver mouse (bar);
    const auto type = [&] (const juce::String& keys) {
        for (auto c : keys)
            window.peer().handleKeyPress (juce::KeyPress (c, {}, c));
    };

    // A bar takes the value under a press; while its editor is open, a press in the editor
    // places the caret and neither moves the value nor closes the editor.
    mouse.doubleClick ({ 50, 15 });
    ASSERT_NE (bar.getLabel().getCurrentTextEditor(), nullptr);
    const auto before = level.getValue();
    host.events.clear();
    mouse.click ({ 150, 15 });
    pumpFor (50);
    EXPECT_NE (bar.getLabel().getCurrentTextEditor(), nullptr);
    EXPECT_EQ (level.getValue(), before);
    EXPECT_TRUE (host.events.empty());

    // Typed keys, then Return.
    if (auto* editor = bar.getLabel().getCurrentTextEditor())
    {
        editor->selectAll();
        type ("60");
        window.peer().handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    }
    EXPECT_TRUE (pumpUntil ([&] { return bar.getLabel().getCurrentTextEditor() == nullptr; }, 1000));
    EXPECT_NEAR (level.getPlainValue(), 60.0f, 1e-3f);

    // Letters typed and Return: nothing changes; the bar answers presses again afterwards.
    mouse.doubleClick ({ 50, 15 });
    if (auto* editor = bar.getLabel().getCurrentTextEditor())
    {
        editor->selectAll();
        type ("abc");
        window.peer().handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    }
    EXPECT_TRUE (pumpUntil ([&] { return bar.getLabel().getCurrentTextEditor() == nullptr; }, 1000));
    EXPECT_NEAR (level.getPlainValue(), 25.0f, 1e-3f) << "the double click's first press set 25";
    mouse.click ({ 150, 15 });
    EXPECT_NEAR (level.getPlainValue(), 75.0f, 0.6f);
}

TEST_F (ParameterWidgetsTest, DeletedParametersAndLinkModeIgnorePresses)
{
    auto doomed = std::make_unique<MidiParam> ("Gone", juce::NormalisableRange<float> (0.0f, 1.0f));
    auto& linked = makeParam ("Linked");
    preset (linked, 0.5f);

    Stage stage;
    auto& orphan = stage.add (new MV_Slider (doomed.get()), { 10, 10, 60, 70 });
    auto& inLinkMode = stage.add (new MV_Slider (&linked), { 100, 10, 200, 30 });
    quenvar::uitest::TestWindow window (stage);

    doomed.reset();
    MouseDriver orphanMouse (orphan);
    orphanMouse.dragBy ({ 30, 30 }, { 100, 0 });
    orphanMouse.click ({ 30, 30 }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (orphan.getParam(), nullptr);
    const auto pixel = orphan.createComponentSnapshot (orphan.getLocalBounds()).getPixelAt (30, 30);
    const auto deep = stage.sheet.findColour (deepColourId);
    EXPECT_NEAR (pixel.getAlpha(), 191, 2) << "the 75 % deep fill";
    EXPECT_NEAR (pixel.getRed(), deep.getRed(), 2);
    EXPECT_NEAR (pixel.getBlue(), deep.getBlue(), 2);

    // Link mode held by a modulator of a live effect (link mode without one ends when read).
    quenvar::test::TestModule effect;
    shared->startLinkMode (effect.addMod (ModType::lfo), &effect, juce::Colours::red);
    MouseDriver mouse (inLinkMode);
    mouse.dragBy ({ 20, 15 }, { 150, 0 });
    EXPECT_EQ (linked.getValue(), 0.5f);
    EXPECT_TRUE (host.events.empty());
    EXPECT_EQ (shared->getLastTouchedParam(), &linked);
    shared->endLinkMode();
}

TEST_F (ParameterWidgetsTest, ASliderDrawnFromItsImageShowsLinkModeAsItStartsAndEnds)
{
    // Panels over an animated background keep their sliders as images (the product's panel does):
    // link mode, started and ended elsewhere, still shows on every slider at once and goes again.
    quenvar::test::TestModule effect;
    effect.params.add (new MidiParam ("Depth", juce::NormalisableRange<float> (0.0f, 1.0f)));
    Stage stage (200, 120);
    auto& slider = stage.add (new MV_Slider (effect.params[0]), { 20, 20, 70, 80 });
    slider.setBufferedToImage (true);
    quenvar::uitest::TestWindow window (stage, 900, 700);
    pumpFor (100);

    auto brightness = [&] {
        const auto image = stage.createComponentSnapshot (slider.getBounds());
        double sum = 0.0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                sum += image.getPixelAt (x, y).getBrightness();
        return sum / (image.getWidth() * image.getHeight());
    };
    const auto plain = brightness();

    // The sliders show it on their next steps, which a busy machine may hold back past any fixed wait.
    shared->startLinkMode (effect.addMod (ModType::lfo), &effect, juce::Colours::red);
    pumpUntil ([&] { return brightness() > plain + 0.05; }, 3000);
    const auto inLinkMode = brightness();
    EXPECT_GT (inLinkMode, plain + 0.05) << "the white veil over a control that can be linked";

    shared->endLinkMode();
    pumpUntil ([&] { return std::abs (brightness() - plain) <= 0.005; }, 3000);
    EXPECT_NEAR (brightness(), plain, 0.005) << "no veil left once link mode is over";
}

TEST_F (ParameterWidgetsTest, ModulationTrailFadesAfterModulationStops)
{
    auto& p = makeParam ("Swept");
    Stage stage;
    auto& slider = stage.add (new MV_Slider (&p), { 10, 10, 60, 70 });
    slider.stopTimer();
    auto* vo = p.getValueObject();

    vo->modulationMax = 0.2f;
    vo->modulationMin = -0.1f;
    for (int i = 0; i < 60; ++i)
        slider.timerCallback();
    EXPECT_EQ (slider.getLiveTrailCount(), 60);
    EXPECT_EQ (slider.getFadingTrailCount(), 0);

    vo->modulationMax = 0.0f;
    vo->modulationMin = 0.0f;
    slider.timerCallback();
    EXPECT_EQ (slider.getLiveTrailCount(), 0);
    EXPECT_EQ (slider.getFadingTrailCount(), 48) << "the last 48 entries";
    EXPECT_NEAR (slider.getTrailFade(), 0.9f, 1e-6f);

    for (int tick = 2; tick <= 65; ++tick)
        slider.timerCallback();
    EXPECT_EQ (slider.getFadingTrailCount(), 48) << "still fading at tick 65";
    EXPECT_NEAR (slider.getTrailFade(), std::pow (0.9f, 65.0f), 1e-5f);
    slider.timerCallback();
    EXPECT_EQ (slider.getFadingTrailCount(), 0) << "gone by tick 66";
    EXPECT_EQ (slider.getTrailFade(), 0.0f);

    // Modulation starting again clears the fading copy.
    vo->modulationMax = 0.1f;
    slider.timerCallback();
    EXPECT_EQ (slider.getLiveTrailCount(), 1);
}

TEST_F (ParameterWidgetsTest, AModulatedSliderStepsItsTrailOnTheBlanksOnWhichTheEditorMakesItsFrames)
{
    // Blanks every 10 ms; an animated component makes a frame on every third (at most 40 a
    // second), and the slider's trail steps on those blanks, whichever of the two hears of a
    // blank first. Once the component stops, the trail steps on blanks about every 33 ms.
    for (const auto sliderFirst : { true, false })
    {
        auto& p = makeParam (sliderFirst ? "Swept first" : "Swept second");
        Stage stage;
        auto& slider = stage.add (new MV_Slider (&p), { 10, 10, 60, 70 });
        auto& animated = stage.add (new SyncRepaintComponent(), { 100, 10, 60, 70 });
        p.getValueObject()->modulationMax = 0.2f;

        // Each blank's work is over a millisecond later, long before the next blank.
        juce::SharedResourcePointer<FrameBudget> budget;
        const auto start = juce::Time::getMillisecondCounterHiRes() * 0.001 - 0.3;
        std::vector<int> frames, steps;
        for (int blank = 0; blank < 25; ++blank)
        {
            const auto t = start + 0.01 * blank;
            const auto count = slider.getLiveTrailCount();
            if (sliderFirst)
                slider.blankArrived (t);
            if (blank < 13)
                animated.handleVBlank (t + 0.0003);
            if (! sliderFirst)
                slider.blankArrived (t + 0.0006);
            if (animated.getLastRepaintTime() == t + 0.0003)
                frames.push_back (blank);
            if (slider.getLiveTrailCount() != count)
                steps.push_back (blank);
            budget->workEnded (t + 0.001);
        }
        EXPECT_EQ (frames, (std::vector<int> { 0, 3, 6, 9, 12 })) << sliderFirst;
        EXPECT_EQ (steps, (std::vector<int> { 0, 3, 6, 9, 12, 15, 18, 21, 24 })) << sliderFirst;
        EXPECT_EQ (slider.getTimerInterval(), MV_Slider::blankWatchMilliseconds);

        // While blanks come the timer leaves the trail to them; once they stop, it steps it.
        const auto count = slider.getLiveTrailCount();
        slider.timerCallback();
        EXPECT_EQ (slider.getLiveTrailCount(), count);
        juce::Thread::sleep (250);
        slider.timerCallback();
        EXPECT_EQ (slider.getLiveTrailCount(), count + 1);
        EXPECT_EQ (slider.getTimerInterval(), MV_Slider::stepMilliseconds);
    }
}

TEST_F (ParameterWidgetsTest, SlidersOfTwoWindowsWhoseBlanksComeAtOtherMomentsBothKeepStepping)
{
    // Two editors of the process (two instances) share the frames' blank, but each window's
    // blanks come from a timer of its own, at a phase of its own: at 60 Hz the second window's
    // come 6 ms after the first's. Without animated components making frames, the sliders of
    // both windows still step their trails and look at their values at about their pace, never
    // less often than every 50 ms, so that each knob shows what its host writes in time.
    auto& a = makeParam ("First window");
    auto& b = makeParam ("Second window");
    TwoWindows windows (a, b);
    for (auto* p : { &a, &b })
        p->getValueObject()->modulationMax = 0.2f;

    const auto start = FrameBudget::now() - 1.0;
    constexpr int blanks = 30; // half a second at 60 Hz
    for (int blank = 0; blank < blanks; ++blank)
        windows.blank (start + blank / 60.0);
    EXPECT_GE (windows.sliderA.getLiveTrailCount(), blanks / 2);
    EXPECT_GE (windows.sliderB.getLiveTrailCount(), blanks / 3) << "the second window's slider steps at least every 50 ms";
}

TEST_F (ParameterWidgetsTest, AKnobInASecondWindowShowsTheHostsMovesAtItsOwnPace)
{
    // Two instances' editors, the second window's blanks 6 ms after the first's, a host writing
    // both knobs before every blank. The first window's knob shows the host's moves every other
    // step; the second's steps less often (every 50 ms at most), and never waits for the first
    // one's steps: it shows the moves at its own pace, so that the host's latest value is still
    // shown within 0.1 s.
    auto& a = makeParam ("First window");
    auto& b = makeParam ("Second window");
    TwoWindows windows (a, b);
    auto &sliderA = windows.sliderA, &sliderB = windows.sliderB;

    juce::Random random (58);
    const auto start = FrameBudget::now() - 2.0;
    double lastShownA = 0.0, lastShownB = 0.0, longestA = 0.0, longestB = 0.0;
    for (int blank = 0; blank < 60; ++blank)
    {
        const auto t = start + blank / 60.0;
        a.setValue (random.nextFloat());
        b.setValue (random.nextFloat());
        windows.blank (t);
        if (blank < 10)
            continue; // the first steps only note the values
        for (auto [slider, last, longest] : { std::tuple { &sliderA, &lastShownA, &longestA }, std::tuple { &sliderB, &lastShownB, &longestB } })
        {
            const auto shown = slider->getLastHostMoveShown();
            if (*last > 0.0 && shown > *last)
                *longest = juce::jmax (*longest, shown - *last);
            *last = shown;
        }
    }
    EXPECT_GT (lastShownA, start);
    EXPECT_GT (lastShownB, start);
    EXPECT_LT (longestA, 0.07) << "the first window's knob, every other step";
    EXPECT_LT (longestB, 0.07) << "the second window's knob, at its own pace";
}

TEST_F (ParameterWidgetsTest, KnobBodyIsDrawnWholeUnderTranslucentArcs)
{
    // The narrowed range, the recording arc and the trail are translucent; the knob body, rim and
    // glow drawn after them look the same as on a knob without them.
    struct Case
    {
        const char* what;
        std::function<void (MidiParam&, MV_Slider&)> setUp;
    };
    const Case cases[] = {
        { "plain", [] (MidiParam&, MV_Slider&) {} },
        { "narrowed range", [] (MidiParam& p, MV_Slider&) { p.setCurrentRange (2.0f, 7.0f); } },
        { "recording", [] (MidiParam& p, MV_Slider&) { p.getValueObject()->isBeingRecorded = true; } },
        { "trail", [] (MidiParam& p, MV_Slider& s) {
             p.getValueObject()->modulationMax = 0.3f;
             p.getValueObject()->modulationMin = -0.2f;
             for (int i = 0; i < 30; ++i)
                 s.timerCallback();
         } },
    };

    Stage stage;
    std::vector<MV_Slider*> sliders;
    int x = 10;
    for (const auto& c : cases)
    {
        auto& p = makeParam (c.what, { 0.0f, 10.0f });
        preset (p, 0.5f);
        auto& slider = stage.add (new MV_Slider (&p), { x, 10, 70, 82 });
        slider.stopTimer();
        c.setUp (p, slider);
        sliders.push_back (&slider);
        x += 80;
    }
    quenvar::uitest::TestWindow window (stage);
    pumpFor (100);

    // Knob square 62 px at (4, 4): within 16 px of (35, 35) lies the body (radius 23), and up to
    // 20 px above it the glow's pointer, clear of every arc (the trail's starts 21.7 px out).
    const auto reference = sliders[0]->createComponentSnapshot (sliders[0]->getLocalBounds());
    for (size_t i = 1; i < sliders.size(); ++i)
    {
        const auto image = sliders[i]->createComponentSnapshot (sliders[i]->getLocalBounds());
        int worst = 0;
        for (int dy = -20; dy <= 16; dy += 2)
            for (int dx = -16; dx <= 16; dx += 2)
            {
                if (dx * dx + dy * dy > 16 * 16 && ! (dx == 0 && dy >= -20))
                    continue;
                const auto a = image.getPixelAt (35 + dx, 35 + dy), b = reference.getPixelAt (35 + dx, 35 + dy);
                worst = juce::jmax (worst, std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                    std::abs (a.getBlue() - b.getBlue()));
            }
        EXPECT_LE (worst, 4) << cases[i].what;
    }
}

TEST_F (ParameterWidgetsTest, KnobsShareThePicturesOfEachAngleAndColour)
{
    // A knob's body and glow at an angle come from one picture, made the first time any knob of
    // that size and colour shows that angle: a knob turned away and back, or a second knob of its
    // size, makes none; a knob of another size has a body and a glow of its own. The body's
    // picture is rendered at the size it is shown in the paint's own pixels, so that drawing it
    // is a plain copy, never a scaling.
    auto& a = makeParam ("First");
    auto& b = makeParam ("Second");
    auto& c = makeParam ("Larger");
    Stage stage;
    auto& first = stage.add (new MV_Slider (&a), { 10, 10, 70, 82 });
    auto& second = stage.add (new MV_Slider (&b), { 90, 10, 70, 82 });
    auto& larger = stage.add (new MV_Slider (&c), { 170, 10, 90, 102 });
    for (auto* s : { &first, &second, &larger })
        s->stopTimer();
    quenvar::uitest::TestWindow window (stage);
    // A knob under the pointer is drawn lighter: the pointer stays clear of them all.
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (stage.getScreenBounds().getBottomRight().toFloat() + juce::Point<float> (40.0f, 40.0f));
    pumpFor (100);

    const auto differentPixels = [] (const juce::Image& x, const juce::Image& y) {
        int n = 0;
        for (int py = 0; py < x.getHeight(); ++py)
            for (int px = 0; px < x.getWidth(); ++px)
                n += x.getPixelAt (px, py) != y.getPixelAt (px, py) ? 1 : 0;
        return n;
    };
    const auto show = [this] (MV_Slider& slider, MidiParam& p, float value) {
        preset (p, value);
        return slider.createComponentSnapshot (slider.getLocalBounds());
    };

    const auto shown = show (first, a, 0.3f);
    const auto body = first.getBodyPicture(), glow = first.getGlowPicture();
    ASSERT_TRUE (body.isValid() && glow.isValid());

    for (int step = 0; step <= 20; ++step)
        (void) show (first, a, (float) step / 20.0f);
    EXPECT_NE (first.getBodyPicture(), body) << "another angle, another picture";
    const auto again = show (first, a, 0.3f);
    EXPECT_EQ (first.getBodyPicture(), body);
    EXPECT_EQ (first.getGlowPicture(), glow);
    EXPECT_EQ (differentPixels (again, shown), 0) << "the knob looks as it did";

    (void) show (second, b, 0.3f);
    EXPECT_EQ (second.getBodyPicture(), body);
    EXPECT_EQ (second.getGlowPicture(), glow);

    (void) show (larger, c, 0.3f);
    EXPECT_NE (larger.getBodyPicture(), body);
    EXPECT_NE (larger.getGlowPicture(), glow);

    // The body square of a 70 x 82 knob is 46.5 pixels wide (the knob square of 62 less an
    // eighth on each side), 93 in a paint at twice the scale.
    for (const auto scale : { 1.0f, 2.0f })
    {
        (void) first.createComponentSnapshot (first.getLocalBounds(), true, scale);
        const auto picture = first.getBodyPicture();
        EXPECT_NEAR (picture.getWidth(), 46.5f * scale, 1.5f) << scale;
        EXPECT_EQ (picture.getWidth(), picture.getHeight()) << scale;
    }
}

TEST_F (ParameterWidgetsTest, AChangeTooSmallToSeeLeavesTheSliderAsItIs)
{
    // The parameter's change messages repaint a slider only when its pixels can show the change.
    struct CountingSlider : MV_Slider
    {
        using MV_Slider::MV_Slider;
        void paint (juce::Graphics& g) override
        {
            if (g.getClipBounds().contains (getValueArea()))
                ++paints;
            MV_Slider::paint (g);
        }
        int paints = 0;
    };

    const struct
    {
        const char* shape;
        juce::Rectangle<int> bounds;
    } shapes[] = { { "knob", { 10, 10, 70, 82 } }, { "bar", { 10, 110, 200, 24 } } };

    Stage stage;
    std::vector<std::pair<MidiParam*, CountingSlider*>> sliders;
    for (const auto& shape : shapes)
    {
        auto& p = makeParam (shape.shape);
        preset (p, 0.37f);
        auto& slider = stage.add (new CountingSlider (&p), shape.bounds);
        slider.stopTimer();
        // The label shows the new value on its own, and a bar's label covers the bar: without
        // it, every paint counted is one the slider asked for.
        slider.showLabel = false;
        slider.updateLabel();
        sliders.emplace_back (&p, &slider);
    }
    quenvar::uitest::TestWindow window (stage);
    pumpFor (150);

    for (size_t i = 0; i < sliders.size(); ++i)
    {
        auto& [p, slider] = sliders[i];
        // The window's own first paints (showing it, giving it the focus) are over first.
        for (int settle = 0, seen = -1; settle < 20 && slider->paints != seen; ++settle)
        {
            seen = slider->paints;
            pumpFor (200);
        }
        slider->paints = 0;
        preset (*p, 0.37f + 1.0e-4f);
        pumpFor (100);
        EXPECT_EQ (slider->paints, 0) << shapes[i].shape << ": a ten-thousandth of the travel";

        preset (*p, 0.39f);
        pumpFor (100);
        EXPECT_GE (slider->paints, 1) << shapes[i].shape << ": a fiftieth of the travel";
    }
}

TEST_F (ParameterWidgetsTest, ASliderFollowsTheHostsWrites)
{
    // A host's automation writes a value and tells no one: the knob still turns on the screen,
    // whether the host writes on the message thread or on a thread of its own.
    struct CountingSlider : MV_Slider
    {
        using MV_Slider::MV_Slider;
        void paint (juce::Graphics& g) override
        {
            if (g.getClipBounds().contains (getValueArea()))
                ++paints;
            if (g.getClipBounds().contains (getValueArea()) && ! g.getClipBounds().contains (getLocalBounds()))
                ++knobPaints;
            MV_Slider::paint (g);
        }
        int paints = 0, knobPaints = 0;
    };

    for (const auto onMessageThread : { true, false })
    {
        auto& p = makeParam (onMessageThread ? "Written here" : "Written elsewhere");
        preset (p, 0.2f);
        Stage stage;
        auto& slider = stage.add (new CountingSlider (&p), { 10, 10, 70, 82 });
        slider.showLabel = false;
        slider.updateLabel();
        quenvar::uitest::TestWindow window (stage);
        for (int settle = 0, seen = -1; settle < 20 && slider.paints != seen; ++settle)
        {
            seen = slider.paints;
            pumpFor (200);
        }
        slider.paints = slider.knobPaints = 0;

        if (onMessageThread)
            p.setValue (0.8f);
        else
            std::thread ([&p] { p.setValue (0.8f); }).join();
        ASSERT_EQ (p.getValue(), 0.8f);
        for (int wait = 0; wait < 30 && slider.paints == 0; ++wait)
            pumpFor (100);

        EXPECT_GE (slider.paints, 1) << onMessageThread << ": the knob painted again";
        EXPECT_GE (slider.knobPaints, 1) << onMessageThread << ": the knob alone, the label below it keeps its pixels";

        // The writes land at any moment of a paint: once the value rests, the knob is drawn once
        // more with it, and then stays as it is.
        pumpFor (600);
        EXPECT_GE (slider.paints, 2) << onMessageThread << ": drawn once more when the value rested";
        const auto rested = slider.paints;
        pumpFor (600);
        EXPECT_EQ (slider.paints, rested) << onMessageThread << ": a value at rest is not drawn again";
    }
}

TEST_F (ParameterWidgetsTest, AKnobShowsTheHostsAutomationEveryOtherStepAndEndsOnItsLastValue)
{
    // A host's automation writes a value with every audio block, on a thread of its own, and
    // tells no one. The knob shows it at its own pace, every other step of its trail rather than
    // with every step; once the automation stops, the knob shows the last value written.
    auto& p = makeParam ("Automated");
    preset (p, 0.5f);
    Stage stage;
    auto& slider = stage.add (new TimingSlider (&p), { 10, 10, 70, 82 });
    slider.showLabel = false;
    slider.updateLabel();
    quenvar::uitest::TestWindow window (stage);
    pumpFor (300);

    std::atomic<bool> writing { true };
    std::thread host ([&] {
        juce::Random random (56);
        while (writing)
        {
            p.setValue (0.05f + 0.9f * random.nextFloat());
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });
    slider.paintTimes.clear();
    pumpFor (1500);
    const auto duringAutomation = slider.paintTimes;
    writing = false;
    host.join();

    ASSERT_GE (duringAutomation.size(), 5u) << "the knob follows the automation";
    std::vector<double> gaps;
    for (size_t i = 1; i < duringAutomation.size(); ++i)
        gaps.push_back (duringAutomation[i] - duringAutomation[i - 1]);
    std::sort (gaps.begin(), gaps.end());
    // Every step would paint about every step's time apart, every other step twice as far.
    const auto step = MV_Slider::stepMilliseconds * 0.001;
    EXPECT_GE (gaps[gaps.size() / 2], 1.25 * step) << "median time between two paints of the knob, in seconds";

    const auto last = p.getValue();
    ASSERT_TRUE (pumpUntil ([&] { return slider.paintedValue == last; }, 2000)) << "the knob shows the last value written";
}

TEST_F (ParameterWidgetsTest, KnobsTheHostAutomatesShowItsMovesInTheSameFrames)
{
    // A host automates three knobs; it begins with one and joins the others a few steps later.
    // The knobs show its moves on the same steps, in one paint (each knob's paint begins a little
    // after the one before), instead of each on steps of its own (which would make a frame on
    // every step).
    Stage stage;
    std::vector<MidiParam*> params;
    std::vector<TimingSlider*> sliders;
    for (int i = 0; i < 3; ++i)
    {
        auto& p = makeParam ("Automated " + juce::String (i));
        preset (p, 0.5f);
        params.push_back (&p);
        auto& slider = stage.add (new TimingSlider (&p), { 10 + 80 * i, 10, 70, 82 });
        slider.showLabel = false;
        slider.updateLabel();
        sliders.push_back (&slider);
    }
    quenvar::uitest::TestWindow window (stage);
    pumpFor (300);

    std::atomic<bool> writing { true };
    const auto start = FrameBudget::now();
    std::thread host ([&] {
        juce::Random random (57);
        while (writing)
        {
            const auto since = FrameBudget::now() - start;
            for (size_t i = 0; i < params.size(); ++i)
                if (since >= 0.05 * (double) i)
                    params[i]->setValue (0.05f + 0.9f * random.nextFloat());
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });
    pumpFor (500);
    for (auto* slider : sliders)
        slider->paintTimes.clear();
    pumpFor (1500);
    writing = false;
    host.join();

    const auto& first = sliders[0]->paintTimes;
    ASSERT_GE (first.size(), 5u) << "the knobs follow the automation";
    int together = 0;
    for (const auto t : first)
    {
        auto paintedNear = [t] (const std::vector<double>& times) {
            return std::any_of (times.begin(), times.end(), [t] (double u) { return std::abs (u - t) < 0.45 * MV_Slider::stepMilliseconds * 0.001; });
        };
        if (paintedNear (sliders[1]->paintTimes) && paintedNear (sliders[2]->paintTimes))
            ++together;
    }
    EXPECT_GE (together, (int) (0.8 * (double) first.size())) << "of " << first.size() << " paints of the first knob";
}

//==================================================================================================
// Button

TEST_F (ParameterWidgetsTest, ButtonWithoutAColourOfItsOwnShowsItsBodyLighterWhenOn)
{
    Stage stage;
    auto& on = makeParam ("On");
    preset (on, 1.0f);
    auto& off = makeParam ("Off");
    preset (off, 0.0f);
    auto& onButton = stage.add (new MV_Button (&on), { 10, 10, 50, 30 });
    auto& offButton = stage.add (new MV_Button (&off), { 70, 10, 50, 30 });
    quenvar::uitest::TestWindow window (stage);
    onButton.refresh();
    offButton.refresh();
    pumpFor (50);

    // The body's gradient is strongest at its top edge, above the name.
    const auto top = [&stage] (MV_Button& b) { return stage.createComponentSnapshot (stage.getLocalBounds()).getPixelAt (b.getBounds().getCentreX(), b.getY() + 3); };
    const auto background = stage.findColour (backgroundColourId).getBrightness();
    EXPECT_GT (top (onButton).getBrightness(), background + 0.08f) << "the on body shows";
    EXPECT_GT (top (offButton).getBrightness(), background + 0.02f) << "the off body shows";
    EXPECT_GT (top (onButton).getBrightness(), top (offButton).getBrightness() + 0.04f) << "on is lighter than off";
}

TEST_F (ParameterWidgetsTest, AButtonTellsTheFrameStepWhetherItShowsItsValue)
{
    // A host's write on the message thread tells no one: the button tells the editor's frame
    // step that its pixels show the other state, and a repaint brings them in step. A write on
    // another thread hands its effects to the message thread, which may repaint the button
    // before the frame step asks: either way the button never shows the other state without
    // saying so. A paint of part of it (another widget's repaint over it) shows no one state
    // whole.
    struct CountingButton : MV_Button
    {
        using MV_Button::MV_Button;
        void paint (juce::Graphics& g) override
        {
            ++paints;
            MV_Button::paint (g);
        }
        int paints = 0;
    };

    auto& p = makeParam ("Switch");
    preset (p, 1.0f);
    Stage stage;
    auto& button = stage.add (new CountingButton (&p), { 10, 10, 40, 24 });
    EXPECT_FALSE (button.isBehindItsValues()) << "its first paint is still to come";
    quenvar::uitest::TestWindow window (stage);
    ASSERT_TRUE (pumpUntil ([&] { return button.paints > 0; }, 10000));
    pumpFor (50);
    EXPECT_FALSE (button.isBehindItsValues());

    const auto catchUp = [&] (const juce::String& what) {
        if (! button.isBehindItsValues())
            return;
        const auto seen = button.paints;
        button.catchUpWithValues();
        ASSERT_TRUE (pumpUntil ([&] { return button.paints > seen && ! button.isBehindItsValues(); }, 10000)) << what;
    };

    const std::function<void (std::function<void()>)> roads[] = {
        [] (std::function<void()> write) { write(); },
        [] (std::function<void()> write) { std::thread (write).join(); },
        [] (std::function<void()> write) { std::thread ([&write] { ThreadRole::noteBlockRoad(); write(); }).join(); }
    };
    for (size_t road = 0; road < std::size (roads); ++road)
    {
        roads[road] ([&p] { p.setValue (1.0f); });
        pumpFor (100);
        catchUp (juce::String ((int) road) + ": on");

        const auto seen = button.paints;
        roads[road] ([&p] { p.setValue (0.0f); });
        pumpFor (100);
        if (road == 0)
            EXPECT_TRUE (button.isBehindItsValues()) << road << ": on shown, off written";
        else
            EXPECT_TRUE (button.isBehindItsValues() || button.paints > seen) << road << ": on shown, off written, and not said";
        catchUp (juce::String ((int) road) + ": off");
        EXPECT_FALSE (button.isBehindItsValues()) << road << ": off shown after the repaint";
    }

    // A value that shows the same state leaves the button in step.
    p.setValue (1.0f);
    pumpFor (100);
    catchUp ("on");
    p.setValue (0.6f);
    pumpFor (100);
    EXPECT_FALSE (button.isBehindItsValues()) << "on shown, on again";

    // A paint of a corner only.
    p.setValue (0.0f);
    pumpFor (100);
    const auto before = button.paints;
    button.repaint (0, 0, 6, 6);
    ASSERT_TRUE (pumpUntil ([&] { return button.paints > before; }, 10000));
    EXPECT_TRUE (button.isBehindItsValues()) << "off in a corner, on elsewhere";
    catchUp ("off");
}

TEST_F (ParameterWidgetsTest, ButtonPressesAndReleases)
{
    auto& toggle = makeParam ("Power");
    toggle.buttonMode = ButtonMode::toggle;
    auto& momentary = makeParam ("Hold");
    momentary.buttonMode = ButtonMode::momentary;

    Stage stage;
    auto& toggleButton = stage.add (new MV_Button (&toggle), { 10, 10, 40, 24 });
    auto& holdButton = stage.add (new MV_Button (&momentary), { 60, 10, 40, 24 });
    quenvar::uitest::TestWindow window (stage);
    MouseDriver toggleMouse (toggleButton), holdMouse (holdButton);
    int clicks = 0;
    toggleButton.onClick = [&clicks] { ++clicks; };

    // A toggle that is not exactly 0 goes to 0.
    preset (toggle, 0.3f);
    toggleMouse.click ({ 20, 12 });
    EXPECT_EQ (toggle.getValue(), 0.0f);
    toggleMouse.click ({ 20, 12 });
    EXPECT_EQ (toggle.getValue(), 1.0f);
    EXPECT_EQ (clicks, 2);
    EXPECT_EQ (gestures(), 2);

    // A momentary is 1 while held and 0 after, in one gesture.
    host.events.clear();
    holdMouse.press ({ 20, 12 });
    EXPECT_EQ (momentary.getValue(), 1.0f);
    holdMouse.release ({ 20, 12 });
    EXPECT_EQ (momentary.getValue(), 0.0f);
    EXPECT_EQ (gestures(), 1);
    host.expectBalancedGestures();

    // A momentary already at 1 is set to 0 and its gesture still ends.
    preset (momentary, 1.0f);
    holdMouse.click ({ 20, 12 });
    EXPECT_EQ (momentary.getValue(), 0.0f);
    host.expectBalancedGestures();

    // A right-click shows the trigger menu; the X11 release (no button left in the modifiers)
    // ends nothing and does not zero the momentary.
    preset (momentary, 1.0f);
    holdMouse.click ({ 20, 12 }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_TRUE (pumpUntil ([] { return findDesktopComponent ("menu") != nullptr; }, 2000));
    EXPECT_EQ (momentary.getValue(), 1.0f);
    EXPECT_TRUE (host.events.empty());
    juce::PopupMenu::dismissAllActiveMenus();
}

TEST_F (ParameterWidgetsTest, ButtonTintFollowsTheScheme)
{
    auto& p = makeParam ("Tinted");
    p.getValueObject()->setColour (juce::Colour (0xff3080ff), SecondFill::fullColour);
    preset (p, 1.0f);
    for (const auto& [seed, light] : { std::pair<juce::Colour, bool> { juce::Colour (0xffe0d8c8), true },
                                       std::pair<juce::Colour, bool> { StyleSheet::defaultSeedColour(), false } })
    {
        Stage stage (600, 400, seed);
        auto& button = stage.add (new MV_Button (&p), { 10, 10, 40, 24 });
        const auto tint = button.getTint();
        if (light)
            EXPECT_LE (tint.getBrightness(), 0.25f + 0.005f);
        else
            EXPECT_GE (tint.getBrightness(), 0.75f - 0.005f);
    }

    // Without a parameter the button owns a private one.
    MV_Button plain;
    ASSERT_NE (plain.getParam(), nullptr);
    EXPECT_EQ (plain.getParam()->getDisplayName(), "button");
    EXPECT_EQ (plain.getParam(), plain.getParam());
}

//==================================================================================================
// Combo boxes

TEST_F (ParameterWidgetsTest, IconComboBoxChoosesAndSizesItsMenu)
{
    StyleSheet sheet;
    Stage stage;
    auto& box = stage.add (new MV_IconComboBox ("waves"), { 10, 10, 120, 24 });
    box.addItem (sheet.sineIcon, 10, "Sine");
    box.addItem (sheet.adsrIcon, 20, "Envelope");
    box.addItem (sheet.stepsIcon, -1, "Steps");
    EXPECT_EQ (box.getItemId (2), 3);

    int changes = 0;
    box.onChange = [&changes] { ++changes; };
    quenvar::test::ChangeCounter messages (box);

    box.handleMenuResult (1);
    box.handleMenuResult (0);
    pumpFor (50);
    EXPECT_EQ (changes, 0) << "re-choosing the selection sends nothing";
    EXPECT_EQ (messages.count, 0);
    box.handleMenuResult (3);
    pumpFor (50);
    EXPECT_EQ (box.selectedIndex, 2);
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (messages.count, 1);

    // The menu lists every item with the selected one ticked.
    auto menu = box.buildMenu();
    juce::PopupMenu::MenuItemIterator items (menu);
    int n = 0;
    while (items.next())
    {
        auto& item = items.getItem();
        auto* custom = dynamic_cast<CustomMenuItem*> (item.customComponent.get());
        ASSERT_NE (custom, nullptr);
        EXPECT_EQ (item.itemID, n + 1);
        EXPECT_EQ (custom->getText(), box.getItemName (n));
        EXPECT_EQ (custom->isTicked(), n == box.selectedIndex);
        ++n;
    }
    EXPECT_EQ (n, 3);

    // Item heights follow the box height, clamped to 20..30.
    quenvar::uitest::TestWindow window (stage);
    for (const auto& [height, itemHeight] : { std::pair<int, int> { 12, 20 }, std::pair<int, int> { 50, 30 } })
    {
        box.setSize (120, height);
        MouseDriver (box).click ({ 20, height / 2 });
        juce::Component* menuWindow = nullptr;
        ASSERT_TRUE (pumpUntil ([&] { return (menuWindow = findDesktopComponent ("menu")) != nullptr; }, 2000));
        pumpFor (50);
        int found = 0;
        std::function<void (juce::Component&)> visit = [&] (juce::Component& c) {
            if (auto* item = dynamic_cast<CustomMenuItem*> (&c))
            {
                EXPECT_EQ (item->getHeight(), itemHeight) << "box " << height;
                ++found;
            }
            for (auto* child : c.getChildren())
                visit (*child);
        };
        visit (*menuWindow);
        EXPECT_EQ (found, 3);
        juce::PopupMenu::dismissAllActiveMenus();
        pumpFor (100);
    }
}

TEST_F (ParameterWidgetsTest, NarrowIconComboBoxShowsTheIconAlone)
{
    StyleSheet sheet;
    const auto render = [&] (int width, const juce::String& name) {
        Stage stage;
        auto& box = stage.add (new MV_IconComboBox ("box"), { 0, 0, width, 24 });
        box.addItem (sheet.sineIcon, -1, name);
        return box.createComponentSnapshot (box.getLocalBounds());
    };
    const auto same = [] (const juce::Image& a, const juce::Image& b) {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };
    EXPECT_TRUE (same (render (30, "Sine"), render (30, {})));
    EXPECT_FALSE (same (render (80, "Sine"), render (80, {})));
}

TEST_F (ParameterWidgetsTest, MenuResultAfterTheBoxIsGoneIsDropped)
{
    StyleSheet sheet;
    auto stage = std::make_unique<Stage>();
    auto* box = &stage->add (new MV_IconComboBox ("short-lived"), { 10, 10, 100, 24 });
    box->addItem (sheet.sineIcon, -1, "Sine");
    box->addItem (sheet.adsrIcon, -1, "Envelope");
    quenvar::uitest::TestWindow window (*stage);
    MouseDriver (*box).click ({ 20, 12 });
    ASSERT_TRUE (pumpUntil ([] { return findDesktopComponent ("menu") != nullptr; }, 2000));

    stage->removeChildComponent (box);
    delete box;
    // The menu closes with a result for the deleted box; nothing may touch it.
    juce::PopupMenu::dismissAllActiveMenus();
    pumpFor (200);
    SUCCEED();
}

TEST_F (ParameterWidgetsTest, ComboBoxFollowsItsParameter)
{
    auto& p = makeParam ("Mode");
    Stage stage;
    auto& box = stage.add (new MV_ComboBox ("mode", &p), { 10, 10, 120, 24 });
    EXPECT_EQ (box.getName(), "MV combobox");
    EXPECT_EQ (box.getNameLabel().getName(), "namelabel");
    EXPECT_EQ (box.getNameLabel().getText(), "mode");
    EXPECT_FALSE (box.getNameLabel().isVisible());
    EXPECT_EQ (box.getParam(), &p);

    auto& other = makeParam ("Other");
    box.setParameter (&other);
    preset (p, 0.7f);
    EXPECT_EQ (box.getParam(), &other);
    box.setColour (juce::ComboBox::textColourId, juce::Colours::red);
    EXPECT_EQ (box.getNameLabel().findColour (juce::ComboBox::textColourId), juce::Colours::red);
}

//==================================================================================================
// Threads

TEST_F (ParameterWidgetsTest, AudioThreadPublishesWhileWidgetsRepaint)
{
    auto& p = makeParam ("Modulated");
    auto& b = makeParam ("Switch");
    Stage stage;
    stage.add (new MV_Slider (&p), { 10, 10, 60, 70 });
    stage.add (new MV_Slider (&p), { 80, 10, 200, 30 });
    stage.add (new MV_Button (&b), { 300, 10, 40, 24 });
    quenvar::uitest::TestWindow window (stage);
    auto* vo = p.getValueObject();

    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        float phase = 0.0f;
        while (! stop.load())
        {
            phase += 0.01f;
            const auto offset = 0.3f * std::sin (phase);
            vo->modulationOffset.store (offset, std::memory_order_relaxed);
            vo->publishModulationOffset();
            vo->modulationMax.store (offset + 0.05f, std::memory_order_relaxed);
            vo->modulationMin.store (offset - 0.05f, std::memory_order_relaxed);
            const auto colour = juce::Colour::fromHSV (std::fmod (phase, 1.0f), 0.8f, 0.9f, 1.0f);
            p.setColour (colour);
            b.setColour (colour);
            vo->setModulationColour (colour);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    for (int i = 0; i < 20; ++i)
    {
        stage.repaint();
        pumpFor (25);
        (void) p.getModColour();
        (void) stage.createComponentSnapshot (stage.getLocalBounds());
    }
    stop = true;
    audio.join();
    SUCCEED();
}
