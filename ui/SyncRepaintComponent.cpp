#include "ui/SyncRepaintComponent.h"

#include "engine/MySharedData.h"
#include "ui/EdgeFadedPicture.h"

SyncRepaintComponent::SyncRepaintComponent()
    : vblank (this, [this] { handleVBlank (juce::Time::getMillisecondCounterHiRes() * 0.001); }),
      sharedData (getSharedData())
{
}

SyncRepaintComponent::~SyncRepaintComponent()
{
    if (getComponentEffect() == &edgeFade)
        setComponentEffect (nullptr);
    // The picture fades through edgeFade, which goes before the component's own members.
    if (dynamic_cast<EdgeFadedPicture*> (getCachedComponentImage()) != nullptr)
        setCachedComponentImage (nullptr);
}

void SyncRepaintComponent::handleVBlank (double nowSeconds)
{
    if (! isEnabled())
        return;

    // Every animated component of a window repaints in the paint that follows the blank it asks
    // on. A component whose frame is not quite due joins the frame another one makes on this
    // blank (the blanks of one call lie within a few milliseconds; the next call is a display
    // period later), so that one paint a frame draws them all instead of one paint each.
    const auto interval = 1.0 / (double) framesPerSecond;
    const auto elapsed = nowSeconds - lastRepaintTime;
    auto& frameBlank = sharedData->lastFrameBlank;
    const auto sameBlank = nowSeconds >= frameBlank && nowSeconds - frameBlank < 0.005;
    if ((elapsed >= interval || (sameBlank && elapsed >= 0.25 * interval)) && frameBudget.admit (nowSeconds))
    {
        lastRepaintTime = nowSeconds;
        if (! sameBlank)
            frameBlank = nowSeconds;
        frameDue();
    }
}

bool SyncRepaintComponent::isShowingForFrames()
{
    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;

    auto* peer = getPeer();
    if (peer == nullptr)
        return false;

    const auto now = juce::Time::getMillisecondCounterHiRes() * 0.001;
    if (peer != checkedPeer || now - minimisedCheckTime >= 0.5)
    {
        checkedPeer = peer;
        minimisedCheckTime = now;
        minimised = peer->isMinimised();
    }
    return ! minimised;
}
