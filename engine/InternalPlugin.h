#pragma once

#include <JuceHeader.h>

#include "engine/AudioToMessageQueue.h"
#include "engine/AutoMod.h"
#include "engine/ChannelStrip.h"
#include "engine/LoadStamp.h"
#include "engine/MidiParam.h"
#include "engine/ModSource.h"
#include "engine/ObjectWithParamArray.h"
#include "engine/ProcessingCore.h"
#include "engine/ProgramChangeRelay.h"
#include "engine/ReleasePool.h"
#include "engine/SimpleLimiter.h"
#include "online/API_Adaptor.h"

#include <atomic>
#include <memory>
#include <optional>

class MySharedData;

/** The effect module base: every effect of the product is one. A module is a plug-in instance
    with its own parameters, modulators, presets, settings, state trees, load/save thread,
    preset searcher and web client; modules nest as plain members of their parent module.

    Exactly one module per plug-in instance is the master (setAsMasterProcessor): only the master
    oversamples, drives the transport, runs the limiter, answers program changes, loads its
    settings and presets and writes its settings file at destruction. A nested module is driven
    by its parent (prepareToPlay, processBlock, applyMix, setPlayHead and the state hooks).

    The concrete effect supplies prepareEffect, processEffect, createEffectComponent and getName;
    the block road around them (strips, mix, fade, limiter, oversampling, MIDI, modulation
    publishing) is this class's.

    Construction and destruction run on the message thread. Members are declared in the order
    that fixes their destruction: threads and the web client are stopped in the destructor body
    before any member goes. */
class InternalPlugin : public juce::AudioPluginInstance,
                       public juce::Value::Listener,
                       public juce::ChangeBroadcaster,
                       public ObjectWithParamArray,
                       public juce::ChangeListener,
                       public juce::AsyncUpdater,
                       public juce::ValueTree::Listener,
                       public juce::AudioProcessorParameter::Listener
{
public:
    class PlugLoadSave;
    class PresetSearcher;
    class Preset_Scanner;

    /** Builds the module with the subclass's buses: strips, lists with one blank modulator,
        parameters, limiter, idle threads and web client. Message thread. */
    explicit InternalPlugin (const BusesProperties& buses);

    /** Leaves the instance list, stops every thread within its time-out (never killing one),
        and on the master writes its settings. Message thread (or the host's thread). */
    ~InternalPlugin() override;

    /** Stops its threads, each within its own time-out (preset searcher 3000 ms, content
        rescanner 10000 ms, load thread 6000 ms, web client 10000 ms), never killing one, then
        waits until each has ended. The base destructor calls it, but only after the concrete
        module's members are gone: a concrete module whose overrides run on those threads
        (loadSettings, loadExtraState, web replies) calls it first in its own
        destructor. Calling it again does nothing more. Message thread. */
    void stopThreads();

    //==============================================================================================
    // Hooks of the concrete effect (its processing, panel, state, presets and web replies)

    /** True while the load/save thread loads settings or a state. The product also reports its
        sub-modules. Any thread. */
    virtual bool isBusyLoading();

    /** True while the load/save thread saves. Any thread. */
    virtual bool isBusySaving();

    /** One audio source that an audio modulator can follow. */
    using ModSource = ::ModSource;

    /** The audio sources an audio modulator can follow: the input (channel 0) and the sidechain
        (channel 2). */
    virtual juce::Array<ModSource> getModSourceBuses();

    /** Prepares the effect for the effective rate (Hz) and block size (samples). Called from
        prepareToPlay under the callback lock. */
    virtual void prepareEffect (double sampleRate, int blockSize) = 0;

    /** Processes one block of the work buffer in place at the effective rate. Audio thread. */
    virtual void processEffect (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) = 0;

    /** The loaded preset's name as shown to the user. Message thread. */
    virtual juce::String getPresetDisplayName();

    /** Loads the current preset again. Message thread. */
    virtual void reloadCurrentPreset();

    /** The module's own panel, owned by the caller. Message thread. */
    virtual juce::Component* createEffectComponent() = 0;

    /** The panel of the administrator menu's "DEBUG" window, owned by the caller; none in the base. */
    virtual juce::Component* createDebugComponent() { return nullptr; }

    /** Takes the full path of an audio clip chosen in the browser; nothing in the base. */
    virtual void loadAudioFile (const juce::String& path);

    /** Receives a preset or pack record from the browser; nothing in the base. */
    virtual void loadAssetTree (juce::ValueTree tree);

    /** A reply of the module's web client; nothing in the base. */
    virtual void webResponseReceived (API_Adaptor::Response response);

    /** A finished download of the module's web client; nothing in the base. */
    virtual void downloadReceived (API_Adaptor::Response response);

    /** Fills the module from its settings node. Load thread. */
    virtual void loadSettings();

    /** Writes the module's settings into its node and, when the node names a product, its file. */
    virtual void saveSettings();

    /** Reads and writes what the concrete effect adds to its state node; nothing in the base. */
    virtual void loadExtraState (juce::ValueTree tree);
    virtual void saveExtraState (juce::ValueTree tree);

    /** Reads and writes the "session" child of a state node; nothing in the base. */
    virtual void loadSession (juce::ValueTree tree);
    virtual void saveSession (juce::ValueTree tree);

    /** The modules this one drives as members (their loads belong to this module's); none in
        the base. */
    virtual juce::Array<InternalPlugin*> getNestedModules() { return {}; }

    //==============================================================================================
    // Framework answers

    const juce::String getName() const override { return "Plugin"; }
    double getTailLengthSeconds() const override { return 1.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return true; }

    /** A new AP_Editor around the panel from createEffectComponent. Message thread. */
    juce::AudioProcessorEditor* createEditor() override;

    const juce::String getInputChannelName (int channelIndex) const override;
    const juce::String getOutputChannelName (int channelIndex) const override;

    /** The name of a registered parameter cut to at most 10 characters. */
    const juce::String getParameterName (int parameterIndex) override;

    void releaseResources() override {}
    /** The host's bypass: the block road runs on as with "Enabled" off (the parameter itself is
        left alone), so bypassing and returning ramp over the mix like that switch, the output
        keeps the latency the host was told, and nothing stale is heard on return. Audio thread. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioPluginInstance::processBlockBypassed;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    /** The loaded preset's name, or "Default" before one is loaded. Message thread. */
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Name "custom" format, category "Native", manufacturer "Morvane Software", version "9.37",
        the module's description number; an instrument without inputs or in the standalone program. */
    void fillInPluginDescription (juce::PluginDescription& description) const override;

    /** Main input and output at most 2 channels each, equal, and the input enabled. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Stores the play head; a null play head keeps the previous one. */
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    /** Clears what the block road keeps of earlier audio (the dry copy, the oversampler's
        filters). A concrete module also clears every DSP piece it owns, so that a module switched
        on again after being skipped starts from silence. Audio thread; no allocation. */
    void reset() override;

    /** Prepares the module (see the block road). Host thread, under the callback lock. */
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;

    /** The block road. Audio thread; never blocks, allocates or waits. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioPluginInstance::processBlock;

    //==============================================================================================
    // Master role and parameters

    /** Makes this module the master (or not). Called once by the factory before
        registerParameters. The master posts the start of its settings load. Message thread. */
    void setAsMasterProcessor (bool shouldBeMaster);

    /** True for the host-facing module. */
    [[nodiscard]] bool isMasterProcessor() const noexcept { return isMaster; }

    /** Hands every listed parameter that is not registered yet to the framework (which owns it
        from then on) and listens to it. Calling it again registers nothing twice. Message thread. */
    void registerParameters();

    /** The version of the description ("9.37") as a number. */
    [[nodiscard]] double getVersion() const;

    /** getName reduced to [A-Za-z0-9_]: the type of the module's state node. */
    [[nodiscard]] juce::String getStateIdentifier() const;

    /** The module that was the constructing thread's current effect at construction; null when
        there was none or it is gone. */
    [[nodiscard]] InternalPlugin* getOwnerEffect() const noexcept { return parent.get(); }

    /** Live mode: the enable parameter becomes momentary and is switched on only while a control
        is held; "Live" follows the flag. Message thread. */
    void setLiveMode (bool live);

    /** The module's own parameters (members; not in the parameter list). */
    [[nodiscard]] MidiParam& getEnableParam() noexcept { return enableParam; }

    /** The parameter that stands for "intPlugEnabled" where hosts see it: the first listed
        parameter that shares the enable parameter's value (the product's index 0), or the enable
        parameter itself when none is listed. Editors switch the module through it, so that the
        host hears every change. */
    [[nodiscard]] MidiParam& getListedEnableParam() noexcept;
    [[nodiscard]] MidiParam& getMixParam() noexcept { return mixParam; }
    [[nodiscard]] MidiParam& getLiveParam() noexcept { return liveParam; }
    [[nodiscard]] MidiParam& getRecordLengthParam() noexcept { return recordLength; }
    [[nodiscard]] MidiParam& getRecordSyncParam() noexcept { return recordSync; }

    /** The input and output strips. */
    [[nodiscard]] ChannelStrip& getInputStrip() noexcept { return inputStrip; }
    [[nodiscard]] ChannelStrip& getOutputStrip() noexcept { return outputStrip; }

    /** The module's shared data. */
    [[nodiscard]] MySharedData& getSharedDataRef() const noexcept { return *sharedData; }

    /** Tells the host the module's latency in host samples: at once on the message thread, else
        through a message to it (the framework's report may lock and allocate). Any thread. */
    void requestLatency (int hostSamples) noexcept;

    /** The broadcaster of the module's own notices. */
    [[nodiscard]] juce::ChangeBroadcaster& getNoticeBroadcaster() noexcept { return noticeBroadcaster; }

    /** Where the parts of an editor hear of program and state changes (which preset is loaded),
        on the message thread, without joining the module's own listener list. */
    [[nodiscard]] ProgramChangeRelay& getProgramChangeRelay() noexcept { return programChangeRelay; }

    //==============================================================================================
    // Block road

    /** The dry copy of this block's input that the module's mix and fade blend with. An effect
        whose output lags its input delays it by the same amount inside processEffect. Audio thread. */
    [[nodiscard]] juce::AudioBuffer<float>& getDryBuffer() noexcept { return core.getDryBuffer(); }

    /** Applies this nested module's wet/dry mix to the buffer its parent processes, right after
        its processBlock. Audio thread. */
    void applyMix (juce::AudioBuffer<float>& buffer) noexcept;

    /** Puts the mix where it stands to the dry signal, so that the next applyMix ramps the
        effect in. Audio thread. */
    void resetMixToDry() noexcept { core.setMixLevel (0.0f); }

    /** Rebuilds the oversampler for a channel count and block size (factor at least 2). */
    void reinitOversampling (int numChannels, int maxBlockSize);

    /** Asks the audio thread to ramp the output fade towards a level (dB; -100 silences the wet
        signal). Any thread; only the audio thread moves the ramp. */
    void requestFadeTarget (float targetDb) noexcept { core.requestFadeTarget (targetDb); }

    /** The fade level as the audio thread last left it (dB). Any thread. */
    [[nodiscard]] float getFadeLevel() const noexcept { return core.getFadeLevel(); }

    /** The wet share the mix is at (0..1), as the audio thread last left it. */
    [[nodiscard]] float getMixLevel() const noexcept { return core.getMixLevel(); }

    /** The oversampling factor (1 or 2; only a master changes it and it never decreases). */
    [[nodiscard]] int getOversamplingFactor() const noexcept { return core.getOversamplingFactor(); }

    /** The delay of the oversampler's filters in host samples (0 when the module does not
        oversample): part of the latency a master reports. */
    [[nodiscard]] int getOversamplingLatency() const noexcept { return core.getLatencyInHostSamples(); }

    /** Last host rate given to prepareToPlay (44100 before the first). */
    [[nodiscard]] float getLastSampleRate() const noexcept { return lastSampleRate; }

    /** MIDI input and output levels 0..1 (slightly above 1 at the top of the pitch wheel). Any thread. */
    [[nodiscard]] float getMidiInputLevel() const noexcept { return midiInputLevel.load (std::memory_order_relaxed); }
    [[nodiscard]] float getMidiOutputLevel() const noexcept { return midiOutputLevel.load (std::memory_order_relaxed); }

    /** Note-ons minus note-offs seen in the module's MIDI (may be negative). Any thread. */
    [[nodiscard]] int getHeldNoteCount() const noexcept { return heldNotes.load (std::memory_order_relaxed); }

    /** The last MIDI program number (-1 before the first). */
    [[nodiscard]] int getLastProgram() const noexcept { return lastProgram; }

    /** The module's keyboard state, merged into each block's MIDI. */
    [[nodiscard]] juce::MidiKeyboardState& getKeyboardState() noexcept { return keyboardState; }

    /** The audio thread's own copies of the lists; only the audio thread touches them. */
    using ModCopyList = juce::ReferenceCountedArray<AutoMod>;
    using ModStateCopyList = juce::ReferenceCountedArray<AutoMod::ModState>;

    /** Publishes the block modulation sums of one audio-side modulator list. Audio thread. */
    void publishBlockModulation (const ModCopyList& list) noexcept;

    /** The same for the targets the list's link application collected this block, without
        walking the links again; walks them when the collection is not complete. Audio thread. */
    void publishBlockModulation (const ModCopyList& list, const ModTargetList& targets) noexcept;

    /** Removes what a modulator left on its link targets. */
    static void clearLinkModulation (AutoMod* mod) noexcept;

    /** Gives a parameter that this module's block modulation moved its own value back once no
        link reached it in the current block. Audio thread, after publishing. */
    void settleBlockModulation (MidiParam& param) noexcept;

    //==============================================================================================
    // Modulator lists

    /** Runs meta knobs and modulators for the block and applies their links. Audio thread. */
    void processMods (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    /** Runs the audio-rate modulators. Audio thread. */
    void processAudioMods (juce::AudioBuffer<float>& buffer);

    /** The modulator lists and their locks (message and load threads; the audio thread only
        try-locks them). */
    using ModList = juce::ReferenceCountedArray<AutoMod, juce::CriticalSection>;
    using ModStateList = juce::ReferenceCountedArray<AutoMod::ModState, juce::CriticalSection>;


    [[nodiscard]] ModList& getMods() noexcept { return mods; }
    [[nodiscard]] ModList& getMetaMods() noexcept { return metaMods; }
    [[nodiscard]] ModList& getMidiMods() noexcept { return midiMods; }
    [[nodiscard]] ModStateList& getModStates() noexcept { return modStates; }
    [[nodiscard]] ModStateList& getMetaModStates() noexcept { return metaModStates; }

    /** Most modulators a list holds (a state's count is clamped to it). */
    static constexpr int maxModsPerList = 128;

    /** Marks lists as changed (bits 1 mods, 2 meta, 4 MIDI) for the audio thread's next copy. */
    void markModListsChanged (int bits) noexcept { dirtyFlags.fetch_or (bits); }

    /** A new modulator of a kind (0 blank, 1 LFO, 2 envelope follower, 3 ADSR, 4 sequence,
        6 curve, 8 audio) appended to the list with a state of its own; null for any other kind
        or a full list. Message or load thread. */
    AutoMod* addMod (int type);

    /** A new meta knob appended to the meta list. Message or load thread. */
    AutoMod* addMetaMod();

    /** Removes the modulator at index with its links; the last one left instead turns blank.
        Message or load thread. */
    void removeMod (int index);

    /** Replaces the modulator at index by a new one of the kind (blank for 0, 5, 7 and unknown
        kinds), moving its state over; kind 7 then moves to the end. Message or load thread. */
    void setModType (int index, int type);

    /** Makes the list hold count modulators (0..maxModsPerList): removes from the end or appends
        blank ones. Message or load thread. */
    void setNumMods (int count);

    /** The modulator constructed for a kind; blank for kinds without a class. */
    static AutoMod::Ptr createModulator (int type);

    /** True when one of the lists (modulators, meta knobs, MIDI modulators) holds the modulator.
        With `waitForLocks` false a busy list counts as holding it (nothing waits). Message or
        load thread. */
    [[nodiscard]] bool listsMod (const AutoMod* mod, bool waitForLocks = true) const;

    /** True when the parameter (or the one it follows) is one of this module's own controls:
        it shares the value object of an entry of the parameter array or of a strip's controls, or
        it is a control of one of the module's modulators or meta knobs. Message thread. */
    [[nodiscard]] bool ownsControl (const MidiParam* param);

    /** The sequence modulator recording a parameter; created when needed. Message thread (a call
        from another thread is handed to the message thread and returns null). */
    AutoMod* getRecordingMod (int type, MidiParam* target);

    /** Sizes every modulator state for blocks of up to `maximumBlockSize` (effective) samples
        and notes whether the module counts held notes as its input level. prepareToPlay. */
    void prepareModulators (int maximumBlockSize);

    /** True for the standalone program and modules without inputs (the plug-in description's
        instrument flag). Any thread; never allocates. */
    [[nodiscard]] bool describesItselfAsInstrument() const noexcept;

    /** The input level modulators see this block: RMS of channel 0 (blocks shorter than
        levelWindowSeconds averaged with the ones before them), or held notes for an instrument.
        Audio thread. */
    [[nodiscard]] float computeModInputLevel (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    /** Publishes the meta knobs' own modulation offsets. Audio thread, after the block. */
    void publishMetaKnobOffsets() noexcept;

    /** Objects that left a modulator list, held until the audio thread has let them go. */
    [[nodiscard]] ReleasePool& getReleasePool() noexcept { return releasePool; }

    //==============================================================================================
    // State, load thread and settings

    /** True while loading or saving (both asked as virtual operations). Any thread. */
    [[nodiscard]] bool isLoadingOrSaving() { return isBusyLoading() || isBusySaving(); }

    /** Starts the settings load on the load thread when this is a master whose settings node is
        still the empty placeholder. Message thread. */
    void startSettingsLoad();

    /** Applies a state tree from the caller's thread: empties the meta tree and loaded state,
        takes the tree's meta, waits (master only, at most about 500 ms) for the output to fade
        out and hands the tree to LoadStateNode. */
    void loadStateTree (juce::ValueTree tree);

    /** A fresh state node of the module (type getStateIdentifier()). While a state handed to the
        module has not been applied completely, it is that state, so a save never sees a
        half-loaded module and never waits for the load. Refreshes the reference state. */
    juce::ValueTree createStateTree();

    /** Writes the state node into `target` (replacing a child of the same type) and puts a copy
        of the meta tree's "asset" at index 0. */
    void SaveStateNode (juce::ValueTree target);

    /** The second half of SaveStateNode, for a node made beforehand by createStateTree: the node
        into `target`, and a copy of `asset` (when valid) at index 0. */
    void placeStateNode (juce::ValueTree target, const juce::ValueTree& node, const juce::ValueTree& asset);

    /** Selects the state node in `tree` (child named by the state identifier, the older names, or
        a hexadecimal "state" property), makes it the loaded and reference state and hands it to
        the load thread through a posted message. Caller's thread; nothing for an invalid tree.
        Called inside a load, the state is as old as that load (LoadStamp). */
    void LoadStateNode (juce::ValueTree tree);

    /** Replaces the meta tree's properties by `tree`'s and takes a copy of its "asset". While a
        load holds the load lock, the update is kept and applied as soon as that load has ended
        or been stopped. Any thread. */
    void setPresetMeta (juce::ValueTree tree);

    /** Sends the usage-session start once per master instance. Message thread. */
    void startUsageSession();

    /** Reads a state node into the module (parameters, modulators, links, strips, session, extra
        state). Returns false when the calling thread was asked to exit before the end. Load
        thread, under the load lock. */
    bool readStateNode (juce::ValueTree node);

    /** Largest modulator count a state may ask for; larger (and negative) counts count as missing. */
    static constexpr int maxStoredMods = 64;

    /** Shortest span (seconds) the modulators' input level is measured over. */
    static constexpr double levelWindowSeconds = 0.01;

    /** The load lock: held by the load thread for a whole job; never taken by the audio thread. */
    [[nodiscard]] juce::CriticalSection& getLoadLock() noexcept { return loadLock; }

    [[nodiscard]] PlugLoadSave* getLoadSaveThread() noexcept { return loadSaveThread.get(); }

    /** The settings node (the placeholder until the first settings load). Any thread. */
    [[nodiscard]] juce::ValueTree getSettingsNode() const;

    /** The last state node handed to the module and the state the loaded preset holds. Any thread. */
    [[nodiscard]] juce::ValueTree getLoadedState() const;
    [[nodiscard]] juce::ValueTree getReferenceState() const;

    //==============================================================================================
    // Presets
    //
    // The preset state (presets tree, preset list, favourites) changes only under the preset lock
    // (getPresetLock, recursive); readers take copies under it. Once the preset searcher's folder
    // pass has run, the presets tree is the content library's index of the module, so its
    // entries are read and changed under the library lock as well. The meta tree is the state's:
    // the tree lock guards it, and a preset operation that changes it holds the preset lock
    // first (never the other way round). Where the preset and library locks stand among the
    // other locks: see the lock order at loadLock.

    /** What `loadPreset` does when the requested preset is the one loaded. */
    enum class IfAlreadyLoaded
    {
        skip,
        reload
    };

    /** Loads a preset by name: finds its file (a missing one is asked of the web service), fades
        the master's output out (at most 500 ms), sets the meta tree and hands the state to the
        load thread. With `IfAlreadyLoaded::skip` the loaded preset is not loaded again. Sets the
        preset-asked flag. Message thread (or a developer tool's thread). */
    void loadPreset (const juce::String& requestedName, IfAlreadyLoaded ifLoaded);

    /** Makes `index` the current position and loads that preset of the list (forced); nothing
        for an index outside the list. */
    void selectPreset (int index);

    /** The meta tree's "name", else the loaded state's "loaded_preset"; empty when none. */
    [[nodiscard]] juce::String getLoadedPresetName() const;

    /** Load the next or previous preset of the list whose file exists, wrapping around; an
        unknown position starts at the first (next) or the second-to-last (previous) entry. */
    void nextPreset();
    void previousPreset();

    /** A preset file's tree; invalid when it does not parse or its root has no attribute (the
        file is kept). */
    juce::ValueTree readPresetFile (const juce::File& file);

    /** Takes a preset file that came from outside (a download, a save) into the presets tree and
        the preset list; a file lying directly in the module's folder moves into its pack's
        folder. A file that does not parse is kept. Caller's thread. */
    void importPresetFile (const juce::File& file);

    /** The presets tree's entry of a preset name (display form), created when missing. Read
        and change it under the library lock (getLibraryLock). */
    juce::ValueTree getPresetEntry (const juce::String& requestedName);

    /** The content library's lock, which guards the presets tree's entries. */
    [[nodiscard]] juce::CriticalSection& getLibraryLock() const noexcept;

    /** The first "<name>.fx" below the module's user preset folder; empty when none. */
    [[nodiscard]] juce::File findUserPresetFile (const juce::String& presetName) const;

    /** Gives the module a new, empty meta tree and loaded state (handles on the old ones keep
        them). */
    void resetPresetMeta();

    /** What a save does when another preset has been loaded since the description it writes
        was taken (every load gives the module a meta tree of its own). */
    enum class IfPresetReplaced
    {
        saveAnyway, ///< the description names whatever sounds now (the save panel)
        skip        ///< the description is of the preset whose sound was loaded with it
    };

    /** Writes the current sound under a description: a "meta" tree with the preset's name and
        fields (the save panel's, the content rescanner's), as "<user presets root>/<module>/
        <pack>/<name>.fx" (pack "User", or the description's pack, default "Core", in developer
        mode); then removes the preset's copies in other packs. The description gets
        "product_name", "product_version" and an "asset" child, and once its file is written it is
        the module's meta tree: the module holds that preset now. With IfPresetReplaced::skip
        nothing is written unless the description is the module's meta tree. A failed write keeps
        the old file and the other copies. Nothing while loading or without a name. Returns true
        when the file was written, which then goes to `writtenFile` when given (untouched
        otherwise). Caller's thread. */
    bool savePreset (juce::ValueTree description, IfPresetReplaced ifReplaced, juce::File* writtenFile = nullptr);

    /** Writes the current sound under the module's own meta tree (see above). */
    bool savePreset (juce::File* writtenFile = nullptr);

    /** Deletes the preset's file (inside the preset roots) and starts a folder rescan. */
    void deletePreset (const juce::String& name);

    /** Starts the preset searcher's folder pass (master only, when the searcher is idle). */
    void rescanPresetFolders();

    /** The content rescanner (null until startContentRescan first ran). */
    [[nodiscard]] Preset_Scanner* getContentRescanner() const noexcept { return contentRescanner.get(); }

    /** The module's preset searcher (whether it runs, its mode, whether its library scan is
        done). */
    [[nodiscard]] PresetSearcher* getPresetSearcher() const noexcept { return presetSearcher.get(); }

    /** The pack folders of the module, and the presets of one pack, on disk. */
    [[nodiscard]] juce::StringArray getPackNames() const;
    [[nodiscard]] juce::StringArray getPresetNamesInPack (const juce::String& pack) const;

    /** The packs the web service reported for the module ("presets/get_pack/" replies, one
        child per pack typed by its name). First makes sure the content library has a pack entry
        with a "presets" child for the pack of every entry of the presets tree (the library asks
        the web service about packs it does not know, once per run). Message thread. */
    juce::ValueTree getPacksTree();

    /** The number of favourite slots, kept in the settings as "favorite0" to "favorite9". */
    static constexpr int numFavourites = 10;

    /** A favourite slot's preset name; "" for an empty slot or one outside the ten slots. */
    [[nodiscard]] juce::String getFavourite (int slot) const;

    /** Stores a preset name in a slot (0 to 9; other slots are ignored). */
    void setFavourite (int slot, const juce::String& name);

    /** The meta tree's "plugin_version" and its asset's "plugin_version" (0 when absent). */
    virtual juce::String getPresetVersionText();

    /** Where a preset record comes from. */
    enum class PresetRecordSource
    {
        file,
        server
    };

    /** Merges a preset record (from a file or the web service) into the presets tree. Skipped
        when another thread holds the preset lock. */
    void applyPresetInfo (juce::ValueTree record, PresetRecordSource source);

    /** Asks the web service for a preset's file; a request repeated right after the last one
        is dropped once. */
    void requestPresetDownload (const juce::String& name);

    /** Which asset record `mergeAssetInfo` may put into the meta tree. */
    enum class AssetReplacement
    {
        sameOrUnknown, ///< only the loaded preset's asset (same "id"), or any when none is known
        always
    };

    /** Merges an audio-asset record into the content library's samples and, when it is the
        loaded preset's asset, into the meta tree's "asset", queueing its audio's download when
        not on disk; broadcasts a change then. Skipped when another thread holds the preset lock.
        Message thread. */
    void mergeAssetInfo (juce::ValueTree asset, AssetReplacement replacement);

    /** The loaded preset's asset id: the meta tree's "asset" child's "id", else the meta tree's
        "asset_id", else its "asset_clip"; -1 when none. Any thread. */
    [[nodiscard]] int getAssetId() const;

    /** The asset's audio address: its "download_link", else "audio_link", else "preview_link"
        ("/API/Media/5462/" read as "/API/Media/1/"). A link holding the marketplace marker (the
        service setting "marketplaceLinkMarker") asks for the asset's record, once per asset id
        and loaded preset. Message thread. */
    juce::URL getAssetUrl();

    /** Asks the web service for the loaded preset's record ("presets/get_preset/", by "id" or
        by name); only on the master, skipped while another thread holds the preset lock. */
    void requestPresetInfo (API_Adaptor::Call call);

    /** Asks the web service for the loaded preset's asset record ("clip/get_audio_info/": by
        file name from "SampleBankName", waiting, when no id is known; else by id, clearing the
        asset's properties first). A reply waited for is merged at once. */
    void requestAssetInfo (API_Adaptor::Call call);

    /** The process-wide name of the last requested preset download. Any thread. */
    [[nodiscard]] static juce::String getLastRequestedDownload();
    static void setLastRequestedDownload (const juce::String& name);

    /** Starts the content rescanner (the administrator menu's tools) in a mode: 0 refreshes the
        loaded preset from the web service, 1 every listed preset, 2 loads the presets of the
        loaded preset's pack from the service's list, 3 exports the loaded preset, 4 exports every
        pack. Created on first use (then the desktop's "broken clip list.txt" starts empty); a
        running mode is stopped first (10000 ms). Message thread. */
    void startContentRescan (int mode = 0);

    /** Handles what the module's web client has stored, newest first, removing each: account
        records, pack and preset records, asset records, upload confirmations ("Preset Saved")
        and finished downloads (a preset file moves into its pack's folder, then is imported or,
        when it is the loaded preset, loaded). The client's result callback posts it. Message
        thread. */
    void handleWebResponse();

    /** Whether `updateUserInfo` asks again for a record already known. */
    enum class UserInfoRequest
    {
        ifUnknown,
        always
    };

    /** Queues a request for the signed-in user's record ("registration/get_user_info/") when
        someone is signed in and, with `ifUnknown`, the account has no "userId"; the reply is
        merged into the account by handleWebResponse. */
    void updateUserInfo (UserInfoRequest request);

    /** The meta tree (shared): the description of the preset the module holds. Each load of a
        preset gives the module a new tree, so a handle taken now goes on describing this preset
        (and takes the web service's replies for it while it stays loaded). Any thread. */
    [[nodiscard]] juce::ValueTree getPresetMeta() const;

    /** A copy of the preset list, and its replacement (kept sorted). */
    [[nodiscard]] juce::StringArray getPresetList() const;
    void setPresetList (const juce::StringArray& names);

    /** The presets tree (a handle; change it under the preset lock). */
    [[nodiscard]] juce::ValueTree getPresetsTree() const;

    /** The recursive lock of the preset state. */
    [[nodiscard]] juce::CriticalSection& getPresetLock() const noexcept { return presetLock; }

    [[nodiscard]] API_Adaptor& getWebClient() noexcept { return webClient; }

    /** Position of the loaded preset in the list (-1 unknown), the name that stands for it when
        the position is unknown, the preset a fresh module loads and the awaited download.
        Message thread. */
    int currentPresetIndex = -1;
    bool presetAskedFor = false;
    juce::String defaultPresetName { "Default" }, fallbackName, pendingDownloadName;

private:
    /** Third in the lock order (see loadLock): after the settings lock, before the tree lock. */
    mutable juce::CriticalSection presetLock;
    juce::ValueTree packsTree { "packs" }, presetsTree { "presets" };
    juce::StringArray presetList, favourites;

    /** The loaded preset and asset id whose marketplace link last asked for the asset's record
        (tree lock). */
    juce::String assetInfoAskedFor;

    /** A finished download of the module's web client (preset files). Message thread. */
    void handleFinishedDownload (const juce::File& downloaded);

    /** The "pack" of a preset's entry, read under the locks. */
    [[nodiscard]] juce::String presetEntryPack (const juce::String& name);

    /** The step-10 check: asks for a fresh copy when the library knows a newer version of the
        preset being loaded. */
    void checkPresetVersion (const juce::String& name, const juce::ValueTree& preset);

public:
    /** Whether prepareToPlay posts the load of the "Default" preset (sub-modules clear it). */
    bool loadDefaultPreset = true;

    /** Runs its own modulators although not the master (the product's flanger). */
    bool runsOwnModulators = false;

    /** Unique number in the plug-in description (-1; the product sets 35). */
    int descriptionNumber = -1;

    /** Follow the host's transport (true) or advance the internal one. */
    bool followHostTransport = true;

    /** Arm-to-record: touching a parameter records it into a sequence modulator. */
    bool armToRec = false;

    //==============================================================================================
    // Listeners

    void valueChanged (juce::Value&) override {}
    void changeListenerCallback (juce::ChangeBroadcaster*) override { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override {}
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

private:
    friend class PlugLoadSave;
    friend class PresetSearcher;
    friend class Preset_Scanner;

    void processMidi (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void updateOutputMidi (juce::MidiBuffer& hostMidi, const juce::MidiBuffer& fromEffect, int numSamples);
    void processPiece (juce::AudioBuffer<float>& work, juce::MidiBuffer& midi, int hostSamples);
    [[nodiscard]] float currentWetShare() noexcept;
    enum class ProgramStep
    {
        previous,
        next
    };
    void postProgramStep (ProgramStep step) noexcept;
    void stepPreset (int direction);
    void postDefaultPresetLoad();
    void publishOffsets() noexcept;
    void zeroIdleAudioMods (int numSamples) noexcept;

    /** Work that the audio thread (or prepareToPlay) hands to the message thread. */
    enum class PostedAction : int
    {
        nextPreset,
        previousPreset,
        loadDefaultPreset,
        reportLatency
    };
    void handlePostedAction (PostedAction action);

    /** State loads handed to the load thread: the newest one wins. */
    [[nodiscard]] std::optional<juce::ValueTree> takeStateNode (juce::ValueTree tree);
    void handInStateNode (juce::ValueTree node, LoadStamp::Value stamp);
    /** Gives the registered parameters the node's values at once (a host state). */
    void applyHostValues (const juce::ValueTree& node, LoadStamp::Value stamp);
    /** Ends the running loads of this module and its nested modules (a settings load is waited for). */
    void finishStateLoads();
    /** True once the host has written a new value to a registered parameter or set a state. */
    [[nodiscard]] bool hostHasSetValues() const;
    void startPendingStateLoad (int generation);
    void finishStateLoad (int generation);
    void applyDeferredMeta();
    [[nodiscard]] juce::ValueTree copyEffectiveMeta();
    static void mergeMetaInto (juce::ValueTree& meta, const juce::ValueTree& tree);
    static void replaceMetaAsset (juce::ValueTree& meta, const juce::ValueTree& asset);
    /** What a state tree holds: the host's song only, or a session as well. */
    enum class StateScope
    {
        songOnly,
        withSession
    };
    [[nodiscard]] bool travelsWithState (const MidiParam& param, StateScope scope) const;
    void readModulatorRecord (int index, juce::ValueTree record);
    /** Loads the keys and links of a stored record into the modulator at index of a list. */
    void readStoredRecord (ModList& list, int index, const juce::ValueTree& record);
    /** Makes a meta or MIDI list hold count modulators of the kind (removing from the end). */
    void resizeStoredList (ModList& list, ModStateList& states, int count, int bit, int kind);
    /** Replaces the entry at index of a meta or MIDI list by one of the kind when it differs. */
    void setStoredKind (ModList& list, ModStateList& states, int index, int kind, int bit);
    void readLegacyScalars (juce::ValueTree node);
    void waitForFadeOut (int stepMs);

    static float midiLevelFor (const juce::MidiBuffer& midi, float level) noexcept;
    [[nodiscard]] juce::AudioProcessorParameter* findRegistered (int index) const;

    // ---- members, in destruction order (last declared goes first) ---------------------------
    std::unique_ptr<Preset_Scanner> contentRescanner;

    ChannelStrip inputStrip { "in" }, outputStrip { "out" };

    float lastSampleRate = 44100.0f;

    // The pool goes after the lists (declared before them): what it holds is released last.
    ReleasePool releasePool;
    ModList mods, metaMods, midiMods;
    ModCopyList modsCopy, metaModsCopy, midiModsCopy;
    ModStateList modStates, metaModStates, midiModStates;
    ModStateCopyList modStatesCopy, metaModStatesCopy, midiModStatesCopy;
    /** The link targets each list's link application reached (audio thread). */
    ModTargetList modTargets, metaModTargets, midiModTargets;
    std::atomic<int> dirtyFlags { 7 };
    /** The modulators' input level as a mean square, carried across short blocks (audio thread). */
    double modInputMeanSquare = 0.0;
    /** Counts this module's blocks for the block-modulation bookkeeping (audio thread). */
    std::uint32_t modulationBlock = 1;
    std::atomic<int> modBlockCapacity { AutoMod::defaultBlockCapacity };

    /** Arm-to-record requests (parameter indexes) made off the message thread. */
    std::unique_ptr<AudioToMessageQueue<int>> recordRequests;

    void initModulators();
    void startRecordingGesture (MidiParam* param);
    /** A recording request made off the message thread arrived. Message thread. */
    void handleRecordRequest (int parameterIndex);
    /** Live mode: switches the listed power on while any control is held and off when none is.
        Message thread. */
    void followLiveMode();
    /** Sets or clears the recording mark (isBeingRecorded) of a parameter and of the one it
        links to. */
    static void markRecorded (MidiParam* param, bool on);
    void syncModStates (ModStateList& states, ModList& list);
    void retireMod (AutoMod* mod);
    /** The release pool's check: a modulator goes once no audio-side copy of links reaches its
        own controls (links to them are removed here). Message thread. */
    bool mayReleaseModulator (juce::ReferenceCountedObject& object);
    bool refreshModCopy (ModList& list, ModStateList& states, ModCopyList& copy, ModStateCopyList& stateCopy,
                         ModTargetList& targets, int bit) noexcept;
    void publishTarget (MidiParam& param, ParameterValueObject& valueObject) noexcept;
    AutoMod::ModState::Ptr newModState() const;

    MidiParam recordLength, recordSync;

    std::atomic<float> midiInputLevel { 0.0f }, midiOutputLevel { 0.0f };
    juce::MidiKeyboardState keyboardState;
    std::atomic<int> heldNotes { 0 };

    std::unique_ptr<PresetSearcher> presetSearcher;

    bool isMaster = false;
    juce::WeakReference<InternalPlugin> parent;
    /** Registered parameters whose change gesture is open (each counted once, through its
        `MidiParam::gestureHeld`). Any thread. */
    std::atomic<int> activeGestures { 0 };
    /** A gesture on the power itself is open (an editor's live press holds it). Any thread. */
    std::atomic<bool> powerGestureOpen { false };
    /** The live switch is writing the power. Message thread. */
    bool liveSwitching = false;
    /** A live-mode update is on its way to the message thread. */
    std::atomic<bool> liveUpdatePending { false };
    /** The record that asks the message thread to bring the power in line with live mode. */
    static constexpr int liveModeRequest = -1;
    int lastProgram = -1;

    const int oversamplingThreshold = 96000;

    /** Work and dry buffers, oversampler, mix and fade ramps, pieces of large blocks. */
    ProcessingCore core;
    juce::MidiBuffer midiCopy, effectMidi;

    std::unique_ptr<PlugLoadSave> loadSaveThread;

    /** Held by the load thread for a whole job; other threads only try it.

        Lock order, for every thread and every module: a thread that holds one of these locks
        takes only locks further down the list, never one above it.
        1. the load lock (loadLock);
        2. the shared data's settings lock (MySharedData::getSettingsLock);
        3. the preset lock (presetLock);
        4. the content library's lock (getLibraryLock), which guards the library's trees and so
           the presets tree once that is the library's; no web request is made under it;
        5. the tree lock (treeLock), a modulator list's lock, the shared data's instance lock, a
           parameter's own locks, the web clients' locks: held only briefly, and nothing above
           them is taken under them.
        So a settings load (1, then 2, then 3 for the favourites) and a preset save (which asks
        for developer mode and writes the state before it takes 3) never wait for each other in
        a circle. */
    juce::CriticalSection loadLock;

    juce::ValueTree metaTree { "meta" }, loadedState { "state" }, settingsNode { "settings" }, referenceState { "state" };

    /** Guards the swaps and copies of the trees above and the pending load below; held only
        briefly (never across a load or a file access, never by the audio thread). */
    juce::CriticalSection treeLock;
    /** The state node handed to the module and not yet applied completely (invalid when none),
        its load number, and a meta update that waits for the running load to end. */
    juce::ValueTree pendingState, deferredMeta;
    int pendingGeneration = 0;
    /** The load stamp of `pendingState`. */
    LoadStamp::Value pendingStamp = LoadStamp::none;
    std::atomic<int> loadGeneration { 0 };
    /** True while `pendingState` holds a state; the audio thread reads it (busy loading). */
    std::atomic<bool> statePending { false };

    API_Adaptor webClient;
    std::shared_ptr<MySharedData> sharedData;
    juce::ChangeBroadcaster noticeBroadcaster;
    ProgramChangeRelay programChangeRelay { *this };
    SimpleLimiter limiter;

    MidiParam enableParam, mixParam;
    MidiParam liveParam;

    std::unique_ptr<AudioToMessageQueue<PostedAction>> postedActions;
    /** Host writes of the registered parameters made on the processing thread (made with the first
        registration, sized by it). */
    std::unique_ptr<MidiParam::HostWriteQueue> hostWrites;

    bool usageSessionStarted = false;
    std::atomic<int> requestedLatency { 0 };
    bool bypassedByHost = false; // audio thread only

    JUCE_DECLARE_WEAK_REFERENCEABLE (InternalPlugin)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPlugin)
};
