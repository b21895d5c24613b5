#include "dsp/StereoizerProcessor.h"

#include "engine/FillSystemRandom.h"
#include "engine/SharedConstants.h"
#include "engine/StoredValues.h"
#include "engine/ThreadRole.h"

#include <cmath>

StereoizerProcessor::StereoizerProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true)),
      widener (fftModule.getTransform(), newSeed())
{
    descriptionNumber = 54;

    // Only the product's master module loads the "Default" preset.
    fftModule.loadDefaultPreset = false;

    auto* mix = new MidiParam (&getMixParam());
    params.add (mix);
    mix->setDefaultValue (1.0f, ValueScale::normalised);

    widthParam = new MidiParam ("Width", juce::NormalisableRange<float> (0.0f, 1.0f));
    params.add (widthParam);
    widthParam->setCurrentRange (0.0f, 1.0f);
    widthParam->setDefaultValue (0.5f, ValueScale::normalised);
    widthParam->setPlainValue (0.5f);

    minFreqParam = new MidiParam ("Min Freq", melFrequencyRange);
    params.add (minFreqParam);
    minFreqParam->setUnits ("Hz");
    minFreqParam->setDefaultValue (200.0f, ValueScale::plain);
    minFreqParam->setPlainValue (20.0f);

    maxFreqParam = new MidiParam ("Max Freq", melFrequencyRange);
    params.add (maxFreqParam);
    maxFreqParam->setUnits ("Hz");
    maxFreqParam->setDefaultValue (8000.0f, ValueScale::plain);
    maxFreqParam->setPlainValue (20000.0f);

    for (auto& queue : scopeQueues)
        queue = new LockFreeQueue (1000);

    registerParameters(); // also listens to every listed parameter
}

StereoizerProcessor::~StereoizerProcessor()
{
    // The base stops the threads only after this module's members and overrides are gone; they
    // run this module's overrides (its name, state hooks), so they stop here first.
    stopThreads();
    for (auto* param : params)
        param->removeListener (this);
}

juce::int64 StereoizerProcessor::newSeed()
{
    juce::uint8 bytes[6] {};
    juce::int64 seed = 0;
    if (fillSystemRandom (bytes, sizeof (bytes)))
    {
        for (auto b : bytes)
            seed = (seed << 8) | b;
    }
    else
    {
        seed = juce::Random().nextInt64();
    }
    return seed & (seedLimit - 1);
}

void StereoizerProcessor::loadExtraState (juce::ValueTree tree)
{
    // A whole number in range, stored as a number or, in a preset file, as its text.
    const auto stored = StoredValues::toNumber (tree.getProperty (seedKey));
    const auto valid = stored.has_value() && *stored >= 0.0 && *stored < (double) seedLimit && std::floor (*stored) == *stored;
    widener.setSeed (valid ? (juce::int64) *stored : newSeed());
}

void StereoizerProcessor::saveExtraState (juce::ValueTree tree)
{
    tree.setProperty (seedKey, widener.getSeed(), nullptr);
}

void StereoizerProcessor::prepareEffect (double sampleRate, int blockSize)
{
    fftModule.prepareToPlay (sampleRate, blockSize);
    fftModule.setFftSize (SpectralWidener::frameSizeForBlock (blockSize), WindowedFft::Windowing::hann);
    widener.prepare ({ sampleRate, (juce::uint32) juce::jmax (1, blockSize), 2 });
    setLatencySamples (widener.getLatencySamples());
}

void StereoizerProcessor::reset()
{
    InternalPlugin::reset();
    fftModule.reset();
    widener.reset();
}

void StereoizerProcessor::processEffect (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    if (numSamples == 0 || numChannels == 0)
        return;

    SpectralWidener::Settings settings;
    settings.width = widthParam->getPlainValue();
    settings.minHz = minFreqParam->getPlainValue();
    settings.maxHz = maxFreqParam->getPlainValue();

    auto& dry = getDryBuffer();
    widener.delayDry (dry.getArrayOfWritePointers(), dry.getNumChannels(), juce::jmin (numSamples, dry.getNumSamples()));

    widener.process (buffer.getWritePointer (0), numChannels > 1 ? buffer.getWritePointer (1) : nullptr,
                     numSamples, settings);

    feedScopes (buffer, numSamples);
}

void StereoizerProcessor::feedScopes (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const auto p = scopePhase;
    const auto count = (numSamples - p) / 10;
    const auto* left = buffer.getReadPointer (0);
    const auto* right = buffer.getReadPointer (buffer.getNumChannels() > 1 ? 1 : 0);

    // Gathered and written a stretch at a time: one fifo update per stretch rather than per
    // sample (a full queue drops the newest samples either way).
    constexpr int stretch = 128;
    float gathered[2][stretch];
    for (int done = 0; done < count; done += stretch)
    {
        const auto m = juce::jmin (stretch, count - done);
        for (int j = 0; j < m; ++j)
        {
            gathered[0][j] = left[p + 10 * (done + j)];
            gathered[1][j] = right[p + 10 * (done + j)];
        }
        scopeQueues[0]->push (gathered[0], m);
        scopeQueues[1]->push (gathered[1], m);
    }
    scopePhase = (p + numSamples) % 10;
}

void StereoizerProcessor::parameterValueChanged (int parameterIndex, float)
{
    if (parameterIndex != minFreqIndex && parameterIndex != maxFreqIndex)
        return;

    // The edges as they stand, not as the notification carried them: a notification can arrive
    // after a newer value (a report of a repaired value sent from the message thread while a
    // state replaced both edges), and an old edge would push the restored other one away.
    const auto newValue = (parameterIndex == minFreqIndex ? minFreqParam : maxFreqParam)->getValue();

    // Moving one edge may move the other, whose own notification must not move the first back.
    // The guard also means that only one thread at a time writes an edge from here while holding
    // the other edge's listener lock, so two threads moving opposite edges never wait on each other.
    if (adjustingBandEdges.exchange (true))
        return;

    // The edges lie on the range's 0.1 Hz grid, where a gap of exactly 0.1 is seldom found: a gap
    // short of it by less than a grid's worth counts as kept. Otherwise each edge's notification
    // would push the other again by its rounding, and the two would creep along.
    constexpr float gapTolerance = 1.0e-4f;

    MidiParam* other = nullptr;
    float pushed = 0.0f;
    if (parameterIndex == minFreqIndex && newValue > maxFreqParam->getValue() - 0.1f + gapTolerance)
    {
        other = maxFreqParam;
        pushed = juce::jlimit (0.0f, 1.0f, newValue + 0.1f);
    }
    else if (parameterIndex == maxFreqIndex && newValue < minFreqParam->getValue() + 0.1f - gapTolerance)
    {
        other = minFreqParam;
        pushed = juce::jlimit (0.0f, 1.0f, newValue - 0.1f);
    }

    if (other != nullptr)
    {
        // Hosts automate from their audio thread, which must not take the other edge's state
        // lock or write its state record: there the edge moves as a host write does, at once,
        // and the rest of the write follows on the message thread.
        if (ThreadRole::isMessageThread())
            other->setNormalisedValue (pushed, Notify::yes, 0.0);
        else
            other->setValue (pushed);

        // The host shows the other edge where it went.
        other->postValueReport();
    }

    adjustingBandEdges.store (false);
}
