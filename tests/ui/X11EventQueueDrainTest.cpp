// An X event that Xlib takes off the socket during another request reaches the window once the
// drain is held.
#include "tests/common/QuenvarTest.h"
#include "tests/common/X11WindowFinder.h"

#include "ui/X11EventQueueDrain.h"

namespace
{
/** A desktop window that counts close requests. */
struct ClosableWindow : juce::Component
{
    ClosableWindow()
    {
        setName ("drain probe");
        setSize (200, 100);
        addToDesktop (juce::ComponentPeer::windowHasCloseButton);
        setVisible (true);
    }
    ~ClosableWindow() override { removeFromDesktop(); }
    void userTriedToCloseWindow() override { ++closeRequests; }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::grey);
        ++paints;
    }

    int closeRequests = 0;
    int paints = 0;
};

class X11EventQueueDrainTest : public QuenvarTest
{
};
} // namespace

TEST_F (X11EventQueueDrainTest, ACloseRequestTakenInDuringAnotherRequestStillArrives)
{
    ClosableWindow window;
    quenvar::test::X11WindowFinder x11;
    ASSERT_TRUE (x11.isConnected());
    unsigned long id = 0;
    ASSERT_TRUE (pumpUntil ([&] { return (id = x11.findViewableWindow ("drain probe")) != 0; }, 20000));
    // Any event still due on this process's connection (the first paint's completion) would read
    // the held-up request in with it: the window is left to become quiet first.
    ASSERT_TRUE (pumpUntil ([&] { return window.paints > 0; }, 20000));
    pumpFor (200);

    // The request is on the connection when this process next asks the server something (here:
    // where the pointer is), and Xlib takes it in with the answer.
    const auto closeWithAnotherRequestMeanwhile = [&] {
        ASSERT_TRUE (x11.requestClose (id));
        juce::ignoreUnused (juce::Desktop::getInstance().getMainMouseSource().getScreenPosition());
        juce::ignoreUnused (window.getPeer()->isFocused());
    };

    // Without the drain, the framework waits for the next data on the socket: nothing arrives.
    closeWithAnotherRequestMeanwhile();
    pumpFor (300);
    EXPECT_EQ (window.closeRequests, 0) << "the request was not held up: this test no longer shows the gap";

    // With it, the waiting request arrives.
    auto drain = X11EventQueueDrain::get();
    EXPECT_TRUE (pumpUntil ([&] { return window.closeRequests == 1; }, 2000));
    closeWithAnotherRequestMeanwhile();
    EXPECT_TRUE (pumpUntil ([&] { return window.closeRequests == 2; }, 2000));
}
