/*
 * Implements the ADSR envelope modulator: seven parameters, a per-voice ModState stepped sample by
 * sample, and the display values the editor reads. Parameter changes arrive through
 * changeListenerCallback and are cached by updateTimes as stage lengths in milliseconds and a
 * sustain level in 0..1; process also refreshes these each block. process gates the envelope on
 * the state's input level against triggerLevel, advances stageTime and evaluates each sample from
 * the current stage with a quadratic curve. trigger and restart start the attack directly, with a
 * try-lock guarding which state currentState points to.
 */
#include "engine/ADSRMod.h"

#include "editor/ADSRModUI.h"
#include "engine/StoredValues.h"

#include <cmath>

namespace
{
/** The quadratic Bézier from 0 to 1 with control value s (0.5: a straight line). */
float bend (float t, float s) noexcept
{
    // Control points 0, s, 1: s = 0.5 gives 2·0.5·(t − t²) + t² = t, a straight line, and s = 1
    // gives 2t − t², which rises early. t is clamped, so times past a stage's end give 1.
    t = juce::jlimit (0.0f, 1.0f, t);
    return 2.0f * s * (t - t * t) + t * t;
}
} // namespace

ADSRMod::ADSRMod()
    : attackParam ("Attack", juce::NormalisableRange<float> (0.0f, 1.0f)),
      decayParam ("Decay", juce::NormalisableRange<float> (0.0f, 1.0f)),
      sustainParam ("Sustain", juce::NormalisableRange<float> (0.0f, 1.0f)),
      releaseParam ("Release", juce::NormalisableRange<float> (0.0f, 1.0f)),
      attackSlopeParam ("Attack Slope", juce::NormalisableRange<float> (0.0f, 1.0f)),
      decaySlopeParam ("Decay Slope", juce::NormalisableRange<float> (0.0f, 1.0f)),
      releaseSlopeParam ("Release Slope", juce::NormalisableRange<float> (0.0f, 1.0f))
{
    addOwnParams ({ &attackParam, &decayParam, &sustainParam, &releaseParam, &attackSlopeParam, &decaySlopeParam, &releaseSlopeParam });
    configureParam (attackParam, "ms", 0.1f, 6000.0f, 0.3f);
    attackParam.setDefaultValue (0.05f, ValueScale::normalised);
    attackParam.setNormalisedValue (0.3f, Notify::yes, 0.0);

    configureParam (decayParam, "ms", 0.1f, 5000.0f, 0.3f);
    decayParam.setDefaultValue (0.1f, ValueScale::normalised);
    decayParam.setNormalisedValue (0.3f, Notify::yes, 0.0);

    configureParam (sustainParam, "%", 0.0f, 100.0f);
    sustainParam.setDefaultValue (0.5f, ValueScale::normalised);
    sustainParam.setPlainValue (50.0f);

    configureParam (releaseParam, "ms", 1.0f, 5000.0f, 0.3f);
    releaseParam.setDefaultValue (0.3f, ValueScale::normalised);
    releaseParam.setPlainValue (500.0f);

    configureParam (attackSlopeParam, "%", -100.0f, 100.0f);
    attackSlopeParam.setDefaultValue (0.3f, ValueScale::normalised);
    attackSlopeParam.setNormalisedValue (0.5f, Notify::yes, 0.0);

    configureParam (decaySlopeParam, "%", -100.0f, 100.0f);
    decaySlopeParam.setDefaultValue (0.7f, ValueScale::normalised);
    decaySlopeParam.setNormalisedValue (0.5f, Notify::yes, 0.0);

    configureParam (releaseSlopeParam, "%", -100.0f, 100.0f);
    releaseSlopeParam.setDefaultValue (0.7f, ValueScale::normalised);
    releaseSlopeParam.setNormalisedValue (0.5f, Notify::yes, 0.0);

    type = ModType::adsr;
    listenTo ({ &attackParam, &decayParam, &sustainParam, &releaseParam, &attackSlopeParam, &decaySlopeParam, &releaseSlopeParam }, this);
    createOwnDisplayState();
    refreshUnits();
    // Fills the cached times and sustain level before any block or display reads them.
    updateTimes();
}

ADSRMod::~ADSRMod() = default;

juce::Component* ADSRMod::createEditor()
{
    return new ADSRModUI (this);
}

void ADSRMod::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Every parameter change recomputes the cached values and passes the change on to this
    // modulator's own listeners.
    refreshUnits();
    updateTimes();
    sendChangeMessage();
}

void ADSRMod::refreshUnits()
{
    sustainInDecibels = sustainParam.getUnits() == "dB";
}

float ADSRMod::timeBase() const noexcept
{
    const auto rate = getSampleRate();
    // A zero or non-finite rate falls back to 44100.
    return rate > 0.0f && std::isfinite (rate) ? rate : 44100.0f;
}

float ADSRMod::updateTimes() noexcept
{
    const auto bpm = getBpm();
    const auto numerator = getTimeSigNumerator();

    const auto timeOf = [bpm, numerator] (const MidiParam& param, float previous) {
        const auto value = param.getPlainValue();
        // In beat mode the value is scaled by numerator · 60 / bpm seconds: at 120 bpm with a
        // numerator of 4, a value of 1 becomes 2000 ms.
        auto ms = param.getValueObject()->getRangeMode() == RangeMode::beat
                      ? (float) (value / (bpm / (numerator * 60.0)) * 1000.0)
                      : value;
        // A non-finite result, such as from a bpm of 0, keeps the previous time; every time is
        // kept within 0.1–10000 ms.
        if (! std::isfinite (ms))
            ms = previous;
        return juce::jlimit (0.1f, 10000.0f, ms);
    };

    attackTime = timeOf (attackParam, attackTime.load());
    decayTime = timeOf (decayParam, decayTime.load());
    releaseTime = timeOf (releaseParam, releaseTime.load());

    auto v = sustainParam.getPlainValue();
    if (sustainInDecibels.load (std::memory_order_relaxed))
        v = v > -100.0f ? std::pow (10.0f, v / 20.0f) : 0.0f;
    else
        v = v / 100.0f;

    const auto previous = sustainLevel.load();
    v = std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : previous;
    // Stored only when it changes; the level from before this call is returned.
    if (v != previous)
        sustainLevel = v;
    return previous;
}

float ADSRMod::attackValueAt (float ms) const noexcept
{
    // The attack uses 1 minus the slope's getValue() as its control value, while decay and release
    // use their slope values as they are.
    return bend (ms / attackTime.load (std::memory_order_relaxed), 1.0f - attackSlopeParam.getValue());
}

float ADSRMod::evaluate (const ModState& state) const noexcept
{
    const auto t = state.stageTime;
    const auto s = sustainLevel.load (std::memory_order_relaxed);

    switch (state.stage)
    {
        case attack: return attackValueAt (t);
        // Decay falls from 1 to the sustain level s: with s = 0.5 and a straight curve at its
        // halfway point, (1 − 0.5)(1 − 0.5) + 0.5 = 0.75. Release falls from releaseStartLevel to
        // 0.
        case decay: return (1.0f - bend (t / decayTime.load (std::memory_order_relaxed), decaySlopeParam.getValue())) * (1.0f - s) + s;
        case sustain: return s;
        case release: return (1.0f - bend (t / releaseTime.load (std::memory_order_relaxed), releaseSlopeParam.getValue())) * state.releaseStartLevel;
        default: return 0.0f;
    }
}

void ADSRMod::restart (ModState& state, Restart from) noexcept
{
    state.stage = attack;
    state.gateActive = true;

    if (from == Restart::fromZero)
    {
        state.stageTime = 0.0f;
        state.sampleCounter = 0;
        state.setLastOutput (0.0f);
        return;
    }

    // Soft retrigger: continue the attack from the level reached instead of jumping to 0.
    const auto c = state.getLastOutput();
    const auto length = attackTime.load (std::memory_order_relaxed);

    // Levels near 0 or 1 skip the search.
    if (c <= 0.001f)
    {
        state.stageTime = 0.0f;
    }
    else if (c >= 0.999f)
    {
        state.stageTime = length;
    }
    else
    {
        auto lo = 0.0f, hi = length;
        // Bisects for the attack time whose value matches the last output, taking the attack curve
        // to rise with time. After 12 halvings the bracket is length / 4096 (about 0.024 ms for
        // 100 ms), and the linear step between its ends refines the result.
        for (int i = 0; i < 12; ++i)
        {
            const auto m = (lo + hi) * 0.5f;
            if (attackValueAt (m) > c)
                hi = m;
            else
                lo = m;
        }
        const auto h = attackValueAt (lo), f = attackValueAt (hi);
        state.stageTime = f > h ? lo + (hi - lo) * (c - h) / (f - h) : lo;
    }
}

void ADSRMod::trigger (ModState* state, Restart from)
{
    const auto active = enabled.load (std::memory_order_relaxed) && getType() != ModType::blank;

    // An inactive modulator closes the given state's gate instead of starting it.
    if (! active)
    {
        if (state != nullptr)
        {
            state->gateActive = false;
            state->stageTime = 0.0f;
        }
        return;
    }

    if (state != nullptr && state != currentState.get())
    {
        // A try-lock, so the caller never waits; if the lock is held, currentState is left as it
        // is, but the given state still restarts.
        const juce::ScopedTryLock sl (lock);
        if (sl.isLocked())
            currentState = state;
    }

    // A null state restarts whichever state currentState points to.
    if (state != nullptr)
        restart (*state, from);
    else
        trigger (from);
}

void ADSRMod::trigger (Restart from)
{
    if (! enabled.load (std::memory_order_relaxed) || getType() == ModType::blank)
        return;

    const juce::ScopedTryLock sl (lock);
    if (sl.isLocked() && currentState != nullptr)
        restart (*currentState, from);
}

void ADSRMod::process (ModState* state)
{
    if (state == nullptr || ! enabled.load (std::memory_order_relaxed) || getType() == ModType::blank)
        return;

    // Parameter changes reach the cached times once per block.
    updateTimes();
    const auto x = state->inputLevel;
    lastInputLevel.store (x, std::memory_order_relaxed);
    const auto threshold = triggerLevel.load (std::memory_order_relaxed);

    // The gate is tested once per block.
    if ((! state->gateActive || state->stage == release || state->stage == idle) && x > threshold)
    {
        state->stage = attack;
        state->gateActive = true;
        state->setLastOutput (0.0f);
        state->stageTime = 0.0f;
        if (state->isDisplayState)
        {
            const juce::ScopedTryLock sl (lock);
            if (sl.isLocked() && currentState.get() != state)
                currentState = state;
        }
    }
    else if (state->gateActive && state->stage >= attack && state->stage <= sustain && x < threshold)
    {
        state->stage = release;
        state->releaseStartLevel = state->getLastOutput();
        state->stageTime = 0.0f;
    }

    if (state->gateActive)
    {
        const auto n = state->resizeOutput (state->numSamples);
        // Milliseconds per sample: 1000 / 48000 ≈ 0.0208 at 48 kHz.
        const auto step = 1000.0f / timeBase();
        const auto a = attackTime.load (std::memory_order_relaxed);
        const auto d = decayTime.load (std::memory_order_relaxed);
        const auto r = releaseTime.load (std::memory_order_relaxed);
        auto* out = state->output.getRawDataPointer();

        for (int i = 0; i < n; ++i)
        {
            state->stageTime += step;

            switch (state->stage)
            {
                case attack:
                    if (state->stageTime >= a)
                    {
                        // The time past the stage's end is carried into decay rather than lost.
                        state->stageTime -= a;
                        state->stage = decay;
                    }
                    break;
                case decay:
                    if (state->stageTime >= d)
                    {
                        state->stageTime -= d;
                        state->stage = sustain;
                    }
                    break;
                case release:
                    if (state->stageTime >= r)
                    {
                        // Sustain has no end of its own; only release ends the envelope, after
                        // which every sample is 0.
                        state->stage = idle;
                        state->gateActive = false;
                    }
                    break;
                case idle:
                    state->gateActive = false;
                    break;
                default:
                    break;
            }

            out[i] = state->gateActive ? evaluate (*state) : 0.0f;
        }
    }

    // A gate closed outside this loop leaves the stage idle.
    if (! state->gateActive && state->stage != idle)
        state->stage = idle;

    pushDisplayValue (state);
}

float ADSRMod::getCurrentLevel() const noexcept
{
    return display.level.load (std::memory_order_relaxed);
}

void ADSRMod::publishDisplayValues (const ModState& state) noexcept
{
    AutoMod::publishDisplayValues (state);
    const auto level = state.getLastOutput();
    // getCurrentLevel reads this value; a non-finite level shows as 0.
    display.level.store (std::isfinite (level) ? juce::jlimit (0.0f, 1.0f, level) : 0.0f, std::memory_order_relaxed);
    display.stage.store (state.stage, std::memory_order_relaxed);
    display.stageTime.store (state.stageTime, std::memory_order_relaxed);
}

void ADSRMod::saveState (juce::ValueTree tree)
{
    for (auto* param : { &attackParam, &decayParam, &sustainParam, &releaseParam, &attackSlopeParam,
                         &decaySlopeParam, &releaseSlopeParam, &rangeParam, &syncParam })
        param->writeState (tree);
    tree.setProperty ("triggerLevel", triggerLevel.load(), nullptr);
}

void ADSRMod::loadState (juce::ValueTree tree)
{
    AutoMod::loadState (tree);

    for (auto* param : { &attackParam, &decayParam, &releaseParam, &attackSlopeParam, &decaySlopeParam,
                         &releaseSlopeParam, &rangeParam, &syncParam, &sustainParam })
        param->readState (tree);

    // Sustain is read last and then forced to percent on 0–100, so refreshUnits below always finds
    // % whatever was loaded.
    sustainParam.setUnits ("%");
    sustainParam.setRange (0.0f, 100.0f);
    sustainParam.setCurrentRange (0.0f, 100.0f);

    if (tree.hasProperty ("triggerLevel"))
    {
        // A value that toFloat cannot turn into a finite number keeps the current trigger level.
        const auto level = StoredValues::toFloat (tree.getProperty ("triggerLevel"), std::numeric_limits<float>::quiet_NaN());
        if (std::isfinite (level))
            triggerLevel = level;
    }

    refreshUnits();
    updateTimes();
}
