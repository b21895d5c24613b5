#include "dsp/FlangerProcessor.h"

#include "dsp/ProcessWithLfoInPieces.h"

#include <cmath>

FlangerProcessor::FlangerProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    descriptionNumber = 8;
    getEnableParam().setPlainValue (1.0f);
    lfo.getGenerator()->setWaveType (0);
    lfo.getGenerator()->setStereo (false);
    lfoBuffer.clear();

    // 0 "Mix": the module's own.
    auto* mix = new MidiParam (&getMixParam());
    params.add (mix);
    mix->setPlainValue (100.0f);

    // 1 "Depth" (constructed "Amp"): the sweep width.
    auto* depth = new MidiParam ("Amp", juce::NormalisableRange<float> (0.0f, 1.0f));
    params.add (depth);
    depth->setName ("Depth", HostName::setIfEmpty);
    depth->setUnits ("ms");
    depth->setRange (0.1f, 20.0f);
    depth->setCurrentRange (0.1f, 20.0f);
    depth->setDefaultValue (5.0f, ValueScale::plain);
    depth->setPlainValue (5.0f);

    // 2 "Feedback".
    auto* feedback = new MidiParam ("Feedback", juce::NormalisableRange<float> (0.0f, 1.0f));
    params.add (feedback);
    feedback->setUnits ("%");
    feedback->setRange (0.0f, 50.0f);
    feedback->setCurrentRange (0.0f, 50.0f);
    feedback->setDefaultValue (5.0f, ValueScale::plain);
    feedback->setPlainValue (5.0f);

    // 3 "Freq": the LFO's rate, in Hz, with a beat range of 1/64 .. 4 bars (a quarter at mid-travel).
    auto* freq = new MidiParam (lfo.params[WaveGenProcessor::freqIndex]);
    params.add (freq);
    freq->setName ("Freq", HostName::setIfEmpty);
    freq->setUnits ("Hz");
    freq->setRange (0.1f, 10.0f);
    freq->setCurrentRange (0.1f, 10.0f);
    freq->setRangeSet (1, juce::NormalisableRange<float> (1.0f / 64.0f, 4.0f, 0.0f,
                                                          std::log (0.5f) / std::log (1.0f / 17.0f)));
    freq->setValueNotifyingHost (0.1f);
    freq->setDefaultValue (0.17f, ValueScale::plain);

    // 4 .. 6: the LFO's shape.
    auto* warp = new MidiParam (lfo.params[WaveGenProcessor::warpIndex]);
    params.add (warp);
    warp->setName ("Warp", HostName::setIfEmpty);
    params.add (new MidiParam (lfo.params[WaveGenProcessor::toneIndex]));
    params.add (new MidiParam (lfo.params[WaveGenProcessor::toneDepthIndex]));

    // 7 "Spread": the side of the delayed pair, 100 % unchanged.
    auto* spread = new MidiParam ("Spread", juce::NormalisableRange<float> (0.0f, 1.0f));
    params.add (spread);
    spread->setUnits ("%");
    spread->setCurrentRange (0.0f, 200.0f);
    spread->setDefaultValue (0.5f, ValueScale::normalised);
    spread->setPlainValue (150.0f);

    holdLfoLevelRange();
    lfo.params[WaveGenProcessor::ampIndex]->setPlainValue (1.0f);

    registerParameters();
}

FlangerProcessor::~FlangerProcessor()
{
    // The base stops the threads only after this module's members and overrides are gone; they
    // run this module's overrides (its name, state hooks), so they stop here first.
    stopThreads();
}

void FlangerProcessor::holdLfoLevelRange()
{
    auto* amp = lfo.params[WaveGenProcessor::ampIndex];
    amp->setRange (0.0f, 1.0f);
    amp->setCurrentRange (0.0f, 1.0f);
    amp->setUnits ({});
}

void FlangerProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    lfo.setPlayHead (newPlayHead);
}

void FlangerProcessor::prepareEffect (double sampleRate, int blockSize)
{
    blockSize = juce::jmax (1, blockSize);
    setPlayConfigDetails (2, 2, sampleRate, blockSize);

    // The ring holds two seconds, far beyond the longest sweep (1.5 ms plus the depth); it is
    // sized here once and never grown while audio runs. A depth range widened beyond it (a stored
    // state keeps each parameter's full range) is held inside the ring by the delay line.
    delay.prepare ({ sampleRate, (juce::uint32) blockSize, 2 }, getFillSamples());

    if (lfoBuffer.getNumSamples() != blockSize || lfoBuffer.getNumChannels() != 2)
        lfoBuffer.setSize (2, blockSize);
    lfoBuffer.clear();

    auto* amp = lfo.params[WaveGenProcessor::ampIndex];
    if (amp->getPlainValue() != 1.0f)
        amp->setPlainValue (1.0f);

    lfo.prepareToPlay (sampleRate, blockSize);
}

int FlangerProcessor::getFillSamples() const noexcept
{
    const auto depthMs = juce::jlimit (0.0f, 1000.0f, params[depthIndex]->getPlainValue());
    return (int) std::ceil ((FlangerDelay::baseDelayMs + depthMs) * getSampleRate() / 1000.0) + 4;
}

void FlangerProcessor::reset()
{
    InternalPlugin::reset();
    lfo.reset();
    delay.reset();
}

void FlangerProcessor::processEffect (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto n = buffer.getNumSamples();
    if (n <= 0)
        return;

    if (lfo.getPlayHead() == nullptr && getPlayHead() != nullptr)
        lfo.setPlayHead (getPlayHead());

    // The LFO's level is held at full scale; only the depth scales the sweep.
    if (auto* ampValue = lfo.params[WaveGenProcessor::ampIndex]->getValueObject(); ampValue->getPlainValue() != 1.0f)
        ampValue->setPlainValue (1.0f, Notify::no);

    const auto feedback = params[feedbackIndex]->getPlainValue() / 100.0f;
    const auto depthMs = params[depthIndex]->getPlainValue();
    const auto spread = params[spreadIndex]->getPlainValueNormalised();

    processWithLfoInPieces (lfo, lfoBuffer, buffer, midi, noMidi,
                            [&] (juce::AudioBuffer<float>& piece, int count, const float* lfoValues) { delay.process (piece, count, lfoValues, depthMs, feedback, spread); });
}

void FlangerProcessor::loadExtraState (juce::ValueTree tree)
{
    lfo.loadExtraState (tree);
    holdLfoLevelRange();

    auto* feedback = params[feedbackIndex];
    feedback->setRange (0.0f, 50.0f);
    feedback->setCurrentRange (0.0f, 50.0f);
}

void FlangerProcessor::saveExtraState (juce::ValueTree tree)
{
    lfo.saveExtraState (tree);
}
