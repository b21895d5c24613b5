/*
 * Paces the target's repaints from its vertical blank, and skips every repaint while the shared
 * no-painting flag is set.
 */
#include "ui/SyncRepaintProxy.h"

#include "engine/MySharedData.h"

SyncRepaintProxy::SyncRepaintProxy (juce::Component* targetToRepaint)
    : vblank (targetToRepaint, [this] { handleVBlank (juce::Time::getMillisecondCounterHiRes() * 0.001); }),
      target (targetToRepaint),
      sharedData (getSharedData())
{
}

SyncRepaintProxy::~SyncRepaintProxy() = default;

void SyncRepaintProxy::handleVBlank (double timeSeconds)
{
    if (sharedData->noGraphPainting.load() || target == nullptr || ! target->isEnabled())
        return;

    // Only an admitted repaint moves lastRepaintTime, so a refused one is tried again on the next
    // blank.
    if (timeSeconds - lastRepaintTime >= 1.0 / (double) framesPerSecond && frameBudget.admit (timeSeconds))
    {
        target->repaint();
        lastRepaintTime = timeSeconds;
    }
}
