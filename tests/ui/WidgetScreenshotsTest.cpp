/*
 * Renders each widget type in its notable states onto captioned boards and saves one PNG per board
 * and colour scheme. Every test loops over the seeds in schemes. For each seed it builds a Board
 * whose StyleSheet is seeded with that colour and fills it through param and Board::add. It then
 * shows the board in a TestWindow, pumps the message loop and snapshots it, through shoot or by
 * hand. Parameters live in the fixture's host, or in a TestModule for link mode, and outlive the
 * boards of a test; widgets are handed to a board as raw pointers and deleted with it.
 */
#include "tests/common/QuenvarTest.h"
#include "tests/engine/ParamTestSupport.h"
#include "tests/engine/TestModule.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/UiTestSupport.h"

#include "engine/MySharedData.h"
#include "ui/MV_Button.h"
#include "ui/MV_ComboBox.h"
#include "ui/MV_IconComboBox.h"
#include "ui/MV_Slider.h"
#include "ui/StyleSheet.h"

using namespace StyleColourIds;

namespace
{
class WidgetScreenshotsTest : public QuenvarTest
{
protected:
    // Keeps the shared data from getSharedData for the whole test, so TearDown can reset it on the
    // same object.
    void SetUp() override
    {
        QuenvarTest::SetUp();
        shared = getSharedData();
    }
    void TearDown() override
    {
        // Link mode is cleared and any pop-up menu still open is dismissed. The loop is then
        // pumped 50 ms so the menus can close, all before the shared data is released and the base
        // fixture is torn down.
        shared->linkMode = false;
        juce::PopupMenu::dismissAllActiveMenus();
        pumpFor (50);
        shared.reset();
        QuenvarTest::TearDown();
    }

    // Adds a MidiParam to host, gives it the shown name and sets its normalised value without
    // notifying. The identifier's suffix is the host's parameter count at the time: in Knobs the
    // first scheme's "Low" is "Low0" and the second scheme's is "Low10", after the ten host
    // parameters of the first pass.
    MidiParam& param (const juce::String& name, float value, juce::NormalisableRange<float> range = { 0.0f, 1.0f })
    {
        // Identifiers stay unique over the boards of both schemes; the shown name is `name`.
        auto& p = host.add (new MidiParam (name + juce::String (host.getParameters().size()), range));
        p.setName (name, HostName::replace);
        p.setNormalisedValue (value, Notify::no, 0.0);
        return p;
    }

    /** A captioned panel of widgets on the desktop, saved as PNG once drawn. */
    struct Board : juce::Component
    {
        // Seeds the board's own StyleSheet and makes it the board's look-and-feel, so the widgets
        // added to it draw in that scheme.
        Board (juce::Colour seed, int w, int h)
        {
            sheet.setSeedColour (seed);
            setLookAndFeel (&sheet);
            setSize (w, h);
        }
        ~Board() override
        {
            // add took the widgets as raw pointers, so the board deletes them here; the
            // look-and-feel pointer is cleared before the sheet member it points to is destroyed.
            deleteAllChildren();
            setLookAndFeel (nullptr);
        }
        void paint (juce::Graphics& g) override
        {
            // Captions are drawn in the text colour at 60 % alpha, centred at the top of their
            // areas.
            g.fillAll (findColour (backgroundColourId));
            g.setColour (findColour (textColourId).withMultipliedAlpha (0.6f));
            g.setFont (StyleSheet::fontWithKerning (10.0f));
            for (const auto& [text, area] : captions)
                g.drawText (text, area, juce::Justification::centredTop);
        }
        template <typename W>
        W& add (W* w, juce::Rectangle<int> bounds, const juce::String& caption)
        {
            addAndMakeVisible (w);
            w->setBounds (bounds);
            // The caption sits 2 px under the widget, 14 px high and 20 px wider on each side: a
            // 70×82 knob at (10, 10) gets the caption area (-10, 94, 110, 14).
            captions.push_back ({ caption, bounds.withY (bounds.getBottom() + 2).withHeight (14).expanded (20, 0) });
            return *w;
        }
        StyleSheet sheet;
        std::vector<std::pair<juce::String, juce::Rectangle<int>>> captions;
    };

    // Snapshots the whole board at scale 1 and saves it under name, failing the test if saving
    // fails. A pop-up menu is a separate desktop window that the board's snapshot does not
    // contain. So extraWindow is snapshotted too and drawn over the image at its screen position,
    // turned into board coordinates.
    void shoot (Board& board, const juce::String& name, juce::Component* extraWindow = nullptr)
    {
        auto image = board.createComponentSnapshot (board.getLocalBounds(), true, 1.0f);
        if (extraWindow != nullptr)
        {
            juce::Graphics g (image);
            const auto at = board.getLocalPoint (nullptr, extraWindow->getScreenPosition());
            g.drawImageAt (extraWindow->createComponentSnapshot (extraWindow->getLocalBounds(), true, 1.0f), at.x, at.y);
        }
        EXPECT_TRUE (quenvar::uitest::saveImage (image, name));
    }

    std::shared_ptr<MySharedData> shared;
    quenvar::test::ParameterHost host;
};

// The two colour schemes every test renders, each as a file-name part and a seed colour for the
// board's StyleSheet.
const std::pair<const char*, juce::Colour> schemes[] = {
    { "dark", StyleSheet::defaultSeedColour() },
    { "light", juce::Colour (0xffd8d0c0) },
};
} // namespace

TEST_F (WidgetScreenshotsTest, Knobs)
{
    for (const auto& [scheme, seed] : schemes)
    {
        // Declared before board, so the board and its sliders are destroyed before the effect
        // whose parameter the link slider shows.
        quenvar::test::TestModule effect;
        Board board (seed, 640, 220);
        const int w = 70, h = 82;
        int x = 10;
        // Hands out 70×82 slots on the top row, 78 px apart: x = 10, 88, 166 and so on, so the
        // seventh ends at 548, within the 640 px board.
        const auto next = [&x, w] { const auto r = juce::Rectangle<int> (x, 10, w, h); x += w + 8; return r; };

        board.add (new MV_Slider (&param ("Low", 0.1f)), next(), "value 0.1");
        board.add (new MV_Slider (&param ("Mid", 0.5f)), next(), "value 0.5");
        board.add (new MV_Slider (&param ("Full", 1.0f)), next(), "value 1");

        auto& narrowed = param ("Range", 0.5f, { 0.0f, 10.0f });
        // The current range is set to 2 to 7 inside the parameter's full 0 to 10.
        narrowed.setCurrentRange (2.0f, 7.0f);
        board.add (new MV_Slider (&narrowed), next(), "narrowed range");

        auto& swept = param ("Swept", 0.4f);
        auto& trail = board.add (new MV_Slider (&swept), next(), "trail");
        // The slider's own timer is stopped so the trail comes only from the 30 callbacks below,
        // each with a wider modulation span: at i = 29 the maximum is 0.39 and the minimum -0.195.
        trail.stopTimer();
        auto* vo = swept.getValueObject();
        for (int i = 0; i < 30; ++i)
        {
            vo->modulationMax = 0.1f + 0.01f * (float) i;
            vo->modulationMin = -0.05f - 0.005f * (float) i;
            trail.timerCallback();
        }

        auto& modulated = param ("Wedge", 0.3f);
        modulated.setColour (juce::Colour (0xffff40c0));
        modulated.getValueObject()->modulationOffset = 0.35f;
        modulated.getValueObject()->publishModulationOffset();
        board.add (new MV_Slider (&modulated), next(), "modulation");

        auto& recording = param ("Rec", 0.6f);
        recording.getValueObject()->isBeingRecorded = true;
        board.add (new MV_Slider (&recording), next(), "recording");

        auto& learning = param ("Learn", 0.7f);
        learning.startMidiLearn();
        board.add (new MV_Slider (&learning), next(), "MIDI learn");

        // The second row starts again at x = 10, at y = 120 instead of 10.
        x = 10;
        const auto second = [&x, w, h] { const auto r = juce::Rectangle<int> (x, 120, w, h); x += w + 8; return r; };
        auto& disabled = param ("Off", 0.5f);
        disabled.setEnabled (false);
        board.add (new MV_Slider (&disabled), second(), "disabled");

        auto& coloured = param ("Colour", 0.8f);
        coloured.getValueObject()->setColour (juce::Colour (0xff40c080), SecondFill::fullColour);
        board.add (new MV_Slider (&coloured), second(), "own colour");

        // Link mode draws its overlay on the controls of the effect that holds it.
        auto& linkTarget = *effect.params.add (new MidiParam ("Link", juce::NormalisableRange<float> (0.0f, 1.0f)));
        linkTarget.setName ("Link", HostName::replace);
        linkTarget.setNormalisedValue (0.5f, Notify::no, 0.0);
        auto& overlay = board.add (new MV_Slider (&linkTarget), second(), "link overlay");

        // Declared after the board, so the window goes first when the scheme's pass ends; the pump
        // gives the board time to show and paint before the snapshot.
        quenvar::uitest::TestWindow window (board);
        pumpFor (150);
        // The normal rendering of the whole board is taken before link mode starts; only the
        // overlay slider's area is replaced afterwards.
        auto image = board.createComponentSnapshot (board.getLocalBounds(), true, 1.0f);
        // The link overlay: the same board in link mode, pasted for that slider only.
        shared->startLinkMode (effect.addMod (ModType::lfo), &effect, juce::Colour (0xff0000ff));
        const auto linked = board.createComponentSnapshot (overlay.getBounds(), true, 1.0f);
        shared->endLinkMode();
        {
            juce::Graphics g (image);
            g.drawImageAt (linked, overlay.getX(), overlay.getY());
        }
        EXPECT_TRUE (quenvar::uitest::saveImage (image, juce::String ("knobs-") + scheme + ".png"));
        learning.setWaitingForKey (false);
    }
}

TEST_F (WidgetScreenshotsTest, SlidersBarsFadersSwitchesAndLabels)
{
    for (const auto& [scheme, seed] : schemes)
    {
        Board board (seed, 560, 300);
        auto& hz = param ("Cutoff", 0.6f, { 20.0f, 20000.0f });
        hz.setUnits ("Hz");
        board.add (new MV_Slider (&hz), { 10, 10, 200, 28 }, "horizontal bar");

        auto& rev = param ("Reversed", 0.3f);
        // reversed is set through the reference add returns, after the slider has been laid out.
        board.add (new MV_Slider (&rev), { 10, 60, 200, 28 }, "reversed bar").reversed = true;

        auto& mod = param ("Modulated", 0.4f);
        mod.setColour (juce::Colour (0xffffa040));
        mod.getValueObject()->modulationOffset = 0.25f;
        mod.getValueObject()->publishModulationOffset();
        board.add (new MV_Slider (&mod), { 10, 110, 200, 28 }, "bar with modulation");

        board.add (new MV_Slider (&param ("Vertical", 0.7f)), { 230, 10, 28, 160 }, "vertical bar");
        // The style is chosen before the slider is laid out.
        auto* fader = new MV_Slider (&param ("Fader", 0.35f));
        fader->style = 2;
        board.add (fader, { 280, 10, 40, 160 }, "fader");
        auto* hfader = new MV_Slider (&param ("HFader", 0.65f));
        hfader->style = 2;
        board.add (hfader, { 10, 160, 200, 24 }, "horizontal fader");

        StyleSheet icons;
        auto& on = param ("Sync", 1.0f);
        // Both switches share the same icons and colour and differ only in value, 1 for on and 0
        // for off.
        on.getValueObject()->isSwitchParam = true;
        on.getValueObject()->setIconPath (icons.modulatorIcon.getPath());
        on.getValueObject()->setSecondaryIconPath (icons.cycleIcon.getPath());
        on.getValueObject()->setColour (juce::Colour (0xffffd700), SecondFill::faded);
        board.add (new MV_Slider (&on), { 350, 10, 40, 44 }, "switch on");
        auto& off = param ("Loop", 0.0f);
        off.getValueObject()->isSwitchParam = true;
        off.getValueObject()->setIconPath (icons.modulatorIcon.getPath());
        off.getValueObject()->setSecondaryIconPath (icons.cycleIcon.getPath());
        off.getValueObject()->setColour (juce::Colour (0xffffd700), SecondFill::faded);
        board.add (new MV_Slider (&off), { 410, 10, 40, 44 }, "switch off");

        auto& time = param ("Time", 0.4f, { 0.0f, 2000.0f });
        time.setUnits ("ms");
        // A panel marks its label-only sliders before it lays them out.
        const auto labelOnly = [] (MidiParam& p) {
            auto* slider = new MV_Slider (&p);
            slider->labelOnly = true;
            return slider;
        };
        // labelOnly returns the new slider as a raw pointer, which add hands to the board with the
        // rest.
        board.add (labelOnly (time), { 350, 90, 120, 22 }, "label only");
        auto& stacked = param ("Gain", 0.5f, { -24.0f, 24.0f });
        stacked.setUnits ("dB");
        board.add (labelOnly (stacked), { 480, 80, 50, 40 }, "label only, stacked");

        quenvar::uitest::TestWindow window (board);
        pumpFor (150);
        // No extra window is passed: nothing is drawn outside the board here.
        shoot (board, juce::String ("sliders-") + scheme + ".png");
    }
}

TEST_F (WidgetScreenshotsTest, Buttons)
{
    for (const auto& [scheme, seed] : schemes)
    {
        Board board (seed, 420, 130);
        StyleSheet icons;
        int x = 10;
        // Slots of 44×30 at y = 14, 58 px apart: the seventh, the disabled button, starts at x =
        // 358 and ends at 402, within the 420 px board.
        const auto next = [&x] { const auto r = juce::Rectangle<int> (x, 14, 44, 30); x += 58; return r; };

        auto& power = param ("Power", 1.0f);
        power.getValueObject()->setIconPath (icons.speakerIcon.getPath());
        power.getValueObject()->setSecondaryIconPath (icons.muteIcon.getPath());
        power.getValueObject()->setColour (juce::Colour (0xff4fc3f7), SecondFill::fullColour);
        board.add (new MV_Button (&power), next(), "icon on");

        auto& live = param ("Live", 0.0f);
        live.getValueObject()->setIconPath (icons.lightningIcon.getPath());
        live.getValueObject()->setColour (juce::Colour (0xffff7043), SecondFill::fullColour);
        board.add (new MV_Button (&live), next(), "icon off");

        board.add (new MV_Button (&param ("Named", 1.0f)), next(), "name on");
        board.add (new MV_Button (&param ("Plain", 0.0f)), next(), "name off");

        auto& square = board.add (new MV_Button (&param ("Square", 1.0f)), next(), "square");
        square.getProperties().set ("square", true);

        auto& learning = param ("Learn", 0.0f);
        learning.startMidiLearn();
        board.add (new MV_Button (&learning), next(), "MIDI learn");

        auto& disabled = param ("Disabled", 1.0f);
        board.add (new MV_Button (&disabled), next(), "disabled").setEnabled (false);

        // Second row: under the mouse, and a momentary button held down.
        x = 10;
        // The second row reuses next after x is reset and moves each slot to y = 76, so hovered
        // lands at (10, 76) and held at (68, 76).
        const auto below = [&next] { return next().withY (76); };
        auto& hovered = board.add (new MV_Button (&param ("Hover", 0.0f)), below(), "hovered");
        auto& momentary = param ("Hold", 0.0f);
        momentary.buttonMode.store (ButtonMode::momentary);
        auto& held = board.add (new MV_Button (&momentary), below(), "held");

        quenvar::uitest::TestWindow window (board);
        // Each button among the board's children is refreshed once the window exists; the cast
        // skips any other child.
        for (auto* c : board.getChildren())
            if (auto* b = dynamic_cast<MV_Button*> (c))
                b->refresh();
        quenvar::uitest::MouseDriver hoverMouse (hovered), holdMouse (held);
        // The hover is set and pumped before the second driver presses, and the press is held
        // through the snapshot; (20, 15) lies inside a 44×30 button.
        hoverMouse.move ({ 20, 15 });
        pumpFor (50);
        holdMouse.press ({ 20, 15 });
        pumpFor (150);
        shoot (board, juce::String ("buttons-") + scheme + ".png");
        holdMouse.release ({ 20, 15 });
        // After the release, the momentary parameter is expected back at 0.
        EXPECT_EQ (momentary.getValue(), 0.0f);
    }
}

TEST_F (WidgetScreenshotsTest, CombosWithAnOpenIconMenu)
{
    for (const auto& [scheme, seed] : schemes)
    {
        Board board (seed, 420, 260);
        StyleSheet icons;
        auto& waves = board.add (new MV_IconComboBox ("waves"), { 10, 10, 140, 26 }, "icon box");
        waves.addItem (icons.sineIcon, -1, "Sine");
        waves.addItem (icons.adsrIcon, -1, "Envelope");
        waves.addItem (icons.stepsIcon, -1, "Steps");
        waves.addItem (icons.followerIcon, -1, "Follower");
        // Index 1 selects the second item, Envelope; -1 is passed as every item's id argument.
        waves.setSelectedIndex (1);

        auto& narrow = board.add (new MV_IconComboBox ("narrow"), { 170, 10, 30, 26 }, "30 px");
        narrow.addItem (icons.sineIcon, -1, "Sine");

        auto& plain = board.add (new MV_ComboBox ("mode", &param ("Mode", 0.0f)), { 230, 10, 140, 26 }, "combo box");
        // Ids start at 1, so Stereo is 1, Mid/Side 2 and Mono 3; setSelectedId (2) shows Mid/Side.
        plain.addItemList ({ "Stereo", "Mid/Side", "Mono" }, 1);
        plain.setSelectedId (2);

        quenvar::uitest::TestWindow window (board);
        pumpFor (100);
        // Clicking the icon box opens its menu as a desktop window. The condition then scans every
        // desktop component for one named "menu", for up to 2000 ms.
        quenvar::uitest::MouseDriver (waves).click ({ 40, 13 });
        juce::Component* menu = nullptr;
        pumpUntil ([&] {
            auto& desktop = juce::Desktop::getInstance();
            for (int i = desktop.getNumComponents(); --i >= 0;)
                if (desktop.getComponent (i)->getName() == "menu")
                    menu = desktop.getComponent (i);
            return menu != nullptr;
        },
                   2000);
        // Once it is found, a further 150 ms lets the menu paint before it is pasted into the
        // image.
        pumpFor (150);
        ASSERT_NE (menu, nullptr);
        shoot (board, juce::String ("combos-") + scheme + ".png", menu);
        // The menu is dismissed and the loop pumped, so the next scheme opens a fresh one.
        juce::PopupMenu::dismissAllActiveMenus();
        pumpFor (100);
    }
}
