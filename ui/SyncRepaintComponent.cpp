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
