#pragma once

#include <JuceHeader.h>

#include <cstdint>

/** The message thread's allowance for the editors' frame work, shared by every open editor of
    the process (hold it through juce::SharedResourcePointer, or through a Client).

    The framework paints whatever was invalidated on each of its vertical blanks, which on Linux
    are a plain timer at the display's rate; a timer that is due again when its callback returns
    is called again within the same message. So when drawing a frame takes longer than the
    display period, the blanks never leave the message thread, and a host that serves the
    plug-in's messages from its own event loop freezes. The budget therefore decides when
    repaints may be asked for at all: a frame's work (everything the thread does from the first
    repaint asked for in it until its message queue has been emptied, the paints included) is
    followed by at least as much time in which no new frame begins, so the thread is free at
    least half of the time on any machine, build, window size or number of editors. Frames that
    fall into that time are skipped; work that asks while a frame is being made joins it.

    Message thread only. */
class FrameBudget : private juce::AsyncUpdater
{
public:
    FrameBudget() = default;
    ~FrameBudget() override;

    /** Numbers the frames; a client keeps the number of the last frame it worked in. */
    using FrameNumber = std::int64_t;

    /** Asks, at `nowSeconds` (high-resolution clock), to do frame work and repaint. True when a
        frame is being made that `lastFrame` has not worked in yet (its work still runs, or it
        began less than joinSeconds ago), or when a new frame may begin: the work of the frames
        before has been followed by as much time without frames. On true `lastFrame` becomes the
        frame's number and the caller goes on to repaint; on false it asks again later (its
        change is kept for that frame). */
    [[nodiscard]] bool admit (FrameNumber& lastFrame, double nowSeconds);

    /** The stretch of work that began with the frame's first repaint has ended at `nowSeconds`:
        its length counts as the frame's work. The budget calls this itself once the message
        queue reaches the message it posts when the work begins; tests may call it directly. */
    void workEnded (double nowSeconds);

    /** Earliest time (seconds, high-resolution clock) at which a new frame may begin. */
    [[nodiscard]] double getNextFrameTime() const noexcept { return nextFrameTime; }
    /** Work of the last frame so far, in seconds. */
    [[nodiscard]] double getFrameWork() const noexcept { return frameWork; }
    /** The number of the frame being made or made last (0 before the first). */
    [[nodiscard]] FrameNumber getFrameNumber() const noexcept { return frame; }

    /** How long after a frame began other work may still join it (seconds). */
    static constexpr double joinSeconds = 0.005;
    /** The longest pause one frame's work imposes (seconds): the thread was busy with more than
        frames then (a load, a modal loop), and the editor shows life again soon after. */
    static constexpr double maxPauseSeconds = 0.5;

    /** One user of the process's budget: a component (or part of one) that repaints on blanks
        or timers. Message thread. */
    class Client
    {
    public:
        /** See FrameBudget::admit. */
        [[nodiscard]] bool admit (double nowSeconds) { return budget->admit (lastFrame, nowSeconds); }
        /** At the high-resolution clock. */
        [[nodiscard]] bool admitNow() { return admit (now()); }

    private:
        juce::SharedResourcePointer<FrameBudget> budget;
        FrameNumber lastFrame = 0;
    };

    /** Whether work on the blank at `nowSeconds` joins the editor's frames: the animated
        components (SyncRepaintComponent, at most 40 frames a second) made a frame on this blank
        (`lastFrameBlank`, from the shared data), or the next one is due. Work done then lands in
        that frame's paint instead of a paint of its own between two frames. */
    [[nodiscard]] static bool joinsTheFrames (double nowSeconds, double lastFrameBlank) noexcept
    {
        const auto frameOnThisBlank = nowSeconds >= lastFrameBlank && nowSeconds - lastFrameBlank < joinSeconds;
        const auto frameDue = nowSeconds - lastFrameBlank >= 1.0 / 40.0 || nowSeconds < lastFrameBlank;
        return frameOnThisBlank || frameDue;
    }

    /** The high-resolution clock in seconds (monotonic). */
    [[nodiscard]] static double now() noexcept { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

private:
    void handleAsyncUpdate() override;

    FrameNumber frame = 0;
    double frameStart = -1.0e9;
    double frameWork = 0.0;
    /** When the running stretch of work began; negative while none runs. */
    double workStart = -1.0;
    double nextFrameTime = -1.0e9;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FrameBudget)
};
