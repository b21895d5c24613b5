#pragma once

#include <JuceHeader.h>

#include "dsp/LockFreeQueue.h"
#include "engine/MidiParam.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

class MySharedData;

/** Kind of a modulator, saved as "modType". */
namespace ModType
{
enum : int
{
    blank = 0, ///< "MOD": outputs nothing
    lfo = 1,   ///< "LFO"
    env = 2,   ///< "ENV": envelope follower
    adsr = 3,  ///< "ADSR"
    seq = 4,   ///< "SEQ": step sequence
    meta = 5,  ///< "META": macro knob
    curve = 6, ///< "CURVE"
    midi = 7,  ///< "MIDI": no class of its own, a blank modulator
    audio = 8  ///< "AUDIO": audio-rate follower
};

/** The display name of a kind; "MOD" for unknown values. */
[[nodiscard]] juce::String getDisplayName (int type);
} // namespace ModType

/** One link from a modulator to a parameter: the target (gone when the parameter is) and the
    depth as a signed fraction, -1..1. A scalar of 0 has no effect. */
struct ModLink
{
    juce::WeakReference<MidiParam> target;
    float scalar = 0.0f;
};

/** A modulator: once per audio block it fills a block of control values, which its links add,
    scaled, into the modulation of their target parameters.

    The base class is the blank modulator (kind 0), which produces nothing. Reference-counted:
    the modulator lists, the audio thread's copies, editors and posted callbacks hold it.

    Links: the message and load threads change them only through the link operations below,
    which keep each target value object's `linkCount` equal to the number of links to it. The
    audio thread reads its own copy of the links (`refreshAudioLinks`), refreshed with a try-lock
    when they changed, so an edit never makes it wait. */
class AutoMod : public juce::ReferenceCountedObject,
                public juce::ChangeBroadcaster
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AutoMod>;

    /** Output values a state reserves at construction: blocks up to this length never resize it. */
    static constexpr int defaultBlockCapacity = 8192;

    /** Most links the audio thread applies per modulator; links beyond are kept but not applied. */
    static constexpr int maxAudioLinks = 128;

    /** The per-block state of one modulator in one list. */
    class ModState : public juce::ReferenceCountedObject
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<ModState>;

        /** Reserves room for `initialCapacity` output values (at least defaultBlockCapacity). */
        explicit ModState (int initialCapacity = defaultBlockCapacity);

        /** Reserves room for `newCapacity` output values (never shrinks). Not on the audio thread. */
        void reserve (int newCapacity);

        /** Starts over as a new state does: no samples run, phase, levels and stage at 0, no
            output. Not while the audio thread processes (a prepare). */
        void restart() noexcept;

        /** Output values the state holds without allocating. */
        [[nodiscard]] int getCapacity() const noexcept { return capacity; }

        /** Makes the output hold n values without ever allocating beyond the reserved room:
            returns the length it could give (new values are 0). Audio thread. */
        int resizeOutput (int n) noexcept;

        /** Sets the last output value (appending one when empty and there is room). */
        void setLastOutput (float value) noexcept;

        /** The last output value, 0 when empty. */
        [[nodiscard]] float getLastOutput() const noexcept { return output.isEmpty() ? 0.0f : output.getLast(); }

        std::uint64_t sampleCounter = 0; ///< samples run so far
        bool isDisplayState = true;      ///< feeds the editor's display
        float inputLevel = 0.0f;         ///< the block's input level, set before process
        /** The framework's array gives back storage when it shrinks (and would allocate again at
            the next longer block); this one keeps its reserved room whatever the block lengths. */
        using OutputArray = juce::Array<float, juce::DummyCriticalSection, std::numeric_limits<int>::max()>;

        OutputArray output; ///< this block's output, one value per sample
        int numSamples = 0; ///< the current block length
        /** Set before process when a link needs the value of every sample (a control that renders
            modulation per sample); when clear, a kind may compute only the block's last value and
            leave the others unspecified, and link application adds no per-sample values. */
        bool everySample = true;
        std::atomic<float> displayPhase { 0.0f }; ///< the sequence's phase at the end of the block (read by the editor)
        float phase = 0.0f;        ///< the LFO's phase (radians) or the follower's level
        float lastTarget = 0.0f;   ///< the follower's previous target
        float holdCounter = 0.0f;  ///< the follower's remaining hold samples

        int stage = 0;                  ///< envelope or curve stage (see the kinds)
        float stageTime = 0.0f;         ///< ms in the current stage (curve: position after a loop block)
        bool gateActive = false;        ///< true while an envelope or one-shot runs
        float releaseStartLevel = 0.0f; ///< envelope output when its release began

    private:
        int capacity = 0;

    public:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModState)
    };

    /** A blank modulator: enabled, with its colour, display queue and the parameters "Sync",
        "Range" and "Loop Mode". Message thread. */
    AutoMod();

    /** Removes its links (lowering their targets' link counts). Message thread. */
    ~AutoMod() override;

    /** Where a triggered envelope starts again: from 0, or from the level it has reached (a soft
        retrigger). */
    enum class Restart
    {
        fromLevelReached,
        fromZero
    };

    /** Makes the state the current display state (when it differs) and calls trigger (from).
        Audio thread. */
    virtual void trigger (ModState* state, Restart from);

    /** Forgets what the kind itself keeps from earlier blocks (beyond its states), as a new
        modulator of its kind; nothing in the base. Not while the audio thread processes (a
        prepare). */
    virtual void restart() noexcept {}

    /** Restarts the kind's envelope or curve; nothing in the base. Audio thread. */
    virtual void trigger (Restart from);

    /** Fills the state's output for its block length; nothing in the base. Audio thread. */
    virtual void process (ModState* state);

    /** Removes all links and reads the kind's own keys (none in the base). Load thread. */
    virtual void loadState (juce::ValueTree tree);

    /** Writes the kind's own keys (none in the base). */
    virtual void saveState (juce::ValueTree tree);

    /** The kind's editor, owned by the caller (null for meta knobs). Message thread. */
    virtual juce::Component* createEditor();

    /** Stores the kind and sends a change message when it changed. */
    void setType (int newType);
    [[nodiscard]] int getType() const noexcept { return type.load (std::memory_order_relaxed); }

    /** Registers or removes a state this modulator is run on (under the modulator's lock). */
    void addState (ModState* state);
    void removeState (ModState* state);

    /** Writes the last output value of a display state into the display queue and publishes
        the display values (publishDisplayValues). Audio thread; never waits. */
    void pushDisplayValue (ModState* state) noexcept;

    /** What an editor shows of a modulator, published by the audio thread at the end of each
        block of its display state. Editors read these and nothing of a ModState, whose fields
        only the audio thread touches. Each value is one atomic; any thread reads them. */
    struct DisplayValues
    {
        std::atomic<float> lastOutput { 0.0f };     ///< the block's last output value
        std::atomic<float> position { 0.0f };       ///< curve: play position; sequence: phase (0..1)
        std::atomic<float> level { 0.0f };          ///< ADSR: envelope level, 0..1
        std::atomic<int> stage { 0 };               ///< ADSR: 0 idle, 1 attack, 2 decay, 3 sustain, 4 release
        std::atomic<float> stageTime { 0.0f };      ///< ADSR: ms spent in the stage
        std::atomic<float> followerOutput { 0.0f }; ///< envelope follower: output, 0..1
        std::atomic<float> mappedInput { 0.0f };    ///< envelope follower: input mapped through its window, 0..1
        std::atomic<float> rawLevel { 0.0f };       ///< the block's input level (linear)
    };

    /** The display values (see DisplayValues). */
    [[nodiscard]] const DisplayValues& getDisplayValues() const noexcept { return display; }

    /** Length of the output history the row draws. */
    static constexpr int outputHistorySize = 70;

    /** The last outputHistorySize display values, oldest first. Moves what the display queue
        holds into the history ring when it holds more than 2 values (older surplus is dropped).
        The queue's one reader: message thread. */
    [[nodiscard]] std::array<float, outputHistorySize> readOutputHistory();

    /** The name the editor shows: the modulator's own name, else its kind's display name.
        Message thread. */
    [[nodiscard]] juce::String getDisplayName() const;

    /** A copy of the look-and-feel's icon for this kind. Message thread. */
    [[nodiscard]] juce::Path getTypeIcon() const;

    /** The current display state (null when there is none), as a new reference. Message thread. */
    [[nodiscard]] ModState::Ptr getCurrentState() const;

    //==============================================================================================
    // Links (message or load thread)

    /** Appends a link and counts it on the target's value object. Null targets are ignored. */
    void addLink (MidiParam* target, float scalar);

    /** Removes the link at index (uncounting it); other indexes change nothing. */
    void removeLink (int index);

    /** Removes every link (uncounting each live one). */
    void clearLinks();

    /** Sets the scalar of the link at index. */
    void setLinkScalar (int index, float scalar);

    /** The index of the first link whose target shares the parameter's value object, or -1. */
    [[nodiscard]] int findLinkTo (const MidiParam* target) const;

    /** A copy of the links. */
    [[nodiscard]] juce::Array<ModLink> getLinks() const;
    [[nodiscard]] int getNumLinks() const;

    /** Guards the message-side links; the audio thread only try-locks it. */
    [[nodiscard]] juce::CriticalSection& getLinksLock() const noexcept { return linksLock; }

    /** True when the parameter is one of this modulator's own controls. Any thread. */
    [[nodiscard]] bool ownsParam (const MidiParam* param) const noexcept;

    /** Before another modulator goes: removes the links to its own controls (uncounting them)
        and returns true while the audio thread's copy of the links may still reach one of them,
        so that the other one must stay until this copy has been refreshed. Message thread. */
    [[nodiscard]] bool releaseLinksToParamsOf (const AutoMod& other);

    //==============================================================================================
    // Audio side

    /** Brings the audio thread's copy of the links up to date when they changed and the links
        lock is free; otherwise keeps the previous copy. Audio thread. */
    void refreshAudioLinks() noexcept;

    /** The audio thread's copy of the links (valid after refreshAudioLinks). Audio thread. */
    [[nodiscard]] const ModLink* getAudioLinks() const noexcept { return audioLinks; }
    [[nodiscard]] int getNumAudioLinks() const noexcept { return numAudioLinks; }

    /** True when one of the audio thread's links reaches a control that renders its modulation
        per sample (valid after refreshAudioLinks). Audio thread. */
    [[nodiscard]] bool audioLinksTakeEverySample() const noexcept { return audioLinksTakeSamples; }

    //==============================================================================================
    // Transport and rate, as every kind reads them (any thread)

    /** The shared data's effective sample rate (Hz); 0 before anything was prepared. */
    [[nodiscard]] float getSampleRate() const noexcept;

    /** The transport's tempo in bpm; 120 when it has none or it is not positive. */
    [[nodiscard]] double getBpm() const noexcept;

    /** The transport's time-signature numerator; 4 when it has none or it is not positive. */
    [[nodiscard]] int getTimeSigNumerator() const noexcept;

    /** The transport's position in quarter notes; 0 when it has none. */
    [[nodiscard]] double getPpqPosition() const noexcept;

    //==============================================================================================
    std::atomic<bool> enabled { true }; ///< a disabled modulator produces nothing
    juce::Colour colour;                ///< fixed at construction
    LockFreeQueue::Ptr displayQueue;    ///< one value per processed block, for the editor
    juce::String name;                  ///< shown instead of the kind's name when not empty
    juce::ReferenceCountedArray<ModState> states;
    juce::CriticalSection lock; ///< guards states and currentState
    ModState::Ptr currentState;
    std::shared_ptr<MySharedData> sharedData;
    MidiParam syncParam, rangeParam, loopModeParam;
    juce::WeakReference<MidiParam> recordTarget;

    /** The links (guarded by getLinksLock; change them through the link operations). */
    juce::Array<ModLink> links;

protected:
    /** Gives a kind's parameter its plain range (with skew) and units. Constructor of a kind. */
    static void configureParam (MidiParam& param, const juce::String& units, float start, float end, float skew = 1.0f);

    /** Makes `listener` hear the broadcasters' change messages: at once on the message thread,
        otherwise through a posted call that does nothing once this modulator is gone. */
    void listenTo (std::initializer_list<juce::ChangeBroadcaster*> broadcasters, juce::ChangeListener* listener);

    /** Gives the kind a display state of its own and makes it current. Constructor of a kind. */
    void createOwnDisplayState();

    /** Registers the kind's own controls beside the base's "Sync", "Range" and "Loop Mode": other
        modulators' links to them are let go before this one is destroyed. Constructor of a kind;
        every control a link can reach belongs here. */
    void addOwnParams (std::initializer_list<MidiParam*> params);

    /** Marks the links changed for the audio thread's next refresh, and lets go of what its
        last refresh moved out of its copy. Call with the links lock held (message or load thread). */
    void linksChanged() noexcept;

    /** Publishes a display state's values at the end of its block (the base: its last output).
        A kind that shows more overrides it and calls the base. Audio thread, inside
        pushDisplayValue. */
    virtual void publishDisplayValues (const ModState& state) noexcept;

    DisplayValues display;

    std::atomic<int> type { ModType::blank };

private:
    static void uncount (const ModLink& link) noexcept;

    ModState::Ptr ownState; ///< keeps the kind's own display state alive
    juce::Array<float> outputHistory; ///< ring of readOutputHistory (message thread)
    int outputHistoryWrite = 0;
    juce::Array<const MidiParam*> ownParams; ///< fixed once constructed
    mutable juce::CriticalSection linksLock;
    std::atomic<int> linksVersion { 0 };

    /** The audio thread's copy of the links, and the links its last refresh replaced in that
        copy, moved there unreleased: a link removed on the message side whose parameter is gone
        holds the last reference to its weak-reference holder in the copy, and the audio thread
        never frees. The next link operation (or the destructor) releases them on its own thread.
        Most modulators are never linked: the pair comes with the first link (message or load
        thread, under linksLock), and until then the audio thread copies no link. */
    struct AudioLinkCopies
    {
        std::array<ModLink, maxAudioLinks> live, replaced;
    };

    std::unique_ptr<AudioLinkCopies> audioLinkCopies; ///< guarded by linksLock
    const ModLink* audioLinks = nullptr;              ///< audioLinkCopies->live once refreshed (under linksLock)
    int numAudioLinks = 0;
    int numReplacedAudioLinks = 0;
    int audioLinksVersion = -1;
    bool audioLinksTakeSamples = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AutoMod)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoMod)
};

/** The distinct targets (by value object) that one link application reached, each by the first
    link that reached it, in that order: the end-of-block publishing runs over these instead of
    walking every modulator's links a second time. */
struct ModTargetList
{
    static constexpr int capacity = 512;

    struct Entry
    {
        const ModLink* link;                     ///< an entry of a modulator's audio-side links
        const ParameterValueObject* valueObject; ///< its target's value object when it was reached
    };

    std::array<Entry, capacity> entries {};
    int size = 0;
    /** False until a link application filled the list, after it overflowed, and once the
        modulator list it describes changed: the publishing then walks the links itself. */
    bool complete = false;
};

/** Link application for one audio-side list: for every enabled modulator of a kind other than 0
    and 8 that has a state at its index, each link with a non-zero scalar and a live target adds
    scalar × the block's last value into the target's block sum (and scalar × each sample into
    its block buffer when it takes block modulation and the state holds every sample), and moves
    the target's colour towards the modulator's. When `targets` is given it receives the distinct
    targets of the enabled modulators' links. Audio thread. */
void applyModLinks (const juce::ReferenceCountedArray<AutoMod>& mods,
                    const juce::ReferenceCountedArray<AutoMod::ModState>& states, int numSamples,
                    ModTargetList* targets = nullptr) noexcept;
