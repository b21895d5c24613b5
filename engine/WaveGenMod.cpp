#include "engine/WaveGenMod.h"

#include "dsp/WaveGenerator.h"
#include "editor/WaveGenModUI.h"

#include <cmath>

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;

/** Hertz for a length in measures at a tempo (bpm) and metre (beats per bar). */
float measuresToHz (float measures, double bpm, int beatsPerBar) noexcept
{
    if (! (measures >= 1.0f / 256.0f))
        measures = 1.0f / 256.0f;
    return (float) (bpm / (beatsPerBar * 60.0)) / measures;
}

/** fmod (x, 2pi), by subtraction where that is exact (x below 6pi) and gives the same result. */
inline float modTwoPi (float x) noexcept
{
    if (x >= 0.0f && x < twoPi)
        return x;
    if (x >= twoPi && x < 2.0f * twoPi)
        return x - twoPi;
    if (x >= 2.0f * twoPi && x < 3.0f * twoPi)
        return x - 2.0f * twoPi;
    return std::fmod (x, twoPi);
}

/** The phase after `steps` steps of `phase = modTwoPi (phase + increment)`, bit for bit, without
    a serial chain of float additions. While a sum stays inside the binade of the phase and below
    2pi, it is rounded to that binade's grid, on which the phase already lies: every such step
    moves the phase by the same rounded increment (the quantum), unless the increment lies
    exactly half-way between two grid points, where the rounding follows the phase's last bit.
    So a run of k such steps is one exact multiply-add; binade changes, wraps and ties take the
    plain step. */
float advancePhase (float phase, float increment, int steps) noexcept
{
    while (steps > 0)
    {
        if (phase >= 1.0e-30f && phase < twoPi && increment >= 0.0f && increment < twoPi)
        {
            int exponent = 0;
            std::frexp (phase, &exponent); // phase lies in [2^(exponent - 1), 2^exponent)
            const auto top = std::ldexp (1.0, exponent);
            const auto halfGrid = std::ldexp (1.0, exponent - 25);
            const auto limit = std::min (top, (double) twoPi);

            const auto quantum = (double) (phase + increment) - (double) phase;
            const auto reach = std::max ((double) increment, quantum);
            const auto start = (double) phase;
            const bool tie = std::abs ((double) increment - quantum) == halfGrid;

            // Steps j = 0 .. k-1 qualify while start + j * quantum + reach < limit.
            if (! tie && start + reach < limit)
            {
                long long k = steps;
                if (quantum > 0.0)
                {
                    const auto room = (limit - start - reach) / quantum;
                    k = room >= (double) steps ? steps : (long long) room + 1;
                    while (k > 1 && start + (double) (k - 1) * quantum + reach >= limit)
                        --k;
                    while (k < steps && start + (double) k * quantum + reach < limit)
                        ++k;
                }
                phase = (float) (start + (double) k * quantum);
                steps -= (int) k;
                continue;
            }
        }

        phase = modTwoPi (phase + increment);
        --steps;
    }
    return phase;
}
} // namespace

WaveGenMod::WaveGenMod()
    : freqParam ("Freq", juce::NormalisableRange<float> (0.0f, 1.0f)),
      ampParam ("Amp", juce::NormalisableRange<float> (0.0f, 1.0f)),
      offsetParam ("Offset", juce::NormalisableRange<float> (0.0f, 1.0f)),
      phaseParam ("Phase", juce::NormalisableRange<float> (0.0f, 1.0f)),
      skewParam ("Skew", juce::NormalisableRange<float> (0.0f, 1.0f)),
      generator (std::make_shared<WaveGenerator>())
{
    addOwnParams ({ &freqParam, &ampParam, &offsetParam, &phaseParam, &skewParam });
    configureParam (freqParam, "Hz", 0.1f, 10.0f, 0.5f);
    // The beat range: 1/64 to 2 measures with half a measure at mid-travel.
    freqParam.setRangeSet (1, juce::NormalisableRange<float> (1.0f / 64.0f, 2.0f, 0.0f,
                                                              std::log (0.5f) / std::log (0.24409449f)));
    freqParam.setDefaultValue (0.5f, ValueScale::normalised);
    freqParam.setPlainValue (1.0f);

    configureParam (ampParam, "%", 0.0f, 100.0f);
    ampParam.setDefaultValue (50.0f, ValueScale::plain);
    ampParam.setPlainValue (50.0f);

    configureParam (offsetParam, {}, 0.0f, 1.0f);
    offsetParam.setDefaultValue (0.0f, ValueScale::plain);
    offsetParam.setPlainValue (0.0f);

    configureParam (phaseParam, juce::String (juce::CharPointer_UTF8 ("\xc2\xb0")), -180.0f, 180.0f);
    phaseParam.setDefaultValue (0.0f, ValueScale::plain);
    phaseParam.setPlainValue (0.0f);

    configureParam (skewParam, "%", -100.0f, 100.0f);
    skewParam.setDefaultValue (0.0f, ValueScale::plain);
    skewParam.setPlainValue (0.0f);

    generator->setHardSync (false);
    generator->updateWavetable();

    type = ModType::lfo;
    createOwnDisplayState();
}

WaveGenMod::~WaveGenMod() = default;

juce::Component* WaveGenMod::createEditor()
{
    return new WaveGenModUI (this);
}

float WaveGenMod::getRateHz() const noexcept
{
    const auto value = freqParam.getPlainValue();
    if (freqParam.getValueObject()->getRangeMode() == RangeMode::beat)
        return measuresToHz (value, getBpm(), getTimeSigNumerator());
    return value;
}

void WaveGenMod::updateRate() noexcept
{
    const auto sampleRate = getSampleRate();
    if (sampleRate <= 0.0f)
        return;

    generator->setFrequency (twoPi * getRateHz() / sampleRate);
}

void WaveGenMod::process (ModState* state)
{
    if (state == nullptr || ! enabled.load (std::memory_order_relaxed) || getType() == ModType::blank)
        return;

    updateRate();

    const auto amp = juce::jlimit (0.0f, 1.0f, ampParam.getPlainValue() / 100.0f);
    const auto phaseShift = phaseParam.getPlainValue() * juce::MathConstants<float>::pi / 180.0f;
    generator->setVolume (amp);
    generator->setSkew (skewParam.getPlainValue() / 100.0f);
    generator->setPhaseAngleTarget (phaseShift);

    const auto sampleRate = getSampleRate();
    if (sampleRate <= 0.0f)
        return;

    const auto n = state->resizeOutput (state->numSamples);
    const auto f = getRateHz();
    const auto increment = f / sampleRate * twoPi;
    const auto offset = rangeParam.getValue() != 0.0f ? 0.0f : 1.0f;

    auto phase = state->phase;
    if (syncParam.getValue() != 0.0f)
    {
        const auto ppq = getPpqPosition();
        const auto cycles = f > 0.0f ? ppq / (getBpm() / 60.0 / f) : ppq;
        phase = twoPi * (float) (cycles - std::floor (cycles));
    }

    if (! std::isfinite (phase))
        phase = 0.0f;

    const auto table = generator->getWavetable();
    const auto reader = generator->readerFor (table.get(), 1.0f);
    auto* out = state->output.getRawDataPointer();
    if (state->everySample)
    {
        // The angles first, then the wave at all of them, then the levels.
        for (int i = 0; i < n; ++i)
        {
            out[i] = modTwoPi (phase + phaseShift + twoPi);
            phase = modTwoPi (phase + increment);
        }
        reader.atEach (out, n);
        for (int i = 0; i < n; ++i)
            out[i] = (out[i] + offset) * 0.5f * amp;
    }
    else if (n > 0)
    {
        // Only the block's last value is heard: the phase steps along as in the full run, and
        // the value and the phase carried on match it exactly.
        phase = advancePhase (phase, increment, n - 1);
        out[n - 1] = (reader.at (modTwoPi (phase + phaseShift + twoPi)) + offset) * 0.5f * amp;
        phase = modTwoPi (phase + increment);
    }

    state->phase = phase;
    state->sampleCounter += (std::uint64_t) n;
    pushDisplayValue (state);

    if (state->isDisplayState)
        generator->setDisplayPhase (std::fmod (phase + phaseShift + twoPi, twoPi));
}

void WaveGenMod::saveState (juce::ValueTree tree)
{
    for (auto* param : { &freqParam, &ampParam, &skewParam, &phaseParam, &offsetParam, &rangeParam, &syncParam })
        param->writeState (tree);
    generator->saveState (tree);
}

void WaveGenMod::loadState (juce::ValueTree tree)
{
    AutoMod::loadState (tree);

    for (auto* param : { &freqParam, &ampParam, &offsetParam, &phaseParam, &skewParam, &rangeParam, &syncParam })
        param->readState (tree);

    const auto older = tree.getChildWithName ("WaveGenProcessor");
    generator->loadState (older.isValid() ? older : tree);

    // Outside beat mode the rate is in hertz, whatever units a state brought along.
    if (freqParam.getValueObject()->getRangeMode() != RangeMode::beat && freqParam.getUnits() != "Hz")
        freqParam.setUnits ("Hz");

    updateRate();
}
