#include "editor/ToggleModLink.h"

#include "engine/AutoMod.h"

void toggleModLink (MidiParam* param, AutoMod* mod, juce::ModifierKeys modifiers)
{
    if (param == nullptr || mod == nullptr)
        return;

    param->refreshLinkedParam();
    auto* target = param->getLinkedParam() != nullptr ? param->getLinkedParam() : param;

    // One look at the links and one edit, so that a load thread's change cannot fall between.
    const juce::ScopedLock sl (mod->getLinksLock());
    const auto index = mod->findLinkTo (target);
    const auto scalar = index >= 0 ? mod->getLinks().getReference (index).scalar : 0.0f;

    if (index < 0)
        mod->addLink (target, 0.5f);
    else if (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown())
    {
        if (scalar != 0.0f)
            mod->removeLink (index);
        else
            mod->setLinkScalar (index, 0.5f);
    }
    else
        mod->setLinkScalar (index, 0.5f);
}
