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

TEST_F (DisplayWindowTest, ShowMessageFromAnotherThreadReturnsAtOnceAndShowsLater)
{
    std::thread other ([] { showMessage ("From elsewhere"); });
    other.join();
    EXPECT_EQ (findNotice ("From elsewhere"), nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return findNotice ("From elsewhere") != nullptr; }, 2000));
}
