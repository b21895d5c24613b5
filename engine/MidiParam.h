#pragma once

#include <JuceHeader.h>

#include "engine/ButtonMode.h"
#include "engine/MidiLearner.h"
#include "engine/ParameterValueObject.h"
#include "engine/PersistenceMode.h"

#include <atomic>
#include <cstdint>
#include <functional>

/** What a text from `MidiParam::valueNames` chosen in a widget stands for: a position (the names
    spread evenly over the range) or the value the text reads as. */
enum class ValueNameReading
{
    position,
    value
};

/** The one parameter type of the system: what the host sees, what widgets bind to, what MIDI and
    keys drive and what the modulation engine modulates. Its value lives in a shared
    `ParameterValueObject`; the parameter adds inversion, conversion between the host's 0..1 value
    and the plain value, quantisation and snapping on every write (`setNormalisedValue`), host
    change gestures, button behaviour and notifications.

    Threads: widgets, keys, menus and range changes on the message thread; host queries and
    `setValue` on host threads; learned MIDI on the audio thread (`MidiLearner::handleMidi`). A
    write made by learned MIDI changes the value at once and hands its notifications (state tree,
    `onValueChange`, host, listeners, gestures) to the message thread, in order. */
class MidiParam : public MidiLearner,
                  public juce::RangedAudioParameter,
                  public ParameterValueObject::Listener,
                  public juce::Timer
{
public:
    /** A parameter named `paramName` with a value object of its own whose plain range is
        `range`. */
    MidiParam (const juce::String& paramName, juce::NormalisableRange<float> range);

    /** A parameter that shares the source's value object (a proxy): named `paramName`, else the
        source's identifier, else "invalid". */
    MidiParam (const juce::String& paramName, MidiParam* source);

    /** A proxy named after the source's identifier. */
    explicit MidiParam (MidiParam* source);

    ~MidiParam() override;

    //==============================================================================================
    // Writes

    /** The single write path: inversion, conversion, quantisation, snapping, modulation, then
        notification with `Notify::yes`. `timeKey` is the causing event's time stamp (MIDI) or 0.
        Message thread, load thread or host thread. */
    void setNormalisedValue (float value, Notify notify, double timeKey);

    /** Writes a plain value (converted to 0..1 by the active full range) with notification. */
    void setPlainValue (float plain);

    /** Host write: ignored during a gesture or when equal to the host value. On a thread other
        than the message thread (hosts automate from their audio thread) the value changes at
        once and the rest of the write (state record, onValueChange) is handed to the message
        thread, once prepareForHostWrites has run; a processing thread never locks or allocates.
        A value that the write quantises or repairs (by more than hostValueTolerance) is reported
        back to the host from the message thread. */
    void setValue (float newValue) override;

    /** How far the host value a write stores may lie from the value the host wrote before the
        host is told the stored one. */
    static constexpr float hostValueTolerance = 1.0e-6f;

    /** Tells the host the current host value, through the master module's parameter that shares
        this one's value (this one, or the master's proxy for a sub-effect's control, which is
        registered only with its own module), as a repaired value the host rereads rather than
        an edit (see HostValueReport). Message thread. */
    void reportValueToHost();

    /** reportValueToHost from the message thread, soon: through the module's queue where the
        parameter has one (from a processing thread without a lock or an allocation), by a posted
        call otherwise. */
    void postValueReport();

    /** A host write made on a processing thread, on its way to the message thread. */
    struct HostWrite
    {
        MidiParam* param = nullptr;
        AudioEvent event;
    };

    /** One queue that hands the host writes of all of a module's registered parameters to the
        message thread, instead of a queue of each parameter's own: the module makes it before it
        registers them, and empties it into `handleHostWrite`. Several processing threads of a
        host may write into it at once. */
    using HostWriteQueue = AudioToMessageQueue<HostWrite>;

    /** Readies the hand-over of host writes made off the message thread: through the module's
        queue, which outlives this parameter's registration, or, without one, a queue of this
        parameter's own. Called when the parameter is registered with the host. Message thread. */
    void prepareForHostWrites (HostWriteQueue* moduleQueue = nullptr);

    /** Finishes a host write that `moduleQueue` carried. Message thread. */
    void handleHostWrite (const AudioEvent& event) { applyDeferredWrite (event); }

    /** After the module's queue dropped records: finishes this parameter's host writes at once
        when one of them was dropped. Message thread. */
    void catchUpDroppedHostWrites();

    /** Narrows the control's current range (widening the full range when needed) and rewrites the
        value into it. Message thread. */
    void setCurrentRange (float minimum, float maximum);

    /** Changes the skew of the active full range keeping the host value (the plain value moves). */
    void setSkew (float skew);

    /** Sets a skew that puts `centre` at mid-travel, keeping the host value. */
    void setSkewForCentre (float centre);

    /** Sets the units text (the host label); "meas" only while the beat set is available. */
    void setUnits (const juce::String& newUnits);

    /** Forwarded to the value object, then the value is written again from its plain value in the
        new range set and grid (quantised; the host value follows). Message or load thread. */
    void setQIndex (int type);
    void setPitchQIndex (int mask);

    /** Forwarded to the value object. Message thread. */
    void setRootKey (int key);
    void setRangeSet (int kind, juce::NormalisableRange<float> range, int rootKey = 0,
                      RootKeyChoice rootKeyChoice = RootKeyChoice::fixed);
    void setRange (float start, float end);
    void setDefaultValue (float value, ValueScale scale);

    /** Sets the value object's normalised modulation offset. Audio thread. */
    void setModulationOffset (float offset) noexcept;

    /** Enables or disables widgets bound to the parameter (sends a change message). Message thread. */
    void setEnabled (bool shouldBeEnabled);

    /** Inverts the parameter: the host sees 1 − value and every write is mirrored. */
    void setInverted (bool shouldBeInverted);

    /** Texts widgets offer as choices, and what a chosen text stands for. */
    void setValueNames (const juce::StringArray& names, ValueNameReading reading);

    /** Takes the identifier from the name's characters [A-Za-z0-9_]; sets the display name when it
        is still empty. */
    void setIdentifierFromName (const juce::String& paramName);

    //==============================================================================================
    // Reads

    float getValue() const override;
    float getDefaultValue() const override;
    juce::String getName (int maximumStringLength) const override;
    juce::String getLabel() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;
    juce::String getText (float normalisedValue, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;
    bool isOrientationInverted() const override;
    bool isAutomatable() const override { return true; }
    bool isMetaParameter() const override;
    juce::String getCurrentValueAsText() const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override;

    /** The shared value object (never null while the parameter has one). */
    [[nodiscard]] ParameterValueObject* getValueObject() const noexcept { return valueObject.get(); }
    [[nodiscard]] juce::NormalisableRange<float> getCurrentRange() const;
    [[nodiscard]] juce::NormalisableRange<float> getMaxRange() const;
    [[nodiscard]] juce::String getUnits() const;

    /** The plain value processing reads (0 without a value object). Any thread. */
    [[nodiscard]] float getPlainValue() const noexcept;
    /** The plain value through the active range's 0..1 conversion. */
    [[nodiscard]] float getPlainValueNormalised() const noexcept;
    /** The published modulation offset. Any thread. */
    [[nodiscard]] float getModulationOffset() const noexcept;
    /** True while modulation moves the value. Any thread. */
    [[nodiscard]] bool isModulationActive() const noexcept;
    /** Enabled, or in a gesture. Message thread. */
    [[nodiscard]] bool isEnabled() const;
    /** True during a change gesture. Message thread. */
    [[nodiscard]] bool isInGesture() const;
    /** p clamped to 0..1 and raised to the active range's skew. */
    [[nodiscard]] float applySkew (float p) const noexcept;

    //==============================================================================================
    // Gestures and input

    /** Begins a change gesture (and the host's, when reported directly). Message thread. */
    void beginGesture();
    /** Ends a change gesture (and the host's, when reported directly). Message thread. */
    void endGesture();

    /** A value from a matching learned MIDI message. Audio thread. */
    void setValueFromMidi (float value, double timeStamp) override;
    /** The host value × 127, truncated. */
    int getMidiValue() override;

    /** Whether a key went down or came up. */
    enum class KeyAction
    {
        released,
        pressed
    };

    /** A key went down or up: learns it while waiting for a key, else drives the parameter when it
        is the mapped key. Returns true when handled. Message thread. */
    bool handleKeyPress (const juce::KeyPress& key, KeyAction action);

    //==============================================================================================
    // Learner operations, forwarded to the linked parameter when there is one

    bool isMapped() override;
    bool isWaitingForKey() override;
    void setWaitingForKey (bool shouldWait) override;
    juce::KeyPress getMappedKey() override;
    void setMappedKey (const juce::KeyPress& key) override;
    const juce::OwnedArray<MidiMapEntry>& getMidiMap() override;
    juce::StringArray getMappingDescriptions() override;
    std::vector<MidiMapEntry> getMappingsCopy() override;
    void setFine (const juce::MidiMessage& message, bool fine) override;
    void addMapEntry (const MidiMapEntry& entry) override;
    void clearMap() override;

    //==============================================================================================
    // Links (the parameter's place among shared value objects)

    /** Whether `setSourceParam` takes the source's display name. */
    enum class CopyName
    {
        no,
        yes
    };

    /** Whether `setSourceParam` is asked to take the source's ranges (they live in the shared
        value object, so sharing it brings them either way). */
    enum class CopyRanges
    {
        no,
        yes
    };

    /** Shares the source's value object (or, without a source, takes a new one, disables itself and
        clears its display name); sends a change message. */
    void setSourceParam (MidiParam* source, CopyName copyName, CopyRanges copyRanges);

    /** Whether `setValueObject` points the link anew at the parameter sharing the new object. */
    enum class LinkRefresh
    {
        keep,
        refresh
    };

    /** Switches to another value object (or none); sends a change message and refreshes the link. */
    void setValueObject (ParameterValueObject* newObject, LinkRefresh linkRefresh = LinkRefresh::refresh);

    /** The parameter learner operations are forwarded to, or null. */
    [[nodiscard]] MidiParam* getLinkedParam() const noexcept;

    /** Points the link at the live master module's parameter sharing this value object (or keeps
        a link that still shares it when this parameter belongs to a live master). */
    void refreshLinkedParam();

    /** True when a live master module lists this parameter. */
    [[nodiscard]] bool isOwnedByLiveModule() const;

    //==============================================================================================
    // State and settings (format: the parameter's child named by its identifier)

    /** Writes the state child (ranges, units, quantisation, plain value) into `tree`. */
    void writeState (juce::ValueTree tree) const;
    /** Restores from the state child of `tree` (nothing for a meta parameter or a stopping thread).
        A switch (any button mode but continuous) keeps its own ranges and quantisation. */
    void readState (juce::ValueTree tree);
    /** Writes "inverted" (and the state for persistence modes 1 and 2) into the settings child. */
    void writeSettings (juce::ValueTree tree) const;
    /** Reads learned MIDI, key, "inverted" (and the state for modes 1 and 2) from the settings child. */
    void readSettings (juce::ValueTree tree);

    //==============================================================================================
    /** The type of `paramState`, made once for every parameter. */
    static const juce::Identifier& paramStateType();

    /** Process-wide: report change gestures to the host directly (off for hosts that need them from
        the message thread, such as Bitwig Studio). */
    static std::atomic<bool> reportGesturesDirectly;

    /** Detached copy of the state child the parameter was last restored from; every accepted write
        stores the host value in it under "value". Guarded by `getParamStateLock`. */
    juce::ValueTree paramState { paramStateType() };
    /** Reported to the host as the meta flag; a meta parameter ignores restored state. */
    bool isMeta = false;
    /** Texts widgets offer as choices for the value. */
    juce::StringArray valueNames;
    /** Widgets read a chosen text as a value rather than a position. */
    bool valueNamesAreValues = false;
    /** Display colour as ARGB; blended toward the driving modulators' colours on the audio
        thread, so it is read and written whole (getColour, setColour). */
    std::atomic<juce::uint32> colour { 0xFFFFFFFFu };
    [[nodiscard]] juce::Colour getColour() const noexcept { return juce::Colour (colour.load (std::memory_order_relaxed)); }
    void setColour (juce::Colour c) noexcept { colour.store (c.getARGB(), std::memory_order_relaxed); }

    /** The modulation colour widgets draw: the linked parameter's colour when linked, else this
        parameter's. Message thread. */
    [[nodiscard]] juce::Colour getModColour() const noexcept;

    /** Number of entries of the value menu a click on a slider opens: one per value name
        (0 = no menu). */
    [[nodiscard]] int getNumMenuEntries() const noexcept { return valueNames.size(); }
    /** The end-of-block modulation step stores the block sum as this value's offset. */
    std::atomic<bool> takesBlockModulation { false };

    /** Ends block modulation: the offset goes back to 0 and the plain value to what the host
        value alone gives (as a write computes it), notifying no one. Audio thread. */
    void restoreUnmodulatedValue() noexcept;
    /** Where the parameter is saved. */
    PersistenceMode persistenceMode = PersistenceMode::stateOnly;
    /** Format tag for value texts ("1/", ":1", ...). */
    juce::String valueFormat;
    /** System millisecond time of the last write. */
    std::atomic<std::uint32_t> lastSetTime { 0xFFFFFFFFu };
    /** Host value of the last write. */
    std::atomic<float> lastSetValue { -1.0f };
    /** Continuous, toggle or momentary. */
    std::atomic<ButtonMode> buttonMode { ButtonMode::continuous };
    /** Called after every accepted write (on the message thread for writes made by learned MIDI). */
    std::function<void()> onValueChange;
    /** The module that registered this parameter counts a change gesture of it as open: set and
        cleared only by `InternalPlugin::parameterGestureChanged`. Any thread. */
    std::atomic<bool> gestureHeld { false };

    /** Lock around `paramState` (never taken on the audio thread). */
    [[nodiscard]] juce::CriticalSection& getParamStateLock() noexcept { return paramStateLock; }

private:
    /** True while the constructor links the parameter: no module lists it yet. */
    bool listedNowhereYet = false;

    /** The module's queue for host writes (null: this parameter's own queue). */
    std::atomic<HostWriteQueue*> hostWrites { nullptr };
    /** A host write did not fit into the module's queue. */
    std::atomic<bool> hostWriteDropped { false };
    /** A report posted to the message thread has not run yet: it tells the value the parameter
        holds when it runs, so later repairs before then need none of their own. */
    std::atomic<bool> valueReportPosted { false };

    /** Hands a host write's remaining work to the message thread. Processing thread: no lock, no
        allocation. */
    void postHostWrite (const AudioEvent& event) noexcept;

    void valueObjectChanged (ParameterValueObject& object) override;
    void valueObjectGestureChanged (ParameterValueObject& object) override;
    void valueObjectEnabledChanged (ParameterValueObject& object) override;
    void timerCallback() override;
    void applyDeferredWrite (const AudioEvent& event) override;
    void applyDeferredResync() override;

    /** What a write changed. */
    enum class WriteResult
    {
        unchanged,
        valueChanged,
        valueAndHostValueChanged
    };

    /** Steps of the write path that compute and store the value. */
    WriteResult writeValue (float value, Notify notifyValueListeners);
    void applyWriteEffects (Notify notify, WriteResult result);
    [[nodiscard]] float getUnmodulatedPlainValue() const noexcept;
    [[nodiscard]] MidiParam* findRegisteredSharer();
    void rewritePlainValue (float plain);
    void makeWeakReferenceable();
    void attachToValueObject();
    void detachFromValueObject();
    [[nodiscard]] bool isRegisteredWithHost() const noexcept { return getParameterIndex() >= 0; }
    void beginHostGesture();
    void endHostGesture();

    ParameterValueObject::Ptr valueObject;
    juce::WeakReference<MidiParam> link;
    juce::CriticalSection paramStateLock;
    std::atomic<bool> hostGestureOpen { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiParam)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiParam)
};
