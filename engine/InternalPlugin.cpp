#include "engine/InternalPlugin.h"

#include "editor/AP_Editor.h"
#include "engine/CurrentEffectScope.h"
#include "engine/MySharedData.h"
#include "engine/PlugLoadSave.h"
#include "engine/StopThreadWithoutKilling.h"
#include "engine/ThreadRole.h"
#include "presets/PresetSearcher.h"
#include "presets/Preset_Scanner.h"
#include "ui/RegisteredObjects.h"
#include "ui/StyleSheet.h"

namespace
{
/** Colours of the enable parameter and of "Live". */
const juce::Colour enableColour { 0xff4fc3f7 };
const juce::Colour liveColour { 0xffff7043 };

juce::NormalisableRange<float> switchRange() { return { 0.0f, 1.0f }; }

juce::NormalisableRange<float> recordLengthRange()
{
    juce::NormalisableRange<float> range (0.25f, 4.0f);
    range.setSkewForCentre (1.0f);
    return range;
}

/** Whether the process-wide account lookup has run. */
std::atomic<bool> userInfoRequested { false };
} // namespace

//==================================================================================================
InternalPlugin::InternalPlugin (const BusesProperties& buses)
    : juce::AudioPluginInstance (buses),
      recordLength ("none", recordLengthRange()),
      recordSync ("none", switchRange()),
      webClient(),
      sharedData (getSharedData()),
      enableParam ("intPlugEnabled", switchRange()),
      mixParam ("Mix", juce::NormalisableRange<float> (0.0f, 100.0f)),
      liveParam ("Live", switchRange())
{
    // The limiter works in samples: 44 to pull a peak down, 4410 to let go.
    limiter.setThreshold (0.0f);
    limiter.setAttack (44.1f);
    limiter.setRelease (4410.0f);

    parent = CurrentEffectScope::getCurrentEffect();

    auto* style = sharedData->getStyleSheet();

    // "intPlugEnabled"
    enableParam.setName ("Enabled", HostName::replace);
    enableParam.setDefaultValue (1.0f, ValueScale::normalised);
    enableParam.setNormalisedValue (1.0f, Notify::no, 0.0);
    enableParam.buttonMode = ButtonMode::toggle;
    enableParam.getValueObject()->integer.store (true); // a two-state switch to hosts
    enableParam.persistenceMode = PersistenceMode::stateAndSettings;
    if (style != nullptr)
    {
        enableParam.getValueObject()->setIconPath (style->speakerIcon.getPath());
        enableParam.getValueObject()->setSecondaryIconPath (style->muteIcon.getPath());
    }
    enableParam.getValueObject()->setColour (enableColour, SecondFill::fullColour);

    // "Mix"
    mixParam.setUnits ("%");
    mixParam.setDefaultValue (1.0f, ValueScale::normalised);
    mixParam.setPlainValue (100.0f);

    // "Live"
    liveParam.setDefaultValue (0.0f, ValueScale::normalised);
    liveParam.setNormalisedValue (0.0f, Notify::no, 0.0);
    liveParam.buttonMode = ButtonMode::toggle;
    liveParam.getValueObject()->integer.store (true);
    if (style != nullptr)
        liveParam.getValueObject()->setIconPath (style->lightningIcon.getPath());
    liveParam.getValueObject()->setColour (liveColour, SecondFill::fullColour);
    liveParam.onValueChange = [this] { setLiveMode (liveParam.getPlainValue() != 0.0f); };

    // Record length: a beat range in measures, 1/4 to 4.
    recordLength.setRangeSet (1, recordLengthRange());
    recordLength.setQIndex (3);
    recordLength.setUnits ("meas");
    recordLength.setValueNames ({ "1/4", "1/2", "1", "2", "4" }, ValueNameReading::value);
    recordLength.valueFormat = "1/";
    recordLength.setPlainValue (1.0f);

    // Record sync
    recordSync.setPlainValue (0.0f);
    if (style != nullptr)
    {
        recordSync.getValueObject()->setIconPath (style->cycleIcon.getPath());
        recordSync.getValueObject()->setSecondaryIconPath (style->cycleIcon.getPath());
    }
    recordSync.getValueObject()->setColour (enableColour, SecondFill::fullColour);

    loadSaveThread = std::make_unique<PlugLoadSave> (*this);
    presetSearcher = std::make_unique<PresetSearcher> (*this);

    initModulators();

    postedActions = std::make_unique<AudioToMessageQueue<PostedAction>> (
        16, [this] (const PostedAction& action) { handlePostedAction (action); });

    webClient.setUserData (sharedData->getUserData());
    sharedData->addInstance (this);

    // The client calls back on its own thread (or a download's): the replies are handled on the
    // message thread, and not at all once the module has gone.
    webClient.responseCallback = [weak = juce::WeakReference<InternalPlugin> (this)] {
        juce::MessageManager::callAsync ([weak] {
            if (auto* module = weak.get())
                module->handleWebResponse();
        });
    };

    metaTree.addListener (this);
    loadedState.addListener (this);
}

const juce::String InternalPlugin::getProgramName (int)
{
    const auto name = getLoadedPresetName();
    return name.isNotEmpty() ? name : defaultPresetName;
}

InternalPlugin::~InternalPlugin()
{
    // Nothing posted from here on reaches this module.
    postedActions.reset();
    hostWrites.reset();
    releasePool.setReleaseCheck (nullptr);

    sharedData->removeInstance (this);

    // A host may destroy an instance on a thread that is not the framework's message thread: the
    // module's windows and registered objects go holding the message manager's lock.
    const auto lockMessageManager = [] {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && ! mm->isThisTheMessageThread() ? std::make_unique<juce::MessageManagerLock>() : nullptr;
    };

    // The panels, detached windows and overlay screens this instance opened go with it.
    if (RegisteredObjects::count (this) > 0 || RegisteredObjects::countWindows (this) > 0)
    {
        const auto lock = lockMessageManager();
        deleteRegisteredObjects (this);
    }

    stopThreads();
    webClient.responseCallback = nullptr;

    masterReference.clear();
    for (auto* param : params)
    {
        const juce::ScopedLock sl (param->getParamStateLock());
        param->paramState.removeListener (this);
    }
    {
        const juce::ScopedLock sl (treeLock);
        metaTree.removeListener (this);
        loadedState.removeListener (this);
    }
    cancelPendingUpdate();

    if (isMaster)
        saveSettings();

    // The framework owns the registered parameters; the list only refers to them.
    const auto& registered = getParameters();
    for (int i = params.size(); --i >= 0;)
        if (registered.contains (params[i]))
            params.remove (i, false);
}

void InternalPlugin::stopThreads()
{
    if (presetSearcher != nullptr)
        stopThreadWithoutKilling (*presetSearcher, 3000);
    if (contentRescanner != nullptr)
        stopThreadWithoutKilling (*contentRescanner, 10000);
    if (loadSaveThread != nullptr)
        loadSaveThread->stopForGood (6000);
    stopThreadWithoutKilling (webClient, 10000);

    // A thread that outlived its time-out is finishing its job (it is never killed, least of all
    // while it holds the load lock); what it uses must outlive it.
    for (juce::Thread* thread : { static_cast<juce::Thread*> (presetSearcher.get()),
                                  static_cast<juce::Thread*> (contentRescanner.get()),
                                  static_cast<juce::Thread*> (loadSaveThread.get()),
                                  static_cast<juce::Thread*> (&webClient) })
        if (thread != nullptr && juce::Thread::getCurrentThreadId() != thread->getThreadId())
            thread->waitForThreadToExit (-1);
}

//==================================================================================================
// Framework answers

juce::AudioProcessorEditor* InternalPlugin::createEditor()
{
    sharedData->initialiseInterface();
    return new AP_Editor (createEffectComponent(), this);
}

const juce::String InternalPlugin::getInputChannelName (int channelIndex) const
{
    return juce::String (channelIndex + 1);
}

const juce::String InternalPlugin::getOutputChannelName (int channelIndex) const
{
    return juce::String (channelIndex + 1);
}

const juce::String InternalPlugin::getParameterName (int parameterIndex)
{
    if (auto* param = findRegistered (parameterIndex))
        return param->getName (10).substring (0, 10);
    return {};
}

juce::AudioProcessorParameter* InternalPlugin::findRegistered (int index) const
{
    return juce::isPositiveAndBelow (index, getParameters().size()) ? getParameters()[index] : nullptr;
}

void InternalPlugin::fillInPluginDescription (juce::PluginDescription& description) const
{
    description.name = getName();
    description.descriptiveName = getName();
    description.fileOrIdentifier = getName();
    description.pluginFormatName = "custom";
    description.category = "Native";
    description.manufacturerName = "Morvane Software";
    description.version = "9.37";
    description.uniqueId = descriptionNumber;
    description.deprecatedUid = descriptionNumber;
    description.lastFileModTime = juce::Time (0);
    description.lastInfoUpdateTime = juce::Time (0);
    description.numInputChannels = getTotalNumInputChannels();
    description.numOutputChannels = getTotalNumOutputChannels();
    description.isInstrument = describesItselfAsInstrument();
}

double InternalPlugin::getVersion() const
{
    juce::PluginDescription description;
    fillInPluginDescription (description);
    return description.version.getDoubleValue();
}

juce::String InternalPlugin::getStateIdentifier() const
{
    return getName().retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

bool InternalPlugin::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in.size() <= 2 && out.size() <= 2 && in == out && ! in.isDisabled();
}

void InternalPlugin::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    if (newPlayHead != nullptr)
        juce::AudioPluginInstance::setPlayHead (newPlayHead);
}

//==================================================================================================
// Master role and parameters

void InternalPlugin::setAsMasterProcessor (bool shouldBeMaster)
{
    isMaster = shouldBeMaster;

    if (shouldBeMaster)
        sharedData->addInstance (this);

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* param = params[i])
            param->takesBlockModulation = true;

    if (shouldBeMaster)
    {
        if (presetSearcher != nullptr && ! presetSearcher->done)
            presetSearcher->startTimer (400);

        juce::MessageManager::callAsync ([weak = juce::WeakReference<InternalPlugin> (this)] {
            if (auto* module = weak.get())
                module->startSettingsLoad();
        });
    }
}

void InternalPlugin::registerParameters()
{
    if (hostWrites == nullptr)
    {
        // Room for a few writes of every parameter between two visits of the message thread; a
        // parameter whose write did not fit catches up when the queue is emptied.
        hostWrites = std::make_unique<MidiParam::HostWriteQueue> (
            16 + 4 * getNumParams(), [] (const MidiParam::HostWrite& write) { write.param->handleHostWrite (write.event); },
            MidiParam::HostWriteQueue::Drain::automatic,
            [this] {
                for (auto* param : params)
                    if (param != nullptr)
                        param->catchUpDroppedHostWrites();
            });
    }

    // Before its first registration no host holds the module: every value written so far is one
    // of its start values, some set through the framework's setter, which marks a value as the
    // host's. Left marked, they would read as host writes and keep the default preset from
    // loading.
    const auto firstRegistration = getParameters().isEmpty();

    for (int i = getParameters().size(); i < getNumParams(); ++i)
    {
        if (auto* param = params[i])
        {
            if (firstRegistration && param->getValueObject() != nullptr)
                param->getValueObject()->valueStamp.store (LoadStamp::unstamped);

            addHostedParameter (std::unique_ptr<HostedParameter> (param));
            param->addListener (this);
            param->prepareForHostWrites (hostWrites.get());

            // Edits of a parameter tell the presets box that the loaded preset changed.
            const juce::ScopedLock sl (param->getParamStateLock());
            param->paramState.addListener (this);
        }
    }

    const auto user = sharedData->getUserData();
    const auto email = user.getProperty ("email").toString();
    if (email.isNotEmpty() && email != MySharedData::loggedOutEmail
        && ! userInfoRequested.exchange (true))
        updateUserInfo (UserInfoRequest::ifUnknown);
}

namespace
{
/** The module whose live mode this thread is setting: "Live"'s own change callback calls
    setLiveMode again, and that nested call has nothing left to do. */
thread_local const InternalPlugin* liveModeBeingSet = nullptr;
} // namespace

void InternalPlugin::setLiveMode (bool live)
{
    if (liveModeBeingSet == this)
        return;
    const juce::ScopedValueSetter<const InternalPlugin*> setting (liveModeBeingSet, this);

    enableParam.getValueObject()->setColour (live ? liveColour : enableColour, SecondFill::fullColour);
    liveParam.setNormalisedValue (live ? 1.0f : 0.0f, Notify::yes, 0.0);
    enableParam.buttonMode = live ? ButtonMode::momentary : ButtonMode::toggle;
    enableParam.setRange (0.0f, 1.0f);
}

//==================================================================================================
// Listeners

void InternalPlugin::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    if (tree == metaTree)
        return;

    for (int i = 0; i < getNumParams(); ++i)
    {
        auto* param = params[i];
        if (param == nullptr || param->isMetaParameter() || tree != param->paramState)
            continue;

        bool unedited = false;
        {
            const juce::ScopedLock sl (treeLock);
            unedited = loadedState.isEquivalentTo (referenceState) && metaTree.isValid();
        }
        if (unedited && ! isLoadingOrSaving())
            sendChangeMessage();
        return;
    }
}

void InternalPlugin::valueTreeRedirected (juce::ValueTree&)
{
    sendChangeMessage();
}

MidiParam& InternalPlugin::getListedEnableParam() noexcept
{
    for (auto* param : params)
        if (param != nullptr && param->getValueObject() == enableParam.getValueObject())
            return *param;
    return enableParam;
}

void InternalPlugin::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    // Called on whichever thread began or ended the gesture: only atomics are touched here, and
    // anything that changes lists or writes parameters goes to the message thread.
    auto* param = dynamic_cast<MidiParam*> (findRegistered (parameterIndex));
    if (param == nullptr)
        return;

    auto& power = getListedEnableParam();

    // The power's own gestures are no presses on controls: an editor's live press holds one open
    // for as long as the mouse is down, and it writes the power itself.
    if (param == &power)
    {
        powerGestureOpen = gestureIsStarting;
        return;
    }

    if (gestureIsStarting)
    {
        if (! param->gestureHeld.exchange (true))
            ++activeGestures;

        if (armToRec && ! param->isMetaParameter())
        {
            // Recording changes the modulator lists, which only the message thread may do.
            if (ThreadRole::isMessageThread())
                startRecordingGesture (param);
            else if (recordRequests != nullptr)
                recordRequests->push (parameterIndex);
        }
    }
    else
    {
        // The flag goes before the mark: a recording request handled meanwhile either sees the
        // gesture open and has set its mark before this clears it, or sees it ended.
        if (param->gestureHeld.exchange (false))
            --activeGestures;

        // The recorded movement is over: its controls stop showing it.
        markRecorded (param, false);
    }

    // Off the message thread, live mode is asked for only while it is on: otherwise every
    // gesture would wake the message thread for nothing.
    if (ThreadRole::isMessageThread())
        followLiveMode();
    else if (liveParam.getPlainValue() == 1.0f && recordRequests != nullptr && ! liveUpdatePending.exchange (true)
             && ! recordRequests->push (liveModeRequest))
        liveUpdatePending = false; // the queue's overflow handler settles live mode instead
}

void InternalPlugin::followLiveMode()
{
    // Live mode: the module is on while any control is held. Written through the listed power,
    // so that the host hears it, and left alone while a live press holds the power.
    if (liveParam.getPlainValue() != 1.0f || powerGestureOpen.load() || liveSwitching)
        return;

    auto& power = getListedEnableParam();
    const auto anyActive = activeGestures.load() > 0;
    const auto enabled = power.getPlainValue() != 0.0f;

    if (anyActive != enabled)
    {
        const juce::ScopedValueSetter<bool> switching (liveSwitching, true);
        power.beginGesture();
        power.setPlainValue (anyActive ? 1.0f : 0.0f);
        power.endGesture();
    }
}

//==================================================================================================
// Empty hooks of the base

void InternalPlugin::loadAudioFile (const juce::String&) {}
void InternalPlugin::loadAssetTree (juce::ValueTree) {}
void InternalPlugin::webResponseReceived (API_Adaptor::Response) {}
void InternalPlugin::downloadReceived (API_Adaptor::Response) {}
void InternalPlugin::loadExtraState (juce::ValueTree) {}
void InternalPlugin::saveExtraState (juce::ValueTree) {}
void InternalPlugin::loadSession (juce::ValueTree) {}
void InternalPlugin::saveSession (juce::ValueTree) {}

juce::Array<InternalPlugin::ModSource> InternalPlugin::getModSourceBuses()
{
    juce::Array<ModSource> sources;
    sources.add ({ "input", "Input", 0 });
    sources.add ({ "sidechain", "Sidechain", 2 });
    return sources;
}

//==================================================================================================
// Work posted to the message thread

void InternalPlugin::requestLatency (int hostSamples) noexcept
{
    requestedLatency.store (hostSamples, std::memory_order_relaxed);
    if (ThreadRole::isMessageThread())
        setLatencySamples (hostSamples);
    else if (postedActions != nullptr)
        postedActions->push (PostedAction::reportLatency);
}

void InternalPlugin::handlePostedAction (PostedAction action)
{
    switch (action)
    {
        case PostedAction::reportLatency: setLatencySamples (requestedLatency.load (std::memory_order_relaxed)); break;
        case PostedAction::nextPreset: nextPreset(); break;
        case PostedAction::previousPreset: previousPreset(); break;
        case PostedAction::loadDefaultPreset:
            // Never over a state the host has set or values it has written.
            if (presetSearcher != nullptr && ! presetAskedFor && getLoadedPresetName().isEmpty() && ! hostHasSetValues())
                loadPreset (defaultPresetName, IfAlreadyLoaded::skip);
            break;
    }
}

//==================================================================================================
// CurrentEffectScope

namespace
{
// The innermost open scope of the thread. A plain pointer: a thread-local with a destructor would
// run it as the thread ends, in memory that the framework's detached threads leave for another
// thread to free.
thread_local const CurrentEffectScope* innermostScope = nullptr;
} // namespace

CurrentEffectScope::CurrentEffectScope (InternalPlugin* effect)
    : module (effect), outer (innermostScope)
{
    innermostScope = this;
}

CurrentEffectScope::~CurrentEffectScope()
{
    innermostScope = outer;
}

InternalPlugin* CurrentEffectScope::getCurrentEffect()
{
    return innermostScope != nullptr ? innermostScope->module.get() : nullptr;
}
