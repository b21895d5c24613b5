// The program's window on a screen smaller than the editor can grow: every size it takes (a stored
// width, a drag, the maximise button) fits the display's usable area at the editor's aspect ratio.
#include "dsp/QuenvarProcessor.h"
#include "editor/AP_Editor.h"
#include "engine/MySharedData.h"
#include "standalone/MV_Plugin_Standalone_Window.h"
#include "tests/common/QuenvarTest.h"

#include <memory>

namespace
{
class StandaloneWindowSizeTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";
        product = std::make_unique<QuenvarProcessor>();
        product->setAsMasterProcessor (true);
        product->registerParameters();
        shared = getSharedData();
    }

    void TearDown() override
    {
        window.reset();
        product.reset();
        shared.reset();
        QuenvarTest::TearDown();
    }

    void storeWidth (int width)
    {
        const juce::ScopedLock sl (shared->getSettingsLock());
        shared->getSettings ("Quenvar").setProperty ("width", width, nullptr);
    }

    MV_Plugin_Standalone_Window& open()
    {
        window = std::make_unique<MV_Plugin_Standalone_Window> (*product);
        return *window;
    }

    [[nodiscard]] AP_Editor& editor() const { return *dynamic_cast<AP_Editor*> (window->getEditor()); }

    [[nodiscard]] juce::Rectangle<int> usableArea() const
    {
        return juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds())->userArea;
    }

    /** The window lies inside the usable area and the editor fills its content at the layout's
        aspect ratio (the editor's 4 pixels below the layout aside). */
    void expectFitsAtTheEditorsAspect (const juce::String& when) const
    {
        const auto area = usableArea();
        EXPECT_TRUE (area.contains (window->getBounds())) << when << ": " << window->getBounds().toString() << " on " << area.toString();
        const auto& layout = editor().getLayout();
        const auto aspect = (double) layout.getWidth() / (double) layout.getHeight();
        EXPECT_NEAR ((double) editor().getWidth() / (double) (editor().getHeight() - 4), aspect, 0.02) << when;
        const auto border = window->getContentComponentBorder();
        EXPECT_EQ (window->getWidth(), editor().getWidth() + border.getLeftAndRight()) << when;
        EXPECT_EQ (window->getHeight(), editor().getHeight() + border.getTopAndBottom()) << when;
    }

    std::unique_ptr<QuenvarProcessor> product;
    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<MV_Plugin_Standalone_Window> window;
};
} // namespace

TEST_F (StandaloneWindowSizeTest, AStoredSizeLargerThanTheScreenIsReducedAtStart)
{
    storeWidth (1570); // the largest the editor allows: wider than the test display's 1280
    open();
    expectFitsAtTheEditorsAspect ("stored 1570");
    EXPECT_FALSE (window->isMaximised());
}

TEST_F (StandaloneWindowSizeTest, MaximiseFitsTheScreenInBothDirectionsAndTogglesBack)
{
    open();
    // With the modulation row shown the layout is much taller than wide relative to a screen:
    // a size taken from the width alone would run off the bottom.
    for (const auto modRowShown : { false, true })
    {
        if (editor().getLayout().getAutomationToolsButton().getToggleState() != modRowShown)
            editor().getLayout().getAutomationToolsButton().triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return editor().getLayout().getModRow().isVisible() == modRowShown; }));
        const auto before = window->getBounds();
        expectFitsAtTheEditorsAspect ("before");

        window->getMaximiseButton()->triggerClick(); // posted, as a click is
        ASSERT_TRUE (pumpUntil ([&] { return window->isMaximised(); }));
        expectFitsAtTheEditorsAspect (modRowShown ? "maximised with the modulation row" : "maximised");
        const auto area = usableArea();
        // As large as fits: one side meets the area's (within the editor's rounding).
        EXPECT_TRUE (window->getWidth() >= area.getWidth() - 4 || window->getHeight() >= area.getHeight() - 8)
            << window->getBounds().toString() << " on " << area.toString();
        EXPECT_GT (window->getWidth(), before.getWidth());

        window->getMaximiseButton()->triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return ! window->isMaximised(); }));
        EXPECT_EQ (window->getBounds(), before) << "the second press brings back the size before";
    }
}

TEST_F (StandaloneWindowSizeTest, DragsBeyondTheScreenStopAtIt)
{
    open();
    editor().getLayout().getAutomationToolsButton().triggerClick(); // the taller layout
    ASSERT_TRUE (pumpUntil ([&] { return editor().getLayout().getModRow().isVisible(); }));

    // The editor's corner (its own constrainer allows 2.5 times the layout) and the window's frame.
    editor().setBoundsConstrained (editor().getBounds().withSize (1570, 1570));
    expectFitsAtTheEditorsAspect ("editor's corner dragged to its largest");

    window->setSize (3000, 3000);
    expectFitsAtTheEditorsAspect ("window's frame dragged past the screen");
}
