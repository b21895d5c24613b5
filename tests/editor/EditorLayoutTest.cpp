// The editor's layout: top bar, rows, main menu, overlays, glow, and the link features it serves
// to the widgets of its panel.
#include "tests/common/MouseDriver.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"
#include "tests/engine/TestModule.h"

#include "editor/AP_Editor.h"
#include "editor/AP_Layout.h"
#include "editor/ModLinkViewer.h"
#include "engine/MySharedData.h"
#include "ui/MV_Slider.h"
#include "ui/RegisteredObjects.h"

using quenvar::test::TestModule;
using quenvar::uitest::MouseDriver;

namespace
{
/** The test module with one parameter, "Alpha", and a panel that shows it on a knob. */
class KnobModule : public TestModule
{
public:
    KnobModule() { params.add (new MidiParam ("Alpha", juce::NormalisableRange<float> (0.0f, 1.0f))); }
    ~KnobModule() override { stopThreads(); }

    juce::Component* createEffectComponent() override
    {
        auto* panel = new juce::Component();
        auto* knob = new MV_Slider (params[0]);
        knob->setComponentID ("knob");
        panel->addAndMakeVisible (knob);
        knob->setBounds (100, 40, 60, 70);
        panel->setSize (450, 200);
        return panel;
    }
};

/** The first component below `root` (at any depth) with the ID. */
juce::Component* findDeep (juce::Component& root, const juce::String& id)
{
    for (auto* child : root.getChildren())
    {
        if (child->getComponentID() == id)
            return child;
        if (auto* found = findDeep (*child, id))
            return found;
    }
    return nullptr;
}

template <typename Type>
Type* findOnDesktop()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = dynamic_cast<Type*> (desktop.getComponent (i)))
            return c;
    return nullptr;
}

class EditorLayoutTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        shared = getSharedData();
    }
    void TearDown() override
    {
        shared.reset();
        QuenvarTest::TearDown();
    }
    std::shared_ptr<MySharedData> shared;
};
} // namespace

TEST_F (EditorLayoutTest, CtrlClickOnAKnobOpensTheLinkViewerOfTheEditorsModule)
{
    KnobModule module;
    std::unique_ptr<juce::AudioProcessorEditor> editor (module.createEditor());
    quenvar::uitest::TestWindow window (*editor);
    auto* knob = dynamic_cast<MV_Slider*> (findDeep (*editor, "knob"));
    ASSERT_NE (knob, nullptr);
    ASSERT_NE (knob->findLinkHost(), nullptr);
    EXPECT_EQ (knob->findLinkHost()->getLinkEffect(), &module);

    MouseDriver mouse (*knob);
    mouse.click ({ 30, 30 }, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    juce::Component::SafePointer<ModLinkViewer> viewer (findOnDesktop<ModLinkViewer>());
    ASSERT_NE (viewer, nullptr);
    EXPECT_EQ (viewer->getParam(), module.params[0]);
    EXPECT_EQ (viewer->getScreenY(), knob->getScreenBounds().getBottom() + 2);
    EXPECT_NEAR (viewer->getScreenBounds().getCentreX(), knob->getScreenBounds().getCentreX(), 1);

    // The viewer belongs to the instance whose editor holds the knob and goes with it.
    EXPECT_EQ (RegisteredObjects::countWindows (&module), 1);
    deleteRegisteredObjects (&module);
    EXPECT_EQ (viewer, nullptr);
}
