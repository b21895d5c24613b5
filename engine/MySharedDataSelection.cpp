// The selection members of MySharedData, kept apart from the rest because they need the full
// modulator and parameter classes.
#include "engine/MySharedData.h"

#include "engine/AutoMod.h"
#include "engine/InternalPlugin.h"
#include "engine/MidiParam.h"

void MySharedData::setSelectedMod (AutoMod* mod)
{
    if (selectedMod.get() == mod)
        return;
    selectedMod = mod;
    sendChangeMessage();
}

AutoMod* MySharedData::getSelectedMod() const
{
    return selectedMod.get();
}

void MySharedData::clearSelectedModQuietly()
{
    selectedMod = nullptr;
}

void MySharedData::setLastTouchedParam (MidiParam* param)
{
    lastTouchedParam = param;
}

MidiParam* MySharedData::getLastTouchedParam() const
{
    return lastTouchedParam.get();
}

void MySharedData::startLinkMode (AutoMod* mod, InternalPlugin* effect, juce::Colour colour)
{
    linkEffect = effect;
    linkColour = colour;
    linkMode = true;
    setSelectedMod (mod);
}

void MySharedData::endLinkMode()
{
    linkMode = false;
}

bool MySharedData::isLinkModeOn()
{
    if (! linkMode.load())
        return false;

    // Read while painting too: a list busy elsewhere leaves link mode as it is.
    auto* effect = linkEffect.get();
    if (effect == nullptr || ! effect->listsMod (selectedMod.get(), false))
        linkMode = false;
    return linkMode.load();
}

InternalPlugin* MySharedData::getLinkModeEffect()
{
    return isLinkModeOn() ? linkEffect.get() : nullptr;
}

bool MySharedData::isLinkTarget (const MidiParam* param)
{
    auto* effect = getLinkModeEffect();
    if (effect == nullptr || param == nullptr)
        return false;
    if (effect->ownsControl (param))
        return true;

    // The effects nested in it (the product's sub-effects) are driven by its modulators too.
    const juce::ScopedLock sl (instanceLock);
    for (auto* instance : instances)
    {
        auto nested = false;
        for (auto* owner = instance != nullptr ? instance->getOwnerEffect() : nullptr; owner != nullptr && ! nested;
             owner = owner->getOwnerEffect())
            nested = owner == effect;
        if (nested && instance->ownsControl (param))
            return true;
    }
    return false;
}
