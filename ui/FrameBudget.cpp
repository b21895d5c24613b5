#include "ui/FrameBudget.h"

#include <algorithm>
#include <ctime>

namespace
{
/** A stretch of work whose end has not been heard of for this long is taken as ended. */
constexpr double staleSeconds = 2.0;
/** The least allowance: what one frame's cost makes up within the longest pause. */
constexpr double minAllowanceSeconds = -FrameBudget::animationShare * FrameBudget::maxPauseSeconds;
} // namespace

FrameBudget::~FrameBudget()
{
    cancelPendingUpdate();
}

double FrameBudget::threadCpuNow() noexcept
{
    timespec t {};
    if (clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t) != 0)
        return 0.0;
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

double FrameBudget::animationShareFor (double pixels) noexcept
{
    const auto growth = juce::jlimit (0.0, 1.0, (pixels - smallWindowPixels) / (largeWindowPixels - smallWindowPixels));
    return animationShare + growth * (maxAnimationShare - animationShare);
}

double FrameBudget::getAnimationShare() const noexcept
{
    auto pixels = 0.0;
    for (const auto& window : windowAreas)
        pixels += window.second;
    return animationShareFor (pixels);
}

void FrameBudget::setWindowArea (const void* window, double pixels)
{
    windowAreas.erase (std::remove_if (windowAreas.begin(), windowAreas.end(), [window] (const auto& w) { return w.first == window; }),
                       windowAreas.end());
    if (pixels > 0.0)
        windowAreas.emplace_back (window, pixels);
}

double FrameBudget::getAnimationAllowance (double nowSeconds) const noexcept
{
    if (nowSeconds <= allowanceTime)
        return allowance;
    return juce::jmin (maxAllowanceSeconds, allowance + getAnimationShare() * (nowSeconds - allowanceTime));
}

double FrameBudget::getNextFrameTime (Work work) const noexcept
{
    if (work == Work::control || allowance > 0.0 || floorFrames >= 1.0)
        return nextFrameTime;
    const auto allowed = juce::jmin (allowanceTime - allowance / getAnimationShare(), lastAnimationTime + maxPauseSeconds,
                                     floorTime + (1.0 - floorFrames) / floorFramesPerSecond);
    return juce::jmax (nextFrameTime, allowed);
}

void FrameBudget::growFloor (double nowSeconds) noexcept
{
    if (nowSeconds <= floorTime)
        return;
    floorFrames = juce::jmin (maxFloorFrames, floorFrames + floorFramesPerSecond * (nowSeconds - floorTime));
    floorTime = nowSeconds;
}

void FrameBudget::animationJoins (double nowSeconds)
{
    if (! animationInFrame)
        floorFrames = juce::jmax (0.0, floorFrames - 1.0);
    animationInFrame = true;
    lastAnimationTime = nowSeconds;

    // What waited for this frame repaints in it.
    const auto waiting = std::move (waitingRepaints);
    waitingRepaints.clear();
    for (const auto& component : waiting)
        if (auto* c = component.getComponent())
            c->repaint();
}

bool FrameBudget::admitOffTheBlanks (FrameNumber& lastFrame, double nowSeconds, juce::Component& component)
{
    // Animation on the blanks is under way when it had a frame within the floor's spacing and a
    // little more; an ask that its allowance or a frame under way admits goes ahead as admit lets
    // it.
    const auto blanksAnimating = nowSeconds >= lastAnimationTime && nowSeconds - lastAnimationTime < 2.0 / floorFramesPerSecond;
    const auto frameUnderWay = frame > 0 && lastFrame != frame && animationInFrame
                               && (workStart >= 0.0 || isOnTheSameBlank (nowSeconds, frameStart));
    if (! blanksAnimating || frameUnderWay || getAnimationAllowance (nowSeconds) > 0.0)
        return admit (lastFrame, nowSeconds, Work::animation);

    for (const auto& waiting : waitingRepaints)
        if (waiting.getComponent() == &component)
            return false;
    waitingRepaints.emplace_back (&component);
    return false;
}

void FrameBudget::growAllowance (double nowSeconds) noexcept
{
    if (nowSeconds <= allowanceTime)
        return;
    // Work outside frames: while a stretch runs, its CPU time is counted when it ends.
    auto otherWork = 0.0;
    if (otherWorkCpuMark >= 0.0 && workStart < 0.0)
    {
        const auto cpu = cpuClock();
        const auto elapsed = nowSeconds - allowanceTime;
        otherWork = juce::jlimit (0.0, otherWorkShare * elapsed, cpu - otherWorkCpuMark);
        otherWorkCpuMark = cpu;
    }
    allowance = juce::jmin (maxAllowanceSeconds, allowance + getAnimationShare() * (nowSeconds - allowanceTime) - otherWork);
    allowanceTime = nowSeconds;
}

bool FrameBudget::admit (FrameNumber& lastFrame, double nowSeconds, Work work)
{
    // Times before the last frame's start come from another clock (a test's own): what was
    // measured on the old one says nothing about the new one.
    if (nowSeconds < frameStart)
    {
        otherWorkCpuMark = -1.0;
        frameStart = -1.0e9;
        nextFrameTime = -1.0e9;
        lastAnimationTime = -1.0e9;
        allowance = maxAllowanceSeconds;
        allowanceTime = nowSeconds;
        floorFrames = maxFloorFrames;
        floorTime = nowSeconds;
        if (workStart > nowSeconds)
            workStart = nowSeconds;
    }
    growAllowance (nowSeconds);
    growFloor (nowSeconds);

    // The message that ends a stretch runs after the one that began it; a stretch still open
    // long after that lost its message (a queue cleared at shut-down): it ends here.
    if (workStart >= 0.0 && nowSeconds - workStart > staleSeconds)
    {
        workEnded (nowSeconds);
        otherWorkCpuMark = -1.0;
    }

    const auto working = workStart >= 0.0;
    const auto joinable = working || isOnTheSameBlank (nowSeconds, frameStart);

    // Animation keeps to its share of the thread, but never below the floor's frames, and is never
    // held off longer than the longest pause (while controls take every frame, it still shows
    // life).
    const auto animation = work == Work::animation;
    const auto allowed = ! animation || allowance > 0.0 || floorFrames >= 1.0 || nowSeconds - lastAnimationTime >= maxPauseSeconds;

    auto beginStretch = [this, nowSeconds] {
        workStart = nowSeconds;
        workCpuStart = cpuClock();
        // Reached once the thread has done everything queued before it: the paints of this
        // blank and whatever else the thread had to do meanwhile.
        triggerAsyncUpdate();
    };

    if (frame > 0 && lastFrame != frame && joinable)
    {
        // The frame under way: this work and its paint land in the same stretch (animation joins
        // a frame of controls only while its allowance lasts).
        if (animation && ! animationInFrame && ! allowed)
            return false;
        lastFrame = frame;
        if (animation)
            animationJoins (nowSeconds);
        if (! working)
            beginStretch();
        return true;
    }

    if (working || nowSeconds < nextFrameTime || ! allowed)
        return false;

    ++frame;
    lastFrame = frame;
    frameStart = nowSeconds;
    recentFrameWork = recentWorkKept * juce::jmax (frameWork, recentFrameWork);
    frameWork = 0.0;
    animationInFrame = false;
    if (animation)
        animationJoins (nowSeconds);
    beginStretch();
    return true;
}

void FrameBudget::workEnded (double nowSeconds, double cpuSeconds)
{
    if (workStart < 0.0)
        return;

    // Grown while the stretch still counts as running: its CPU time is taken out below, not as
    // other work.
    growAllowance (nowSeconds);
    const auto length = juce::jmax (0.0, nowSeconds - workStart);
    frameWork += length;
    workStart = -1.0;
    nextFrameTime = juce::jmax (nextFrameTime, nowSeconds + juce::jmin (frameWork, maxPauseSeconds));

    // A thread uses no more CPU time than the time that passed (its clock may jump where a host
    // moves the editor's message handling to another thread).
    allowance = juce::jmax (minAllowanceSeconds, allowance - (cpuSeconds >= 0.0 ? juce::jmin (cpuSeconds, length) : length));
    // A stretch measured on the thread's clock: what the thread does until the next frame is
    // counted as its other work.
    if (cpuSeconds >= 0.0)
        otherWorkCpuMark = workCpuStart + cpuSeconds;
    if (animationInFrame)
        lastAnimationTime = juce::jmax (lastAnimationTime, nowSeconds);
}

void FrameBudget::handleAsyncUpdate()
{
    workEnded (now(), juce::jmax (0.0, cpuClock() - workCpuStart));
}
