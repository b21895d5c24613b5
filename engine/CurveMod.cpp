/*
 * Plays a drawn curve as a modulation signal, one pass lasting the "Length" parameter in measures
 * at the current tempo and time signature. The constructor sets up that parameter and the loop
 * switch, then listens to the parameters and the curve. process() either loops, reading the curve
 * at positionOf() for every sample, or runs a one-shot in three stages held in ModState: 0 waits
 * for the input level to rise above triggerLevel, 1 advances stageTime in milliseconds until the
 * pass ends, and 2 holds the end value until the level falls back. The trigger() calls share
 * currentState with process() under a try-lock.
 */
#include "engine/CurveMod.h"

#include "editor/CurveModUI.h"
#include "engine/MySharedData.h"
#include "engine/StoredValues.h"
#include "ui/StyleSheet.h"

#include <cmath>

CurveMod::CurveMod()
    : lengthParam ("Length", juce::NormalisableRange<float> (0.0f, 1.0f))
{
    // Length is registered before its range is configured below, in the same way as the
    // modulator's other owned parameters.
    addOwnParams ({ &lengthParam });
    // One pass in measures, 1/8 to 8 with one measure at mid-travel.
    lengthParam.setRangeSet (1, juce::NormalisableRange<float> (0.125f, 8.0f));
    lengthParam.setQIndex (3);
    lengthParam.setUnits ({});
    lengthParam.setCurrentRange (0.125f, 8.0f);
    lengthParam.setRange (0.125f, 8.0f);
    lengthParam.setSkewForCentre (1.0f);
    lengthParam.setPlainValue (1.0f);
    lengthParam.setDefaultValue (1.0f, ValueScale::plain);
    lengthParam.valueFormat = "1/";
    // One name for each power-of-two step of the 1/8 to 8 measure range.
    lengthParam.setValueNames ({ "1/8", "1/4", "1/2", "1", "2", "4", "8" }, ValueNameReading::value);

    // Drawn as a circle followed by a rightward arrow; it marks the loop switch.
    juce::Path loopIcon;
    loopIcon.addEllipse (0.0f, 4.0f, 8.0f, 8.0f);
    loopIcon.startNewSubPath (11.0f, 8.0f);
    loopIcon.lineTo (18.0f, 8.0f);
    loopIcon.startNewSubPath (14.0f, 4.0f);
    loopIcon.lineTo (19.0f, 8.0f);
    loopIcon.startNewSubPath (14.0f, 12.0f);
    loopIcon.lineTo (19.0f, 8.0f);
    loopModeParam.getValueObject()->isSwitchParam = true;
    loopModeParam.getValueObject()->setIconPath (loopIcon);
    // Looping shows the style sheet's cycle (the modulator's kind is not set yet here, so its
    // kind icon would be the blank modulator's). The process's sheet, not the default
    // look-and-feel: a modulator can be built on a host's thread, where asking for that would
    // bring up the framework's desktop.
    if (auto* style = sharedData != nullptr ? sharedData->getStyleSheet() : nullptr)
        loopModeParam.getValueObject()->setSecondaryIconPath (style->cycleIcon.getPath());
    loopModeParam.getValueObject()->setColour (juce::Colour (0xFF9ACD32u), SecondFill::fullColour);

    type = ModType::curve;
    // Edits to any of these reach changeListenerCallback, which passes them on as a change message
    // for the editor.
    listenTo ({ &lengthParam, &loopModeParam, &syncParam, &rangeParam, &curve }, this);
    createOwnDisplayState();
}

CurveMod::~CurveMod() = default;

juce::Component* CurveMod::createEditor()
{
    return new CurveModUI (this);
}

float CurveMod::lengthInMeasures() const noexcept
{
    const auto length = lengthParam.getPlainValue();
    // A non-finite length reads as one measure, and anything shorter is held at 1/64 measure, so
    // no pass length below is zero.
    return std::isfinite (length) ? juce::jmax (1.0f / 64.0f, length) : 1.0f;
}

float CurveMod::passMilliseconds() const noexcept
{
    // Measures times beats per measure times milliseconds per beat: one measure of 4/4 at 120 bpm
    // gives 1 * 4 * 500 = 2000 ms.
    return (float) (lengthInMeasures() * getTimeSigNumerator() * (60000.0 / getBpm()));
}

float CurveMod::positionOf (const ModState& state) const noexcept
{
    const auto length = lengthInMeasures();
    float position = 0.0f;

    if (syncParam.getValue() != 0.0f)
    {
        // The ppq position is in quarter notes, and 0.25 turns it into measures of four quarters.
        // At ppq 10 with a length of 2, fmod(2.5, 2) / 2 = 0.25.
        position = (float) (std::fmod (getPpqPosition() * 0.25, (double) length) / length);
    }
    else if (loopModeParam.getValue() > 0.5f)
    {
        const auto sampleRate = getSampleRate();
        if (sampleRate <= 0.0f)
            return 0.0f;
        // Samples per pass: in 4/4 at 120 bpm and 48000 Hz, one measure is 4 * 24000 = 96000
        // samples, so a counter of 24000 reads as 0.25.
        const auto pass = getTimeSigNumerator() * (sampleRate / (getBpm() / 60.0)) * length;
        position = pass > 0.0 ? (float) (std::fmod ((double) state.sampleCounter, pass) / pass) : 0.0f;
    }
    else
    {
        const auto pass = passMilliseconds();
        // One-shot position: 500 ms elapsed of a 2000 ms pass gives 0.25.
        position = pass > 0.0f ? juce::jlimit (0.0f, 1.0f, state.stageTime / pass) : 0.0f;
    }

    // This catches NaN from a zero or non-finite tempo or sample rate, and reads it as the start.
    return std::isfinite (position) ? juce::jlimit (0.0f, 1.0f, position) : 0.0f;
}

float CurveMod::getCurrentPosition() const noexcept
{
    return display.position.load (std::memory_order_relaxed);
}

void CurveMod::publishDisplayValues (const ModState& state) noexcept
{
    AutoMod::publishDisplayValues (state);
    display.position.store (positionOf (state), std::memory_order_relaxed);
}

void CurveMod::startOneShot (ModState& state) noexcept
{
    state.stageTime = 0.0f;
    state.gateActive = true;
    state.stage = 1;
}

void CurveMod::trigger (ModState* state, Restart)
{
    if (state == nullptr)
        return;

    if (state != currentState.get())
    {
        // Only tries the lock, so the audio thread never waits. If the lock is busy, the state
        // does not become current this time, but a one-shot still starts on it.
        const juce::ScopedTryLock sl (lock);
        if (sl.isLocked())
            currentState = state;
    }

    // In loop mode a trigger does nothing: the position comes from the song position or the sample
    // counter.
    if (loopModeParam.getValue() <= 0.5f)
        startOneShot (*state);
}

void CurveMod::trigger (Restart)
{
    const juce::ScopedTryLock sl (lock);
    // Does nothing before any state has become current.
    if (sl.isLocked() && currentState != nullptr && loopModeParam.getValue() <= 0.5f)
        startOneShot (*currentState);
}

void CurveMod::process (ModState* state)
{
    if (state == nullptr || ! enabled.load (std::memory_order_relaxed) || getType() == ModType::blank)
        return;

    // Done once per block, before the curve is evaluated below.
    curve.refreshAudioPoints();

    const auto x = state->inputLevel;
    lastInputLevel.store (x, std::memory_order_relaxed);

    // An unknown sample rate falls back to 44100 Hz, so the per-sample step stays finite.
    const auto sampleRate = getSampleRate() > 0.0f ? getSampleRate() : 44100.0f;
    const auto pass = passMilliseconds();
    const auto bipolar = rangeParam.getValue() > 0.5f;
    // The unipolar curve value is mapped to -1..1 with Range on: 0.25 becomes -0.5.
    const auto convert = [bipolar] (float y) { return bipolar ? 2.0f * y - 1.0f : y; };
    const auto threshold = triggerLevel.load (std::memory_order_relaxed);

    if (loopModeParam.getValue() > 0.5f)
    {
        const auto n = state->resizeOutput (state->numSamples);
        // When Sync is 1, positionOf reads the song position, so the free-running counter is left
        // alone.
        const auto advances = syncParam.getValue() != 1.0f;
        auto* out = state->output.getRawDataPointer();

        for (int i = 0; i < n; ++i)
        {
            out[i] = convert (curve.evaluateAudio (positionOf (*state)));
            if (advances)
                ++state->sampleCounter;
        }
        state->stageTime = positionOf (*state);
    }
    else
    {
        if (state->stage == 0)
        {
            // Written as a negation, so a NaN input level also counts as below the threshold and
            // never starts a pass.
            if (! (x > threshold))
            {
                pushDisplayValue (state);
                return;
            }

            startOneShot (*state);
            // Only the display state is made current, so trigger(Restart) and the editor follow
            // it.
            if (state->isDisplayState)
            {
                const juce::ScopedTryLock sl (lock);
                if (sl.isLocked() && currentState.get() != state)
                    currentState = state;
            }
        }

        const auto n = state->resizeOutput (state->numSamples);
        auto* out = state->output.getRawDataPointer();

        if (state->stage == 1)
        {
            const auto step = 1000.0f / sampleRate;
            for (int i = 0; i < n; ++i)
            {
                // A zero pass makes e 1, so the pass ends on its first sample.
                auto e = pass > 0.0f ? state->stageTime / pass : 1.0f;
                if (e >= 1.0f)
                {
                    state->gateActive = false;
                    state->stage = 2;
                    e = 1.0f;
                }
                out[i] = convert (curve.evaluateAudio (e));
                // Once the pass has ended, time stops, and the remaining samples of the block hold
                // the end value.
                if (state->gateActive)
                    state->stageTime += step;
            }
            // The last step can overshoot the pass length, so stageTime is clamped to it.
            state->stageTime = juce::jmin (state->stageTime, pass);
        }
        else if (state->stage == 2)
        {
            // Re-arms as soon as the level is at or below the threshold; this block still outputs
            // the end value.
            if (x <= threshold)
            {
                state->stage = 0;
                state->gateActive = false;
            }
            juce::FloatVectorOperations::fill (out, convert (curve.evaluateAudio (1.0f)), n);
            // Keeps the display position at 1 while holding.
            state->stageTime = pass;
        }
    }

    pushDisplayValue (state);
}

void CurveMod::saveState (juce::ValueTree tree)
{
    for (auto* param : { &lengthParam, &loopModeParam, &syncParam, &rangeParam })
        param->writeState (tree);
    // triggerLevel is stored as a property of its own, apart from the parameters.
    tree.setProperty ("triggerLevel", triggerLevel.load(), nullptr);

    juce::ValueTree curveTree ("curve");
    curve.saveState (curveTree);
    tree.appendChild (curveTree, nullptr);
}

void CurveMod::loadState (juce::ValueTree tree)
{
    // The base class state is loaded first, before this modulator's own values.
    AutoMod::loadState (tree);

    for (auto* param : { &lengthParam, &loopModeParam, &syncParam, &rangeParam })
        param->readState (tree);

    if (tree.hasProperty ("triggerLevel"))
    {
        // A NaN default makes a missing or unreadable value fail the check below, so the current
        // level is kept.
        const auto level = StoredValues::toFloat (tree.getProperty ("triggerLevel"), std::numeric_limits<float>::quiet_NaN());
        if (std::isfinite (level))
            triggerLevel = level;
    }

    const auto curveTree = tree.getChildWithName ("curve");
    // Without a "curve" child, the curve already loaded stays as it is.
    if (curveTree.isValid())
        curve.loadState (curveTree);
}
