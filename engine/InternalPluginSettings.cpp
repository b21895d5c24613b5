// The module's settings node (favourites, "Live", arm-to-record, every parameter's settings),
// the busy queries of its load thread and its usage-session start.

#include "engine/InternalPlugin.h"

#include "engine/MySharedData.h"
#include "engine/PlugLoadSave.h"
#include "engine/StoredValues.h"

namespace
{
juce::Identifier favouriteKey (int slot)
{
    return "favorite" + juce::String (slot);
}
} // namespace

bool InternalPlugin::isBusyLoading()
{
    if (statePending.load())
        return true;
    return loadSaveThread != nullptr && loadSaveThread->isWorking();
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
    if (! isMaster || getSettingsNode().getNumProperties() > 0 || loadSaveThread == nullptr || loadSaveThread->isClosing())
        return;

    // A running job is left to finish: a state load starts the settings load itself when it ends,
    // and a running settings load is this very job.
    if (loadSaveThread->isThreadRunning())
        return;

    loadSaveThread->mode = PlugLoadSave::loadSettingsMode;
    loadSaveThread->startThread();
}

void InternalPlugin::loadSettings()
{
    if (juce::Thread::currentThreadShouldExit())
        return;

    // The node is shared with every other instance of this product, which may be loading or
    // saving it on other threads: reading adds the children it misses.
    const juce::ScopedLock settingsLock (sharedData->getSettingsLock());

    auto node = sharedData->getSettings (getName());
    if (! node.isValid())
        return;

    {
        const juce::ScopedLock sl (treeLock);
        settingsNode = node;
    }

    node.setProperty ("pluginName", getName(), nullptr);

    liveParam.readState (node);
    setLiveMode (liveParam.getPlainValue() != 0.0f);

    armToRec = StoredValues::toBool (node.getProperty ("armToRec"), armToRec);

    {
        const juce::ScopedLock sl (presetLock);
        favourites.clear();
        for (int slot = 0; slot < numFavourites; ++slot)
            favourites.add (StoredValues::toText (node.getProperty (favouriteKey (slot), juce::String())));
    }

    for (auto* param : params)
        if (param != nullptr)
            param->readSettings (node);

    sharedData->settingsReady.exchange (true);
}

void InternalPlugin::saveSettings()
{
    auto node = getSettingsNode();
    if (! node.isValid())
        return;

    // The node is shared with the product's other instances (see loadSettings); the file is
    // written from a copy, outside the lock.
    juce::ValueTree written;
    {
        const juce::ScopedLock settingsLock (sharedData->getSettingsLock());

        for (int slot = 0; slot < numFavourites; ++slot)
            node.setProperty (favouriteKey (slot), getFavourite (slot), nullptr);

        liveParam.writeState (node);
        node.setProperty ("armToRec", armToRec, nullptr);

        for (auto* param : params)
            if (param != nullptr)
                param->writeSettings (node);

        if (node.hasProperty ("pluginName"))
            written = node.createCopy();
    }

    // The file is named after this module (never after a key read from the file) and replaced
    // only by a completely written one; nothing else at that path is removed. The name is the
    // node's own, given when the module loaded it: the destructor calls this when only the base
    // of the module is left, whose name is not the module's.
    if (written.isValid())
        sharedData->saveSettingsFile (written.getType().toString(), written);
}

void InternalPlugin::startUsageSession()
{
    if (! isMaster || usageSessionStarted)
        return;

    usageSessionStarted = true;
    webClient.startSession (getName(), (float) getVersion());
}
