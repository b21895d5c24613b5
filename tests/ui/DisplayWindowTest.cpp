#include "tests/common/QuenvarTest.h"

#include "ui/DisplayWindow.h"
#include "ui/ShowMessage.h"

#include <thread>

namespace
{
class DisplayWindowTest : public QuenvarTest
{
};

DisplayWindow* findNotice (const juce::String& text)
{
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* w = dynamic_cast<DisplayWindow*> (juce::Desktop::getInstance().getComponent (i)))
            if (w->getText() == text)
                return w;
    return nullptr;
}
} // namespace

TEST_F (DisplayWindowTest, NoticeIsCentredShrinksFadesAndDeletesItself)
{
    const auto before = DisplayWindow::getNumLiveWindows();
    auto* window = new DisplayWindow ("0123456789", 0);
    EXPECT_EQ (window->getWidth(), 230);
    EXPECT_EQ (window->getHeight(), 60);
    const auto centre = window->getBounds().getCentre();
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    EXPECT_LE (centre.getDistanceFrom (display->userArea.getCentre()), 1) << "centred on the screen";
    EXPECT_FALSE (window->isOnDesktop());
    EXPECT_FALSE (window->getWantsKeyboardFocus());
    EXPECT_TRUE (window->isAlwaysOnTop());

    EXPECT_TRUE (pumpUntil ([&] { return window->isOnDesktop(); }, 1000));
    EXPECT_TRUE (pumpUntil ([&] { return window->getWidth() < 200; }, 1500));
    EXPECT_LE (window->getBounds().getCentre().getDistanceFrom (centre), 2) << "shrinks about its centre";

    juce::Component::SafePointer<DisplayWindow> safe (window);
    EXPECT_TRUE (pumpUntil ([&] { return safe == nullptr; }, 4000));
    EXPECT_EQ (DisplayWindow::getNumLiveWindows(), before);
}

TEST_F (DisplayWindowTest, ShowMessageFromAnotherThreadReturnsAtOnceAndShowsLater)
{
    std::thread other ([] { showMessage ("From elsewhere"); });
    other.join();
    EXPECT_EQ (findNotice ("From elsewhere"), nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return findNotice ("From elsewhere") != nullptr; }, 2000));
}
