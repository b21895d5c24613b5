/*
 * Runs the audio path of the creative filter. Each block first commits a type change the caller
 * has flagged. It then either crossfades from the outgoing pair of topologies to the current one,
 * or filters sample by sample while the smoothed or modulated controls are pushed into the current
 * pair. Pairs move between threads through atomics only: prepareFilterType offers one through
 * incomingSlot, commitTypeChange takes it on the audio thread, and finished pairs wait in
 * retiredSlots until the next non-audio call frees them. A third instance, guarded by displayLock,
 * follows the control targets for the response display; the audio thread only try-locks it, so it
 * never waits on the interface.
 */
#include "dsp/filters/CreativeFilterEngine.h"

#include "dsp/filters/CreateFilterTopology.h"

#include <cmath>

namespace
{
// Index of the topology a new engine starts with; it matches the Pair default and the initial
// currentType.
constexpr int defaultType = 13;

// Only indexes 0 .. numFilterTypes - 1 name a topology; callers either ignore other indexes or
// replace them.
bool isValidType (int index) noexcept { return index >= 0 && index < numFilterTypes; }

/** Every control reaches a topology inside its descriptor's range for the topology's mode:
    the targets and modulation may hold anything, and a value far outside the range would
    drive a design into overflow. */
void applyControls (FilterTopology& t, const std::array<float, 4>& v) noexcept
{
    // Every path that sets controls goes through here, so a stale lastApplied value, a modulation
    // sample or an unlimited target reaches setParameters only after limitToDescriptors has mapped
    // it.
    const auto c = t.limitToDescriptors (v);
    t.setParameters (c[0], c[1], c[2], c[3]);
}

bool allFinite (const float* x, int n) noexcept
{
    // A null pointer stands for an absent channel, such as the right one of a mono block, and
    // counts as finite so it never trips the guard.
    if (x == nullptr)
        return true;
    for (int i = 0; i < n; ++i)
        if (! std::isfinite (x[i]))
            return false;
    return true;
}
} // namespace

// The starting pair is built unprepared, so prepare must run before processing. Side 0 marks the
// left instance and side 1 the right.
CreativeFilterEngine::CreativeFilterEngine()
{
    current = new Pair();
    current->type = defaultType;
    current->left = createFilterTopology (defaultType);
    current->right = createFilterTopology (defaultType);
    current->left->setStereoSide (0.0f);
    current->right->setStereoSide (1.0f);
}

// Frees the retired pairs, then an offer that was never taken, then a fade's outgoing pair, then
// the current pair; the display instance goes with its unique_ptr.
CreativeFilterEngine::~CreativeFilterEngine()
{
    releaseRetiredTopologies();
    delete incomingSlot.exchange (nullptr);
    delete outgoing;
    delete current;
}

// Every instance is prepared for two channels and the engine's largest block, whatever the host's
// channel count.
juce::dsp::ProcessSpec CreativeFilterEngine::instanceSpec() const noexcept
{
    return { sampleRate, (juce::uint32) maxBlockSize, 2 };
}

// Produces a ready instance: prepared and cleared, told its side and the stored mode, flagged for
// a full layout update and given the current targets. The first sample it processes therefore
// already uses them. Allocates through createFilterTopology.
std::unique_ptr<FilterTopology> CreativeFilterEngine::buildInstance (int type, float side, const juce::dsp::ProcessSpec& spec) const
{
    auto t = createFilterTopology (type);
    t->prepare (spec);
    t->reset();
    t->setStereoSide (side);
    t->setFilterMode (filterMode);
    t->requestFullUpdate();
    const auto v = targets();
    applyControls (*t, v);
    return t;
}

// The values the smoothers are heading for. New instances and the display take these, not the
// ramp's present position.
std::array<float, 4> CreativeFilterEngine::targets() const noexcept
{
    return { cutoffSmoother.getTargetValue(), resonanceSmoother.getTargetValue(),
             driveSmoother.getTargetValue(), orderSmoother.getTargetValue() };
}

// The ramp's present position. It is used where audio is already running, so a commit or the end
// of a block does not jump ahead of the smoothing.
std::array<float, 4> CreativeFilterEngine::currentValues() const noexcept
{
    return { cutoffSmoother.getCurrentValue(), resonanceSmoother.getCurrentValue(),
             driveSmoother.getCurrentValue(), orderSmoother.getCurrentValue() };
}

bool CreativeFilterEngine::isSmoothing() const noexcept
{
    return cutoffSmoother.isSmoothing() || resonanceSmoother.isSmoothing()
           || driveSmoother.isSmoothing() || orderSmoother.isSmoothing();
}

void CreativeFilterEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    // Retired pairs are freed first, while the audio thread is expected to be idle.
    releaseRetiredTopologies();

    sampleRate = spec.sampleRate;
    // Kept at 1 or more so the scratch buffer has room and the crossfade loop always advances.
    maxBlockSize = (int) juce::jmax ((juce::uint32) 1, spec.maximumBlockSize);

    current->left->prepare (spec);
    current->right->prepare (spec);

    // A pair offered but not yet taken moves to the new rate too.
    if (auto* offered = incomingSlot.exchange (nullptr, std::memory_order_acq_rel))
    {
        const auto v = targets();
        for (auto* t : { offered->left.get(), offered->right.get() })
        {
            t->prepare (instanceSpec());
            t->requestFullUpdate();
            applyControls (*t, v);
        }
        delete incomingSlot.exchange (offered, std::memory_order_acq_rel);
    }

    // Rebuilt only on the first prepare or when the rate moves by more than 0.5 Hz. The new
    // instance is built outside the lock and only swapped under it. The old one is freed when
    // fresh leaves scope, also outside the lock.
    if (displayInstance == nullptr || std::abs (lastDisplaySampleRate - sampleRate) > 0.5)
    {
        auto fresh = buildInstance (currentType.load(), 0.0f, spec);
        {
            const juce::SpinLock::ScopedLockType lock (displayLock);
            std::swap (displayInstance, fresh);
        }
        lastDisplaySampleRate = sampleRate;
    }

    workBuffer.setSize (2, maxBlockSize, false, false, false);
    workBuffer.clear();

    // Fade length in frames, at least 1: 0.01 s gives 441 frames at 44100 Hz and 480 at 48000 Hz.
    fadeLength = juce::jmax (1, (int) std::lround (fadeTime * sampleRate));
    // With no fade running the new length must not turn an idle engine into a fading one.
    fadeFrame = outgoing != nullptr ? juce::jmin (fadeFrame, fadeLength) : fadeLength;

    // Resetting with a rate sets each ramp's length and also jumps its current value to the
    // target, which is why wasSmoothing is cleared.
    cutoffSmoother.reset (sampleRate, 0.005);
    resonanceSmoother.reset (sampleRate, 0.005);
    driveSmoother.reset (sampleRate, 0.05);
    orderSmoother.reset (sampleRate, 0.05);
    wasSmoothing = false;

    // Both current instances get the targets with a full layout update, so the first block runs
    // with settled controls.
    applyToCurrent (targets(), LayoutUpdate::now, Channels::both);
}

void CreativeFilterEngine::reset() noexcept
{
    // Makes the current value equal the target, so the next block has no ramp left to run.
    for (auto* s : { &cutoffSmoother, &resonanceSmoother, &driveSmoother, &orderSmoother })
        s->setCurrentAndTargetValue (s->getTargetValue());
    wasSmoothing = false;

    // Only the current pair is cleared; an outgoing pair in a running fade keeps its state.
    current->left->reset();
    current->right->reset();
    applyToCurrent (targets(), LayoutUpdate::now, Channels::both);

    // The display follows the re-armed controls at once, not only after the next block.
    const juce::SpinLock::ScopedLockType lock (displayLock);
    if (displayInstance != nullptr)
    {
        displayInstance->requestFullUpdate();
        const auto v = targets();
        applyControls (*displayInstance, v);
    }
    displayDirty = true;
}

void CreativeFilterEngine::setCutoff (float hz) noexcept
{
    // Only the cutoff is limited here; the other targets rely on applyControls. Example: 30000
    // becomes a target of 20000.
    cutoffSmoother.setTargetValue (juce::jlimit (20.0f, 20000.0f, hz));
}

void CreativeFilterEngine::setResonance (float value) noexcept { resonanceSmoother.setTargetValue (value); }
void CreativeFilterEngine::setDrive (float value) noexcept { driveSmoother.setTargetValue (value); }

void CreativeFilterEngine::setOrder (float value) noexcept
{
    orderSmoother.setTargetValue (value);
    displayDirty = true;
}

void CreativeFilterEngine::setModulation (const float* cutoff, const float* resonance, const float* drive,
                                          const float* order, int length) noexcept
{
    // Only the pointers are kept; a negative length counts as 0, meaning no modulation.
    modulation = { cutoff, resonance, drive, order };
    modulationLength = juce::jmax (0, length);
}

void CreativeFilterEngine::setFilterMode (int mode) noexcept
{
    // Stored first so buildInstance gives every later instance this mode.
    filterMode = mode;
    current->left->setFilterMode (mode);
    current->right->setFilterMode (mode);
    // The new mode reaches every stage now, not at some later cascade update.
    applyToCurrent (lastApplied, LayoutUpdate::now, Channels::both);

    {
        const juce::SpinLock::ScopedLockType lock (displayLock);
        if (displayInstance != nullptr)
        {
            displayInstance->setFilterMode (mode);
            displayInstance->requestFullUpdate();
            const auto v = targets();
            applyControls (*displayInstance, v);
        }
    }
    displayDirty = true;
}

void CreativeFilterEngine::setFilterType (int index) noexcept
{
    // The index is only recorded here. Nothing is built until prepareFilterType, and nothing
    // switches until typeChangePending is raised.
    if (! isValidType (index) || index == pendingType)
        return;
    pendingType = index;
}

void CreativeFilterEngine::prepareFilterType (int index)
{
    // This runs off the audio thread, so pairs retired by earlier commits and fades are freed
    // here.
    releaseRetiredTopologies();

    // An invalid index builds type 0 rather than failing.
    const auto type = isValidType (index) ? index : 0;
    const auto spec = instanceSpec();

    auto pair = std::make_unique<Pair>();
    pair->type = type;
    pair->left = buildInstance (type, 0.0f, spec);
    pair->right = buildInstance (type, 1.0f, spec);

    // The display switches to the new type here, before the audio thread commits the pair.
    auto display = buildInstance (type, 0.0f, spec);
    {
        const juce::SpinLock::ScopedLockType lock (displayLock);
        std::swap (displayInstance, display);
    }
    lastDisplaySampleRate = sampleRate;

    // An earlier offer the audio thread has not taken is dropped here, on this thread.
    delete incomingSlot.exchange (pair.release(), std::memory_order_acq_rel);
}

int CreativeFilterEngine::getFilterType() const noexcept
{
    // While the flag is up the recorded index is reported, so an interface sees the requested type
    // before the audio thread commits it.
    return typeChangePending.load (std::memory_order_acquire) ? pendingType : currentType.load();
}

float CreativeFilterEngine::getMagnitudeForFrequency (float hz, float rate) const noexcept
{
    // The lock is held for the whole query, so the audio thread's try-locked update cannot change
    // the instance mid-evaluation.
    const juce::SpinLock::ScopedLockType lock (displayLock);
    if (displayInstance != nullptr)
        return displayInstance->getMagnitudeForFrequency (hz, rate);
    return current != nullptr ? current->left->getMagnitudeForFrequency (hz, rate) : 1.0f;
}

void CreativeFilterEngine::setTargetPitch (float hz) noexcept
{
    // Retunes only the current pair and the display. An outgoing pair in a fade keeps its pitch.
    current->left->setTargetPitch (hz);
    current->right->setTargetPitch (hz);
    const juce::SpinLock::ScopedLockType lock (displayLock);
    if (displayInstance != nullptr)
        displayInstance->setTargetPitch (hz);
}

void CreativeFilterEngine::releaseRetiredTopologies() noexcept
{
    // Each slot is emptied with an atomic exchange, so a pair is freed at most once even if the
    // audio thread retires into that slot at the same moment.
    for (auto& slot : retiredSlots)
        delete slot.exchange (nullptr, std::memory_order_acq_rel);
}

void CreativeFilterEngine::retire (Pair* pair) noexcept
{
    if (pair == nullptr)
        return;
    // The first empty slot takes the pair. compare_exchange fails on an occupied slot and the loop
    // moves on, so the audio thread frees nothing here unless every slot is full.
    for (auto& slot : retiredSlots)
    {
        Pair* expected = nullptr;
        if (slot.compare_exchange_strong (expected, pair, std::memory_order_acq_rel))
            return;
    }
    // Unreachable: between two prepareFilterType calls (which empty the slots) at most three
    // pairs retire.
    jassertfalse;
    delete pair;
}

void CreativeFilterEngine::commitTypeChange() noexcept
{
    // Taking the pair clears the slot, so prepareFilterType cannot delete it afterwards. With no
    // offer, the raised flag simply expires.
    auto* next = incomingSlot.exchange (nullptr, std::memory_order_acq_rel);
    if (next == nullptr)
        return;

    previousType = currentType.load();
    currentType.store (next->type);

    // If a fade is still running, its outgoing pair goes to the retired slots. The pair that was
    // current becomes the one faded out.
    retire (outgoing);
    outgoing = current;
    current = next;

    current->left->setFilterMode (filterMode);
    current->right->setFilterMode (filterMode);
    // The controls may have moved since the pair was built: give it the values in use now.
    applyToCurrent (currentValues(), LayoutUpdate::now, Channels::both);

    displayDirty = true;
    {
        // Try-lock: if the interface holds the lock, the display keeps its old mode until a later
        // block.
        const juce::SpinLock::ScopedTryLockType lock (displayLock);
        if (lock.isLocked() && displayInstance != nullptr)
            displayInstance->setFilterMode (filterMode);
    }
    updateDisplay();

    // Zero starts the fade. process and processMono send blocks to crossfade until fadeFrame
    // reaches fadeLength.
    fadeFrame = 0;
}

// whenDue leaves the cascade layout to the topology's own schedule, while now forces a full
// recompute. lastApplied records the values sent even when only the left instance received them.
void CreativeFilterEngine::applyToCurrent (const std::array<float, 4>& v, LayoutUpdate layoutUpdate, Channels channels) noexcept
{
    const auto both = channels == Channels::both;
    if (layoutUpdate == LayoutUpdate::now)
    {
        current->left->requestFullUpdate();
        if (both)
            current->right->requestFullUpdate();
    }
    applyControls (*current->left, v);
    if (both)
        applyControls (*current->right, v);
    lastApplied = v;
}

void CreativeFilterEngine::updateDisplay() noexcept
{
    // The interface may be reading the display instance: skip this block's update rather than wait.
    const juce::SpinLock::ScopedTryLockType lock (displayLock);
    if (! lock.isLocked() || displayInstance == nullptr)
        return;
    // Follows the targets, not the ramp, so the drawn curve shows where the controls are heading.
    displayInstance->requestFullUpdate();
    const auto v = targets();
    applyControls (*displayInstance, v);
}

void CreativeFilterEngine::guardNonFinite (float* left, float* right, int numSamples, bool inputFinite) noexcept
{
    // A non-finite input silences its block too, whether or not the topology caught it itself.
    if (inputFinite && allFinite (left, numSamples) && allFinite (right, numSamples))
        return;

    juce::FloatVectorOperations::clear (left, numSamples);
    if (right != nullptr)
        juce::FloatVectorOperations::clear (right, numSamples);

    current->left->reset();
    current->right->reset();
    if (outgoing != nullptr)
    {
        outgoing->left->reset();
        outgoing->right->reset();
    }
}

void CreativeFilterEngine::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto& block = context.getOutputBlock();
    const auto numChannels = (int) block.getNumChannels();
    const auto n = (int) block.getNumSamples();

    // A pending change commits before the channel check, so even an empty block consumes the flag.
    if (typeChangePending.exchange (false, std::memory_order_acq_rel))
        commitTypeChange();

    if (numChannels == 0)
        return;

    auto* left = block.getChannelPointer (0);
    auto* right = numChannels > 1 ? block.getChannelPointer (1) : nullptr;

    // During a fade the controls are frozen and both pairs run. Otherwise blocks go sample by
    // sample through the current pair.
    if (fadeFrame < fadeLength && outgoing != nullptr)
    {
        crossfade (left, right, n);
        return;
    }

    // A one-channel block uses only the left instance, the same path as processMono.
    if (right == nullptr)
    {
        processMonoPiece (left, n, 0);
        return;
    }

    processStereoPiece (left, right, n, 0);
}

void CreativeFilterEngine::processMono (float* samples, int count) noexcept
{
    if (typeChangePending.exchange (false, std::memory_order_acq_rel))
        commitTypeChange();

    // The commit above still happens for a null or empty buffer.
    if (samples == nullptr || count <= 0)
        return;

    if (fadeFrame < fadeLength && outgoing != nullptr)
    {
        crossfade (samples, nullptr, count);
        return;
    }

    processMonoPiece (samples, count, 0);
}

void CreativeFilterEngine::processStereoPiece (float* left, float* right, int numSamples, int) noexcept
{
    auto* l = current->left.get();
    auto* r = current->right.get();
    // Read once at the start, because finishBlock needs it after the loop and clears the
    // modulation.
    const auto hadModulation = modulationLength > 0;
    std::array<Smoother*, 4> smoothers { &cutoffSmoother, &resonanceSmoother, &driveSmoother, &orderSmoother };

    // Checked before filtering, because the samples are overwritten in place.
    const auto inputFinite = allFinite (left, numSamples) && allFinite (right, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        std::array<float, 4> v;
        for (size_t c = 0; c < 4; ++c)
            v[c] = (modulation[c] != nullptr && i < modulationLength) ? modulation[c][i] : smoothers[c]->getNextValue();

        const auto smoothingNow = isSmoothing();
        // Small moves are not sent: cutoff must shift by more than 1 Hz from lastApplied, the
        // others by more than 0.01. Example: a cutoff ramp from an applied 1000 Hz sends nothing
        // at 1000.6 Hz and first sends once the value passes 1001 Hz.
        const auto moved = std::abs (v[0] - lastApplied[0]) > 1.0f || std::abs (v[1] - lastApplied[1]) > 0.01f
                           || std::abs (v[2] - lastApplied[2]) > 0.01f || std::abs (v[3] - lastApplied[3]) > 0.01f;
        // The last value of a ramp always lands, with the whole cascade layout.
        if (moved || (wasSmoothing && ! smoothingNow))
            applyToCurrent (v, smoothingNow ? LayoutUpdate::whenDue : LayoutUpdate::now, Channels::both);
        wasSmoothing = smoothingNow;

        left[i] = l->processSample (left[i]);
        right[i] = r->processSample (right[i]);
    }

    guardNonFinite (left, right, numSamples, inputFinite);
    finishBlock (hadModulation, Channels::both);
}

void CreativeFilterEngine::processMonoPiece (float* samples, int numSamples, int) noexcept
{
    auto* l = current->left.get();
    const auto hadModulation = modulationLength > 0;
    std::array<Smoother*, 4> smoothers { &cutoffSmoother, &resonanceSmoother, &driveSmoother, &orderSmoother };
    const auto inputFinite = allFinite (samples, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        std::array<float, 4> v;
        for (size_t c = 0; c < 4; ++c)
            v[c] = (modulation[c] != nullptr && i < modulationLength) ? modulation[c][i] : smoothers[c]->getNextValue();

        const auto smoothingNow = isSmoothing();
        const auto moved = std::abs (v[0] - lastApplied[0]) > 1.0f || std::abs (v[1] - lastApplied[1]) > 0.01f
                           || std::abs (v[2] - lastApplied[2]) > 0.01f || std::abs (v[3] - lastApplied[3]) > 0.01f;
        // In mono only the left instance gets the controls. The right keeps what it last received
        // until a stereo block or a commit sends both.
        if (moved || (wasSmoothing && ! smoothingNow))
            applyToCurrent (v, smoothingNow ? LayoutUpdate::whenDue : LayoutUpdate::now, Channels::leftOnly);
        wasSmoothing = smoothingNow;

        samples[i] = l->processSample (samples[i]);
    }

    guardNonFinite (samples, nullptr, numSamples, inputFinite);
    finishBlock (hadModulation, Channels::leftOnly);
}

void CreativeFilterEngine::finishBlock (bool hadModulation, Channels channels) noexcept
{
    // Smoothers of modulated controls skip the samples that modulation replaced, so their ramps
    // end on time. The controls then go back to the smoothed values, because the last value sent
    // was a modulation sample.
    if (hadModulation)
    {
        std::array<Smoother*, 4> smoothers { &cutoffSmoother, &resonanceSmoother, &driveSmoother, &orderSmoother };
        for (size_t c = 0; c < 4; ++c)
            if (modulation[c] != nullptr)
                smoothers[c]->skip (modulationLength);
        applyToCurrent (currentValues(), isSmoothing() ? LayoutUpdate::whenDue : LayoutUpdate::now, channels);
    }

    // Once per block the display follows the targets, when the try-lock succeeds. Modulation is
    // then dropped, so it lasts for one block only.
    updateDisplay();
    displayDirty = true;
    modulation = {};
    modulationLength = 0;
}

void CreativeFilterEngine::crossfade (float* left, float* right, int numSamples) noexcept
{
    // The controls are neither read nor applied during the fade, and the display rests.
    const auto capacity = workBuffer.getNumSamples();
    const auto inputFinite = allFinite (left, numSamples) && allFinite (right, numSamples);

    // Long blocks go through in pieces no longer than the scratch buffer, which holds the outgoing
    // pair's output.
    for (int offset = 0; offset < numSamples; offset += capacity)
    {
        const auto count = std::min (capacity, numSamples - offset);
        auto* l = left + offset;
        auto* r = right != nullptr ? right + offset : nullptr;
        auto* oldL = workBuffer.getWritePointer (0);
        auto* oldR = workBuffer.getWritePointer (1);

        for (int j = 0; j < count; ++j)
        {
            // Both pairs filter the same input sample. The old pair's output is parked in the
            // scratch so the new pair's output can overwrite the block.
            oldL[j] = outgoing->left->processSample (l[j]);
            l[j] = current->left->processSample (l[j]);
        }
        if (r != nullptr)
            for (int j = 0; j < count; ++j)
            {
                oldR[j] = outgoing->right->processSample (r[j]);
                r[j] = current->right->processSample (r[j]);
            }

        for (int j = 0; j < count; ++j)
        {
            // The new pair's weight rises by 1 / fadeLength per frame. With 441 frames, frame 0
            // gives 0 and frame 220 gives about 0.5. Left and right share one counter.
            const auto g = std::min ((float) fadeFrame / (float) fadeLength, 1.0f);
            l[j] = (1.0f - g) * oldL[j] + g * l[j];
            if (r != nullptr)
                r[j] = (1.0f - g) * oldR[j] + g * r[j];
            ++fadeFrame;
        }
    }

    guardNonFinite (left, right, numSamples, inputFinite);

    // The fade ends once every frame has run. The counter is pinned to fadeLength so isCrossfading
    // turns false, and the old pair is retired for the next non-audio call to free.
    if (fadeFrame >= fadeLength)
    {
        fadeFrame = fadeLength;
        previousType = currentType.load();
        retire (outgoing);
        outgoing = nullptr;
    }

    // Modulation given for a fading block is dropped without moving the smoothers.
    modulation = {};
    modulationLength = 0;
}
