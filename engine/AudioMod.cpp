/*
 * Follows one audio channel sample by sample and turns it into per-sample modulation. processAudio
 * reads the parameters once per block and shapes each sample in a fixed order: clamp, optional log
 * mapping, rectify, skew curve, step hold, then rise/fall smoothing. It then adds the result into
 * every linked value object that accepts sample modulation. The source list and index, guarded by
 * sourcesLock, only decide followedChannel, which the audio thread reads atomically. smoothed,
 * stepCounter and heldValue carry over between blocks until restart clears them.
 */
#include "engine/AudioMod.h"

#include "editor/AudioModUI.h"
#include "engine/StoredValues.h"

#include <cmath>

AudioMod::AudioMod()
    : depthParam ("Depth", juce::NormalisableRange<float> (0.0f, 1.0f)),
      skewParam ("Skew", juce::NormalisableRange<float> (0.0f, 1.0f)),
      shapeParam ("Shape", juce::NormalisableRange<float> (0.0f, 1.0f)),
      speedParam ("Speed", juce::NormalisableRange<float> (0.0f, 1.0f)),
      stepParam ("Step", juce::NormalisableRange<float> (0.0f, 1.0f)),
      logModeParam ("none", juce::NormalisableRange<float> (0.0f, 1.0f))
{
    addOwnParams ({ &depthParam, &skewParam, &shapeParam, &speedParam, &stepParam, &logModeParam });
    configureParam (depthParam, "%", 0.0f, 100.0f);
    depthParam.setDefaultValue (50.0f, ValueScale::plain);
    depthParam.setPlainValue (50.0f);

    configureParam (skewParam, {}, -100.0f, 100.0f);
    skewParam.setDefaultValue (0.0f, ValueScale::plain);
    skewParam.setPlainValue (0.0f);

    configureParam (shapeParam, {}, -100.0f, 100.0f);
    shapeParam.setDefaultValue (0.0f, ValueScale::plain);
    shapeParam.setPlainValue (0.0f);

    speedParam.setName ("Time", HostName::setIfEmpty);
    configureParam (speedParam, "ms", 0.0f, 10.0f);
    // Puts 2.5 ms at the centre of the 0..10 ms slider travel, so short times get more of it.
    speedParam.setSkewForCentre (2.5f);
    speedParam.setDefaultValue (0.0f, ValueScale::plain);
    speedParam.setPlainValue (0.0f);

    // In measures: "Off" and 1/128 .. 1/4.
    stepParam.setRangeSet (1, juce::NormalisableRange<float> (0.0f, 0.25f));
    stepParam.setQIndex (3);
    stepParam.setValueNames ({ "Off", "1/128", "1/64", "1/32", "1/16", "1/8", "1/4" }, ValueNameReading::value);
    stepParam.setDefaultValue (0.0f, ValueScale::plain);
    stepParam.setPlainValue (0.0f);

    logModeParam.setName ("Log Mode", HostName::setIfEmpty);
    logModeParam.setValueNames ({ "Lin", "Log" }, ValueNameReading::position);
    logModeParam.setDefaultValue (1.0f, ValueScale::normalised);
    logModeParam.setPlainValue (0.0f);

    type = ModType::audio;
    createOwnDisplayState();
}

AudioMod::~AudioMod() = default;

juce::Component* AudioMod::createEditor()
{
    return new AudioModUI (this);
}

void AudioMod::setSources (const juce::Array<Source>& newSources)
{
    {
        const juce::ScopedLock sl (sourcesLock);
        sources = newSources;
        // Clamped while the lock is held, so a shorter list never leaves the index past its end;
        // an empty list gives 0.
        sourceIndex = juce::jlimit (0, juce::jmax (0, sources.size() - 1), sourceIndex.load());
    }
    // Called after the scope closes; updateChannel takes sourcesLock itself.
    updateChannel();
}

juce::Array<AudioMod::Source> AudioMod::getSources() const
{
    const juce::ScopedLock sl (sourcesLock);
    return sources;
}

void AudioMod::setSourceIndex (int index)
{
    sourceIndex = index;
    updateChannel();
}

void AudioMod::updateChannel()
{
    const juce::ScopedLock sl (sourcesLock);
    const auto index = sources.size() <= 1 ? 0 : juce::jlimit (0, sources.size() - 1, sourceIndex.load());
    // A negative stored channel falls back to 0.
    followedChannel = sources.isEmpty() ? 0 : juce::jmax (0, sources.getReference (index).channel);
}

void AudioMod::clearDisplay() noexcept
{
    peak.store (0.0f, std::memory_order_relaxed);
    displayMin.store (0.0f, std::memory_order_relaxed);
    displayMax.store (0.0f, std::memory_order_relaxed);
}

void AudioMod::processAudio (const juce::AudioBuffer<float>& buffer, float sampleRate, float tempo) noexcept
{
    // Cleared first, so a block that returns early below shows zeros rather than stale values.
    clearDisplay();

    const auto n = buffer.getNumSamples();
    if (! enabled.load (std::memory_order_relaxed) || getType() == ModType::blank || n < 1 || buffer.getNumChannels() < 1)
        return;

    // The source's channel, lowered to the buffer's last one (a sidechain on a stereo block).
    const auto channel = juce::jmin (followedChannel.load (std::memory_order_relaxed), buffer.getNumChannels() - 1);
    const auto* input = buffer.getReadPointer (channel);

    const auto depth = depthParam.getPlainValue() / 100.0f;
    const auto unipolar = rangeParam.getPlainValue() < 0.5f;
    const auto skew = skewParam.getPlainValue();
    const auto time = speedParam.getPlainValue();
    const auto shape = shapeParam.getPlainValue() / 100.0f;
    const auto logMode = logModeParam.getPlainValue() > 0.5f;
    const auto step = stepParam.getPlainValue();

    auto rise = 1.0f, fall = 1.0f;
    if (time > 0.0f && sampleRate > 0.0f)
    {
        const auto riseTime = juce::jmax (0.001f, (1.0f + shape) * time);
        const auto fallTime = juce::jmax (0.001f, (1.0f - shape) * time);
        // One-pole coefficient 1 - exp(-1 / samples). For example, time 2 ms, shape 0 and 48000 Hz
        // give 96 samples and about 0.0104; shape 0.5 makes the rise 3 ms and the fall 1 ms.
        rise = 1.0f - std::exp (-1.0f / (riseTime * 0.001f * sampleRate));
        fall = 1.0f - std::exp (-1.0f / (fallTime * 0.001f * sampleRate));
    }

    auto stepSamples = 0.0f;
    if (step > 0.0f && tempo > 0.0f && sampleRate > 0.0f)
    {
        // Samples per beat times step. At 120 bpm and 48000 Hz, step 0.25 gives 24000 × 0.25 =
        // 6000 samples; never below 1.
        stepSamples = juce::jmax (sampleRate / (tempo / 60.0f) * step, 1.0f);
        // Sets a floor of a 0.5 ms time constant, so each new step value is still reached quickly
        // even when Time is long.
        const auto minimum = 1.0f - std::exp (-1.0f / (sampleRate * 0.0005f));
        rise = juce::jmax (rise, minimum);
        fall = juce::jmax (fall, minimum);
    }

    // A skew of 50 gives exponent 0.5, lifting small values; -100 gives 2; 100 would give 0 and is
    // held at 0.15.
    const auto exponent = juce::jlimit (0.15f, 2.0f, 1.0f - skew / 100.0f);
    auto peakValue = 0.0f, low = 0.0f, high = 0.0f;

    // A block longer than the output array runs in pieces of its size, each added into the
    // targets at its own place, so every sample of the block is modulated.
    for (int start = 0; start < n; start += outputSize)
    {
        const auto length = juce::jmin ((int) outputSize, n - start);

        for (int i = 0; i < length; ++i)
        {
            auto x = input[start + i];
            x = std::isfinite (x) ? juce::jlimit (-1.0f, 1.0f, x) : 0.0f;

            if (logMode)
            {
                const auto dB = juce::jmax (-80.0f, 20.0f * std::log10 (std::abs (x) + 1.0e-10f));
                // Maps -80..0 dB onto 0..1 and keeps the sign; for example, x = 0.1 is -20 dB,
                // which becomes 0.75.
                x = ((dB + 80.0f) / 80.0f) * (x >= 0.0f ? 1.0f : -1.0f);
            }

            // Peak is taken after the log mapping but before rectifying and skewing.
            peakValue = juce::jmax (peakValue, std::abs (x));

            if (unipolar)
                x = std::abs (x);

            if (skew != 0.0f)
                x = std::pow (std::abs (x), exponent) * (x >= 0.0f ? 1.0f : -1.0f);

            if (stepSamples > 0.0f)
            {
                if (stepCounter <= 0.0f)
                {
                    // Reloads only when the count reaches 0 or below. Any fractional remainder
                    // carries into the next step, so the average step length matches stepSamples.
                    stepCounter = stepSamples;
                    heldValue = x;
                }
                x = heldValue;
                stepCounter -= 1.0f;
            }

            if (time > 0.0f || stepSamples > 0.0f)
            {
                // The rise coefficient applies when moving away from zero, the fall coefficient
                // when moving towards it.
                x = smoothed + (x - smoothed) * (std::abs (x) >= std::abs (smoothed) ? rise : fall);
                smoothed = x;
            }

            output[(size_t) i] = x;
            const auto scaled = depth * x;
            // The first sample of the block resets the extent, so it never mixes with the previous
            // block.
            low = start + i == 0 ? scaled : juce::jmin (low, scaled);
            high = start + i == 0 ? scaled : juce::jmax (high, scaled);
        }

        const auto* linkCopy = getAudioLinks();
        for (int l = 0; l < getNumAudioLinks(); ++l)
        {
            const auto scalar = linkCopy[l].scalar;
            if (scalar == 0.0f)
                continue;
            if (auto* param = linkCopy[l].target.get())
                if (auto* valueObject = param->getValueObject())
                    if (valueObject->hasSampleModulation())
                        valueObject->addSampleModulation (output.data(), length, scalar * depth, start);
        }
    }

    // Keeps a NaN from persisting into the next block through the filter state.
    if (! std::isfinite (smoothed))
        smoothed = 0.0f;

    peak.store (peakValue, std::memory_order_relaxed);
    if (unipolar)
    {
        displayMin.store (low, std::memory_order_relaxed);
        displayMax.store (high, std::memory_order_relaxed);
    }
    else
    {
        // Bipolar extents are centred. For example, low -0.2 and high 0.6 have centre 0.2 and give
        // -0.4..0.4.
        const auto centre = (high + low) * 0.5f;
        displayMin.store (low - centre, std::memory_order_relaxed);
        displayMax.store (high - centre, std::memory_order_relaxed);
    }
    displayFresh.store (true, std::memory_order_relaxed);
}

void AudioMod::saveState (juce::ValueTree tree)
{
    // Only these three parameters and the index are written here; the shaping parameters are not
    // saved by this method.
    for (auto* param : { &depthParam, &rangeParam, &syncParam })
        param->writeState (tree);
    tree.setProperty ("sourceIndex", getSourceIndex(), nullptr);
}

void AudioMod::loadState (juce::ValueTree tree)
{
    // The base class runs first, before the parameters are read.
    AutoMod::loadState (tree);

    for (auto* param : { &depthParam, &rangeParam, &syncParam })
        param->readState (tree);

    if (tree.hasProperty ("sourceIndex"))
        setSourceIndex (StoredValues::readInt (tree, "sourceIndex", getSourceIndex(), 0, 1024));
}

void AudioMod::restart() noexcept
{
    // Zeroing stepCounter makes the next sample take a new held value at once.
    smoothed = 0.0f;
    stepCounter = 0.0f;
    heldValue = 0.0f;
    output.fill (0.0f);
}
