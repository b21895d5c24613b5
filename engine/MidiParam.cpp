#include "engine/MidiParam.h"

#include "engine/HostValueReport.h"
#include "engine/InternalPlugin.h"
#include "engine/LoadStamp.h"
#include "engine/MySharedData.h"
#include "engine/StoredValues.h"
#include "engine/ThreadRole.h"
#include "ui/ShowMessage.h"

#include <cmath>
#include <limits>

std::atomic<bool> MidiParam::reportGesturesDirectly { true };

const juce::Identifier& MidiParam::paramStateType()
{
    static const juce::Identifier type ("paramState");
    return type;
}

namespace
{
const juce::String identifierCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_");

/** The name without the characters an identifier cannot hold: most names hold none, and are
    then taken as they are rather than copied (a look at each byte: every parameter of every
    instance is named on construction). */
juce::String identifierOf (const juce::String& name)
{
    for (auto* c = name.toRawUTF8(); *c != 0; ++c)
        if (! (juce::CharacterFunctions::isLetterOrDigit ((char) *c) && (unsigned char) *c < 0x80) && *c != '_')
            return name.retainCharacters (identifierCharacters);
    return name;
}

juce::String proxyName (const juce::String& name, const MidiParam* source)
{
    if (name.isNotEmpty())
        return name;

    if (source != nullptr && source->getIdentifier().isNotEmpty())
        return source->getIdentifier();

    return "invalid";
}

const juce::NormalisableRange<float>& emptyRange()
{
    static const juce::NormalisableRange<float> range (0.0f, 1.0f);
    return range;
}

/** A stored number that fits a float; the fallback for anything else. */
double readFinite (const juce::ValueTree& tree, const juce::Identifier& key, double fallback)
{
    return StoredValues::readDouble (tree, key, fallback);
}
} // namespace

//==================================================================================================
MidiParam::MidiParam (const juce::String& paramName, juce::NormalisableRange<float> range)
    : RangedAudioParameter (juce::ParameterID { paramName, 1 }, paramName),
      valueObject (new ParameterValueObject (std::move (range)))
{
    makeWeakReferenceable();
    setIdentifierFromName (paramName);
    attachToValueObject();
}

MidiParam::MidiParam (const juce::String& paramName, MidiParam* source)
    : RangedAudioParameter (juce::ParameterID { proxyName (paramName, source), 1 }, proxyName (paramName, source)),
      valueObject (source != nullptr ? source->valueObject : new ParameterValueObject())
{
    makeWeakReferenceable();
    setIdentifierFromName (proxyName (paramName, source));

    if (source != nullptr)
        persistenceMode = source->persistenceMode;

    attachToValueObject();

    // No module lists a parameter under construction: its link is looked for among the others.
    listedNowhereYet = true;
    setSourceParam (source, CopyName::yes, CopyRanges::yes);
    listedNowhereYet = false;
}

MidiParam::MidiParam (MidiParam* source)
    : MidiParam (juce::String(), source)
{
}

MidiParam::~MidiParam()
{
    stopTimer();
    releaseAudioQueue();
    detachFromValueObject();
    masterReference.clear();
}

void MidiParam::makeWeakReferenceable()
{
    // The framework makes a weak reference's shared pointer on first use, unguarded: host
    // threads (setValue, gestures) would make it at once on two threads, and the pointer one of
    // them made and lost is never cleared, so its reference would outlive the parameter. Made
    // here, before any other thread knows the parameter, every later reference only copies it.
    masterReference.getSharedPointer (this);
}

void MidiParam::attachToValueObject()
{
    if (valueObject == nullptr)
        return;

    valueObject->addListener (this);
}

void MidiParam::detachFromValueObject()
{
    if (valueObject == nullptr)
        return;

    valueObject->removeListener (this);
}

//==================================================================================================
// Writes

MidiParam::WriteResult MidiParam::writeValue (float value, Notify notifyValueListeners)
{
    if (valueObject == nullptr)
        return WriteResult::unchanged;

    auto& vo = *valueObject;

    if (getValue() == value && vo.written.exchange (true))
        return WriteResult::unchanged;

    lastSetTime.store (juce::Time::getMillisecondCounter(), std::memory_order_relaxed);
    lastSetValue.store (value, std::memory_order_relaxed);

    auto v = isInverted() ? 1.0f - value : value;
    v = juce::jlimit (0.0f, 1.0f, std::isfinite (v) ? v : 0.0f);

    // One published record for the whole write: this may run on a host's audio thread while the
    // message or load thread rewrites the ranges.
    const ParameterValueObject::RangeReader ranges (vo);
    const auto& full = ranges->maxRange;
    const auto& current = ranges->currentRange;
    const auto rootKey = ranges->rootKey;

    const auto integer = vo.isInteger();
    auto plain = vo.quantise (ParameterValueObject::fromProportion (full, v), rootKey);
    if (integer)
        plain = std::round (plain);

    const bool degenerate = full.end == full.start;
    const auto n = degenerate ? 0.0f : full.convertTo0to1 (full.snapToLegalValue (plain));
    const bool hostValueChanged = n != vo.normalisedValue.load (std::memory_order_relaxed);
    vo.normalisedValue.store (n, std::memory_order_relaxed);

    auto offset = vo.modulationOffset.load (std::memory_order_relaxed);
    if (! std::isfinite (offset))
        offset = 0.0f; // non-finite modulation leaves the unmodulated value

    auto w = degenerate ? full.start : full.snapToLegalValue (full.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, n + offset)));
    if (current.end > current.start)
        w = current.snapToLegalValue (w);
    w = vo.quantise (w, rootKey);
    if (! degenerate)
        w = full.snapToLegalValue (w);
    if (integer)
        w = std::round (w);

    if (w == vo.getPlainValue() || ! std::isfinite (w))
        return WriteResult::unchanged; // a range that yields no number keeps the previous value

    vo.setPlainValue (w, notifyValueListeners);
    return hostValueChanged ? WriteResult::valueAndHostValueChanged : WriteResult::valueChanged;
}

void MidiParam::restoreUnmodulatedValue() noexcept
{
    if (valueObject == nullptr)
        return;

    auto& vo = *valueObject;
    vo.modulationOffset.store (0.0f, std::memory_order_relaxed);

    // The value a write of the current host value gives without modulation.
    const ParameterValueObject::RangeReader ranges (vo);
    const auto& full = ranges->maxRange;
    const auto& current = ranges->currentRange;
    const bool degenerate = full.end == full.start;
    const auto n = juce::jlimit (0.0f, 1.0f, vo.normalisedValue.load (std::memory_order_relaxed));

    auto w = degenerate ? full.start : full.snapToLegalValue (full.convertFrom0to1 (n));
    if (current.end > current.start)
        w = current.snapToLegalValue (w);
    w = vo.quantise (w, ranges->rootKey);
    if (! degenerate)
        w = full.snapToLegalValue (w);
    if (vo.isInteger())
        w = std::round (w);

    if (std::isfinite (w))
        vo.setPlainValue (w, Notify::no);
}

void MidiParam::applyWriteEffects (Notify notify, WriteResult result)
{
    {
        // Every write of a host's automation comes here: the key is made once, not looked up
        // in the framework's string pool for each write.
        static const juce::Identifier valueKey ("value");
        const juce::ScopedLock sl (paramStateLock);
        if (paramState.isValid())
            paramState.setProperty (valueKey, (double) getValue(), nullptr);
    }

    if (onValueChange != nullptr)
        onValueChange();

    if (notify == Notify::yes)
    {
        if (result == WriteResult::valueAndHostValueChanged)
            sendValueChangedMessageToListeners (getValue());

        sendChangeMessage();
    }
}

void MidiParam::setNormalisedValue (float value, Notify notify, double /*timeKey*/)
{
    const auto result = writeValue (value, notify);

    if (result != WriteResult::unchanged)
        applyWriteEffects (notify, result);
}

void MidiParam::setPlainValue (float plain)
{
    setNormalisedValue (convertTo0to1 (plain), Notify::yes, 0.0);
}

void MidiParam::setValue (float newValue)
{
    if (valueObject == nullptr || valueObject->isGestureActive())
        return;

    if (newValue == getValue())
    {
        // The host has set this value too, so remembered settings that land later leave it
        // alone. A state handed in before still applies: the host may only be repeating an
        // older value of its own.
        auto unstamped = LoadStamp::unstamped;
        if (isRegisteredWithHost())
            valueObject->valueStamp.compare_exchange_strong (unstamped, LoadStamp::settings);
        return;
    }

    // What the host writes outlives every load handed in before (a state it set, a preset, the
    // remembered settings), however late that load lands.
    if (isRegisteredWithHost())
        valueObject->valueStamp.store (LoadStamp::next());

    // A value off the grid or outside what the range keeps is stored as the value it stands for;
    // the host is told that one at once (from the message thread, after its own call has
    // returned), so that what it shows, automates and saves is what the parameter holds.
    const auto repaired = [this, newValue] { return std::abs (getValue() - newValue) > hostValueTolerance; };

    if (ThreadRole::isMessageThread())
    {
        setNormalisedValue (newValue, Notify::no, 0.0);
        if (repaired())
            postValueReport();
        return;
    }

    // Another thread of the host (its audio thread, or its own user-interface thread while the
    // framework serves messages on a thread of its own): the value changes here; what the write
    // does beyond that (state record and its listeners, onValueChange, the report) runs on the
    // message thread.
    const auto changed = writeValue (newValue, Notify::no) != WriteResult::unchanged;
    const auto report = repaired();
    if (! changed && ! report)
        return;

    if (ThreadRole::isProcessingThread())
    {
        // Never locks or allocates: a record through the module's queue, which other threads
        // of the host may write into at the same moment.
        AudioEvent event;
        event.kind = AudioEvent::Kind::hostWrite;
        event.valueChanged = changed;
        event.hostValueChanged = report;
        postHostWrite (event);
        return;
    }

    juce::MessageManager::callAsync ([weak = juce::WeakReference<MidiParam> (this), changed, report] {
        if (auto* param = weak.get())
        {
            if (changed)
                param->applyWriteEffects (Notify::no, WriteResult::valueChanged);
            if (report)
                param->reportValueToHost();
        }
    });
}

void MidiParam::postValueReport()
{
    AudioEvent report;
    report.kind = AudioEvent::Kind::hostWrite;
    report.hostValueChanged = true;
    if (ThreadRole::isProcessingThread())
    {
        postHostWrite (report);
        return;
    }

    // Also from the message thread: a host ignores what a plug-in reports while the host's own
    // call into it runs. A host that writes off the grid with every block (its automation) has
    // its repairs reported by one posted report at a time, which tells the value as it then is.
    if (valueReportPosted.exchange (true))
        return;

    // Through the module's queue where there is one: its drain, which runs while a host writes
    // anyway, reports the repairs of all its parameters within one message, where each report
    // would post a message of its own (several for every round of a host's automation).
    if (auto* queue = hostWrites.load (std::memory_order_acquire); queue != nullptr && queue->push ({ this, report }))
        return;

    const auto posted = juce::MessageManager::callAsync ([weak = juce::WeakReference<MidiParam> (this)] {
        if (auto* param = weak.get())
        {
            param->valueReportPosted = false;
            param->reportValueToHost();
        }
    });
    if (! posted)
        valueReportPosted = false;
}

void MidiParam::reportValueToHost()
{
    if (auto* reported = findRegisteredSharer())
    {
        const HostValueReport::Scope repaired;
        reported->sendValueChangedMessageToListeners (reported->getValue());
    }
}

MidiParam* MidiParam::findRegisteredSharer()
{
    // The host knows a value by the parameter of the master module that shares it: a
    // sub-effect's own control stands behind a proxy of the master. The control is registered
    // too, but with its own module, whose listeners the host never hears.
    if (auto shared = getSharedData(); shared != nullptr && valueObject != nullptr)
    {
        const juce::ScopedLock sl (shared->getInstanceLock());
        for (auto* module : shared->getInstancesUnlocked())
            if (module != nullptr && module->isMasterProcessor())
                for (auto* param : module->params)
                    if (param != nullptr && param->valueObject == valueObject && param->isRegisteredWithHost())
                        return param;
    }

    // Outside a plug-in's modules (a processor of its own) the registered parameter is the one.
    return isRegisteredWithHost() ? this : nullptr;
}

void MidiParam::prepareForHostWrites (HostWriteQueue* moduleQueue)
{
    if (moduleQueue != nullptr)
        hostWrites.store (moduleQueue, std::memory_order_release);
    else
        ensureAudioQueue();
}

void MidiParam::postHostWrite (const AudioEvent& event) noexcept
{
    if (auto* queue = hostWrites.load (std::memory_order_acquire))
    {
        if (! queue->push ({ this, event }))
            hostWriteDropped.store (true, std::memory_order_release);
        return;
    }

    postFromAudioThread (event);
}

void MidiParam::catchUpDroppedHostWrites()
{
    if (! hostWriteDropped.exchange (false, std::memory_order_acq_rel))
        return;

    // As the dropped writes together: the value's effects, and the host told what it holds.
    AudioEvent event;
    event.kind = AudioEvent::Kind::hostWrite;
    event.valueChanged = true;
    event.hostValueChanged = true;
    applyDeferredWrite (event);
}

void MidiParam::setCurrentRange (float minimum, float maximum)
{
    if (valueObject == nullptr)
        return;

    auto& vo = *valueObject;
    const auto& current = vo.getCurrentRange();

    if (current.start == minimum && current.end == maximum)
        return;

    const auto& full = vo.getMaxRange();
    if ((full.start == 0.0f && full.end == 1.0f) || minimum < full.start || maximum > full.end)
        vo.setRange (minimum, maximum);

    vo.setCurrentRangeBounds (minimum, maximum);

    const auto plain = juce::jmax (minimum, juce::jmin (juce::jmax (minimum, maximum), getPlainValue()));
    vo.written = false; // the value is rewritten into the new range even when its host value stays
    setNormalisedValue (convertTo0to1 (plain), Notify::yes, 0.0);
    sendChangeMessage();
}

void MidiParam::setSkew (float skew)
{
    if (valueObject == nullptr || valueObject->getMaxRange().skew == skew)
        return;

    const auto hostValue = getValue();
    valueObject->setSkew (skew);
    valueObject->written = false;
    setNormalisedValue (hostValue, Notify::yes, 0.0);
}

void MidiParam::setSkewForCentre (float centre)
{
    if (valueObject == nullptr)
        return;

    const auto hostValue = getValue();
    auto& range = valueObject->getMaxRange();
    const auto proportion = (centre - range.start) / (range.end - range.start);

    if (! (proportion > 0.0f && proportion < 1.0f))
        return; // a centre outside the range has no skew

    range.symmetricSkew = false;
    range.skew = std::log (0.5f) / std::log (proportion);
    valueObject->publishRanges();
    valueObject->written = false;
    setNormalisedValue (hostValue, Notify::yes, 0.0);
}

void MidiParam::setUnits (const juce::String& newUnits)
{
    if (valueObject == nullptr)
        return;

    const bool meas = newUnits == "meas";

    if ((newUnits != valueObject->getUnits() && ! meas) || (meas && valueObject->beatSet.available))
        valueObject->setUnits (newUnits);
}

void MidiParam::setQIndex (int type)
{
    if (valueObject == nullptr)
        return;

    const auto plain = getUnmodulatedPlainValue();
    valueObject->setQIndex (type);
    rewritePlainValue (plain);
}

void MidiParam::setPitchQIndex (int mask)
{
    if (valueObject == nullptr)
        return;

    const auto plain = getUnmodulatedPlainValue();
    valueObject->setPitchQIndex (mask);
    rewritePlainValue (plain);
}

float MidiParam::getUnmodulatedPlainValue() const noexcept
{
    const ParameterValueObject::RangeReader ranges (*valueObject);
    const auto& full = ranges->maxRange;
    return full.end == full.start ? full.start
                                  : ParameterValueObject::fromProportion (full, valueObject->normalisedValue.load (std::memory_order_relaxed));
}

void MidiParam::rewritePlainValue (float plain)
{
    // A new range set or grid: the host value still describes the old one. The plain value,
    // clamped into the new set, goes through the write path again, so that the host value, the
    // value processing reads and what a saved state gives back describe one value (a state
    // stores the plain value of the host value, and reading it back quantises).
    const ParameterValueObject::RangeReader ranges (*valueObject);
    const auto& full = ranges->maxRange;
    const auto& current = ranges->currentRange;
    if (full.end == full.start)
        return;

    if (current.end > current.start)
        plain = juce::jlimit (current.start, current.end, plain);
    const auto n = full.convertTo0to1 (full.snapToLegalValue (plain));
    valueObject->written = false;
    setNormalisedValue (isInverted() ? 1.0f - n : n, ThreadRole::isMessageThread() ? Notify::yes : Notify::no, 0.0);
}
void MidiParam::setRootKey (int key)
{
    if (valueObject != nullptr)
        valueObject->setRootKey (key);
}
void MidiParam::setRange (float start, float end)
{
    if (valueObject != nullptr)
        valueObject->setRange (start, end);
}
void MidiParam::setDefaultValue (float value, ValueScale scale)
{
    if (valueObject != nullptr)
        valueObject->setDefaultValue (value, scale);
}

void MidiParam::setRangeSet (int kind, juce::NormalisableRange<float> range, int rootKey, RootKeyChoice rootKeyChoice)
{
    if (valueObject != nullptr)
        valueObject->setRangeSet (kind, range, rootKey, rootKeyChoice);
}

void MidiParam::setModulationOffset (float offset) noexcept
{
    if (valueObject != nullptr)
        valueObject->modulationOffset.store (std::isfinite (offset) ? offset : 0.0f, std::memory_order_relaxed);
}

void MidiParam::setEnabled (bool shouldBeEnabled)
{
    if (valueObject == nullptr || ! valueObject->setEnabled (shouldBeEnabled))
        return;

    sendChangeMessage();
}

void MidiParam::setInverted (bool shouldBeInverted)
{
    MidiLearner::inverted.store (shouldBeInverted, std::memory_order_relaxed);
}

void MidiParam::setValueNames (const juce::StringArray& names, ValueNameReading reading)
{
    valueNames = names;
    valueNamesAreValues = reading == ValueNameReading::value;
}

void MidiParam::setIdentifierFromName (const juce::String& paramName)
{
    const auto id = identifierOf (paramName);

    if (id.isNotEmpty())
        setIdentifier (id);

    if (getDisplayName().isEmpty())
        setName (paramName, HostName::setIfEmpty);
}

//==================================================================================================
// Reads

float MidiParam::getValue() const
{
    if (valueObject == nullptr)
        return 0.0f;

    const auto n = valueObject->normalisedValue.load (std::memory_order_relaxed);
    return isInverted() ? 1.0f - n : n;
}

float MidiParam::getDefaultValue() const
{
    return valueObject != nullptr ? valueObject->getDefaultProportion() : 0.0f;
}

juce::String MidiParam::getName (int) const
{
    return getHostName();
}

juce::String MidiParam::getLabel() const
{
    return getUnits();
}

int MidiParam::getNumSteps() const
{
    if (isBoolean())
        return 2;

    if (valueObject == nullptr)
        return RangedAudioParameter::getNumSteps();

    if (valueObject->isInteger())
    {
        const ParameterValueObject::RangeReader ranges (*valueObject);
        return (int) (ranges->maxRange.end - ranges->maxRange.start) + 1;
    }

    if (valueObject->getRangeMode() != RangeMode::unquantised)
        return 32767;

    return RangedAudioParameter::getNumSteps();
}

bool MidiParam::isBoolean() const
{
    if (valueObject == nullptr)
        return false;

    // The host asks on its own thread while a load may rewrite the ranges: the published record.
    const ParameterValueObject::RangeReader ranges (*valueObject);
    const auto& range = ranges->maxRange;
    return range.start == 0.0f && range.end == 1.0f && valueObject->isInteger();
}

bool MidiParam::isDiscrete() const
{
    return isBoolean()
           || (valueObject != nullptr && (valueObject->isInteger() || valueObject->getRangeMode() != RangeMode::unquantised));
}

juce::String MidiParam::getText (float normalisedValue, int) const
{
    return juce::String (convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalisedValue)));
}

float MidiParam::getValueForText (const juce::String& text) const
{
    return text.getFloatValue();
}

bool MidiParam::isOrientationInverted() const { return isInverted(); }
bool MidiParam::isMetaParameter() const { return isMeta; }

juce::String MidiParam::getCurrentValueAsText() const
{
    return juce::String (getPlainValue(), 2);
}

const juce::NormalisableRange<float>& MidiParam::getNormalisableRange() const
{
    return valueObject != nullptr ? valueObject->getMaxRange() : emptyRange();
}

juce::NormalisableRange<float> MidiParam::getCurrentRange() const
{
    if (valueObject == nullptr)
        return emptyRange();
    return ParameterValueObject::RangeReader (*valueObject)->currentRange;
}

juce::NormalisableRange<float> MidiParam::getMaxRange() const
{
    if (valueObject == nullptr)
        return emptyRange();
    return ParameterValueObject::RangeReader (*valueObject)->maxRange;
}

juce::String MidiParam::getUnits() const
{
    return valueObject != nullptr ? valueObject->getUnits() : juce::String();
}

float MidiParam::getPlainValue() const noexcept
{
    return valueObject != nullptr ? valueObject->getPlainValue() : 0.0f;
}

float MidiParam::getPlainValueNormalised() const noexcept
{
    if (valueObject == nullptr)
        return 0.0f;

    const ParameterValueObject::RangeReader ranges (*valueObject);
    const auto& range = ranges->maxRange;
    return range.end == range.start ? 0.0f : range.convertTo0to1 (range.snapToLegalValue (getPlainValue()));
}

float MidiParam::getModulationOffset() const noexcept
{
    return valueObject != nullptr ? valueObject->publishedModulationOffset.load (std::memory_order_relaxed) : 0.0f;
}

bool MidiParam::isModulationActive() const noexcept
{
    return valueObject != nullptr
           && (valueObject->modulationOffset.load (std::memory_order_relaxed) != 0.0f
               || valueObject->blockModulationSum.load (std::memory_order_relaxed) != 0.0f);
}

bool MidiParam::isEnabled() const
{
    return valueObject != nullptr && (valueObject->isEnabled() || valueObject->isGestureActive());
}

bool MidiParam::isInGesture() const
{
    return valueObject != nullptr && valueObject->isGestureActive();
}

float MidiParam::applySkew (float p) const noexcept
{
    p = juce::jlimit (0.0f, 1.0f, p);

    if (valueObject != nullptr)
    {
        const auto skew = ParameterValueObject::RangeReader (*valueObject)->maxRange.skew;
        if (skew != 1.0f && p != 0.0f)
            p = std::pow (p, skew);
    }

    return juce::jlimit (0.0f, 1.0f, p);
}

//==================================================================================================
// Gestures and input

void MidiParam::beginGesture()
{
    if (valueObject == nullptr || valueObject->isGestureActive())
        return;

    if (reportGesturesDirectly.load() && isRegisteredWithHost())
        beginHostGesture();

    valueObject->beginGesture();
}

void MidiParam::endGesture()
{
    if (valueObject == nullptr || ! valueObject->isGestureActive())
        return;

    if (reportGesturesDirectly.load() && isRegisteredWithHost())
        endHostGesture();

    valueObject->setGestureFlag (false);
}

void MidiParam::valueObjectGestureChanged (ParameterValueObject& object)
{
    if (&object != valueObject.get() || ! isRegisteredWithHost() || reportGesturesDirectly.load())
        return;

    juce::WeakReference<MidiParam> weakThis (this);
    juce::MessageManager::callAsync ([weakThis] {
        auto* param = weakThis.get();
        if (param == nullptr || param->valueObject == nullptr)
            return;

        if (param->valueObject->isGestureActive())
        {
            param->stopTimer();
            param->beginHostGesture();
        }
        else
            param->startTimer (10);
    });
}

void MidiParam::valueObjectEnabledChanged (ParameterValueObject& object)
{
    if (&object == valueObject.get())
        sendChangeMessage();
}

void MidiParam::timerCallback()
{
    const auto elapsed = juce::Time::getMillisecondCounter() - lastSetTime.load (std::memory_order_relaxed);

    if (elapsed >= 100u)
    {
        endHostGesture();
        stopTimer();
    }
}

void MidiParam::beginHostGesture()
{
    // The host sees balanced gestures even when the flag changes faster than the posted calls run.
    if (! hostGestureOpen.exchange (true))
        beginChangeGesture();
}

void MidiParam::endHostGesture()
{
    if (hostGestureOpen.exchange (false))
        endChangeGesture();
}

void MidiParam::valueObjectChanged (ParameterValueObject& object)
{
    if (&object == valueObject.get())
        sendChangeMessage();
}

void MidiParam::setValueFromMidi (float value, double /*timeStamp*/)
{
    if (valueObject == nullptr)
        return;

    auto v = value;
    const auto mode = buttonMode.load (std::memory_order_relaxed);

    if (mode != ButtonMode::continuous && v > 0.0f)
        v = 1.0f;
    else if (v == 0.0f && mode == ButtonMode::momentary && isAnyEntryHeld())
        return; // another mapping still holds the button

    if (mode == ButtonMode::toggle)
    {
        if (v == 0.0f)
            return;

        v = valueObject->getPlainValue() < 0.5f ? 1.0f : 0.0f;
    }

    AudioEvent event;
    event.kind = AudioEvent::Kind::write;

    if (! valueObject->isGestureActive())
    {
        event.beganGesture = true;
        valueObject->gestureCount.fetch_add (1, std::memory_order_relaxed);
    }

    // The value changes here, on the audio thread; everything that tells others about it runs on
    // the message thread, in order, when the record arrives there.
    const auto result = writeValue (v, Notify::no);
    event.valueChanged = result != WriteResult::unchanged;
    event.hostValueChanged = result == WriteResult::valueAndHostValueChanged;

    if (ThreadRole::isMessageThread())
        applyDeferredWrite (event);
    else
        postFromAudioThread (event);
}

void MidiParam::applyDeferredWrite (const AudioEvent& event)
{
    if (valueObject == nullptr)
        return;

    if (event.kind == AudioEvent::Kind::hostWrite)
    {
        // As a host write on the message thread: nobody is notified, no gesture is touched.
        if (event.valueChanged)
            applyWriteEffects (Notify::no, WriteResult::valueChanged);
        if (event.hostValueChanged)
        {
            // Tells the value as it is now, which a report still waiting would tell too.
            valueReportPosted = false;
            reportValueToHost();
        }
        return;
    }

    if (event.beganGesture && ! valueObject->isGestureActive())
    {
        if (reportGesturesDirectly.load() && isRegisteredWithHost())
            beginHostGesture();

        valueObject->setGestureFlag (true);
    }

    if (event.valueChanged)
    {
        valueObject->notifyListeners (Delivery::synchronous);
        applyWriteEffects (Notify::yes, event.hostValueChanged ? WriteResult::valueAndHostValueChanged : WriteResult::valueChanged);
    }

    endGesture();
}

void MidiParam::applyDeferredResync()
{
    if (valueObject == nullptr)
        return;

    valueObject->notifyListeners (Delivery::synchronous);
    applyWriteEffects (Notify::yes, WriteResult::valueAndHostValueChanged);
    endGesture();
}

int MidiParam::getMidiValue()
{
    return (int) (getValue() * 127.0f);
}

bool MidiParam::handleKeyPress (const juce::KeyPress& key, KeyAction action)
{
    const auto isKeyDown = action == KeyAction::pressed;
    if (isWaitingForKey() && isKeyDown)
    {
        setMappedKey (key);
        showMessage ("Mapped Key: " + key.getTextDescription());
        return true;
    }

    const auto mapped = getMappedKey();
    if (mapped.getKeyCode() == 0)
        return false;

    const bool matches = key == mapped
                         || (mapped.getModifiers() == juce::ModifierKeys() && key.getKeyCode() == mapped.getKeyCode());
    if (! matches)
        return false;

    auto v = isKeyDown ? 1.0f : 0.0f;

    if (buttonMode.load() == ButtonMode::toggle)
    {
        if (! isKeyDown)
            return true;

        v = getPlainValue() >= 0.5f ? 0.0f : 1.0f;
    }

    beginGesture();
    setNormalisedValue (v, Notify::yes, 0.0);
    endGesture();
    return true;
}

//==================================================================================================
// Learner operations forwarded to the linked parameter

namespace
{
MidiParam* forwardTarget (const MidiParam* param) noexcept
{
    auto* linked = param->getLinkedParam();
    return linked != param ? linked : nullptr;
}
} // namespace

bool MidiParam::isMapped()
{
    if (auto* target = forwardTarget (this))
        return target->isMapped();
    return MidiLearner::isMapped();
}

bool MidiParam::isWaitingForKey()
{
    if (auto* target = forwardTarget (this))
        return target->isWaitingForKey();
    return MidiLearner::isWaitingForKey();
}

void MidiParam::setWaitingForKey (bool shouldWait)
{
    if (auto* target = forwardTarget (this))
    {
        target->setWaitingForKey (shouldWait);
        return;
    }
    MidiLearner::setWaitingForKey (shouldWait);
}

juce::KeyPress MidiParam::getMappedKey()
{
    if (auto* target = forwardTarget (this))
        return target->getMappedKey();
    return MidiLearner::getMappedKey();
}

void MidiParam::setMappedKey (const juce::KeyPress& key)
{
    if (auto* target = forwardTarget (this))
    {
        target->setMappedKey (key);
        return;
    }
    MidiLearner::setMappedKey (key);
}

const juce::OwnedArray<MidiMapEntry>& MidiParam::getMidiMap()
{
    if (auto* target = forwardTarget (this))
        return target->getMidiMap();
    return MidiLearner::getMidiMap();
}

juce::StringArray MidiParam::getMappingDescriptions()
{
    if (auto* target = forwardTarget (this))
        return target->getMappingDescriptions();
    return MidiLearner::getMappingDescriptions();
}

std::vector<MidiMapEntry> MidiParam::getMappingsCopy()
{
    if (auto* target = forwardTarget (this))
        return target->getMappingsCopy();
    return MidiLearner::getMappingsCopy();
}

void MidiParam::setFine (const juce::MidiMessage& message, bool fine)
{
    if (auto* target = forwardTarget (this))
    {
        target->setFine (message, fine);
        return;
    }
    MidiLearner::setFine (message, fine);
}

void MidiParam::addMapEntry (const MidiMapEntry& entry)
{
    if (auto* target = forwardTarget (this))
    {
        target->addMapEntry (entry);
        return;
    }
    MidiLearner::addMapEntry (entry);
}

void MidiParam::clearMap()
{
    if (auto* target = forwardTarget (this))
    {
        target->clearMap();
        return;
    }
    MidiLearner::clearMap();
}

//==================================================================================================
// Links

void MidiParam::setSourceParam (MidiParam* source, CopyName copyName, CopyRanges /*copyRanges*/)
{
    if (source != nullptr)
    {
        valueFormat = source->valueFormat;

        if (copyName == CopyName::yes)
            setName (source->getDisplayName(), HostName::setIfEmpty);

        setValueObject (source->valueObject.get());
        setEnabled (source->isEnabled());
    }
    else
    {
        setValueObject (new ParameterValueObject());
        setEnabled (false);
        setName ({}, HostName::setIfEmpty);
    }

    sendChangeMessage();
}

void MidiParam::setValueObject (ParameterValueObject* newObject, LinkRefresh linkRefresh)
{
    detachFromValueObject();
    valueObject = newObject;
    attachToValueObject();
    sendChangeMessage();

    if (linkRefresh == LinkRefresh::refresh)
        refreshLinkedParam();
}

MidiParam* MidiParam::getLinkedParam() const noexcept
{
    return link.get();
}

bool MidiParam::isOwnedByLiveModule() const
{
    auto shared = getSharedData();
    if (shared == nullptr)
        return false;

    const juce::ScopedLock sl (shared->getInstanceLock());

    for (auto* module : shared->getInstancesUnlocked())
        if (module != nullptr && module->isMasterProcessor() && module->params.contains (const_cast<MidiParam*> (this)))
            return true;

    return false;
}

void MidiParam::refreshLinkedParam()
{
    if (! listedNowhereYet && isOwnedByLiveModule())
    {
        auto* current = link.get();
        if (current == nullptr || current->valueObject != valueObject)
            link = nullptr;
        return;
    }

    link = nullptr;

    if (valueObject == nullptr)
        return;

    auto shared = getSharedData();
    if (shared == nullptr)
        return;

    const juce::ScopedLock sl (shared->getInstanceLock());

    // Only the master modules' lists are read, and each of their parameters is compared by its
    // value object alone. Parameters are built on a host's thread too, so the value object's
    // listener list, which the message thread changes, is not read here.
    for (auto* module : shared->getInstancesUnlocked())
    {
        if (module == nullptr || ! module->isMasterProcessor())
            continue;

        for (auto* param : module->params)
            if (param != this && param != nullptr && param->valueObject == valueObject)
            {
                link = param;
                return;
            }
    }
}

//==================================================================================================
// State and settings

namespace
{
juce::String childTypeFor (const MidiParam& param)
{
    const auto id = param.getIdentifier();
    return id.isNotEmpty() ? id : juce::String ("invalid");
}
} // namespace

void MidiParam::writeState (juce::ValueTree tree) const
{
    if (! tree.isValid() || valueObject == nullptr)
        return;

    const auto& vo = *valueObject;
    auto child = tree.getOrCreateChildWithName (childTypeFor (*this), nullptr);

    child.setProperty ("UnQ_Prop_CurrentRange_min", (double) vo.unquantisedSet.currentRange.start, nullptr);
    child.setProperty ("UnQ_Prop_CurrentRange_max", (double) vo.unquantisedSet.currentRange.end, nullptr);
    child.setProperty ("UnQ_Prop_MaxRange_min", (double) vo.unquantisedSet.maxRange.start, nullptr);
    child.setProperty ("UnQ_Prop_MaxRange_max", (double) vo.unquantisedSet.maxRange.end, nullptr);

    if (vo.beatSet.currentRange.start != vo.beatSet.maxRange.start)
        child.setProperty ("Beat_Prop_CurrentRange_min", (double) vo.beatSet.currentRange.start, nullptr);
    if (vo.beatSet.currentRange.end != vo.beatSet.maxRange.end)
        child.setProperty ("Beat_Prop_CurrentRange_max", (double) vo.beatSet.currentRange.end, nullptr);
    if (vo.pitchSet.currentRange.start != vo.pitchSet.maxRange.start)
        child.setProperty ("Pitch_Prop_CurrentRange_min", (double) vo.pitchSet.currentRange.start, nullptr);
    if (vo.pitchSet.currentRange.end != vo.pitchSet.maxRange.end)
        child.setProperty ("Pitch_Prop_CurrentRange_max", (double) vo.pitchSet.currentRange.end, nullptr);

    child.setProperty ("units", vo.getUnits(), nullptr);
    child.setProperty ("QIndex", vo.getQIndex(), nullptr);
    child.setProperty ("pitch_QIndex", vo.getPitchQIndex(), nullptr);

    const auto& full = vo.getMaxRange();
    child.setProperty ("value", (double) (full.end == full.start ? full.start : convertFrom0to1 (juce::jlimit (0.0f, 1.0f, getValue()))), nullptr);
    child.getOrCreateChildWithName ("Automator", nullptr);
}

void MidiParam::readState (juce::ValueTree tree)
{
    if (! tree.isValid() || isMeta || valueObject == nullptr || juce::Thread::currentThreadShouldExit())
        return;

    // A load leaves alone what the host wrote (or set) since it was handed in.
    if (valueObject->valueStamp.load() >= LoadStamp::current())
        return;

    auto& vo = *valueObject;
    // The tree read is left as it is: a missing child reads as an empty one.
    const auto stored = tree.getChildWithName (childTypeFor (*this));
    const auto child = stored.isValid() ? stored : juce::ValueTree (childTypeFor (*this));

    {
        const juce::ScopedLock sl (paramStateLock);
        paramState = child.createCopy();
    }

    vo.clearModulationBuffer (0);
    vo.modulationOffset.store (0.0f, std::memory_order_relaxed);
    vo.resetModulation();

    const auto storedValue = readFinite (child, "value", std::numeric_limits<double>::quiet_NaN());

    if (! child.hasProperty ("value") || ! std::isfinite (storedValue))
    {
        auto d = getDefaultValue();
        const auto skew = vo.getMaxRange().skew;
        if (skew != 1.0f && d != 0.0f)
            d = std::pow (d, 1.0f / skew);

        setNormalisedValue (juce::jlimit (0.0f, 1.0f, std::isfinite (d) ? d : 0.0f), Notify::yes, 0.0);
        return;
    }

    setEnabled (true);

    if (juce::Thread::currentThreadShouldExit())
        return;

    // A switch's range and quantisation are the module's, never the stored ones: a stored range
    // would change which of its two values count as on, and "Live" would switch back and forth
    // without end while the settings load.
    if (persistenceMode != PersistenceMode::settingsOnly && buttonMode.load() == ButtonMode::continuous)
    {
        // Full plain range: a stored range must be a real interval whose width is a number too,
        // otherwise the module's stays.
        auto& unq = vo.unquantisedSet;
        const auto fullStart = (float) readFinite (child, "UnQ_Prop_MaxRange_min", unq.maxRange.start);
        const auto fullEnd = (float) readFinite (child, "UnQ_Prop_MaxRange_max", unq.maxRange.end);

        // Ranges are written only where they change: the editor reads them on the message thread
        // while a state loads here, and a load mostly brings back the ranges a control has.
        const auto setBounds = [] (juce::NormalisableRange<float>& range, float start, float end) {
            if (range.start != start)
                range.start = start;
            if (range.end != end)
                range.end = end;
        };
        const auto setCurrentWithin = [&setBounds] (ParameterValueObject::RangeSet& set, float start, float end) {
            const auto& full = set.maxRange;
            auto& current = set.currentRange;
            if (current.interval != full.interval || current.skew != full.skew || current.symmetricSkew != full.symmetricSkew)
                current = full;
            setBounds (current, start, end);
        };

        if (fullStart < fullEnd && std::isfinite (fullEnd - fullStart))
            setBounds (unq.maxRange, fullStart, fullEnd);

        setCurrentWithin (unq, (float) readFinite (child, "UnQ_Prop_CurrentRange_min", unq.maxRange.start),
                          (float) readFinite (child, "UnQ_Prop_CurrentRange_max", unq.maxRange.end));

        auto& beat = vo.beatSet;
        setCurrentWithin (beat, (float) readFinite (child, "Beat_Prop_CurrentRange_min", beat.maxRange.start),
                          (float) readFinite (child, "Beat_Prop_CurrentRange_max", beat.maxRange.end));

        auto& pitch = vo.pitchSet;
        setCurrentWithin (pitch, (float) readFinite (child, "Pitch_Prop_CurrentRange_min", pitch.maxRange.start),
                          (float) readFinite (child, "Pitch_Prop_CurrentRange_max", pitch.maxRange.end));

        // Quantisation settings from outside are limited to the known types and a 12-bit mask.
        auto q = StoredValues::readInt (child, "QIndex", 0, 0, 11);
        const auto p = StoredValues::readInt (child, "pitch_QIndex", 1, 0, 4095);

        const auto reportedName = getName (1024);

        if (vo.getUnits() == "%" && reportedName == "Mix")
        {
            vo.setRange (0.0f, 100.0f);
            setCurrentRange (0.0f, 100.0f);
            q = 0;
        }

        if (reportedName.equalsIgnoreCase ("Pan"))
        {
            setRange (-100.0f, 100.0f);
            setCurrentRange (-100.0f, 100.0f);
            q = 0;
        }

        if (beat.available && q != vo.getQIndex())
            setQIndex (q);

        if (pitch.available && p != vo.getPitchQIndex())
            setPitchQIndex (p);

        const auto u = StoredValues::toText (child.getProperty ("units", vo.getUnits()), vo.getUnits());
        if (u != vo.getUnits() && (u != "meas" || beat.available))
            vo.setUnits (u);

        // A stored current range that is empty, inverted or not a number becomes its set's full
        // range, in every set: the beat or pitch set may be the active one.
        for (auto* set : { &unq, &beat, &pitch })
            if (! (set->currentRange.start < set->currentRange.end) || ! std::isfinite (set->currentRange.end - set->currentRange.start))
                set->currentRange = set->maxRange;

        if (! (unq.currentRange.start < unq.currentRange.end))
            vo.resetCurrentRange();
    }

    // Ranges may have changed above: they are published whole, and the restored value is always
    // computed afresh.
    vo.publishRanges();
    const auto& full = vo.getMaxRange();
    const auto n = full.end == full.start ? 0.0f : convertTo0to1 ((float) storedValue);
    vo.written = false;
    setNormalisedValue (n, Notify::no, 0.0);
    sendChangeMessage();
}

void MidiParam::writeSettings (juce::ValueTree tree) const
{
    if (! tree.isValid())
        return;

    auto child = tree.getOrCreateChildWithName (childTypeFor (*this), nullptr);
    child.setProperty ("inverted", isInverted(), nullptr);

    if (persistenceMode == PersistenceMode::stateAndSettings || persistenceMode == PersistenceMode::settingsOnly)
        writeState (child);
}

void MidiParam::readSettings (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;

    auto child = tree.getOrCreateChildWithName (childTypeFor (*this), nullptr);
    readMap (child);
    setInverted (StoredValues::toBool (child.getProperty ("inverted"), false));

    // Settings that hold no value for the parameter (a first run) leave it as it is rather than
    // putting it back to its default: the module may have set it otherwise since construction.
    if ((persistenceMode == PersistenceMode::stateAndSettings || persistenceMode == PersistenceMode::settingsOnly)
        && child.getChildWithName (childTypeFor (*this)).hasProperty ("value"))
        readState (child);
}

juce::Colour MidiParam::getModColour() const noexcept
{
    if (auto* linked = link.get(); linked != nullptr && linked != this)
        return linked->getColour();
    return getColour();
}
