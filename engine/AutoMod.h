#pragma once

#include <JuceHeader.h>

#include "dsp/LockFreeQueue.h"
#include "engine/MidiParam.h"

#include <atomic>
#include <memory>

class MySharedData;

/** Kind of a modulator, saved as "modType". */
namespace ModType
{
    enum : int
    {
        blank = 0, ///< "MOD": outputs nothing
        lfo   = 1, ///< "LFO"
        env   = 2, ///< "ENV": envelope follower
        adsr  = 3, ///< "ADSR"
        seq   = 4, ///< "SEQ": step sequence
        meta  = 5, ///< "META": macro knob
        curve = 6, ///< "CURVE"
        midi  = 7, ///< "MIDI": no class of its own, a blank modulator
        audio = 8  ///< "AUDIO": audio-rate follower
    };

    /** The display name of a kind; "MOD" for unknown values. */
    [[nodiscard]] juce::String getDisplayName (int type);
}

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
    the modulator lists, the audio thread's copies, editors and posted callbacks hold it. */
class AutoMod : public juce::ReferenceCountedObject,
                public juce::ChangeBroadcaster
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AutoMod>;

    /** The per-block state of one modulator in one list. */
    class ModState : public juce::ReferenceCountedObject
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<ModState>;

        /** Reserves room for 8192 output values. */
        ModState();

        std::uint64_t sampleCounter = 0; ///< samples run so far
        bool isDisplayState = true;      ///< feeds the editor's display
        float inputLevel = 0.0f;         ///< the block's input level, set before process
        juce::Array<float> output;       ///< this block's output, one value per sample
        int numSamples = 0;              ///< the current block length
        float displayPhase = 0.0f;       ///< the sequence's phase at the end of the block
        float phase = 0.0f;              ///< the LFO's phase (radians) or the follower's level
        float lastTarget = 0.0f;         ///< the follower's previous target
        float holdCounter = 0.0f;        ///< the follower's remaining hold samples

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModState)
    };

    /** A blank modulator: enabled, with its colour, display queue and the parameters "Sync",
        "Range" and "Loop Mode". Message thread. */
    AutoMod();
    ~AutoMod() override;

    /** Makes the state the current display state (when it differs) and calls trigger (reset). Audio thread. */
    virtual void trigger (ModState* state, bool reset);

    /** Restarts the kind's envelope or curve; nothing in the base. Audio thread. */
    virtual void trigger (bool reset);

    /** Fills the state's output for its block length; nothing in the base. Audio thread. */
    virtual void process (ModState* state);

    /** Removes all links and reads the kind's own keys (none in the base). Load thread. */
    virtual void loadState (juce::ValueTree tree);

    /** Writes the kind's own keys (none in the base). */
    virtual void saveState (juce::ValueTree tree);

    /** The kind's editor, owned by the caller; null while none exists for this kind. Message thread. */
    virtual juce::Component* createEditor();

    /** Stores the kind and sends a change message when it changed. */
    void setType (int newType);
    [[nodiscard]] int getType() const noexcept { return type.load (std::memory_order_relaxed); }

    /** Registers or removes a state this modulator is run on (under the modulator's lock). */
    void addState (ModState* state);
    void removeState (ModState* state);

    /** Writes the last output value of a display state into the display queue. Audio thread; never waits. */
    void pushDisplayValue (ModState* state) noexcept;

    /** A copy of the look-and-feel's icon for this kind. Message thread. */
    [[nodiscard]] juce::Path getTypeIcon() const;

    std::atomic<bool> enabled { true };   ///< a disabled modulator produces nothing
    juce::Colour colour;                  ///< fixed at construction
    LockFreeQueue::Ptr displayQueue;      ///< one value per processed block, for the editor
    juce::String name;                    ///< shown instead of the kind's name when not empty
    juce::ReferenceCountedArray<ModState> states;
    juce::CriticalSection lock;           ///< guards states and currentState
    ModState::Ptr currentState;
    std::shared_ptr<MySharedData> sharedData;
    MidiParam syncParam, rangeParam, loopModeParam;
    juce::WeakReference<MidiParam> recordTarget;
    juce::Array<ModLink> links;

protected:
    std::atomic<int> type { ModType::blank };

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (AutoMod)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoMod)
};
