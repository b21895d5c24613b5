#pragma once

#include <JuceHeader.h>

#include "engine/RangeMode.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

/** Whether a write tells the value's listeners. */
enum class Notify
{
    no,
    yes
};

/** When listeners hear of a change: at once on the calling thread, or later on the message thread. */
enum class Delivery
{
    synchronous,
    onMessageThread
};

/** How a value is given: as a plain value of the active full range, or as a proportion 0..1. */
enum class ValueScale
{
    plain,
    normalised
};

/** Whether the user may choose the root key of a pitch range. */
enum class RootKeyChoice
{
    fixed,
    selectable
};

/** What `ParameterValueObject::setColour` puts in the second fill: the colour itself, or the
    colour at a third of its alpha. */
enum class SecondFill
{
    faded,
    fullColour
};

/** The value behind one or more `MidiParam`s: a module's own parameter and the proxies other
    modules expose for it hold the same object, so a change through any of them is one change.

    It holds the value as the host sees it (normalised, before inversion) and as processing reads
    it (plain: range, quantisation and modulation applied), three alternative range sets (plain,
    beats in measures, pitch in semitones) with musical and scale quantisation, the modulation state
    the audio thread fills every block, appearance data for widgets and a listener list.

    Threads: ranges, units, quantisation, colours and listeners change on the message thread (or
    the load thread while the module's load lock is held). The audio thread writes the values and
    the modulation fields. Values, offsets and flags that cross threads are atomics (relaxed for
    single numbers); the parameter takes no lock. */
class ParameterValueObject : public juce::ReferenceCountedObject,
                             public juce::AsyncUpdater
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ParameterValueObject>;

    /** Told about changes of the value object. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** The value (or a setting) of `object` changed. Called on the writing thread when the
            notification is synchronous, else on the message thread. */
        virtual void valueObjectChanged (ParameterValueObject& object) = 0;

        /** The gesture flag of `object` changed (it may have changed back since). Called later,
            on the message thread; several changes before the call make one. */
        virtual void valueObjectGestureChanged (ParameterValueObject&) {}

        /** Whether widgets of `object` are enabled changed, as for valueObjectGestureChanged. */
        virtual void valueObjectEnabledChanged (ParameterValueObject&) {}
    };

    /** One of the three alternative ranges. Copies as a whole, conversion functions included. */
    struct RangeSet
    {
        /** The set has been configured. */
        bool available = false;
        /** The full range with its optional conversion and snapping functions. */
        juce::NormalisableRange<float> maxRange;
        /** The range the user narrowed the control to; lies inside `maxRange`. */
        juce::NormalisableRange<float> currentRange;
        /** Pitch set only: root key of the scale quantisation, 0..11. */
        int rootKey = 0;
        /** Pitch set only: the editor offers a root-key choice. */
        bool rootKeySelectable = false;
        /** The units text that belongs to the set. */
        juce::String units;
        /** The default value as a linear proportion of `maxRange`. */
        float defaultProportion = 0.0f;
    };

    /** What readers on any thread (the audio thread, a host's automation thread, learned MIDI)
        see of the ranges: the active set's full and current range and the scale root, as one
        record. The message thread (or the load thread under the load lock) changes the sets and
        then publishes a new record, so a reader never sees a range half rewritten. */
    struct PublishedRanges
    {
        juce::NormalisableRange<float> maxRange, currentRange;
        int rootKey = 0;
    };

    /** Holds the published record while one value is converted. Any thread; never blocks or
        allocates. Hold it briefly: records replaced meanwhile are freed only once no reader holds
        one. */
    class RangeReader
    {
    public:
        explicit RangeReader (const ParameterValueObject& object) noexcept;
        ~RangeReader();

        [[nodiscard]] const PublishedRanges& operator*() const noexcept { return *record; }
        [[nodiscard]] const PublishedRanges* operator->() const noexcept { return record; }

    private:
        const ParameterValueObject& owner;
        const PublishedRanges* record = nullptr;

        JUCE_DECLARE_NON_COPYABLE (RangeReader)
    };

    /** Publishes the sets as they stand for readers on other threads. Every range operation of
        this class calls it; code that changes the sets' fields directly calls it when done.
        Message thread, or the load thread under the load lock. */
    void publishRanges();

    /** A proportion of the published full range as a plain value (as `fromProportion`). Any thread. */
    [[nodiscard]] float plainFromPublishedProportion (float proportion) const noexcept;

    /** Default capacity of the block and per-sample modulation buffers, in samples. Modules that
        can see larger blocks call `prepareModulation` with their largest block. */
    static constexpr int defaultModulationCapacity = 8192;

    /** Number of entries of the modulation history ring. */
    static constexpr int historySize = 64;

    /** A value object whose unquantised set spans 0..1. */
    ParameterValueObject();

    /** A value object whose unquantised set is `plainRange` (as setRangeSet (0, plainRange)),
        published once. */
    explicit ParameterValueObject (juce::NormalisableRange<float> plainRange);

    ~ParameterValueObject() override;

    //==============================================================================================
    // Values and notification

    /** The current plain value, modulation included. Any thread. */
    [[nodiscard]] float getPlainValue() const noexcept { return plainValue.load (std::memory_order_relaxed); }

    /** Stores a new plain value (values within ±1e-8 become exactly 0) and, with `Notify::yes`,
        calls the listeners synchronously on this thread. Equal values change nothing. Any thread;
        the audio thread passes `Notify::no`. */
    void setPlainValue (float value, Notify notify);

    /** Calls every listener, last added first: at once on this thread or later on the message
        thread. */
    void notifyListeners (Delivery delivery);

    /** Adds a listener (null and duplicates are ignored). Message thread. */
    void addListener (Listener* listener);

    /** Removes a listener; safe during a notification. Message thread. */
    void removeListener (Listener* listener);

    /** Starts a change gesture: counts it and sets the gesture flag. Message thread. */
    void beginGesture();

    /** Sets the gesture flag; a change reaches the listeners later, on the message thread.
        Message thread. */
    void setGestureFlag (bool inGesture);

    /** True while a change gesture is in progress. Any thread. */
    [[nodiscard]] bool isGestureActive() const noexcept { return gestureActive.load (std::memory_order_acquire); }

    /** Sets whether widgets bound to the parameter are enabled; a change reaches the listeners
        later, on the message thread. Returns true when it changed. Message thread. */
    bool setEnabled (bool shouldBeEnabled);

    /** Whether widgets bound to the parameter are enabled. Any thread. */
    [[nodiscard]] bool isEnabled() const noexcept { return enabled.load (std::memory_order_acquire); }

    //==============================================================================================
    // Ranges and quantisation

    /** The active set (by `rangeMode`). */
    [[nodiscard]] RangeSet& getActiveSet() noexcept;
    [[nodiscard]] const RangeSet& getActiveSet() const noexcept;

    /** The active set's full range. */
    [[nodiscard]] juce::NormalisableRange<float>& getMaxRange() noexcept { return getActiveSet().maxRange; }
    [[nodiscard]] const juce::NormalisableRange<float>& getMaxRange() const noexcept { return getActiveSet().maxRange; }

    /** The active set's current (narrowed) range. */
    [[nodiscard]] juce::NormalisableRange<float>& getCurrentRange() noexcept { return getActiveSet().currentRange; }
    [[nodiscard]] const juce::NormalisableRange<float>& getCurrentRange() const noexcept { return getActiveSet().currentRange; }

    /** Configures one set: kind 0 unquantised, 1 beat (units "meas"), 2 pitch (units "semis", with
        root key and whether it is selectable). Other kinds change nothing; the mode stays. */
    void setRangeSet (int kind, juce::NormalisableRange<float> range, int rootKey = 0,
                      RootKeyChoice rootKeyChoice = RootKeyChoice::fixed);

    /** Start and end of both ranges of the active set. */
    void setRange (float start, float end);

    /** Start and end of the active current range. */
    void setCurrentRangeBounds (float start, float end);

    /** Skew of the active full range. */
    void setSkew (float skew);

    /** The active current range becomes its full range (functions included). */
    void resetCurrentRange();

    /** Sets the default value, given normalised (0..1) or as a plain value of the active full
        range. Stored in the set that quantisation selects (see `getDefaultProportion`). */
    void setDefaultValue (float value, ValueScale scale);

    /** The default as a proportion: of the beat set with musical quantisation, else of the
        unquantised set without scale quantisation, else of the pitch set. */
    [[nodiscard]] float getDefaultProportion() const noexcept;

    /** Sets the units text (the host label) and the unquantised set's units. */
    void setUnits (const juce::String& text);

    /** The current units text. */
    [[nodiscard]] juce::String getUnits() const { return units; }

    /** Counts the changes of the units text, so that a thread that may not read the text (the
        audio thread) can see that it changed. Any thread. */
    [[nodiscard]] std::uint32_t getUnitsGeneration() const noexcept { return unitsGeneration.load (std::memory_order_acquire); }

    /** Musical quantisation type (0 none, 2..11; 6 and 9 only switch on whole numbers). Switches
        to the beat set (or back to the unquantised set for 0), clamps the value into the active
        current range and notifies when it moved. Message thread. */
    void setQIndex (int type);

    /** Scale quantisation mask (12 bits of allowed semitones above the root; 1 = none). Switches
        to the pitch set (or back), clamps the value and notifies when it moved. Message thread. */
    void setPitchQIndex (int mask);

    /** Root key of the scale quantisation (the pitch set's), 0..11. */
    void setRootKey (int key);

    /** The value under this object's quantisation: musical when a type is set, else by scale,
        else unchanged. Any thread. */
    [[nodiscard]] float quantise (float x) const noexcept;

    /** The same with the scale root given (a reader's published root key). Any thread. */
    [[nodiscard]] float quantise (float x, int rootKey) const noexcept;

    /** Copies the three range sets whole. Message thread. */
    void copyRangesFrom (const ParameterValueObject& other);

    /** The musical quantisation rule for type 2..11 (other types give |a|). Pure function. */
    [[nodiscard]] static double quantiseMusical (double a, int type) noexcept;

    /** Scale quantisation of x with a 12-bit mask and root key (masks ≤ 1 leave x unchanged).
        Pure function. */
    [[nodiscard]] static float quantiseToScale (float x, int mask, int rootKey) noexcept;

    /** Converts a plain value to 0..1 by a range without snapping (its function when present,
        else linear with skew, clamped). Pure function. */
    [[nodiscard]] static float toProportion (const juce::NormalisableRange<float>& range, float plain) noexcept;

    /** Converts 0..1 to a plain value by a range without snapping (its function when present,
        else the inverse skew rule). Pure function. */
    [[nodiscard]] static float fromProportion (const juce::NormalisableRange<float>& range, float proportion) noexcept;

    /** Quantisation type, scale mask, whole-number flag and range mode. Any thread. */
    [[nodiscard]] int getQIndex() const noexcept { return QIndex.load (std::memory_order_relaxed); }
    [[nodiscard]] int getPitchQIndex() const noexcept { return pitch_QIndex.load (std::memory_order_relaxed); }
    [[nodiscard]] bool isInteger() const noexcept { return integer.load (std::memory_order_relaxed); }
    [[nodiscard]] RangeMode getRangeMode() const noexcept { return rangeMode.load (std::memory_order_relaxed); }

    //==============================================================================================
    // Appearance

    /** The parameter's colour, fully opaque. */
    [[nodiscard]] juce::Colour getColour() const noexcept { return colour.withAlpha (1.0f); }

    /** Sets the colour; the fourth fill becomes it, and the second it (`SecondFill::fullColour`)
        or it at a third of its alpha (`SecondFill::faded`). Message thread. */
    void setColour (juce::Colour c, SecondFill secondFill);

    /** Outlines widgets draw for the parameter. Message thread. */
    void setIconPath (const juce::Path& path) { iconPath = path; }
    void setSecondaryIconPath (const juce::Path& path) { secondaryIconPath = path; }

    //==============================================================================================
    // Modulation (audio thread unless noted)

    /** True when modulator links target this object. Any thread. */
    [[nodiscard]] bool hasModLinks() const noexcept { return linkCount.load (std::memory_order_relaxed) > 0; }

    /** Notes that blocks of up to `maximumBlockSize` samples follow, and grows the block and
        per-sample modulation buffers to that (never below `defaultModulationCapacity`; they only
        grow) when the object has them, or makes them when links target it. Call from the
        module's prepare, while its audio thread is not running. */
    void prepareModulation (int maximumBlockSize);

    /** Makes the block and per-sample modulation buffers unless they exist, at the capacity the
        last prepare asked for (at least `defaultModulationCapacity`), zeroed. Only an object that
        links target is ever written by them, so they are made when the first link to it is
        (`AutoMod::addLink`): the hundreds of parameters nothing modulates carry none. Message or
        load thread, never the audio thread; safe while the audio thread runs. */
    void ensureModulationBuffers();

    /** Switches per-sample rendering on or off (the buffers come with the first link).
        Message thread, while the audio thread does not render this object. */
    void setSampleModulation (bool shouldRenderPerSample);

    /** True when the value is rendered sample by sample. Any thread. */
    [[nodiscard]] bool hasSampleModulation() const noexcept { return sampleModulation.load (std::memory_order_relaxed); }

    /** Publishes offset 0 and zeroes the first numSamples entries of the block buffer. */
    void clearModulationBuffer (int numSamples) noexcept;

    /** Number of samples the block modulation buffer holds. */
    /** Number of samples the block modulation buffer holds (0 while it does not exist). */
    [[nodiscard]] int getModulationBufferSize() const noexcept
    {
        const auto* b = buffers.load (std::memory_order_acquire);
        return b != nullptr ? b->capacity : 0;
    }

    /** The block modulation buffer (getModulationBufferSize() samples; null while it does not
        exist). Audio thread, or any thread for inspection while it does not run. */
    [[nodiscard]] const float* getModulationBuffer() const noexcept
    {
        const auto* b = buffers.load (std::memory_order_acquire);
        return b != nullptr ? b->block.get() : nullptr;
    }

    /** Adds gain × source into the block modulation buffer for the first numSamples samples
        (never past its end). */
    void addToModulationBuffer (const float* source, int numSamples, float gain) noexcept;

    /** Copies `modulationOffset` into `publishedModulationOffset` when they differ. */
    void publishModulationOffset() noexcept;

    /** Readies the per-sample input for a block of n samples: zeroes what the block uses. Never
        allocates; a block longer than the prepared capacity is modulated only over that capacity. */
    void prepareSampleModulation (int numSamples) noexcept;

    /** Capacity of the per-sample buffers (0 while they do not exist). */
    [[nodiscard]] int getSampleCapacity() const noexcept { return getModulationBufferSize(); }

    /** Adds gain × source into the per-sample modulation input for numSamples samples from
        startSample on (never past the capacity; nothing when the input is absent). */
    void addSampleModulation (const float* source, int numSamples, float gain, int startSample = 0) noexcept;

    /** Turns this block's per-sample input into per-sample plain values (once per block). */
    void renderSampleModulation (int numSamples) noexcept;

    /** The plain value at sample i of the rendered block; the unmodulated value for samples that
        were not rendered. */
    [[nodiscard]] float getRenderedSample (int index) const noexcept;

    /** Number of samples the last render produced (0 when nothing is rendered this block). */
    [[nodiscard]] int getNumRenderedSamples() const noexcept { return rendered ? renderedSamples : 0; }

    /** Clears the history and extremes and marks nothing rendered, so readers get the
        unmodulated value; the per-sample buffers stay the audio thread's. Any thread. */
    void resetModulation() noexcept;

    //==============================================================================================
    // Fields (names as the rest of the engine uses them)

    /** Incremented each time a change gesture begins. */
    std::atomic<std::int32_t> gestureCount { 0 };
    /** `gestureCount` at the last change of `plainValue`. */
    std::atomic<std::int32_t> lastChangeGesture { 0 };
    /** Outlines that widgets draw for the parameter; set by modules. */
    juce::Path iconPath, secondaryIconPath;
    /** Fills that widgets use for the parameter; `setColour` changes the second and the fourth. */
    juce::FillType fills[4];
    /** The parameter's colour. */
    juce::Colour colour { 0x00FFFFFFu };
    /** The current units text (the host label); change it through setUnits. */
    juce::String units;
    /** Changes of `units` so far. */
    std::atomic<std::uint32_t> unitsGeneration { 0 };
    /** Musical quantisation type (0 = none). */
    std::atomic<std::int32_t> QIndex { 0 };
    /** Scale quantisation mask (1 = none). */
    std::atomic<std::int32_t> pitch_QIndex { 1 };
    /** Results are rounded to whole numbers. */
    std::atomic<bool> integer { false };
    /** The value in 0..1 as the host sees it, before inversion. */
    std::atomic<float> normalisedValue { 0.0f };
    /** An equal write has already been accepted once. */
    std::atomic<bool> written { false };
    /** The current plain value, modulation included; what processing reads. */
    std::atomic<float> plainValue { 0.0f };
    /** Normalised offset added to `normalisedValue` when the plain value is computed. */
    std::atomic<float> modulationOffset { 0.0f };
    /** Copy of `modulationOffset` for readers on other threads. */
    std::atomic<float> publishedModulationOffset { 0.0f };
    /** The sum of this block's link contributions. */
    std::atomic<float> blockModulationSum { 0.0f };
    /** Block-modulation bookkeeping of the module that publishes into this object, touched only
        by its audio thread: which module last published here and in which of its blocks, and
        whether `plainValue` still carries modulation (so it goes back once nothing modulates). */
    const void* blockModulationPublisher = nullptr;
    std::uint32_t blockModulationBlock = 0;
    bool carriesBlockModulation = false;
    /** Number of modulator links that target this object. */
    std::atomic<std::int32_t> linkCount { 0 };
    /** Extremes of the last rendered block's modulation. */
    std::atomic<float> modulationMax { 0.0f }, modulationMin { 0.0f };
    /** Colour of the modulation display as ARGB: an audio modulator linked to the parameter sets
        it on the audio thread while editors read it, so it is read and written whole. */
    std::atomic<juce::uint32> modulationColour { 0xFFFFFF00u };
    static_assert (std::atomic<juce::uint32>::is_always_lock_free, "colours are published from the audio thread");
    [[nodiscard]] juce::Colour getModulationColour() const noexcept
    {
        return juce::Colour (modulationColour.load (std::memory_order_relaxed));
    }
    void setModulationColour (juce::Colour c) noexcept { modulationColour.store (c.getARGB(), std::memory_order_relaxed); }
    /** Ring of decimated modulation samples for displays (the audio thread writes, displays read
        without a lock). */
    std::atomic<float> modulationHistory[historySize] {};
    /** Write counter of the ring (entry = counter modulo 64). */
    std::atomic<std::int32_t> historyIndex { 0 };
    /** The three range sets. */
    RangeSet pitchSet, unquantisedSet, beatSet;
    /** Which set is active. */
    std::atomic<RangeMode> rangeMode { RangeMode::unquantised };
    /** System millisecond time of the last change of `plainValue`. */
    std::atomic<std::uint32_t> lastChangeTime { 0 };
    /** The load stamp (LoadStamp) of the last write that loads handed in earlier leave alone: a
        host write, or a host state applied when it was handed in; LoadStamp::settings when the
        host has only written the value the parameter held (remembered settings leave it alone,
        states still apply); 0 when the host never wrote or set it. Any thread. */
    std::atomic<std::uint64_t> valueStamp { 0 };
    /** The parameter is a two-state switch that widgets draw with its off and on icons
        (`iconPath` with fills 0 and 1, `secondaryIconPath` with fills 2 and 3). */
    bool isSwitchParam = false;
    /** Set while a step-sequence modulator records this parameter's movements. Any thread. */
    std::atomic<bool> isBeingRecorded { false };
    /** Developer flag shown and toggled by the slider menu's "DEBUG Param" item. */
    bool debugParam = false;

private:
    void handleAsyncUpdate() override;
    void storePlainValue (float value, Notify notify);
    void clampIntoCurrentRange();
    [[nodiscard]] const RangeSet& defaultSet() const noexcept;

    /** The block buffer that links add into, and the per-sample input and output: three arrays
        of `capacity` samples, replaced only while the audio thread does not run (prepare). */
    struct ModulationBuffers
    {
        explicit ModulationBuffers (int samples);

        int capacity = 0;
        std::unique_ptr<float[]> block, input, output;
    };

    std::atomic<bool> sampleModulation { false };
    std::atomic<ModulationBuffers*> buffers { nullptr }; // owned by ownedBuffers
    std::unique_ptr<ModulationBuffers> ownedBuffers;      // bufferLock
    int preparedCapacity = defaultModulationCapacity;    // bufferLock
    std::mutex bufferLock;
    int renderedSamples = 0;
    /** Cleared from other threads when modulation is reset; the buffers are the audio thread's. */
    std::atomic<bool> rendered { false };
    std::atomic<bool> gestureActive { false };
    std::atomic<bool> enabled { true };
    juce::ListenerList<Listener> listeners;

    /** What the next asynchronous update tells the listeners: one update carries the value
        notifications and the flag changes, rather than an updater of each flag's own. */
    enum PendingNotice : int
    {
        valueNotice = 1,
        gestureNotice = 2,
        enabledNotice = 4
    };
    std::atomic<int> pendingNotices { 0 };
    void postNotice (PendingNotice notice);

    /** The record readers see, the readers holding one, and records replaced while a reader may
        still hold them (freed at a later publication that finds no reader, or with the object). */
    std::atomic<PublishedRanges*> publishedRanges { nullptr };
    mutable std::atomic<int> rangeReaders { 0 };
    std::vector<std::unique_ptr<PublishedRanges>> retiredRanges;
    juce::CriticalSection publishLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterValueObject)
};
