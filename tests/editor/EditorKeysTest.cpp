// Computer keys in the editor: learning, pressing and releasing learned keys with real X key
// events (xdotool), and which keys the editor keeps from the host.
#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"
#include "tests/engine/TestModule.h"

#include "editor/AP_Editor.h"
#include "engine/MySharedData.h"
#include "ui/MV_Slider.h"

using quenvar::test::TestModule;
using quenvar::uitest::findComponentById;

namespace
{
/** A module with a continuous "Gate" and a toggle "Hold", and a panel with a knob on "Gate" and a
    text field. */
class KeysModule : public TestModule
{
public:
    KeysModule()
    {
        params.add (new MidiParam ("Gate", juce::NormalisableRange<float> (0.0f, 1.0f)));
        params.add (new MidiParam ("Hold", juce::NormalisableRange<float> (0.0f, 1.0f)));
        params[1]->buttonMode = ButtonMode::toggle;
    }
    ~KeysModule() override { stopThreads(); }

    MidiParam& gate() { return *params[0]; }
    MidiParam& hold() { return *params[1]; }

    juce::Component* createEffectComponent() override
    {
        auto* panel = quenvar::uitest::makeKnobPanel (params[0], { 20, 20, 60, 70 }, 450, 200);
        auto* field = new juce::TextEditor ("field");
        field->setComponentID ("field");
        panel->addAndMakeVisible (field);
        field->setBounds (120, 20, 120, 24);
        return panel;
    }
};

using quenvar::uitest::xdotool;

class EditorKeysTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        shared = getSharedData();
        if (! quenvar::uitest::hasXdotool())
            GTEST_SKIP() << "xdotool is missing (scripts/deps.sh installs it)";
        editor.reset (dynamic_cast<AP_Editor*> (module.createEditor()));
        window = std::make_unique<quenvar::uitest::TestWindow> (*editor);
    }
    void TearDown() override
    {
        window.reset();
        editor.reset();
        shared.reset();
        QuenvarTest::TearDown();
    }

    /** Holds a key down for a while (long enough for the server to repeat it), then lets go. */
    void press (const juce::String& key)
    {
        ASSERT_TRUE (xdotool ({ "keydown", key }));
        pumpFor (150);
    }
    void release (const juce::String& key)
    {
        ASSERT_TRUE (xdotool ({ "keyup", key }));
        pumpFor (150);
    }

    KeysModule module;
    std::unique_ptr<AP_Editor> editor;
    std::unique_ptr<quenvar::uitest::TestWindow> window;
    std::shared_ptr<MySharedData> shared;
};
} // namespace

TEST_F (EditorKeysTest, ALearnedKeyHoldsItsParameterWhileDown)
{
    // "Add Keyboard Trigger" on the knob, then q.
    auto* knob = dynamic_cast<MV_Slider*> (findComponentById (*editor, "knob"));
    ASSERT_NE (knob, nullptr);
    knob->handleMenuResult (223);
    ASSERT_TRUE (module.gate().isWaitingForKey());
    editor->grabKeyboardFocus();
    press ("q");
    release ("q");
    EXPECT_FALSE (module.gate().isWaitingForKey());
    EXPECT_EQ (module.gate().getMappedKey().getKeyCode(), (int) 'q');
    EXPECT_EQ (module.gate().getValue(), 0.0f);

    // q down: 1; q up: 0 — with the editor or the layout holding the focus.
    for (auto* focus : { static_cast<juce::Component*> (editor.get()), static_cast<juce::Component*> (&editor->getLayout()) })
    {
        focus->grabKeyboardFocus();
        press ("q");
        EXPECT_EQ (module.gate().getValue(), 1.0f);
        release ("q");
        EXPECT_EQ (module.gate().getValue(), 0.0f);
    }

    // Other keys leave a value set by hand alone.
    module.gate().setNormalisedValue (0.6f, Notify::yes, 0.0);
    press ("x");
    release ("x");
    press ("Left");
    release ("Left");
    EXPECT_FLOAT_EQ (module.gate().getValue(), 0.6f);

    // While a text field has the focus the keys type there and move nothing.
    findComponentById (*editor, "field")->grabKeyboardFocus();
    press ("q");
    EXPECT_FLOAT_EQ (module.gate().getValue(), 0.6f);
    release ("q");
    EXPECT_FLOAT_EQ (module.gate().getValue(), 0.6f);
    EXPECT_EQ (dynamic_cast<juce::TextEditor*> (findComponentById (*editor, "field"))->getText(), "q");
}

TEST_F (EditorKeysTest, ALearnedToggleFlipsOncePerPress)
{
    module.hold().setMappedKey (juce::KeyPress ('t'));
    for (auto* focus : { static_cast<juce::Component*> (editor.get()), static_cast<juce::Component*> (&editor->getLayout()) })
    {
        focus->grabKeyboardFocus();
        for (float expected : { 1.0f, 0.0f })
        {
            press ("t");
            pumpFor (600); // held past the server's repeat delay
            release ("t");
            EXPECT_EQ (module.hold().getValue(), expected);
        }
    }
}

TEST_F (EditorKeysTest, PlainCharacterKeysStayWithTheEditor)
{
    // key, consumed by the editor
    const std::pair<juce::KeyPress, bool> table[] = {
        { juce::KeyPress ('a'), true },
        { juce::KeyPress ('7'), true },
        { juce::KeyPress (juce::KeyPress::leftKey), false },
        { juce::KeyPress (juce::KeyPress::upKey), false },
        { juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::F1Key), false },
    };
    for (const auto& [key, consumed] : table)
        EXPECT_EQ (editor->keyPressed (key), consumed) << key.getTextDescription();
}
