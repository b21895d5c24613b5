/*
 * Holds one parameter's value and its ranges for the message and audio threads. The plain value
 * and most flags are atomics. Three range sets (unquantised, pitch, beat) exist side by side; the
 * range mode picks the active one. Every change to a set publishes a heap copy of the active
 * ranges, which RangeReader holds without locking. Listener notices are either delivered at once
 * or merged into bit flags and delivered together on the message thread. Per-sample modulation
 * needs this order: prepareModulation before audio runs, then each block prepareSampleModulation,
 * addSampleModulation, renderSampleModulation, and only then getRenderedSample.
 */
#include "engine/ParameterValueObject.h"

#include <cmath>
#include <limits>

namespace
{
// Magnitudes up to this become exactly zero when stored: 5e-9 is stored as 0.0f, while -2e-8 is
// kept.
constexpr float nearZero = 1.0e-8f;

// A NaN fails both comparisons, so it is stored as 0.0f as well.
float snapNearZero (float value) noexcept
{
    return (value < -nearZero || value > nearZero) ? value : 0.0f;
}

// A linear range with no snapping: interval 0 means any value, skew 1 means straight proportion.
juce::NormalisableRange<float> plainRange (float start, float end)
{
    juce::NormalisableRange<float> range;
    range.start = start;
    range.end = end;
    range.interval = 0.0f;
    range.skew = 1.0f;
    range.symmetricSkew = false;
    return range;
}

// The quantised sets' units: made once and shared, not made for each value object.
const juce::String& semisUnits()
{
    static const juce::String text ("semis");
    return text;
}

const juce::String& measUnits()
{
    static const juce::String text ("meas");
    return text;
}

// The current range starts equal to the maximum range, so the whole range is in use until
// narrowed.
ParameterValueObject::RangeSet makeSet (float start, float end, const juce::String& units)
{
    ParameterValueObject::RangeSet set;
    set.maxRange = plainRange (start, end);
    set.currentRange = set.maxRange;
    set.units = units;
    return set;
}

/** 2 to the power round(log2 x), 0 for 0. */
double nearestPowerOfTwo (double x) noexcept
{
    // Example: x = 3 gives log2 1.585, rounded to 2, so 4; x = 0.7 gives -0.515, rounded to -1, so
    // 0.5. Callers pass magnitudes only.
    return x == 0.0 ? 0.0 : std::pow (2.0, std::round (std::log2 (x)));
}
} // namespace

ParameterValueObject::ParameterValueObject()
    : ParameterValueObject (plainRange (0.0f, 1.0f))
{
}

// The pitch set defaults to -24..24 semitones and the beat set to 1/64..4 measures; the given
// range replaces only the unquantised set.
ParameterValueObject::ParameterValueObject (juce::NormalisableRange<float> range)
    : pitchSet (makeSet (-24.0f, 24.0f, semisUnits())),
      unquantisedSet (makeSet (0.0f, 1.0f, {})),
      beatSet (makeSet (0.015625f, 4.0f, measUnits()))
{
    // The maximum range copies before the current range takes the moved value; the reverse order
    // would copy a moved-from range.
    unquantisedSet.maxRange = range;
    unquantisedSet.currentRange = std::move (range);

    // Slots 0 and 2 stay transparent; setColour later overwrites only slots 1 and 3.
    fills[0] = juce::FillType (juce::Colours::transparentBlack);
    fills[1] = juce::FillType (juce::Colours::white);
    fills[2] = juce::FillType (juce::Colours::transparentBlack);
    fills[3] = juce::FillType (juce::Colours::white);
    // Publishing here means a RangeReader never finds a null record once construction ends.
    publishRanges();
}

ParameterValueObject::~ParameterValueObject()
{
    // Cancelled first, so a queued handleAsyncUpdate cannot run on a destroyed object.
    cancelPendingUpdate();
    delete publishedRanges.exchange (nullptr);
}

//==================================================================================================
// Published ranges

ParameterValueObject::RangeReader::RangeReader (const ParameterValueObject& object) noexcept
    : owner (object)
{
    // Counted before the record is taken: a publication that then finds no reader knows that
    // every later reader takes its new record (both sequentially consistent).
    owner.rangeReaders.fetch_add (1);
    // The reader keeps this pointer; publishRanges frees a replaced record only when it sees no
    // readers counted.
    record = owner.publishedRanges.load();
}

ParameterValueObject::RangeReader::~RangeReader()
{
    // After this, the next publication that finds no readers may free the record this reader held.
    owner.rangeReaders.fetch_sub (1);
}

// Publications are serialised by publishLock. A replaced record goes to retiredRanges while any
// reader is counted, and all retired records are dropped by the first later publication that finds
// none. Example: a reader is active during a publish, so the old record is kept; the next publish
// with no reader frees it.
void ParameterValueObject::publishRanges()
{
    const auto& set = getActiveSet();
    auto fresh = std::make_unique<PublishedRanges>();
    fresh->maxRange = set.maxRange;
    fresh->currentRange = set.currentRange;
    fresh->rootKey = pitchSet.rootKey;

    const juce::ScopedLock sl (publishLock);
    std::unique_ptr<PublishedRanges> old (publishedRanges.exchange (fresh.release()));

    // Without a reader no one holds a replaced record (this one is freed on leaving).
    if (rangeReaders.load() == 0)
        retiredRanges.clear();
    else if (old != nullptr)
        retiredRanges.push_back (std::move (old));
}

// Reads the published copy, not the live sets, so edits to the sets do not race this conversion.
float ParameterValueObject::plainFromPublishedProportion (float proportion) const noexcept
{
    const RangeReader ranges (*this);
    return fromProportion (ranges->maxRange, proportion);
}

//==================================================================================================
void ParameterValueObject::setPlainValue (float value, Notify notify)
{
    // An unchanged value neither stores nor notifies. The test uses the raw value, so 5e-9 against
    // a stored 0 still stores 0 again and notifies.
    if (value == getPlainValue())
        return;

    storePlainValue (value, notify);
}

void ParameterValueObject::storePlainValue (float value, Notify notify)
{
    // Stamps the change with the current gesture count and the time, so a change can be tied to
    // the gesture it came in.
    lastChangeGesture.store (gestureCount.load (std::memory_order_relaxed), std::memory_order_relaxed);
    plainValue.store (snapNearZero (value), std::memory_order_relaxed);
    lastChangeTime.store (juce::Time::getMillisecondCounter(), std::memory_order_relaxed);

    if (notify == Notify::yes)
        notifyListeners (Delivery::synchronous);
}

void ParameterValueObject::notifyListeners (Delivery delivery)
{
    // With no listeners nothing is posted and no async update is triggered.
    if (listeners.isEmpty())
        return;

    if (delivery == Delivery::synchronous)
        listeners.call ([this] (Listener& l) { l.valueObjectChanged (*this); });
    else
        postNotice (valueNotice);
}

void ParameterValueObject::postNotice (PendingNotice notice)
{
    // fetch_or merges notices: several posts before the callback give one delivery of each kind.
    pendingNotices.fetch_or (notice, std::memory_order_acq_rel);
    triggerAsyncUpdate();
}

void ParameterValueObject::handleAsyncUpdate()
{
    // Taking every pending bit at once means a notice posted during the calls below triggers a
    // fresh update instead of being lost. Delivery order is value, then gesture, then enabled.
    const auto notices = pendingNotices.exchange (0, std::memory_order_acq_rel);

    if ((notices & valueNotice) != 0)
        listeners.call ([this] (Listener& l) { l.valueObjectChanged (*this); });
    if ((notices & gestureNotice) != 0)
        listeners.call ([this] (Listener& l) { l.valueObjectGestureChanged (*this); });
    if ((notices & enabledNotice) != 0)
        listeners.call ([this] (Listener& l) { l.valueObjectEnabledChanged (*this); });
}

void ParameterValueObject::addListener (Listener* listener)
{
    // Null listeners are ignored.
    if (listener != nullptr)
        listeners.add (listener);
}

void ParameterValueObject::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void ParameterValueObject::beginGesture()
{
    // Each begin raises the counter that storePlainValue copies into lastChangeGesture.
    gestureCount.fetch_add (1, std::memory_order_relaxed);
    setGestureFlag (true);
}

void ParameterValueObject::setGestureFlag (bool inGesture)
{
    // A notice is posted only when the flag really changes, so a second begin inside a gesture
    // posts nothing.
    if (gestureActive.exchange (inGesture, std::memory_order_acq_rel) != inGesture)
        postNotice (gestureNotice);
}

bool ParameterValueObject::setEnabled (bool shouldBeEnabled)
{
    // Returns false and posts nothing when the state is already the one asked for.
    if (enabled.exchange (shouldBeEnabled, std::memory_order_acq_rel) == shouldBeEnabled)
        return false;

    postNotice (enabledNotice);
    return true;
}

//==================================================================================================
ParameterValueObject::RangeSet& ParameterValueObject::getActiveSet() noexcept
{
    // Any mode other than beat or pitch falls back to the unquantised set.
    switch (getRangeMode())
    {
        case RangeMode::beat: return beatSet;
        case RangeMode::pitch: return pitchSet;
        case RangeMode::unquantised:
        default: return unquantisedSet;
    }
}

const ParameterValueObject::RangeSet& ParameterValueObject::getActiveSet() const noexcept
{
    // Delegates to the non-const overload, which only returns a reference and changes nothing.
    return const_cast<ParameterValueObject*> (this)->getActiveSet();
}

// Kind 2 fills the pitch set, 1 the beat set and 0 the unquantised set, each resetting its current
// range to the new maximum. Any other kind only republishes. Only the quantised sets are marked
// available and given their fixed units.
void ParameterValueObject::setRangeSet (int kind, juce::NormalisableRange<float> range, int rootKey, RootKeyChoice rootKeyChoice)
{
    switch (kind)
    {
        case 2:
            pitchSet.available = true;
            pitchSet.units = semisUnits();
            pitchSet.maxRange = range;
            pitchSet.currentRange = range;
            pitchSet.rootKey = rootKey;
            pitchSet.rootKeySelectable = rootKeyChoice == RootKeyChoice::selectable;
            break;
        case 1:
            beatSet.available = true;
            beatSet.units = measUnits();
            beatSet.maxRange = range;
            beatSet.currentRange = range;
            break;
        case 0:
            unquantisedSet.maxRange = range;
            unquantisedSet.currentRange = range;
            break;
        default:
            break;
    }

    publishRanges();
}

// Only the bounds change, so the active set keeps its skew and interval, and the current range
// widens to the full bounds.
void ParameterValueObject::setRange (float start, float end)
{
    auto& set = getActiveSet();
    set.maxRange.start = start;
    set.maxRange.end = end;
    set.currentRange.start = start;
    set.currentRange.end = end;

    publishRanges();
}

void ParameterValueObject::setCurrentRangeBounds (float start, float end)
{
    auto& range = getCurrentRange();
    range.start = start;
    range.end = end;

    publishRanges();
}

// Only the maximum range's skew changes; the current range keeps its own.
void ParameterValueObject::setSkew (float skew)
{
    getMaxRange().skew = skew;

    publishRanges();
}

void ParameterValueObject::resetCurrentRange()
{
    auto& set = getActiveSet();
    set.currentRange = set.maxRange;

    publishRanges();
}

// The set is chosen from the quantise indices, not from rangeMode. Any nonzero QIndex picks the
// beat set; otherwise a pitch mask of 1 picks the unquantised set and any other mask the pitch
// set.
const ParameterValueObject::RangeSet& ParameterValueObject::defaultSet() const noexcept
{
    if (getQIndex() != 0)
        return beatSet;

    return getPitchQIndex() == 1 ? unquantisedSet : pitchSet;
}

void ParameterValueObject::setDefaultValue (float value, ValueScale scale)
{
    // Plain values convert linearly over the maximum range, ignoring skew: range 0..10 with value
    // 2.5 gives 0.25. A zero-width range gives 0.
    float p = value;

    if (scale == ValueScale::plain)
    {
        const auto& range = getMaxRange();
        const auto width = range.end - range.start;
        p = width != 0.0f ? (value - range.start) / width : 0.0f;
    }

    // defaultSet returns const, but the set is a member of this object, so writing through the
    // cast is allowed.
    const_cast<RangeSet&> (defaultSet()).defaultProportion = p;
}

float ParameterValueObject::getDefaultProportion() const noexcept
{
    return defaultSet().defaultProportion;
}

void ParameterValueObject::setUnits (const juce::String& text)
{
    // Same text: the generation counter stays put, so watchers see no change.
    if (text == units)
        return;

    units = text;
    // Bumped on every real change, so anything caching the units can tell it must refresh.
    unitsGeneration.fetch_add (1, std::memory_order_acq_rel);

    // Only text chosen for the plain range becomes its units; the quantised sets' own units
    // ("meas", "semis") never replace them, so switching back restores the plain units.
    if (getRangeMode() == RangeMode::unquantised)
        unquantisedSet.units = text;
}

// Types 6 and 9 only set the integer flag and return, leaving QIndex, the mode and the ranges as
// they were. Type 0 returns to the unquantised set and its units. Any other type switches to beat
// mode.
void ParameterValueObject::setQIndex (int type)
{
    if (type == 6 || type == 9)
    {
        integer.store (true, std::memory_order_relaxed);
        return;
    }

    QIndex.store (type, std::memory_order_relaxed);

    if (type == 0)
    {
        rangeMode.store (RangeMode::unquantised, std::memory_order_relaxed);
        setUnits (unquantisedSet.units);
    }
    else
    {
        rangeMode.store (RangeMode::beat, std::memory_order_relaxed);
        beatSet.available = true;
        // A pitch mask of 1 switches scale quantising off, so beat and pitch quantising never
        // apply together.
        pitch_QIndex.store (1, std::memory_order_relaxed);
        beatSet.units = measUnits();
        setUnits (measUnits());
    }

    // Published before clamping, so the clamp uses the newly active set's current range.
    publishRanges();
    clampIntoCurrentRange();
}

// Mask 1 returns to the unquantised set. Any other mask enters pitch mode, resets the pitch
// current range to its maximum and zeroes QIndex, so quantise uses the scale.
void ParameterValueObject::setPitchQIndex (int mask)
{
    pitch_QIndex.store (mask, std::memory_order_relaxed);

    if (mask == 1)
    {
        rangeMode.store (RangeMode::unquantised, std::memory_order_relaxed);
        setUnits (unquantisedSet.units);
    }
    else
    {
        pitchSet.available = true;
        rangeMode.store (RangeMode::pitch, std::memory_order_relaxed);
        pitchSet.units = semisUnits();
        setUnits (semisUnits());
        pitchSet.currentRange.start = pitchSet.maxRange.start;
        pitchSet.currentRange.end = pitchSet.maxRange.end;
        QIndex.store (0, std::memory_order_relaxed);
    }

    publishRanges();
    clampIntoCurrentRange();
}

void ParameterValueObject::clampIntoCurrentRange()
{
    const auto& range = getCurrentRange();
    const auto current = getPlainValue();
    // The upper bound is never below the start, so a reversed range clamps to its start: start 5,
    // end 2 gives jlimit (5, 5, x), which is 5.
    const auto clamped = juce::jlimit (range.start, juce::jmax (range.start, range.end), current);

    // Stores directly, bypassing setPlainValue's equality test, and notifies only because the
    // value really moved.
    if (clamped != current)
        storePlainValue (clamped, Notify::yes);
}

void ParameterValueObject::setRootKey (int key)
{
    // The root key lives only in the pitch set; the published record carries it to readers.
    pitchSet.rootKey = key;

    publishRanges();
}

// The whole sets are copied, default proportions and units included, but the range mode and
// quantise indices stay this object's own.
void ParameterValueObject::copyRangesFrom (const ParameterValueObject& other)
{
    unquantisedSet = other.unquantisedSet;
    pitchSet = other.pitchSet;
    beatSet = other.beatSet;

    publishRanges();
}

// The sign is set aside, the magnitude quantised, and the sign restored. Case 2 uses three
// quarters of a power of two: 1.2 rounds to c = 1, exceeds 1.1 so c = 2, giving 1.5. Case 4 uses
// two thirds: 0.7 gives c = 0.5, then 1, so 0.667.
double ParameterValueObject::quantiseMusical (double a, int type) noexcept
{
    const double s = a < 0.0 ? -1.0 : 1.0;
    double x = std::abs (a);

    // Magnitudes below 1/256 are treated as zero before quantising.
    if (x > 0.0 && x < 0.00390625)
        x = 0.0;

    double q = 0.0;

    switch (type)
    {
        case 2:
        {
            auto c = nearestPowerOfTwo (x);
            if (x > 1.1 * c)
                c *= 2.0;
            q = 0.75 * c;
            break;
        }
        case 3:
            q = nearestPowerOfTwo (x);
            break;
        case 4:
        {
            auto c = nearestPowerOfTwo (x);
            if (x > 1.1 * c)
                c *= 2.0;
            q = 2.0 * c / 3.0;
            break;
        }
        case 5:
        {
            auto c = nearestPowerOfTwo (x);
            if (x >= 1.1 * c)
                c *= 2.0;
            // Picks two thirds, three quarters or the whole of c by where x falls: 0.7 gives c =
            // 1, is above 0.68 and not above 0.8, so 0.75.
            q = x <= 0.68 * c ? 2.0 * c / 3.0 : (x <= 0.8 * c ? 0.75 * c : c);
            break;
        }
        case 6:
        case 9:
            q = std::round (x);
            break;
        case 7:
        {
            const auto n = (long long) x;
            // Example: 3.4 truncates to 3, giving 3 - 1 + 2 = 4; 4.0 gives 4 - 0 + 2 = 6.
            q = (double) (n - (n % 2) + 2);
            break;
        }
        case 8:
        {
            const auto n = (long long) x;
            const auto m = (long long) (x - 1.0);
            // Example: 3.4 gives n = 3 and m = 2, so 4; 2.5 gives n = 2 and m = 1, so 2.
            q = (double) (n - (m % 2) + 1);
            break;
        }
        case 10:
            // Below 1 the reciprocal is rounded: 0.3 gives round (3.33), which is 3.
            q = x > 1.0 ? std::round (x) : std::round (1.0 / x);
            break;
        case 11:
            // Example: 12.7 truncates to 12; 12 / 5 is 2, so 11.
            q = 5.0 * (double) ((long long) x / 5) + 1.0;
            break;
        default:
            q = a;
            break;
    }

    return s * q;
}

// Bits 0 to 11 of the mask mark allowed steps above the root key. A mask of 0 or 1, or a
// non-finite x, returns x unchanged.
float ParameterValueObject::quantiseToScale (float x, int mask, int rootKey) noexcept
{
    if (mask <= 1 || ! std::isfinite (x))
        return x;

    // A root key far above the value would take a long walk; step it down in one go.
    auto r = (long long) rootKey;
    if ((double) r > (double) x)
        r -= 12 * (long long) std::ceil (((double) r - (double) x) / 12.0);

    // With r at most x, the truncated d is never below r, so e is in 0..11. Example: x = 5.3, root
    // 0, mask 149 (bits 0, 2, 4, 7): e = 5, the first set bit from 5 is 7, result 7. At x = 8.2 no
    // bit from 8 is set, so the lowest bit 0 plus 12 gives 12.
    const auto d = (long long) x;
    const auto e = (int) ((d - r) % 12);

    int f = -1;
    for (int bit = e; bit < 12; ++bit)
        if ((mask >> bit) & 1)
        {
            f = bit;
            break;
        }

    if (f < 0)
    {
        int lowest = 0;
        while (lowest < 31 && ((mask >> lowest) & 1) == 0)
            ++lowest;
        f = lowest + 12;
    }

    return (float) (d - e + f);
}

// Uses the pitch set's root key.
float ParameterValueObject::quantise (float x) const noexcept
{
    return quantise (x, pitchSet.rootKey);
}

// A nonzero QIndex wins over any scale mask.
float ParameterValueObject::quantise (float x, int rootKey) const noexcept
{
    const auto type = getQIndex();

    if (type != 0)
        return (float) quantiseMusical ((double) x, type);

    const auto mask = getPitchQIndex();

    if (mask <= 1)
        return x;

    return quantiseToScale (x, mask, rootKey);
}

// A zero-width range or a non-finite value gives 0. The value is clamped between the smaller and
// larger bound, so reversed ranges work too.
float ParameterValueObject::toProportion (const juce::NormalisableRange<float>& range, float plain) noexcept
{
    // The range's own conversion uses its function when it has one, else the skew rule; it
    // clamps and does not snap.
    if (range.end == range.start || ! std::isfinite (plain))
        return 0.0f;

    // The framework's conversion expects a value inside the range.
    return range.convertTo0to1 (juce::jlimit (juce::jmin (range.start, range.end), juce::jmax (range.start, range.end), plain));
}

float ParameterValueObject::fromProportion (const juce::NormalisableRange<float>& range, float proportion) noexcept
{
    // Non-finite becomes 0, and the result is clamped: 1.7 becomes 1, giving the range's end.
    return range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, std::isfinite (proportion) ? proportion : 0.0f));
}

//==================================================================================================
void ParameterValueObject::setColour (juce::Colour c, SecondFill secondFill)
{
    // Slot 3 always takes the full colour; slot 1 takes it full or at a third of its alpha, as
    // asked.
    colour = c;
    fills[3] = juce::FillType (c);
    fills[1] = juce::FillType (secondFill == SecondFill::fullColour ? c : c.withMultipliedAlpha (0.33f));
}

//==================================================================================================
ParameterValueObject::ModulationBuffers::ModulationBuffers (int samples)
    : capacity (samples),
      block (new float[(size_t) samples]()),
      input (new float[(size_t) samples]()),
      output (new float[(size_t) samples]())
{
}

// The prepared capacity only grows. Existing buffers are replaced only when too small, and created
// at all only when there are modulation links.
void ParameterValueObject::prepareModulation (int maximumBlockSize)
{
    {
        const std::lock_guard<std::mutex> lock (bufferLock);
        preparedCapacity = juce::jmax (preparedCapacity, maximumBlockSize);

        // Grown only here, while the audio thread does not run, so it never meets a freed array.
        if (ownedBuffers != nullptr && ownedBuffers->capacity < preparedCapacity)
        {
            ownedBuffers = std::make_unique<ModulationBuffers> (preparedCapacity);
            buffers.store (ownedBuffers.get(), std::memory_order_release);
            // The replacement output array is zeroed and holds no render, so getRenderedSample
            // must fall back to the plain value.
            rendered = false;
        }
    }

    if (hasModLinks())
        ensureModulationBuffers();
}

void ParameterValueObject::ensureModulationBuffers()
{
    const std::lock_guard<std::mutex> lock (bufferLock);
    if (ownedBuffers != nullptr)
        return;

    ownedBuffers = std::make_unique<ModulationBuffers> (preparedCapacity);
    buffers.store (ownedBuffers.get(), std::memory_order_release);
}

void ParameterValueObject::setSampleModulation (bool shouldRenderPerSample)
{
    sampleModulation.store (shouldRenderPerSample, std::memory_order_relaxed);
}

void ParameterValueObject::clearModulationBuffer (int numSamples) noexcept
{
    // Only the first numSamples samples are zeroed, clamped to 0..capacity, so a negative count
    // clears nothing.
    publishedModulationOffset.exchange (0.0f);
    if (auto* b = buffers.load (std::memory_order_acquire))
        std::fill (b->block.get(), b->block.get() + juce::jlimit (0, b->capacity, numSamples), 0.0f);
}

void ParameterValueObject::addToModulationBuffer (const float* source, int numSamples, float gain) noexcept
{
    auto* b = buffers.load (std::memory_order_acquire);
    if (source == nullptr || b == nullptr)
        return;

    // Samples beyond capacity are dropped: 600 samples into a 512-sample buffer sums 512.
    const auto n = juce::jlimit (0, b->capacity, numSamples);
    auto* block = b->block.get();
    for (int i = 0; i < n; ++i)
        block[i] += gain * source[i];
}

void ParameterValueObject::publishModulationOffset() noexcept
{
    const auto offset = modulationOffset.load (std::memory_order_relaxed);

    // Writes only a changed value.
    if (publishedModulationOffset.load (std::memory_order_relaxed) != offset)
        publishedModulationOffset.exchange (offset);
}

void ParameterValueObject::prepareSampleModulation (int numSamples) noexcept
{
    auto* b = buffers.load (std::memory_order_acquire);
    if (b == nullptr)
        return;

    std::fill (b->input.get(), b->input.get() + juce::jlimit (0, b->capacity, numSamples), 0.0f);
    // Clearing the flag lets renderSampleModulation run once for this block after the inputs are
    // summed.
    rendered = false;
}

void ParameterValueObject::addSampleModulation (const float* source, int numSamples, float gain, int startSample) noexcept
{
    auto* b = buffers.load (std::memory_order_acquire);
    // A start outside the buffer drops the whole source.
    if (source == nullptr || b == nullptr || startSample < 0 || startSample >= b->capacity)
        return;

    // Example: capacity 512, start 500, 64 samples: only 12 are summed.
    const auto n = juce::jlimit (0, b->capacity - startSample, numSamples);
    auto* input = b->input.get() + startSample;
    for (int i = 0; i < n; ++i)
        input[i] += gain * source[i];
}

// Renders at most once per prepareSampleModulation. Non-finite inputs become 0. Each sample adds
// its modulation to the base value's proportion of the maximum range, clamps to 0..1 and converts
// back: range 0..100, base 40 is 0.4; input 0.25 gives 0.65, so 65 with linear skew.
void ParameterValueObject::renderSampleModulation (int numSamples) noexcept
{
    auto* b = buffers.load (std::memory_order_acquire);
    if (! hasSampleModulation() || b == nullptr || rendered)
        return;

    auto* input = b->input.get();
    auto* output = b->output.get();
    const auto n = juce::jlimit (0, b->capacity, numSamples);
    const auto base = getPlainValue();
    // Held across the loops so the published range record stays alive while in use.
    const RangeReader ranges (*this);
    const auto& range = ranges->maxRange;
    // Roughly eight history entries per block: 512 samples give step 64, storing samples 0, 64 …
    // 448; 5 samples give step 1, storing all five.
    const auto step = juce::jmax (1, n / 8);

    // Both start at 0, so an all-positive block still reports a minimum of 0.
    float maximum = 0.0f, minimum = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        auto m = input[i];
        if (! std::isfinite (m))
            m = 0.0f;

        input[i] = m;
        maximum = juce::jmax (maximum, m);
        minimum = juce::jmin (minimum, m);

        if (i % step == 0)
        {
            const auto index = historyIndex.load (std::memory_order_relaxed);
            // The double modulo keeps the slot in range even for a negative index.
            modulationHistory[(index % historySize + historySize) % historySize].store (m, std::memory_order_relaxed);
            // Wraps to 0 at the 32-bit maximum instead of overflowing.
            historyIndex.store (index == std::numeric_limits<std::int32_t>::max() ? 0 : index + 1, std::memory_order_relaxed);
        }
    }

    const auto baseProportion = toProportion (range, base);

    for (int i = 0; i < n; ++i)
    {
        const auto v = juce::jlimit (0.0f, 1.0f, baseProportion + input[i]);
        output[i] = fromProportion (range, v);
    }

    modulationMax.exchange (maximum);
    modulationMin.exchange (minimum);
    // Bounds getRenderedSample to the samples rendered in this block.
    renderedSamples = n;
    rendered = true;
}

// Outside the rendered block, or before any render, the plain value stands in for every sample.
float ParameterValueObject::getRenderedSample (int index) const noexcept
{
    if (rendered && index >= 0 && index < renderedSamples)
        if (const auto* b = buffers.load (std::memory_order_acquire))
            return b->output[(size_t) index];

    return getPlainValue();
}

// Clears the history, the index and the extremes that the modulation display reads.
void ParameterValueObject::resetModulation() noexcept
{
    for (auto& entry : modulationHistory)
        entry.store (0.0f, std::memory_order_relaxed);
    historyIndex.store (0, std::memory_order_relaxed);
    modulationMax.exchange (0.0f);
    modulationMin.exchange (0.0f);
    // The message and load threads reset a target while its audio thread may be writing the
    // per-sample buffers: only the flag changes here; every block fills the input before use.
    rendered = false;
}
