#include "engine/EnvFollMod.h"

#include "editor/EnvFollModUI.h"
#include "engine/StoredValues.h"

#include <cmath>
#include <limits>

namespace
{
/** One-pole coefficient for a time constant in ms; times of 0.01 ms or less jump at once. */
float coefficientFor (float milliseconds, float sampleRate) noexcept
{
    return milliseconds > 0.01f ? 1.0f - std::exp (-1.0f / (milliseconds * sampleRate * 0.001f)) : 1.0f;
}

/** Follows a fixed target for n samples from a level with the one-pole `level += (target -
    level) * coefficient`. With a coefficient below 1 each rounded step lands between the level
    and the target, never past it, so the coefficient chosen at the start (attack towards a
    higher target, release towards a lower one) holds for the whole run, and a level starting
    inside [0, 1] stays there: the recursion runs without a choice or a limit per sample. A
    coefficient of 1 can land a rounding step past the target; there the choice is made anew
    every sample. Returns the last level. */
float followTarget (float* out, int n, float level, float target, float attack, float release) noexcept
{
    const auto coefficient = target > level ? attack : release;
    if (coefficient < 1.0f - 4.0f * std::numeric_limits<float>::epsilon())
    {
        for (int i = 0; i < n; ++i)
        {
            level += (target - level) * coefficient;
            out[i] = level;
        }
        return level;
    }

    for (int i = 0; i < n; ++i)
    {
        level += (target - level) * (target > level ? attack : release);
        level = juce::jlimit (0.0f, 1.0f, level);
        out[i] = level;
    }
    return level;
}

float proportionOf (const MidiParam& param, float proportion)
{
    return param.getNormalisableRange().convertFrom0to1 (proportion);
}
} // namespace

EnvFollMod::EnvFollMod()
    : attackParam ("Attack", juce::NormalisableRange<float> (0.0f, 1.0f)),
      releaseParam ("Release", juce::NormalisableRange<float> (0.0f, 1.0f)),
      attackSlopeParam ("Attack Slope", juce::NormalisableRange<float> (0.0f, 1.0f)),
      releaseSlopeParam ("Release Slope", juce::NormalisableRange<float> (0.0f, 1.0f)),
      holdParam ("Hold", juce::NormalisableRange<float> (0.0f, 1.0f))
{
    addOwnParams ({ &attackParam, &releaseParam, &attackSlopeParam, &releaseSlopeParam, &holdParam });
    attackParam.setName ("A", HostName::setIfEmpty);
    configureParam (attackParam, "ms", 0.1f, 6000.0f, 0.3f);
    attackParam.setDefaultValue (0.05f, ValueScale::normalised);
    attackParam.setPlainValue (proportionOf (attackParam, 0.3f));

    releaseParam.setName ("R", HostName::setIfEmpty);
    configureParam (releaseParam, "ms", 1.0f, 5000.0f, 0.3f);
    releaseParam.setDefaultValue (0.3f, ValueScale::normalised);
    releaseParam.setPlainValue (500.0f);

    attackSlopeParam.setName ("slope", HostName::setIfEmpty);
    configureParam (attackSlopeParam, "%", -100.0f, 100.0f);
    attackSlopeParam.setDefaultValue (0.3f, ValueScale::normalised);
    attackSlopeParam.setPlainValue (0.0f);

    releaseSlopeParam.setName ("slope", HostName::setIfEmpty);
    configureParam (releaseSlopeParam, "%", -100.0f, 100.0f);
    releaseSlopeParam.setDefaultValue (0.7f, ValueScale::normalised);
    releaseSlopeParam.setPlainValue (0.0f);

    holdParam.setName ("hold", HostName::setIfEmpty);
    configureParam (holdParam, "ms", 0.1f, 100.0f, 0.3f);
    holdParam.setDefaultValue (0.05f, ValueScale::normalised);
    holdParam.setPlainValue (proportionOf (holdParam, 0.3f));

    type = ModType::env;
    createOwnDisplayState();
}

EnvFollMod::~EnvFollMod() = default;

juce::Component* EnvFollMod::createEditor()
{
    return new EnvFollModUI (this);
}

float EnvFollMod::mapLevel (float level) const noexcept
{
    auto dB = -100.0f;
    if (level != 0.0f && std::isfinite (level))
        dB = juce::jmax (-100.0f, 20.0f * std::log10 (std::abs (level)));

    const auto low = envRangeMin.load (std::memory_order_relaxed);
    const auto high = envRangeMax.load (std::memory_order_relaxed);
    const auto width = high - low;

    // A window without width is a threshold at its bound.
    if (! (std::abs (width) > 1.0e-6f))
        return dB >= high ? 1.0f : 0.0f;

    const auto w = (dB - low) / width;
    return std::isfinite (w) ? juce::jlimit (0.0f, 1.0f, w) : 0.0f;
}

void EnvFollMod::process (ModState* state)
{
    if (state == nullptr || ! enabled.load (std::memory_order_relaxed) || getType() == ModType::blank)
        return;

    const auto sampleRate = getSampleRate();
    if (sampleRate <= 0.0f)
        return;

    const auto attack = coefficientFor (attackParam.getPlainValue(), sampleRate);
    const auto release = coefficientFor (releaseParam.getPlainValue(), sampleRate);
    const auto holdSamples = std::floor (holdParam.getPlainValue() * sampleRate * 0.001f);

    const auto n = state->resizeOutput (state->numSamples);
    const auto w = mapLevel (state->inputLevel);

    auto level = std::isfinite (state->phase) ? juce::jlimit (0.0f, 1.0f, state->phase) : 0.0f;
    auto lastTarget = std::isfinite (state->lastTarget) ? juce::jlimit (0.0f, 1.0f, state->lastTarget) : 0.0f;
    auto holdCounter = state->holdCounter < 16777216.0f ? state->holdCounter : 0.0f; // whole counts stay exact
    auto* out = state->output.getRawDataPointer();

    // The block's level w is fixed. While it lies below the target, the level keeps following
    // the held target until the hold has run down (one count a sample); then the target drops
    // to w. From the first sample whose target is w on, the hold is full again (unless that
    // sample ends the block) and the rest of the block only follows w.
    int i = 0;
    if (n > 0 && ! (w >= lastTarget))
    {
        if (holdCounter > 0.0f)
        {
            const auto held = (int) std::min ((float) n, std::ceil (holdCounter));
            level = followTarget (out, held, level, lastTarget, attack, release);
            holdCounter -= (float) held;
            i = held;
        }
        if (i < n)
        {
            lastTarget = w;
            if (i + 1 < n)
                holdCounter = holdSamples;
        }
    }
    else if (n > 0)
    {
        holdCounter = holdSamples;
        lastTarget = w;
    }

    level = followTarget (out + i, n - i, level, w, attack, release);

    state->phase = level;
    state->lastTarget = lastTarget;
    state->holdCounter = holdCounter;
    pushDisplayValue (state);
}

void EnvFollMod::publishDisplayValues (const ModState& state) noexcept
{
    AutoMod::publishDisplayValues (state);
    display.followerOutput.store (std::isfinite (state.phase) ? juce::jlimit (0.0f, 1.0f, state.phase) : 0.0f,
                                  std::memory_order_relaxed);
    display.mappedInput.store (mapLevel (state.inputLevel), std::memory_order_relaxed);
}

void EnvFollMod::saveState (juce::ValueTree tree)
{
    for (auto* param : { &attackParam, &releaseParam, &attackSlopeParam, &releaseSlopeParam, &holdParam, &rangeParam, &syncParam })
        param->writeState (tree);
    tree.setProperty ("envRange_min", envRangeMin.load(), nullptr);
    tree.setProperty ("envRange_max", envRangeMax.load(), nullptr);
}

void EnvFollMod::loadState (juce::ValueTree tree)
{
    AutoMod::loadState (tree);

    for (auto* param : { &attackParam, &releaseParam, &attackSlopeParam, &releaseSlopeParam, &holdParam, &rangeParam, &syncParam })
        param->readState (tree);

    const auto finiteOr = [] (const juce::var& v, float fallback) {
        return StoredValues::toFloat (v, fallback);
    };

    const auto low = finiteOr (tree.getProperty ("envRange_min"), -60.0f);
    envRangeMin = low;
    if (envRangeMax.load() < low)
        envRangeMax = low;

    const auto high = finiteOr (tree.getProperty ("envRange_max"), 0.0f);
    envRangeMax = high;
    if (envRangeMin.load() > high)
        envRangeMin = high;
}
