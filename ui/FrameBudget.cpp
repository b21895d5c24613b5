#include "ui/FrameBudget.h"

namespace
{
/** A stretch of work whose end has not been heard of for this long is taken as ended. */
constexpr double staleSeconds = 2.0;
} // namespace

FrameBudget::~FrameBudget()
{
    cancelPendingUpdate();
}

bool FrameBudget::admit (FrameNumber& lastFrame, double nowSeconds)
{
    // Times before the last frame's start come from another clock (a test's own): what was
    // measured on the old one says nothing about the new one.
    if (nowSeconds < frameStart)
    {
        frameStart = -1.0e9;
        nextFrameTime = -1.0e9;
        if (workStart > nowSeconds)
            workStart = nowSeconds;
    }

    // The message that ends a stretch runs after the one that began it; a stretch still open
    // long after that lost its message (a queue cleared at shut-down): it ends here.
    if (workStart >= 0.0 && nowSeconds - workStart > staleSeconds)
        workEnded (nowSeconds);

    const auto working = workStart >= 0.0;
    const auto joinable = working || (nowSeconds >= frameStart && nowSeconds - frameStart < joinSeconds);

    if (frame > 0 && lastFrame != frame && joinable)
    {
        // The frame under way: this work and its paint land in the same stretch.
        lastFrame = frame;
        if (! working)
        {
            workStart = nowSeconds;
            triggerAsyncUpdate();
        }
        return true;
    }

    if (working || nowSeconds < nextFrameTime)
        return false;

    ++frame;
    lastFrame = frame;
    frameStart = nowSeconds;
    frameWork = 0.0;
    workStart = nowSeconds;
    // Reached once the thread has done everything queued before it: the paints of this blank
    // and whatever else the thread had to do meanwhile.
    triggerAsyncUpdate();
    return true;
}

void FrameBudget::workEnded (double nowSeconds)
{
    if (workStart < 0.0)
        return;

    frameWork += juce::jmax (0.0, nowSeconds - workStart);
    workStart = -1.0;
    nextFrameTime = juce::jmax (nextFrameTime, nowSeconds + juce::jmin (frameWork, maxPauseSeconds));
}

void FrameBudget::handleAsyncUpdate()
{
    workEnded (now());
}
