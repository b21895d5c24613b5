#include "ui/SettingsWindow.h"

namespace
{
juce::Array<juce::Component::SafePointer<juce::Component>>& detachedWindows()
{
    static juce::Array<juce::Component::SafePointer<juce::Component>> list;
    return list;
}
} // namespace

SettingsWindow::SettingsWindow()
{
    setName ("Settings Window");
}

SettingsWindow::~SettingsWindow()
{
    auto& list = detachedWindows();
    for (int i = list.size(); --i >= 0;)
        if (list.getReference (i).getComponent() == this)
            list.remove (i);
}

void SettingsWindow::detachToDesktop (juce::Component* component)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (component == nullptr || component->isOnDesktop())
        return;

    if (auto* parent = component->getParentComponent())
        parent->removeChildComponent (component);

    component->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    detachedWindows().add (component);
    component->toFront (true);
}

void SettingsWindow::removeAllFromDesktop()
{
    JUCE_ASSERT_MESSAGE_THREAD
    for (auto& entry : detachedWindows())
        if (auto* component = entry.getComponent())
            component->removeFromDesktop();
}

int SettingsWindow::getNumDetached()
{
    return detachedWindows().size();
}
