// The message loop gets its turn back between pieces of work: messages posted while it works,
// timers whose callbacks outlast their period and windows that paint slowly never keep it inside
// one dispatch (in a plug-in, that loop is the host's).
#include "tests/common/QuenvarTest.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace juce
{
// The framework's own dispatch of one turn of the message loop (declared in its Linux messaging).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
class MessageLoopTurnsTest : public QuenvarTest
{
protected:
    /** Runs single turns of the loop for about `milliseconds` and returns the most `counter`
        grew within one turn. */
    static int mostPerTurn (const std::atomic<int>& counter, int milliseconds)
    {
        int most = 0;
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            const auto before = counter.load();
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
            most = std::max (most, counter.load() - before);
        }
        return most;
    }

    /** Keeps the thread busy for the given time (a sleep would hand the processor to others). */
    static void workFor (double milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
        }
    }
};

/** A window whose paint costs time in proportion to the area it paints, and that notes the
    areas it was asked to paint. */
struct SlowToPaint : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        const auto clip = g.getClipBounds();
        painted.push_back (clip);
        const auto end = juce::Time::getMillisecondCounterHiRes() + msPerPixel * clip.getWidth() * clip.getHeight();
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
        }
        g.fillAll (juce::Colours::darkblue);
    }

    /** 400 x 400 pixels take 0.4 s: a paint far longer than a loop can wait. */
    static constexpr double msPerPixel = 0.0025;
    std::vector<juce::Rectangle<int>> painted;
};
} // namespace

TEST_F (MessageLoopTurnsTest, MessagesPostedWhileTheQueueIsHandledWaitForTheNextTurn)
{
    // Each message posts the next: a queue handled until it is empty would never come back.
    std::atomic<int> handled { 0 };
    std::atomic<bool> keepPosting { true };
    std::function<void()> post;
    post = [&] {
        juce::MessageManager::callAsync ([&] {
            ++handled;
            if (keepPosting)
                post();
        });
    };
    post();
    // Stops the chain should a turn never come back, so that the test fails instead of hanging.
    std::thread stopper ([&] {
        for (int waited = 0; keepPosting && waited < 3000; waited += 10)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        keepPosting = false;
    });

    const auto most = mostPerTurn (handled, 100);
    keepPosting = false;
    stopper.join();
    pumpFor (20);

    EXPECT_GT (handled.load(), 2);
    EXPECT_LE (most, 2) << "messages handled in one turn of the loop";
}

TEST_F (MessageLoopTurnsTest, ATimerSlowerThanItsPeriodIsCalledOncePerTurn)
{
    struct SlowTimer : juce::Timer
    {
        void timerCallback() override
        {
            ++calls;
            workFor (5.0);
        }
        std::atomic<int> calls { 0 };
    } timer;
    timer.startTimer (1);

    const auto most = mostPerTurn (timer.calls, 300);
    timer.stopTimer();

    EXPECT_GT (timer.calls.load(), 2);
    EXPECT_LE (most, 2) << "calls of a 1 ms timer that works 5 ms, in one turn of the loop";
}

TEST_F (MessageLoopTurnsTest, AWindowThatPaintsSlowlyIsPaintedInBandsBetweenTurns)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";

    SlowToPaint window;
    window.setBounds (40, 40, 400, 400);
    window.addToDesktop (0);
    window.setVisible (true);
    // The first paints tell the window how long painting takes.
    ASSERT_TRUE (pumpUntil ([&] { return ! window.painted.empty(); }, 10000));
    pumpFor (200);

    window.painted.clear();
    window.repaint();
    juce::RectangleList<int> covered;
    pumpUntil ([&] {
        for (auto& area : window.painted)
            covered.add (area);
        return covered.containsRectangle (window.getLocalBounds());
    }, 20000);

    EXPECT_TRUE (covered.containsRectangle (window.getLocalBounds())) << "the whole window is painted in the end";
    ASSERT_GT (window.painted.size(), 1u);
    for (auto& area : window.painted)
        EXPECT_LT (area.getHeight(), 200) << "one turn paints a band of the window, not all of it";
    window.removeFromDesktop();
}
