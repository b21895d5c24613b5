#include "editor/BlankModUI.h"

#include "engine/InternalPlugin.h"

namespace
{
constexpr int chooserTypes[] = { ModType::adsr, ModType::lfo, ModType::audio, ModType::env, ModType::seq, ModType::curve };
} // namespace

BlankModUI::BlankModUI (AutoMod* modulator, InternalPlugin* owner)
    : ModEditorBase (modulator), module (owner)
{
    for (const auto type : chooserTypes)
    {
        auto* button = buttons.add (new juce::TextButton (ModType::getDisplayName (type)));
        button->onClick = [this, type] { chooseType (type); };
        addAndMakeVisible (button);
    }
    resized();
}

BlankModUI::~BlankModUI() = default;

void BlankModUI::setModule (InternalPlugin* owner)
{
    module = owner;
}

void BlankModUI::chooseType (int type)
{
    auto* owner = module.get();
    if (owner == nullptr)
        return;

    const auto index = owner->getMods().indexOf (mod.get());
    if (index >= 0)
        owner->setModType (index, type);
}

void BlankModUI::resized()
{
    ModEditorBase::resized();
    auto area = getDisplayArea().withTrimmedTop (10);
    const auto w = area.getWidth() / juce::jmax (1, buttons.size());
    for (auto* button : buttons)
        button->setBounds (area.removeFromLeft (w).reduced (3).withHeight (32));
}
