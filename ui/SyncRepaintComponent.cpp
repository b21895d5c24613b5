#include "ui/SyncRepaintComponent.h"

#include "engine/MySharedData.h"

SyncRepaintComponent::SyncRepaintComponent()
    : vblank (this, [this] { handleVBlank (juce::Time::getMillisecondCounterHiRes() * 0.001); }),
      sharedData (getSharedData())
{
}

SyncRepaintComponent::~SyncRepaintComponent()
{
    if (getComponentEffect() == &edgeFade)
        setComponentEffect (nullptr);
}

void SyncRepaintComponent::handleVBlank (double nowSeconds)
{
    if (! isEnabled())
        return;

    if (nowSeconds - lastRepaintTime >= 1.0 / (double) framesPerSecond)
    {
        lastRepaintTime = nowSeconds;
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
