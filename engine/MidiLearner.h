#pragma once

#include <JuceHeader.h>

#include "engine/AudioToMessageQueue.h"
#include "engine/MidiGlowEffect.h"
#include "engine/MidiMapEntry.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

/** The learned MIDI mappings and computer key of a parameter, and its names.

    While learning, the first note or controller message that arrives becomes a mapping; from then
    on every matching message sets the parameter, as a coarse 0..1 value or as a fine refinement
    inside one 1/127 step. Learned data is kept in the module's settings tree.

    Threads. `handleMidi` runs on the audio thread; it reads an audio-side copy of the mappings,
    which the message thread republishes after every change and the audio thread takes over only
    when it can take the copy's lock at once (otherwise it keeps its previous copy for the block).
    Everything the audio thread causes beyond the value itself (a learned mapping with its settings
    write and notice, the parameter's notifications) travels to the message thread through this
    learner's `AudioToMessageQueue`, in order. The audio thread never allocates, locks or waits.
    The menus, key learning, `addMapEntry`, `clearMap` and `setFine` run on the message thread;
    `readMap` on the message thread or on the module's load thread. */
/** What `MidiLearner::setName` does to a host name already set: keeps it (a new name fills only an
    empty host name) or replaces it. */
enum class HostName
{
    setIfEmpty,
    replace
};

class MidiLearner : public juce::ChangeBroadcaster
{
public:
    /** Most mappings one parameter keeps; further learned or stored ones are not added. */
    static constexpr int maxMappings = 128;

    /** Bytes of a device name that take part in device matching of audio-thread learning. */
    static constexpr int deviceNameBytes = 64;

    /** A record the audio thread sends to the message thread. */
    struct AudioEvent
    {
        /** learned: a mapping was learned; write: learned MIDI wrote the value; hostWrite: the
            host wrote the value from its own (audio) thread. */
        enum class Kind : std::uint8_t
        {
            learned,
            write,
            hostWrite
        };

        Kind kind = Kind::write;
        /** write: the audio thread began a change gesture for it. */
        bool beganGesture = false;
        /** write: the plain value changed (notifications are due). */
        bool valueChanged = false;
        /** write: the host value changed (the host is to be told). hostWrite: the value the host
            wrote was quantised or repaired on the way in (the host is to be told what it holds). */
        bool hostValueChanged = false;
        /** learned: the message's raw bytes. */
        std::uint8_t size = 0;
        std::uint8_t bytes[3] {};
        /** The message's time stamp. */
        double time = 0.0;
    };

    MidiLearner();
    ~MidiLearner() override;

    //==============================================================================================
    // Virtual operations (a parameter with a link forwards most of them to its linked parameter)

    /** True when there are mappings or a key is mapped. */
    virtual bool isMapped();
    /** True while the next key press will be learned. */
    virtual bool isWaitingForKey();
    /** Starts or stops waiting for a key; sends a change message. Message thread. */
    virtual void setWaitingForKey (bool shouldWait);
    /** The learned key (key code 0 when none). */
    virtual juce::KeyPress getMappedKey();
    /** Learns a key: stores it and its text description ("mappedKey"), stops waiting, sends a
        change message. Message thread. */
    virtual void setMappedKey (const juce::KeyPress& key);
    /** The learned mappings, most recently stored last. Message thread, while no settings load
        runs (a load thread's readMap may add to it; menus use getMappingDescriptions). */
    virtual const juce::OwnedArray<MidiMapEntry>& getMidiMap();
    /** The descriptions of the learned mappings' messages, in list order, copied under the
        learner's lock. Any thread but the audio thread. */
    virtual juce::StringArray getMappingDescriptions();
    /** Copies of the learned mappings (message, device, fine flag), in list order, taken under
        the learner's lock. Any thread but the audio thread. */
    virtual std::vector<MidiMapEntry> getMappingsCopy();
    /** Adds a mapping (a copy) and stores it first in "midiMap"; stops waiting for MIDI; sends a
        change message. Message thread. */
    virtual void addMapEntry (const MidiMapEntry& entry);
    /** Applies a value from a matching message (audio thread). Does nothing here. */
    virtual void setValueFromMidi (float value, double timeStamp);
    /** The value as a MIDI number (0 here). */
    virtual int getMidiValue();
    /** Message thread: a write made on the audio thread has reached the message thread; applies
        its notifications. Does nothing here. */
    virtual void applyDeferredWrite (const AudioEvent& event);
    /** Message thread: records from the audio thread were dropped; brings everything that depends
        on the value up to date in one step. Does nothing here. */
    virtual void applyDeferredResync();
    /** Forgets every mapping and the key, stops waiting. No change message; device names stay.
        Message thread. */
    virtual void clearMap();

    //==============================================================================================
    // Names

    /** The name shown in the editor and menus. */
    [[nodiscard]] juce::String getDisplayName() const { return displayName; }
    /** The name reported to the host. */
    [[nodiscard]] juce::String getHostName() const { return hostName; }
    /** The identifier that names this parameter's children in state and settings trees. */
    [[nodiscard]] juce::String getIdentifier() const { return identifier; }
    /** Sets the identifier directly (empty ignored). */
    void setIdentifier (const juce::String& newIdentifier);

    /** Sets the display name; a non-empty name also becomes the host name (when that is empty or
        `HostName::replace` is given) and the identifier (when that is still "none"), and sends a
        change message. */
    void setName (const juce::String& name, HostName hostNameRule);

    /** Whether the parameter is inverted. Any thread. */
    [[nodiscard]] bool isInverted() const noexcept { return inverted.load (std::memory_order_relaxed); }

    //==============================================================================================
    // MIDI learn

    /** True while the next note or controller message will be learned. Any thread. */
    [[nodiscard]] bool isWaitingForMidi() const noexcept { return waitingForMidi.load (std::memory_order_acquire); }

    /** Starts learning: the next note or controller message becomes a mapping. Shows the notice
        " Waiting for Midi " and sends a change message. Message thread. */
    void startMidiLearn();

    /** Marks every mapping of the same controller (or note) number as fine or coarse, in the list
        and in the stored "midiMap". Message thread. */
    virtual void setFine (const juce::MidiMessage& message, bool fine);

    /** Applies a block's MIDI: learns or applies note and controller messages. `currentValue` is
        the parameter's host value (the base of fine mappings). Returns true when a message was
        applied. Audio thread. */
    bool handleMidi (const juce::MidiBuffer& buffer, const juce::String& deviceName, float currentValue) noexcept;

    /** Reads the stored mappings and key from `tree` (the parameter's settings child) and writes
        later learned data there. Duplicates of a mapping are skipped. Message or load thread. */
    void readMap (juce::ValueTree tree);

    /** True when a mapping's last applied value is exactly 1 (a note still held). Audio thread. */
    [[nodiscard]] bool isAnyEntryHeld() const noexcept;

    /** Device names of the mappings, each once. */
    [[nodiscard]] const juce::StringArray& getDeviceNames() const noexcept { return deviceNames; }

    /** Time stamp of the last message learned or applied. Any thread. */
    [[nodiscard]] double getLastMidiTime() const noexcept { return lastMidiTime.load (std::memory_order_relaxed); }

    /** The tree learned data is written to (invalid while nothing was read or written). */
    [[nodiscard]] juce::ValueTree getSettingsTree() const { return settings; }

    /** Hands every waiting audio-thread record to the message thread at once. Message thread
        (tests and teardown; the queue otherwise drains itself every few milliseconds). */
    void drainAudioEvents();

    //==============================================================================================
    // Trigger menu

    /** On a pop-up menu click, shows the trigger menu at `target` and returns true; otherwise
        returns false. Message thread. */
    bool showTriggerMenu (juce::Component* target);

    /** Item id of the first mapped-MIDI entry of the trigger menu's own pop-up. */
    static constexpr int firstMappedItemId = 3;

    /** The trigger menu, for another menu to embed. The mapped-MIDI entries, which do nothing
        when chosen, are numbered from `firstMappedId` in reverse list order; a menu that embeds
        this one numbers them clear of its own item ids. Message thread. */
    juce::PopupMenu getTriggerMenu (int firstMappedId = firstMappedItemId);

    /** Handles a trigger-menu result (221 learn MIDI, 222 clear, 223 learn a key). */
    void handleTriggerMenuResult (int result);

    /** Glow effect for the control's widgets. */
    MidiGlowEffect glow;

protected:
    /** Sends a record to the message thread. Audio thread; false when it was dropped. */
    bool postFromAudioThread (const AudioEvent& event) noexcept;

    /** Makes sure the audio-to-message queue exists. Not the audio thread. */
    void ensureAudioQueue();

    /** Destroys the queue (pending records are dropped). Called first by derived destructors. */
    void releaseAudioQueue();

    /** Stored inversion, read by every write. */
    std::atomic<bool> inverted { false };
    /** Base of fine mappings: the value handed in with each block, then the last coarse value. */
    std::atomic<float> lastValue { -1.0f };

private:
    class SettingsStoreLock;

    struct AudioMapping
    {
        std::uint8_t bytes[3] {};
        std::uint8_t size = 0;
        bool fine = false;
        bool anyDevice = true;
        std::uint64_t deviceKey = 0;
        float last = -1.0f;
    };

    struct AudioMap
    {
        std::array<AudioMapping, maxMappings> slots {};
        int count = 0;
    };

    struct AudioMaps;

    static AudioMapping toAudioMapping (const MidiMapEntry& entry) noexcept;
    static bool slotMatches (const AudioMapping& slot, const std::uint8_t* raw, int size) noexcept;
    static std::uint64_t deviceKeyOf (const juce::String& device) noexcept;
    static int truncatedDeviceLength (const char* utf8) noexcept;

    /** Where an appended mapping goes: the live list only (it came from the settings), or the
        settings tree as well. */
    enum class EntryStore
    {
        listOnly,
        listAndSettings
    };

    void appendEntry (const MidiMapEntry& entry, EntryStore store);
    void publishMap();
    void takePublishedMap (AudioMaps& maps) noexcept;
    void handleAudioEvent (const AudioEvent& event);
    juce::ValueTree getMidiMapTree();
    /** The parameter's child of the settings tree, made when missing; a tree of the learner's own
        stands in for the settings until readMap brings them. learnLock held. */
    juce::ValueTree ownSettingsChild();

    std::atomic<bool> waitingForMidi { false };
    std::atomic<bool> waitingForKey { false };
    juce::KeyPress mappedKey;
    std::atomic<double> lastMidiTime { 0.0 };
    juce::OwnedArray<MidiMapEntry> entries;
    juce::StringArray deviceNames;
    // Every parameter starts with these: made once and shared, not made for each.
    static const juce::String& noIdentifier();
    static const juce::Identifier& settingsType();

    juce::String identifier { noIdentifier() };
    // Most parameters never learn anything: the stand-in tree is made with the first write.
    juce::ValueTree settings;
    juce::String displayName, hostName;

    // Guards the entries, the settings tree and the key between the message and load threads.
    juce::CriticalSection learnLock;

    // The audio thread's copy of the mappings (live) and the copy the message thread publishes.
    // Most parameters never learn anything: the pair is made with the first mapping or learn
    // (on the message or load thread) and kept until the learner goes; before that the audio
    // thread reads no pointer and so nothing mapped, nor learns.
    //
    // With them, the device of the one learn in flight, UTF-8, zero-terminated (possibly
    // shortened): written by the audio thread before it sends the learned record, read by the
    // message thread when the record arrives. A learn starts only after the records of the last
    // one have arrived, so the records stay small (the host writes travel the same queue, one
    // record per write).
    struct AudioMaps
    {
        AudioMap published, live;
        char learnedDevice[deviceNameBytes] {};
    };


    AudioMaps& ensureAudioMaps(); // learnLock held

    juce::SpinLock mapLock;
    std::unique_ptr<AudioMaps> ownedMaps; // learnLock
    std::atomic<AudioMaps*> audioMaps { nullptr };
    std::atomic<std::uint32_t> publishedVersion { 0 };
    std::uint32_t liveVersion = 0;

    std::unique_ptr<AudioToMessageQueue<AudioEvent>> audioQueue;
    std::atomic<AudioToMessageQueue<AudioEvent>*> audioQueuePtr { nullptr };

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiLearner)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearner)
};
