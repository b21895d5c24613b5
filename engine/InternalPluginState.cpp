// The module's state, load thread and settings: the hooks that the state subsystem fills in.

#include "engine/InternalPlugin.h"

#include "engine/MySharedData.h"
#include "engine/PlugLoadSave.h"
#include "engine/SafeValueTreeReader.h"
#include "engine/StopThreadWithoutKilling.h"

InternalPlugin::PlugLoadSave::PlugLoadSave (InternalPlugin& ownerModule)
    : juce::Thread ("Plug Load-Save Thread"), owner (ownerModule)
{
}

InternalPlugin::PlugLoadSave::~PlugLoadSave()
{
    stopThreadWithoutKilling (*this, 10000);
    waitForThreadToExit (-1);
}

void InternalPlugin::PlugLoadSave::run()
{
    const juce::ScopedLock sl (owner.loadLock);

    if (mode.load() == loadSettingsMode)
    {
        owner.loadSettings();
        owner.sendChangeMessage();
    }
}

bool InternalPlugin::isBusyLoading()
{
    if (loadSaveThread == nullptr || ! loadSaveThread->isThreadRunning())
        return false;
    const auto m = loadSaveThread->mode.load();
    return m == PlugLoadSave::loadSettingsMode || m == PlugLoadSave::loadStateMode;
}

bool InternalPlugin::isBusySaving()
{
    if (loadSaveThread == nullptr || ! loadSaveThread->isThreadRunning())
        return false;
    const auto m = loadSaveThread->mode.load();
    return m == PlugLoadSave::savingMode || m == PlugLoadSave::savePresetMode;
}

void InternalPlugin::startSettingsLoad()
{
    if (! isMaster || settingsNode.getNumProperties() > 0 || loadSaveThread == nullptr)
        return;

    if (loadSaveThread->isThreadRunning())
        stopThreadWithoutKilling (*loadSaveThread, 1000);
    if (loadSaveThread->isThreadRunning())
        return;

    loadSaveThread->mode = PlugLoadSave::loadSettingsMode;
    loadSaveThread->startThread();
}

void InternalPlugin::loadSettings()
{
    if (juce::Thread::currentThreadShouldExit())
        return;

    settingsNode = sharedData->getSettings (getName());
    settingsNode.setProperty ("pluginName", getName(), nullptr);
    sharedData->settingsReady.exchange (true);
}

void InternalPlugin::saveSettings() {}

void InternalPlugin::startUsageSession()
{
    if (! isMaster || usageSessionStarted)
        return;

    usageSessionStarted = true;
    webClient.startSession (getName(), (float) getVersion());
}

juce::ValueTree InternalPlugin::createStateTree()
{
    return juce::ValueTree (getStateIdentifier());
}

void InternalPlugin::SaveStateNode (juce::ValueTree target)
{
    if (! target.isValid())
        return;

    const auto node = createStateTree();
    auto child = target.getOrCreateChildWithName (node.getType(), nullptr);
    child.copyPropertiesAndChildrenFrom (node, nullptr);

    const auto asset = metaTree.getChildWithName ("asset");
    if (asset.isValid())
        target.addChild (asset.createCopy(), 0, nullptr);
}

void InternalPlugin::LoadStateNode (juce::ValueTree) {}

void InternalPlugin::setPresetMeta (juce::ValueTree tree)
{
    const juce::ScopedTryLock sl (loadLock);
    if (! sl.isLocked() || ! tree.isValid())
        return;

    metaTree.copyPropertiesFrom (tree, nullptr);
    const auto asset = tree.getChildWithName ("asset");
    if (asset.isValid())
        metaTree.addChild (asset.createCopy(), 0, nullptr);
    const auto state = metaTree.getChildWithName ("state");
    if (state.isValid())
        metaTree.removeChild (state, nullptr);
}

void InternalPlugin::loadStateTree (juce::ValueTree tree)
{
    resetPresetMeta();
    setPresetMeta (tree);
    LoadStateNode (tree);
}

void InternalPlugin::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state ("state");
    state.copyPropertiesFrom (metaTree, nullptr);
    SaveStateNode (state);
    juce::MemoryOutputStream out (destData, false);
    state.writeToStream (out);
}

void InternalPlugin::setStateInformation (const void* data, int sizeInBytes)
{
    // The host's chunk may be damaged or foreign: read with every count bounded.
    const auto tree = SafeValueTreeReader::readFromData (data, (size_t) juce::jmax (0, sizeInBytes));
    setPresetMeta (tree);
    LoadStateNode (tree);
}
