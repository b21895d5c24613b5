/*
 * Checks that showMessage called on another thread returns without showing anything, and that the
 * notice appears only once the message loop is pumped.
 */
#include "tests/common/NoticeFinder.h"
#include "tests/common/QuenvarTest.h"
#include "ui/DisplayWindow.h"
#include "ui/ShowMessage.h"

#include <thread>

namespace
{
class DisplayWindowTest : public QuenvarTest
{
};
} // namespace

using quenvar::test::findNotice;

TEST_F (DisplayWindowTest, ShowMessageFromAnotherThreadReturnsAtOnceAndShowsLater)
{
    std::thread other ([] { showMessage ("From elsewhere"); });
    // The thread is joined before the first check, so the message call has already returned while
    // no notice exists yet.
    other.join();
    EXPECT_EQ (findNotice ("From elsewhere"), nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return findNotice ("From elsewhere") != nullptr; }, 2000));
}
