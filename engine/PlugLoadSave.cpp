#include "engine/PlugLoadSave.h"

#include "engine/StopThreadWithoutKilling.h"

InternalPlugin::PlugLoadSave::PlugLoadSave (InternalPlugin& ownerModule)
    : juce::Thread ("Plug Load-Save Thread"), owner (ownerModule)
{
}

InternalPlugin::PlugLoadSave::~PlugLoadSave()
{
    stopForGood (10000);
    waitForThreadToExit (-1);
}

bool InternalPlugin::PlugLoadSave::isWorking() const
{
    if (! isThreadRunning())
        return false;
    const auto m = mode.load();
    return m == loadSettingsMode || m == loadStateMode;
}

void InternalPlugin::PlugLoadSave::finishJob (SettingsLoad settingsLoad, int timeoutMs)
{
    if (! isThreadRunning())
        return;

    // A settings load is short and is never cut off half-applied; any other job is asked to stop.
    if (settingsLoad == SettingsLoad::waitForIt && mode.load() == loadSettingsMode)
        waitForThreadToExit (timeoutMs);
    else
        stopThreadWithoutKilling (*this, timeoutMs);
}

void InternalPlugin::PlugLoadSave::run()
{
    const juce::ScopedLock sl (owner.loadLock);

    // A meta update that came in while the previous job held the lock is applied now, and again
    // when this job ends, however it ends.
    owner.applyDeferredMeta();
    struct ApplyMetaAtEnd
    {
        InternalPlugin& module;
        ~ApplyMetaAtEnd() { module.applyDeferredMeta(); }
    } applyAtEnd { owner };

    switch (mode.load())
    {
        case loadStateMode: loadState(); break;
        case savePresetMode: owner.savePreset(); break;
        case loadSettingsMode: loadSettings(); break;
        default: break;
    }
}

void InternalPlugin::PlugLoadSave::loadState()
{
    owner.requestFadeTarget (-100.0f);

    // Wait for the output to fade out: 25 ms steps, at most about 500 ms when no audio runs.
    for (int waitedMs = 0; owner.isMaster && owner.getFadeLevel() > -100.0f && ! owner.isSuspended();)
    {
        if (threadShouldExit())
            return retryStoppedLoad();
        waitedMs += 25;
        if (waitedMs > 500)
            break;
        wait (25);
    }

    if (threadShouldExit())
        return retryStoppedLoad();

    const auto node = tree;
    if (! node.isValid() || node.getNumChildren() == 0)
    {
        owner.finishStateLoad (generation);
        return;
    }

    bool complete = false;
    {
        const LoadStamp::Scope scope (stamp);
        complete = owner.readStateNode (node);
    }
    if (! complete)
        return retryStoppedLoad();

    owner.finishStateLoad (generation);

    // Restoring writes values without notifying. The host learns them all once each, from the
    // message thread: a plug-in client reports edits from there to the host's own controls. What
    // the load left alone (the host wrote it, or read it when it handed in the state) the host
    // knows already: a report of it could only arrive after a newer write of the host's.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<InternalPlugin> (&owner), loaded = stamp] {
        if (auto* module = weak.get())
            for (auto* registered : module->getParameters())
                if (auto* param = dynamic_cast<MidiParam*> (registered); param == nullptr || param->getValueObject() == nullptr
                                                                           || param->getValueObject()->valueStamp.load() < loaded)
                    registered->sendValueChangedMessageToListeners (registered->getValue());
    });

    if (owner.isMaster && owner.getSettingsNode().getNumProperties() == 0)
    {
        juce::MessageManager::callAsync ([weak = juce::WeakReference<InternalPlugin> (&owner)] {
            if (auto* module = weak.get())
                module->startSettingsLoad();
        });
    }

    owner.sendChangeMessage();

    // The host's client rereads parameters and programs when told. Told from the message thread,
    // the news never meets a client being built or torn down: the client's set-up and teardown
    // wait for the message thread to be between two messages (see the VST3 client's patches).
    juce::MessageManager::callAsync ([weak = juce::WeakReference<InternalPlugin> (&owner)] {
        if (auto* module = weak.get())
            module->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails()
                                           .withLatencyChanged (true)
                                           .withParameterInfoChanged (true)
                                           .withProgramChanged (true)
                                           .withNonParameterStateChanged (false));
    });
}

void InternalPlugin::PlugLoadSave::retryStoppedLoad()
{
    // The state stays pending (the module reports busy and keeps its output faded) until it has
    // been applied whole. Unless a newer load has been handed in meanwhile (that one brings its
    // own message) or the module is going, this load starts again from the beginning.
    if (closing.load())
        return;

    juce::MessageManager::callAsync ([weak = juce::WeakReference<InternalPlugin> (&owner), stopped = generation] {
        if (auto* module = weak.get())
            module->startPendingStateLoad (stopped);
    });
}

void InternalPlugin::PlugLoadSave::stopForGood (int timeoutMs)
{
    closing = true;
    stopThreadWithoutKilling (*this, timeoutMs);
}

void InternalPlugin::PlugLoadSave::loadSettings()
{
    // Remembered settings never replace what the host wrote or set.
    const LoadStamp::Scope scope (LoadStamp::settings);

    const auto settings = tree;
    for (auto* param : owner.params)
        if (param != nullptr && param->persistenceMode == PersistenceMode::settingsOnly)
            param->readSettings (settings);

    owner.loadSettings();
    owner.sendChangeMessage();
}
