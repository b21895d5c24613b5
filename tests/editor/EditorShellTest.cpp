// The editor shell: scaled layout and host sizes, stored size and colours, live mode.
#include "tests/common/MouseDriver.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"
#include "tests/engine/TestModule.h"

#include "dsp/ChorusProcessor.h"
#include "dsp/QuenvarProcessor.h"
#include "editor/AP_Editor.h"
#include "engine/MySharedData.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

using quenvar::test::TestModule;
using quenvar::uitest::MouseDriver;

namespace
{
/** A test module whose panel is 450 × 200, without "miniview". */
class PanelModule : public TestModule
{
public:
    ~PanelModule() override { stopThreads(); }

    juce::Component* createEffectComponent() override
    {
        auto* panel = new juce::Component();
        panel->setSize (450, 200);
        return panel;
    }
};

std::unique_ptr<QuenvarProcessor> makeProduct()
{
    auto product = std::make_unique<QuenvarProcessor>();
    product->setAsMasterProcessor (true);
    product->registerParameters();
    return product;
}

std::unique_ptr<AP_Editor> openEditor (juce::AudioProcessor& processor)
{
    return std::unique_ptr<AP_Editor> (dynamic_cast<AP_Editor*> (processor.createEditor()));
}

/** What a host hears of one parameter: values and gesture edges, in order. */
struct HostEar : juce::AudioProcessorListener
{
    HostEar (juce::AudioProcessor& p, int index) : processor (p), parameterIndex (index) { processor.addListener (this); }
    ~HostEar() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        if (index == parameterIndex)
            events.add (juce::String (value, 1));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        if (index == parameterIndex)
            events.add ("begin");
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        if (index == parameterIndex)
            events.add ("end");
    }

    /** The value last heard (-1 before any). */
    float lastValue() const
    {
        for (int i = events.size(); --i >= 0;)
            if (events[i] != "begin" && events[i] != "end")
                return events[i].getFloatValue();
        return -1.0f;
    }
    bool gestureOpen() const { return events.indexOf ("begin") >= 0 && events.strings.getLast() != "end" && depth() > 0; }
    int depth() const
    {
        int d = 0;
        for (const auto& e : events)
            d += e == "begin" ? 1 : e == "end" ? -1 : 0;
        return d;
    }

    juce::AudioProcessor& processor;
    int parameterIndex;
    juce::StringArray events;
};

class EditorShellTest : public quenvar::uitest::SharedDataTest
{
protected:
    juce::ValueTree settingsOf (const juce::String& name)
    {
        const juce::ScopedLock sl (shared->getSettingsLock());
        return shared->getSettings (name);
    }
};
} // namespace

TEST_F (EditorShellTest, HostSizesScaleTheLayoutAtItsAspectRatio)
{
    // host size asked → editor size, scale shown, panel alone (miniview)
    struct Case
    {
        int w, h, expectedW, expectedH;
        bool miniview;
    };

    // The product: its layout is 628 × 449, its panel has "miniview".
    {
        auto product = makeProduct();
        auto editor = openEditor (*product);
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getLayout().getBounds(), juce::Rectangle<int> (0, 0, 628, 449));
        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 628, 453)) << "first open at scale 1";

        const Case cases[] = {
            { 942, 677, 942, 677, false },  // 1.5: 449 × 1.5 + 4
            { 1570, 900, 1570, 1126, false }, // 2.5: the height follows the width
            { 619, 400, 619, 446, false },  // 98.57 %: still the full view
            { 618, 440, 618, 440, true },   // 98.4 %: the panel alone
            { 565, 404, 565, 404, true },   // 0.9
            { 157, 112, 157, 112, true },   // a quarter
            { 628, 300, 628, 453, false },  // back to scale 1
        };
        for (const auto& c : cases)
        {
            editor->setSize (c.w, c.h);
            EXPECT_EQ (editor->getWidth(), c.expectedW) << c.w << " x " << c.h;
            EXPECT_EQ (editor->getHeight(), c.expectedH) << c.w << " x " << c.h;
            EXPECT_EQ (editor->isMiniview(), c.miniview) << c.w << " x " << c.h;
            if (c.miniview)
                EXPECT_EQ (editor->getPanel()->getBounds(), editor->getLocalBounds()) << c.w;
            else
                EXPECT_NEAR (editor->getLayout().getTransform().mat00, c.expectedW / 628.0f, 1e-5f) << c.w;
        }

        // The limits hosts and the corner resizer keep to: a quarter up to 2.5 times, at the
        // layout's aspect ratio.
        auto* limits = editor->getConstrainer();
        EXPECT_EQ (limits->getMinimumWidth(), 157);
        EXPECT_EQ (limits->getMinimumHeight(), 112);
        EXPECT_EQ (limits->getMaximumWidth(), 1570);
        EXPECT_EQ (limits->getMaximumHeight(), 1122);
        EXPECT_NEAR (limits->getFixedAspectRatio(), 628.0 / 449.0, 1e-9);
    }

    // A 450 × 200 panel without "miniview": layout 458 × 229; nothing below 98.5 %.
    {
        PanelModule module;
        auto editor = openEditor (module);
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 458, 233));

        const Case cases[] = {
            { 412, 206, 458, 233, false }, // 0.9 snaps back to scale 1
            { 451, 230, 458, 233, false }, // 98.47 % snaps back
            { 452, 230, 452, 230, false }, // 98.69 %: scaled
            { 687, 300, 687, 347, false }, // 1.5
        };
        for (const auto& c : cases)
        {
            editor->setSize (c.w, c.h);
            EXPECT_EQ (editor->getWidth(), c.expectedW) << c.w << " x " << c.h;
            EXPECT_EQ (editor->getHeight(), c.expectedH) << c.w << " x " << c.h;
            EXPECT_FALSE (editor->isMiniview()) << c.w;
        }
        EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 458);
        EXPECT_EQ (editor->getConstrainer()->getMinimumHeight(), 229);
    }
}

TEST_F (EditorShellTest, AStoredWidthIsKeptInsideTheLimitsAndTheScreen)
{
    // The usable area of the highest display; a size that does not fit it in either direction is
    // reduced to 95 % of the side that limits it.
    const auto usable = [] {
        juce::Rectangle<int> area;
        for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
            if (d.userArea.getHeight() > area.getHeight())
                area = d.userArea;
        return area;
    }();
    ASSERT_FALSE (usable.isEmpty());
    const auto aspect = 628.0 / 449.0;
    const auto fittingHeight = 0.95 * juce::jmin ((double) usable.getHeight(), usable.getWidth() / aspect);

    auto product = makeProduct();
    // stored width → editor width (scale 1 is 628)
    const std::pair<int, int> table[] = {
        { 942, 942 },
        { 100, 157 },                                           // below the limit: the least width
        { 0, 628 },                                             // not above 0: the layout's own
        { 3000, (int) (aspect * fittingHeight) },               // clamped, then kept on the screen
    };
    for (const auto& [stored, expected] : table)
    {
        settingsOf ("Quenvar").setProperty ("width", stored, nullptr);
        auto editor = openEditor (*product);
        EXPECT_EQ (editor->getWidth(), expected) << stored;
        EXPECT_LE (editor->getHeight(), usable.getHeight()) << stored;
        EXPECT_LE (editor->getWidth(), usable.getWidth()) << stored;
        editor.reset();
    }
}

TEST_F (EditorShellTest, EveryEditorWritesItsLookAndSizeAndOnlyTheMastersReadsTheColour)
{
    auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (style, nullptr);
    const auto seedNow = [&] { return style->findColour (StyleColourIds::seedColourId); };

    // A module that is not the master ignores a stored colour, but writes the current one.
    {
        PanelModule module;
        settingsOf ("TestModule").setProperty ("UISeedColor", "ff112233", nullptr);
        auto editor = openEditor (module);
        EXPECT_NE (seedNow(), juce::Colour (0xff112233));
        editor->setSize (687, 300);
        editor.reset();
        const auto node = settingsOf ("TestModule");
        EXPECT_EQ (node.getProperty ("UISeedColor").toString(), seedNow().toString());
        EXPECT_EQ ((float) node.getProperty ("contrast"), 0.0f);
        EXPECT_EQ ((float) node.getProperty ("sat"), 0.0f);
        EXPECT_EQ ((int) node.getProperty ("width"), 687);
        EXPECT_EQ ((int) node.getProperty ("height"), 347);
    }

    // The master's editor takes the stored colour over its own seed; an empty text is ignored.
    auto product = makeProduct();
    settingsOf ("Quenvar").setProperty ("UISeedColor", "ff336699", nullptr);
    {
        auto editor = openEditor (*product);
        EXPECT_EQ (seedNow(), juce::Colour (0xff336699));
    }
    settingsOf ("Quenvar").setProperty ("UISeedColor", "", nullptr);
    {
        auto editor = openEditor (*product);
        EXPECT_EQ (seedNow(), juce::Colours::aquamarine.withBrightness (0.1f).withSaturation (0.1f));
    }
}

TEST_F (EditorShellTest, ModulesSeedTheirEditorsColours)
{
    auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (style, nullptr);

    ChorusProcessor chorus;
    std::unique_ptr<juce::AudioProcessorEditor> editor (chorus.createEditor());
    EXPECT_EQ (style->findColour (StyleColourIds::seedColourId),
               juce::Colour (0xffee82ee).interpolatedWith (juce::Colour (0xffffff00), 0.8f).withBrightness (0.1f));
}

TEST_F (EditorShellTest, InLiveModeTheHostHearsTheModuleOnWhileAPressIsHeld)
{
    auto product = makeProduct();
    auto editor = openEditor (*product);
    quenvar::uitest::TestWindow window (*editor);
    HostEar ear (*product, QuenvarProcessor::enabledIndex);
    auto& power = *product->params[QuenvarProcessor::enabledIndex];

    // After the master's settings load (which sets "Live" from the settings).
    ASSERT_TRUE (pumpUntil ([&] { return shared->settingsReady.load() && ! product->isBusyLoading(); }));
    product->getLiveParam().setPlainValue (1.0f);
    pumpFor (50);
    power.setNormalisedValue (0.0f, Notify::yes, 0.0);
    ear.events.clear();

    // A press on a child (the presets box), on the editor's own strip below the layout, and on a
    // control that holds the power itself (the power button, momentary in live mode).
    auto& layout = editor->getLayout();
    const std::pair<juce::Component*, juce::Point<int>> presses[] = {
        { &layout.getPresetsBox(), { 10, 10 } },
        { editor.get(), { 300, editor->getHeight() - 2 } },
        { &layout.getPowerButton(), { 10, 10 } },
    };
    for (const auto& [target, at] : presses)
    {
        // Checked before the message loop runs: the display's real pointer is not held, and the
        // framework would soon let the injected press go.
        MouseDriver mouse (*target);
        mouse.press (at);
        EXPECT_EQ (power.getValue(), 1.0f) << target->getName();
        EXPECT_EQ (ear.lastValue(), 1.0f) << target->getName();
        EXPECT_EQ (ear.depth(), 1) << target->getName() << ": " << ear.events.joinIntoString (" ");
        mouse.release (at);
        juce::PopupMenu::dismissAllActiveMenus();
        pumpFor (20);
        EXPECT_EQ (power.getValue(), 0.0f) << target->getName();
        EXPECT_EQ (ear.lastValue(), 0.0f) << target->getName();
        EXPECT_EQ (ear.depth(), 0) << target->getName() << ": " << ear.events.joinIntoString (" ");
        ear.events.clear();
    }

    // "Live" at a value that is not exactly 1 leaves presses alone (written to its value core:
    // the module turns any value but 0 into 1 when it is set).
    auto* live = product->getLiveParam().getValueObject();
    live->plainValue.store (0.5f);
    live->normalisedValue.store (0.5f);
    MouseDriver mouse (layout.getPresetsBox());
    mouse.click ({ 10, 10 });
    juce::PopupMenu::dismissAllActiveMenus();
    pumpFor (20);
    EXPECT_TRUE (ear.events.isEmpty()) << ear.events.joinIntoString (" ");
    EXPECT_EQ (power.getValue(), 0.0f);
}
