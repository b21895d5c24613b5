#include "dsp/ChorusProcessor.h"

#include "dsp/ProcessWithLfoInPieces.h"

#include <cmath>

ChorusProcessor::ChorusProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    descriptionNumber = 15;
    lfo.getGenerator()->updateWavetable();
    lfo.getGenerator()->setStereo (true);
    lfoBuffer.clear();

    // 0 "Mix": the module's own.
    params.add (new MidiParam (&getMixParam()));

    // 1 "Freq": the LFO's rate, 0.1 .. 10 Hz, switched to its beat range of 1/8 .. 2 bars (half a
    // bar at mid-travel) and set to a quarter bar.
    auto* freq = new MidiParam (lfo.params[WaveGenProcessor::freqIndex]);
    params.add (freq);
    freq->setName ("Freq", HostName::setIfEmpty);
    freq->setCurrentRange (0.1f, 10.0f);
    freq->setUnits ("Hz");
    freq->setRangeSet (1, juce::NormalisableRange<float> (0.125f, 2.0f, 0.0f, std::log (0.5f) / std::log (0.2f)), 0,
                       RootKeyChoice::selectable);
    freq->setQIndex (5);
    freq->setPlainValue (0.25f);

    // 2 "Delay": the base delay, 25 ms to start.
    auto* delayParam = new MidiParam ("Delay", juce::NormalisableRange<float> (0.0f, 1.0f));
    params.add (delayParam);
    delayParam->setUnits ("ms");
    delayParam->setRange (10.0f, 40.0f);
    delayParam->setCurrentRange (10.0f, 40.0f);
    delayParam->setValueNotifyingHost (0.5f);

    // 3 "Depth": the LFO's level, 50 % to start.
    auto* depth = new MidiParam (lfo.params[WaveGenProcessor::ampIndex]);
    params.add (depth);
    depth->setName ("Depth", HostName::setIfEmpty);
    depth->setUnits ("%");
    depth->setRange (0.0f, 100.0f);
    depth->setCurrentRange (0.0f, 100.0f);
    depth->setValue (0.5f);

    // 4 "Stereo": a whole-numbered toggle, off.
    auto* stereo = new MidiParam ("Stereo", juce::NormalisableRange<float> (0.0f, 1.0f));
    params.add (stereo);
    stereo->setCurrentRange (0.0f, 1.0f);
    stereo->setRange (0.0f, 1.0f);
    stereo->setCurrentRange (0.0f, 1.0f);
    stereo->getValueObject()->integer.store (true);
    stereo->buttonMode = ButtonMode::toggle;
    stereo->setPlainValue (0.0f);

    registerParameters(); // the chorus listens to its parameters from here on
}

ChorusProcessor::~ChorusProcessor()
{
    // The base stops the threads only after this module's members and overrides are gone; they
    // run this module's overrides (its name, state hooks), so they stop here first.
    stopThreads();
}

void ChorusProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    lfo.setPlayHead (newPlayHead);
}

void ChorusProcessor::prepareEffect (double sampleRate, int blockSize)
{
    blockSize = juce::jmax (1, blockSize);
    setPlayConfigDetails (2, 2, sampleRate, blockSize);

    // One-second ring, readers and positions reset; what the delay now reads back to is ready at once.
    delay.prepare ({ sampleRate, (juce::uint32) blockSize, 2 }, getFillSamples());
    lfo.getGenerator()->updateWavetable();

    if (lfoBuffer.getNumSamples() != blockSize || lfoBuffer.getNumChannels() != 2)
        lfoBuffer.setSize (2, blockSize);
    lfoBuffer.clear();

    lfo.prepareToPlay (sampleRate, blockSize);

    ringLength.store (delay.getRingLength(), std::memory_order_relaxed);
    writePosition.store (0.0f, std::memory_order_relaxed);
}

int ChorusProcessor::getFillSamples() const noexcept
{
    const auto delayMs = juce::jlimit (0.0f, 1000.0f, params[delayIndex]->getPlainValue());
    const auto depth = juce::jlimit (0.0f, 1.0f, params[depthIndex]->getPlainValueNormalised());
    return (int) std::ceil (delayMs * (1.0f + depth) * getSampleRate() / 1000.0) + getBlockSize() + 8;
}

void ChorusProcessor::reset()
{
    InternalPlugin::reset();
    lfo.reset();
    delay.reset();
}

void ChorusProcessor::processEffect (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto n = buffer.getNumSamples();
    if (n <= 0)
        return;

    const auto delayMs = params[delayIndex]->getPlainValue();
    const auto depth = params[depthIndex]->getPlainValueNormalised();

    processWithLfoInPieces (lfo, lfoBuffer, buffer, midi, noMidi,
                            [&] (juce::AudioBuffer<float>& piece, int count, const float* lfoValues) { delay.process (piece, count, lfoValues, delayMs, depth); });

    delaySamples.store (delayMs * (float) getSampleRate() / 1000.0f, std::memory_order_relaxed);
    writePosition.store ((float) delay.getWritePosition(), std::memory_order_relaxed);
}

void ChorusProcessor::parameterValueChanged (int parameterIndex, float)
{
    if (parameterIndex == stereoIndex)
        lfo.getGenerator()->setStereo (params[stereoIndex]->getPlainValue() != 0.0f);
}

void ChorusProcessor::loadExtraState (juce::ValueTree tree)
{
    lfo.loadExtraState (tree);

    auto* depth = params[depthIndex];
    depth->setUnits ("%");
    depth->setRange (0.0f, 100.0f);
    depth->setCurrentRange (0.0f, 100.0f);
}

void ChorusProcessor::saveExtraState (juce::ValueTree tree)
{
    lfo.saveExtraState (tree);
}
