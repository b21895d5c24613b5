// The slider menu inside a running module's editor: learning MIDI from what the module receives,
// learning a key pressed in the editor, the windows it opens, and what reaches the module's
// settings and state.
#include "tests/common/QuenvarTest.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/UiTestSupport.h"
#include "tests/engine/TestModule.h"

#include "editor/AP_Editor.h"
#include "editor/ModLinkViewer.h"
#include "editor/Screen.h"
#include "engine/MySharedData.h"
#include "ui/MV_Slider.h"
#include "ui/ParameterEditor.h"
#include "ui/SettingsWindow.h"

using quenvar::test::TestModule;
using quenvar::uitest::findComponentById;
using quenvar::uitest::MouseDriver;

namespace
{
/** A master module with a knob on its "Gate" parameter. */
class KnobModule : public TestModule
{
public:
    KnobModule()
    {
        // The parameter is added before registerParameters() so that the Gate parameter is part of
        // what gets registered. The module is then prepared at 48 kHz with 256-sample blocks, the
        // same size play() sends.
        params.add (new MidiParam ("Gate", juce::NormalisableRange<float> (0.0f, 1.0f)));
        setAsMasterProcessor (true);
        registerParameters();
        prepareToPlay (48000.0, 256);
    }
    ~KnobModule() override { stopThreads(); }

    // params[0] is the only parameter the constructor adds, so this is always the Gate.
    MidiParam& gate() { return *params[0]; }

    juce::Component* createEffectComponent() override
    {
        // The knob sits at 20,20 and measures 60 by 70 inside a 400 by 200 panel, so the
        // right-click at 30,30 in the knob's own coordinates lands on it.
        return quenvar::uitest::makeKnobPanel (params[0], { 20, 20, 60, 70 }, 400, 200);
    }

    void play (const juce::MidiMessage& message)
    {
        // play() sends one message at sample 0 with a silent stereo 256-sample buffer, so the
        // module's MIDI path runs through processBlock like a host block.
        juce::MidiBuffer midi;
        midi.addEvent (message, 0);
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        processBlock (buffer, midi);
    }
};

/** The first descendant of a tree with the given type, at any depth. */
juce::ValueTree findDescendant (const juce::ValueTree& tree, const juce::Identifier& type)
{
    // The search is depth-first in child order: a child is checked before its own descendants, and
    // then the next sibling. An invalid tree comes back when nothing matches, and getChildWithName
    // on that also gives an invalid tree, which the isValid() assertions catch.
    for (auto child : tree)
    {
        if (child.hasType (type))
            return child;
        if (auto found = findDescendant (child, type); found.isValid())
            return found;
    }
    return {};
}

/** True when a node at any depth below the tree holds the property; its value in `value`. */
bool findProperty (const juce::ValueTree& tree, const juce::Identifier& property, juce::var& value)
{
    // The search order matches findDescendant, and the first holder found wins. On false, `value`
    // keeps whatever it held before.
    for (auto child : tree)
    {
        if (child.hasProperty (property))
        {
            value = child[property];
            return true;
        }
        if (findProperty (child, property, value))
            return true;
    }
    return false;
}

class SliderMenuEditorTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        // Shared data is taken before the module is built and held in `shared` until TearDown.
        // Settings are loaded before the editor is created, and the editor must be an AP_Editor or
        // the test stops here.
        QuenvarTest::SetUp();
        shared = getSharedData();
        module = std::make_unique<KnobModule>();
        module->loadSettings();
        editor.reset (dynamic_cast<AP_Editor*> (module->createEditor()));
        ASSERT_NE (editor, nullptr);
        // The test window puts the editor on screen so simulated clicks and key presses reach it.
        window = std::make_unique<quenvar::uitest::TestWindow> (*editor);
        knob = dynamic_cast<MV_Slider*> (findComponentById (*editor, "knob"));
        ASSERT_NE (knob, nullptr);
    }

    void TearDown() override
    {
        // Open menus are dismissed and the message loop runs for 50 ms before the editor is
        // closed, so no menu is still open when the editor goes.
        juce::PopupMenu::dismissAllActiveMenus();
        pumpFor (50);
        quenvar::uitest::closeProductEditor (window, editor, module);
        shared.reset();
        QuenvarTest::TearDown();
    }

    /** Right-clicks the knob and chooses a row, opening the submenu on the way when one is named. */
    void choose (const juce::String& submenu, const juce::String& row)
    {
        MouseDriver (*knob).click ({ 30, 30 }, juce::ModifierKeys::rightButtonModifier);
        // With no submenu named, the row itself is looked for at the top level of the menu.
        const auto first = submenu.isNotEmpty() ? submenu : row;
        // Menus appear asynchronously, so this waits up to two seconds; the searched name goes
        // into the failure message.
        ASSERT_TRUE (pumpUntil ([&] { return quenvar::uitest::findMenuRow (first) != nullptr; }, 2000)) << first;
        if (submenu.isNotEmpty())
        {
            // Hovering over the submenu row is what opens it, and its rows only then become
            // findable.
            quenvar::uitest::hoverMenuRow (*quenvar::uitest::findMenuRow (submenu));
            ASSERT_TRUE (pumpUntil ([&] { return quenvar::uitest::findMenuRow (row) != nullptr; }, 2000)) << row;
        }
        quenvar::uitest::clickMenuRow (*quenvar::uitest::findMenuRow (row));
        // This waits for every menu window to close; the result is not asserted.
        pumpUntil ([] { return quenvar::uitest::menuWindows().empty(); }, 2000);
    }

    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<KnobModule> module;
    std::unique_ptr<AP_Editor> editor;
    std::unique_ptr<quenvar::uitest::TestWindow> window;
    // A raw pointer into the editor's component tree, valid only while `editor` lives.
    MV_Slider* knob = nullptr;
};
} // namespace

TEST_F (SliderMenuEditorTest, LearnsAControllerTheModuleReceives)
{
    choose ("Learn", "Add Midi Trigger");
    ASSERT_TRUE (module->gate().isWaitingForMidi());

    // The module's audio road learns the first controller it receives.
    module->play (juce::MidiMessage::controllerEvent (1, 21, 100));
    // The mapping is not checked right after play(): it is polled for up to two seconds once the
    // audio events are drained.
    module->gate().drainAudioEvents();
    EXPECT_TRUE (pumpUntil ([&] { return module->gate().isMapped(); }, 2000));
    EXPECT_FALSE (module->gate().isWaitingForMidi());
    // midiMap may sit at any depth in the settings, and the learned entry is its mapEntry child.
    const auto entry = findDescendant (module->getSettingsNode(), "midiMap").getChildWithName ("mapEntry");
    ASSERT_TRUE (entry.isValid());
    EXPECT_EQ ((int) entry["controllerNumber"], 21);

    // From then on the controller moves the parameter.
    module->play (juce::MidiMessage::controllerEvent (1, 21, 127));
    // Controller value 127 drives the parameter to the top of its 0 to 1 range.
    EXPECT_NEAR (module->gate().getValue(), 1.0f, 1e-6f);
    module->play (juce::MidiMessage::controllerEvent (1, 22, 0));
    EXPECT_NEAR (module->gate().getValue(), 1.0f, 1e-6f) << "another controller is not mapped";

    // The Learn submenu lists it; "Clear Triggers" forgets it in the settings too.
    choose ("Learn", "Clear Triggers");
    EXPECT_FALSE (module->gate().isMapped());
    EXPECT_EQ (findDescendant (module->getSettingsNode(), "midiMap").getNumChildren(), 0);
}

TEST_F (SliderMenuEditorTest, LearnsAKeyPressedInTheEditor)
{
    choose ("Learn", "Add Keyboard Trigger");
    ASSERT_TRUE (module->gate().isWaitingForKey());

    // Keyboard focus goes to the editor so the peer's key events reach it and not another
    // component.
    editor->grabKeyboardFocus();
    auto& peer = window->peer();
    const juce::KeyPress w ('w');
    // Modifiers are cleared so the press is a plain 'w' and matches the KeyPress compared below.
    juce::ModifierKeys::currentModifiers = {};
    peer.handleKeyPress (w);
    // A key release follows the press; the learn is checked only after both.
    peer.handleKeyUpOrDown (false);
    EXPECT_FALSE (module->gate().isWaitingForKey());
    EXPECT_EQ (module->gate().getMappedKey().getKeyCode(), (int) 'w');
    juce::var stored;
    ASSERT_TRUE (findProperty (module->getSettingsNode(), "mappedKey", stored));
    // The settings store the key as the KeyPress's text description, not as a key code.
    EXPECT_EQ (stored.toString(), w.getTextDescription());

    // The key now holds the parameter while down.
    editor->grabKeyboardFocus();
    peer.handleKeyPress (w);
    EXPECT_EQ (module->gate().getValue(), 1.0f);
    peer.handleKeyUpOrDown (false);
    EXPECT_EQ (module->gate().getValue(), 0.0f);

    // Clearing the triggers forgets the key.
    choose ("Learn", "Clear Triggers");
    // Key code 0 stands for no mapped key.
    EXPECT_EQ (module->gate().getMappedKey().getKeyCode(), 0);
    EXPECT_FALSE (findProperty (module->getSettingsNode(), "mappedKey", stored));
}

TEST_F (SliderMenuEditorTest, InvertAndQuantisationReachSettingsAndState)
{
    choose ({}, "Invert");
    EXPECT_TRUE (module->gate().isInverted());
    // The settings node is read only after saveSettings().
    module->saveSettings();
    juce::var inverted;
    ASSERT_TRUE (findProperty (module->getSettingsNode(), "inverted", inverted));
    EXPECT_TRUE ((bool) inverted);

    // The parameter gets a range set of 0 to 24 with a selectable root key before the Quantization
    // submenu is used.
    module->gate().setRangeSet (2, { 0.0f, 24.0f }, 0, RootKeyChoice::selectable);
    choose ("Quantization", "minor");
    // The parameter's node in the state tree has the parameter's identifier as its type.
    const auto state = findDescendant (module->createStateTree(), module->gate().getIdentifier());
    EXPECT_EQ ((int) state["pitch_QIndex"], 1453);
    EXPECT_EQ ((int) state["QIndex"], 0);
}

TEST_F (SliderMenuEditorTest, MixModsAndTheParameterEditorGoWithTheInstance)
{
    choose ({}, "Mix Mods");
    auto* viewer = quenvar::uitest::findOnDesktop<ModLinkViewer>();
    ASSERT_NE (viewer, nullptr);
    // The viewer is centred under the knob within a pixel, with its top 2 pixels below the knob's
    // bottom edge.
    EXPECT_NEAR (viewer->getScreenBounds().getCentreX(), knob->getScreenBounds().getCentreX(), 1);
    EXPECT_EQ (viewer->getY(), knob->getScreenBounds().getBottom() + 2);
    // A SafePointer turns null once its component is deleted, so these show later whether the
    // windows went with the instance.
    juce::Component::SafePointer<juce::Component> viewerAlive (viewer);

    choose ({}, "Edit Parameter");
    auto* screen = quenvar::uitest::findOnDesktop<Screen>();
    ASSERT_NE (screen, nullptr);
    auto* settingsWindow = dynamic_cast<SettingsWindow*> (screen->getContent());
    ASSERT_NE (settingsWindow, nullptr);
    EXPECT_EQ (settingsWindow->getTitle(), "Parameter");
    EXPECT_EQ (settingsWindow->getScale(), 1.25f);
    auto* parameterEditor = dynamic_cast<ParameterEditor*> (settingsWindow->getContent());
    ASSERT_NE (parameterEditor, nullptr);
    juce::Component::SafePointer<juce::Component> screenAlive (screen);

    // The editor works on the knob's parameter.
    module->gate().addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 5, 0), {}));
    MouseDriver (parameterEditor->getMapList()).click ({ 20, 10 });
    EXPECT_TRUE (module->gate().getMappingsCopy()[0].fine);

    // The instance goes: its windows go with it.
    window.reset();
    editor.reset();
    module.reset();
    pumpFor (100);
    EXPECT_EQ (viewerAlive.getComponent(), nullptr);
    EXPECT_EQ (screenAlive.getComponent(), nullptr);
}
