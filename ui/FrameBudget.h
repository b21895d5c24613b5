#pragma once

#include <JuceHeader.h>

#include <cstdint>
#include <utility>
#include <vector>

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

    Animation (the scopes, graphs and traces that move on their own, and a knob's modulation)
    also keeps the editors' drawing to a share of one core: the CPU time of every frame (those of
    the controls too, so that what the host or user moves takes its share first) comes out of an
    allowance that grows by the animation's share of every second, and animation begins or joins
    a frame while the allowance lasts. The share is animationShare for an editor at its first
    size and grows with the area of the open editors' windows, up to maxAnimationShare for a
    window of largeWindowPixels or more (setWindowArea): a larger window's frames cost more. Below
    its allowance, animation still gets floorFramesPerSecond frames a second (as far as the rule
    above admits them), so that it never looks broken, however large the windows: a window whose
    frames are cheap (an editor at its first size) animates at its full pace, a large one at least
    at the floor's, while what a user or host moves (a control's value, a switch, the modulation
    row) still gets a frame whenever the rule above admits one.

    The thread's other work (its CPU time outside frames: the host's traffic and its own drawing,
    the editor's timers, turns of the message loop) comes out of the allowance too, up to
    otherWorkShare of every second: a host that keeps its thread busy (one that automates every
    knob hands the values over and rereads them many times a second) leaves animation less, so
    that the thread stays near animationShare of a core, while animation keeps at least the rest
    of its share however busy the host's thread is.

    Message thread only. */
class FrameBudget : private juce::AsyncUpdater
{
public:
    /** The clock of the thread's CPU time, in seconds (threadCpuNow; tests give one of their
        own). */
    using CpuClock = double (*)() noexcept;

    explicit FrameBudget (CpuClock clock = &threadCpuNow) : cpuClock (clock) {}
    ~FrameBudget() override;

    /** Numbers the frames; a client keeps the number of the last frame it worked in. */
    using FrameNumber = std::int64_t;

    /** What a client's frame work shows. */
    enum class Work
    {
        /** What a user or a host moved: a control's value, a switch, the layout. */
        control,
        /** What moves on its own: scopes, graphs, traces, a knob's modulation. */
        animation
    };

    /** Asks, at `nowSeconds` (high-resolution clock), to do frame work and repaint. True when a
        frame is being made that `lastFrame` has not worked in yet (its work still runs, or it
        began less than joinSeconds ago), or when a new frame may begin: the work of the frames
        before has been followed by as much time without frames. Animation also needs the
        allowance (getAnimationAllowance above 0), unless the frame under way is one animation
        takes part in already, a frame of the floor is due (animation has had fewer than
        floorFramesPerSecond frames a second of late), or the work of the last frame it took
        part in ended maxPauseSeconds ago or more. On true `lastFrame` becomes the frame's number
        and the caller goes on to repaint; on false it asks again later (its change is kept for
        that frame). */
    [[nodiscard]] bool admit (FrameNumber& lastFrame, double nowSeconds, Work work = Work::control);

    /** For animation that asks off the display's blanks (a meter's timer): asks as admit does for
        animation, but while the blanks' animation makes its frames, a frame that only the floor
        would let it begin is left to them: `component` is repainted in the next frame animation
        takes part in instead, and joins that frame's paint. (Begun at a timer's moment, the frame
        would take one of the floor's frames from the blanks' animation, whose components are
        not due then.) True when the caller repaints now. */
    [[nodiscard]] bool admitOffTheBlanks (FrameNumber& lastFrame, double nowSeconds, juce::Component& component);

    /** The stretch of work that began with the frame's first repaint has ended at `nowSeconds`,
        having taken `cpuSeconds` of the thread's CPU time: its length counts as the frame's work,
        and its CPU time comes out of the animation's allowance. The budget calls this itself once
        the message queue reaches the message it posts when the work begins; tests may call it
        directly (without a CPU time, the stretch's length stands for it, and the thread's other
        work is not counted until a stretch with one ends). */
    void workEnded (double nowSeconds, double cpuSeconds);
    void workEnded (double nowSeconds) { workEnded (nowSeconds, -1.0); }

    /** Earliest time (seconds, high-resolution clock) at which a new frame may begin: for
        controls, after the pause the last frame's work imposes; for animation, also once its
        allowance is back above 0 or a frame of the floor is due (or the longest pause has
        passed). */
    [[nodiscard]] double getNextFrameTime (Work work = Work::control) const noexcept;
    /** Work of the last frame so far, in seconds. */
    [[nodiscard]] double getFrameWork() const noexcept { return frameWork; }
    /** The most work of the frames of late, in seconds: the last frame's, or more where an earlier
        one took more (what it took counts recentWorkKept of itself with every frame after it). */
    [[nodiscard]] double getRecentFrameWork() const noexcept { return juce::jmax (frameWork, recentFrameWork); }
    /** The number of the frame being made or made last (0 before the first). */
    [[nodiscard]] FrameNumber getFrameNumber() const noexcept { return frame; }
    /** CPU seconds animation may still take part in frames with at `nowSeconds`: it grows by
        getAnimationShare of every second up to maxAllowanceSeconds, and every stretch of frame
        work takes its CPU time out of it, down to the least that is made up within
        maxPauseSeconds, as does the thread's other work (counted when the budget is next asked,
        not here). */
    [[nodiscard]] double getAnimationAllowance (double nowSeconds) const noexcept;

    /** The area (physical pixels) of an editor's window, `window` standing for it; 0 when it
        closes. The share of the thread animation may take grows with the area of all of them. */
    void setWindowArea (const void* window, double pixels);
    /** The share of one core the frames animation takes part in may take, on average, for the
        windows open now: animationShare up to smallWindowPixels of windows, growing in
        proportion to the area to maxAnimationShare at largeWindowPixels and beyond. */
    [[nodiscard]] double getAnimationShare() const noexcept;
    /** The share for this much window area (physical pixels). */
    [[nodiscard]] static double animationShareFor (double pixels) noexcept;

    /** How long after a frame began other work may still join it (seconds). */
    static constexpr double joinSeconds = 0.005;
    /** The longest pause one frame's work imposes (seconds): the thread was busy with more than
        frames then (a load, a modal loop), and the editor shows life again soon after. */
    static constexpr double maxPauseSeconds = 0.5;
    /** The share of one core the frames animation takes part in may take, on average, in an
        editor at its first size (or smaller). */
    static constexpr double animationShare = 0.12;
    /** The most it grows to for large windows: with the thread's other work, the message thread
        stays within a fifth of a core. */
    static constexpr double maxAnimationShare = 0.17;
    /** Window areas (physical pixels) at which the share starts and stops growing: about an
        editor at its first size with its modulation row, and the largest a 1600 x 1200 screen
        gives one (1224 x 1199). */
    static constexpr double smallWindowPixels = 640.0 * 620.0, largeWindowPixels = 1224.0 * 1199.0;
    /** The frames a second animation gets however far its allowance is spent, as far as the pause
        after each frame's work lets them come: a little above the 24 a second that moving
        pictures need not to look broken, so that blanks that fall unevenly, and a second window
        whose blanks miss a frame now and then, never take a view below. */
    static constexpr double floorFramesPerSecond = 28.0;
    /** What a costly frame's work still counts for in getRecentFrameWork with every frame after
        it. A window's frames differ (some with its animation, some with a knob alone): a costly
        one is remembered for about a second of frames, not forgotten behind a few cheap ones. */
    static constexpr double recentWorkKept = 0.97;
    /** The most of the thread's CPU time outside frames that comes out of the allowance, as a
        share of the time it took place in. */
    static constexpr double otherWorkShare = 0.06;
    static_assert (otherWorkShare < animationShare, "however busy the thread, animation keeps part of its share");
    /** The most allowance animation saves up while its frames are cheap (seconds of CPU time): a
        few frames of a large window in a row, after a pause. */
    static constexpr double maxAllowanceSeconds = 0.05;

    /** One user of the process's budget: a component (or part of one) that repaints on blanks
        or timers. Message thread. */
    class Client
    {
    public:
        /** A client whose frame work shows `kind` (a client may say otherwise per call). */
        explicit Client (Work kind = Work::control) noexcept : work (kind) {}

        /** See FrameBudget::admit. */
        [[nodiscard]] bool admit (double nowSeconds) { return admit (nowSeconds, work); }
        [[nodiscard]] bool admit (double nowSeconds, Work what) { return budget->admit (lastFrame, nowSeconds, what); }
        /** At the high-resolution clock. */
        [[nodiscard]] bool admitNow() { return admit (now()); }
        /** See FrameBudget::admitOffTheBlanks, at the high-resolution clock. */
        [[nodiscard]] bool admitNowOffTheBlanks (juce::Component& component)
        {
            return budget->admitOffTheBlanks (lastFrame, now(), component);
        }
        /** See FrameBudget::getRecentFrameWork. */
        [[nodiscard]] double getRecentFrameWork() const noexcept { return budget->getRecentFrameWork(); }

    private:
        juce::SharedResourcePointer<FrameBudget> budget;
        FrameNumber lastFrame = 0;
        Work work;
    };

    /** Whether `nowSeconds` falls on the blank on which something happened at `thenSeconds`
        (within joinSeconds after it). */
    [[nodiscard]] static bool isOnTheSameBlank (double nowSeconds, double thenSeconds) noexcept
    {
        return nowSeconds >= thenSeconds && nowSeconds - thenSeconds < joinSeconds;
    }

    /** Whether work on the blank at `nowSeconds` joins the editor's frames: the animated
        components (SyncRepaintComponent, at most 40 frames a second) made a frame on this blank
        (`lastFrameBlank`, from the shared data), or the next one is due. Work done then lands in
        that frame's paint instead of a paint of its own between two frames. */
    [[nodiscard]] static bool joinsTheFrames (double nowSeconds, double lastFrameBlank) noexcept
    {
        const auto frameOnThisBlank = isOnTheSameBlank (nowSeconds, lastFrameBlank);
        const auto frameDue = nowSeconds - lastFrameBlank >= 1.0 / 40.0 || nowSeconds < lastFrameBlank;
        return frameOnThisBlank || frameDue;
    }

    /** The high-resolution clock in seconds (monotonic). */
    [[nodiscard]] static double now() noexcept { return juce::Time::getMillisecondCounterHiRes() * 0.001; }
    /** CPU seconds the calling thread has used so far. */
    [[nodiscard]] static double threadCpuNow() noexcept;

private:
    void handleAsyncUpdate() override;
    /** Brings the allowance up to `nowSeconds`: it grows by animationShare of the time since,
        less the thread's CPU time outside frames in it (once a stretch of work has ended on the
        thread's clock), up to otherWorkShare of the time. */
    void growAllowance (double nowSeconds) noexcept;

    const CpuClock cpuClock;
    FrameNumber frame = 0;
    double frameStart = -1.0e9;
    double frameWork = 0.0, recentFrameWork = 0.0;
    /** When the running stretch of work began (negative while none runs), and the thread's CPU
        time then. */
    double workStart = -1.0, workCpuStart = 0.0;
    double nextFrameTime = -1.0e9;
    /** Animation's allowance (CPU seconds) as of allowanceTime. */
    double allowance = maxAllowanceSeconds, allowanceTime = -1.0e9;
    /** The thread's CPU time as of allowanceTime, from which its work outside frames is counted
        (negative while none is known: before the first stretch measured on the thread's clock,
        and after a clock of other times). */
    double otherWorkCpuMark = -1.0;
    /** Whether animation takes part in the frame being made or made last, and when it last began
        or joined a frame, or the work of one it took part in ended. */
    bool animationInFrame = false;
    double lastAnimationTime = -1.0e9;
    /** Frames of the floor due as of floorTime: it grows by floorFramesPerSecond of every second
        up to maxFloorFrames, and each frame animation takes part in takes one. */
    double floorFrames = 1.0, floorTime = -1.0e9;
    static constexpr double maxFloorFrames = 2.0;
    /** Brings floorFrames up to `nowSeconds`. */
    void growFloor (double nowSeconds) noexcept;
    /** Animation takes part in the frame under way: one frame of the floor is taken. */
    void animationJoins (double nowSeconds);
    /** What asked off the blanks to be repainted in the next frame animation takes part in. */
    std::vector<juce::Component::SafePointer<juce::Component>> waitingRepaints;
    /** The open editors' windows and their areas. */
    std::vector<std::pair<const void*, double>> windowAreas;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FrameBudget)
};
