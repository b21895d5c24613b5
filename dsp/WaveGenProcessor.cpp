#include "dsp/WaveGenProcessor.h"

#include "dsp/BarsToHz.h"
#include "engine/MySharedData.h"

#include <cmath>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr double pi = juce::MathConstants<double>::pi;

/** A range whose value `centre` sits at mid-travel. */
juce::NormalisableRange<float> rangeWithCentre (float start, float end, float centre)
{
    juce::NormalisableRange<float> range (start, end);
    range.setSkewForCentre (centre);
    return range;
}
} // namespace

WaveGenProcessor::WaveGenProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true)),
      generator (std::make_shared<WaveGenerator>())
{
    descriptionNumber = 9;
    getEnableParam().setPlainValue (1.0f);
    work.clear();

    // 0 "Freq": measures by default (1/64 .. 1 bar, a quarter bar at mid-travel), with beat and
    // pitch alternatives.
    auto* freq = new MidiParam ("Freq", juce::NormalisableRange<float> (0.0f, 1.0f));
    params.add (freq);
    freq->setRangeSet (1, rangeWithCentre (1.0f / 64.0f, 1.0f, 0.25f));
    freq->setRangeSet (2, juce::NormalisableRange<float> (-24.0f, 24.0f));
    freq->setUnits ("meas");
    freq->setSkewForCentre (0.25f);
    freq->getValueObject()->setCurrentRangeBounds (1.0f / 64.0f, 1.0f);
    freq->setDefaultValue (0.5f, ValueScale::plain);
    freq->setPlainValue (0.25f);

    // 1 "Amp": the output level.
    auto* amp = new MidiParam ("Amp", juce::NormalisableRange<float> (0.0f, 100.0f));
    params.add (amp);
    amp->setUnits ("%");
    amp->setDefaultValue (0.9f, ValueScale::normalised);
    amp->setPlainValue (100.0f);

    // 2 "Warp", shown "Skew".
    auto* warp = new MidiParam ("Warp", juce::NormalisableRange<float> (-100.0f, 100.0f));
    params.add (warp);
    warp->setName ("Skew", HostName::setIfEmpty);
    warp->setUnits ("%");
    warp->setDefaultValue (0.5f, ValueScale::normalised);
    warp->setPlainValue (0.0f);

    // 3 .. 6: whole-numbered, their full ranges widened from 0 .. 1 by the current range.
    const auto wholeParam = [this] (const char* name, float start, float end, const juce::String& units) {
        auto* p = new MidiParam (name, juce::NormalisableRange<float> (0.0f, 1.0f));
        params.add (p);
        p->getValueObject()->integer.store (true);
        p->setCurrentRange (start, end);
        if (units.isNotEmpty())
            p->setUnits (units);
        return p;
    };

    auto* phaseParam = wholeParam ("Phase", -180.0f, 180.0f, juce::String (juce::CharPointer_UTF8 ("\xc2\xb0")));
    phaseParam->setDefaultValue (0.5f, ValueScale::normalised);
    phaseParam->setPlainValue (0.0f);

    auto* tone = wholeParam ("Tone", 0.0f, 24.0f, {});
    tone->setName ("Tear", HostName::setIfEmpty);
    tone->setDefaultValue (0.0f, ValueScale::normalised);
    tone->setPlainValue (0.0f);

    auto* toneDepth = wholeParam ("Tone Depth", 0.0f, 100.0f, "%");
    toneDepth->setName ("Tone", HostName::setIfEmpty);
    toneDepth->setSkew (0.5f);
    toneDepth->setDefaultValue (0.5f, ValueScale::normalised);
    toneDepth->setPlainValue (0.0f);

    auto* pitchOffset = wholeParam ("Pitch Offset", -24.0f, 24.0f, "semis");
    pitchOffset->setDefaultValue (0.5f, ValueScale::normalised);
    pitchOffset->setPlainValue (0.0f);

    for (auto* p : params)
        p->addChangeListener (this);

    generator->setWaveType (0);
    loadDefaultPreset = false;
    registerParameters();
    lastTempo = 0.0f;

    displayQueue = new LockFreeQueue (1024);

    // The audio thread reads only a cached meaning of the units: it asks for a fresh one when
    // it sees them change, so an idle generator costs the message thread nothing.
    const auto readUnitsAgain = [this] {
        resetUnknownRateUnits();
        refreshRateUnits();
    };
    unitsRequests = std::make_unique<AudioToMessageQueue<int>> (
        4, [readUnitsAgain] (int) { readUnitsAgain(); }, AudioToMessageQueue<int>::Drain::automatic, readUnitsAgain);
    refreshRateUnits();
}

WaveGenProcessor::~WaveGenProcessor()
{
    // The base stops the threads only after this module's members and overrides are gone; they
    // run this module's overrides (its name, state hooks), so they stop here first.
    stopThreads();
    unitsRequests.reset();
    for (auto* p : params)
        p->removeChangeListener (this);
}

void WaveGenProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
}

void WaveGenProcessor::prepareEffect (double sampleRate, int blockSize)
{
    blockSize = juce::jmax (1, blockSize);
    if (work.getNumSamples() != blockSize || work.getNumChannels() != 2)
        work.setSize (2, blockSize);

    setPlayConfigDetails (2, 2, sampleRate, blockSize);
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 2 };
    generator->prepare (spec);
    renderer.prepare (spec);

    // As after construction: the wave starts from phase 0 with its rate, phase offset and level
    // ramping up from 0, the first block computes its rate afresh and, with the transport
    // playing, lines the wave up with the song position. The same input after any prepare then
    // renders the same wave, whatever ran before.
    renderer.startOver();
    lastTempo = 0.0f;
    wasPlaying = false;
    seenFreqUnits = params[freqIndex]->getValueObject()->getUnitsGeneration();
    seenAmpUnits = params[ampIndex]->getValueObject()->getUnitsGeneration();
    refreshRateUnits();
}

void WaveGenProcessor::reset()
{
    InternalPlugin::reset();
    renderer.reset();
}

void WaveGenProcessor::processEffect (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto n = buffer.getNumSamples();
    const auto channels = juce::jmin (2, buffer.getNumChannels());
    generator->setStereo (false);

    // The work buffer was sized at preparation; a longer block is rendered in pieces.
    const auto piece = juce::jmax (1, work.getNumSamples());
    for (int start = 0; start < n; start += piece)
    {
        const auto count = juce::jmin (piece, n - start);
        renderBlock (count);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, start, work, c, 0, count);
    }
}

void WaveGenProcessor::renderBlock (int n) noexcept
{
    if (n <= 0)
        return;

    noticeUnitsChanges();
    updateFrequency();

    auto& transport = getSharedDataRef().playHead;
    const auto tempo = (float) currentTempo();
    if (tempo != lastTempo)
    {
        updateFrequency();
        lastTempo = tempo;
    }

    // Starting the transport lines a tempo-synced wave up with the song position.
    const auto position = transport.getPosition();
    const bool playing = position.hasValue() && position->getIsPlaying();
    if (playing != wasPlaying && playing && rateUnits.load (std::memory_order_relaxed) == RateUnits::measures)
    {
        const auto seconds = position->getTimeInSeconds().orFallback (0.0);
        const auto rate = (double) renderer.getCurrentIncrement() * getSampleRate() / twoPi;
        renderer.setPhase (std::fmod (twoPi * seconds * rate, twoPi));
    }
    wasPlaying = playing;

    n = juce::jmin (n, work.getNumSamples());

    // A host's automation sends no change message: the block reads the shape's skew itself.
    generator->setSkew (params[warpIndex]->getPlainValue() / 100.0f);

    WaveBlockRenderer::Settings settings;
    settings.level = readLevel();
    settings.phaseDegrees = params[phaseIndex]->getPlainValue();
    settings.tone = params[toneIndex]->getPlainValue();
    settings.toneDepth = params[toneDepthIndex]->getPlainValue();

    renderer.render (work.getWritePointer (0), work.getWritePointer (1), n, settings, *generator, displayQueue.get());
}

float WaveGenProcessor::readLevel() const noexcept
{
    auto* amp = params[ampIndex];
    auto level = amp->getPlainValueNormalised();

    // "Amp" in decibels: 10^(dB / 20) above -100 dB, silence at or below.
    if (ampInDecibels.load (std::memory_order_relaxed))
    {
        const auto db = amp->getPlainValue();
        level = db > -100.0f ? std::pow (10.0f, db * 0.05f) : 0.0f;
    }
    return juce::jlimit (0.0f, 1.0f, std::isfinite (level) ? level : 0.0f);
}

double WaveGenProcessor::currentTempo() const noexcept
{
    const auto bpm = getSharedDataRef().playHead.getBpmOr120();
    return bpm == 0.0 ? 120.0 : bpm;
}

void WaveGenProcessor::updateFrequency() noexcept
{
    auto& shared = getSharedDataRef();
    if (shared.getSampleRate() == 0.0f)
        return;

    auto* freq = params[freqIndex];
    const auto v = (double) freq->getPlainValue();
    const auto numerator = (double) shared.playHead.getTimeSigNumerator();
    double rate = 0.0;

    switch (rateUnits.load (std::memory_order_relaxed))
    {
        case RateUnits::measures:
            rate = barsToHz (v, currentTempo(), numerator);
            break;
        case RateUnits::hertz:
            rate = v;
            break;
        case RateUnits::semitones:
        {
            const ParameterValueObject::RangeReader ranges (*freq->getValueObject());
            const auto& current = ranges->currentRange;
            const auto note = (current.start <= 0.0f && current.end <= 24.0f) ? (int) (v + 60.0) : (int) v;
            rate = 440.0 * std::pow (2.0, (note - 69) / 12.0);
            break;
        }
        case RateUnits::seconds:
            rate = 1.0 / v; // a period: the rate is its inverse
            break;
        case RateUnits::milliseconds:
            rate = 1000.0 / v;
            break;
        case RateUnits::other:
            // The message thread puts "Freq" back to measures; the audio thread only raises the
            // flag and queues one request (posting a message could lock or allocate).
            rate = barsToHz (0.5, currentTempo(), numerator);
            if (! unitsResetRequested.exchange (true, std::memory_order_relaxed) && unitsRequests != nullptr)
                unitsRequests->push (0);
            break;
    }

    if (std::isnan (rate))
        return;

    auto fs = getSampleRate();
    if (fs <= 0.0)
        fs = 44100.0;

    const auto clamped = juce::jlimit (0.001, 20000.0, rate);
    const auto increment = (float) (clamped / fs * twoPi);
    targetRate.store (clamped, std::memory_order_relaxed);
    renderer.setIncrementTarget (increment);
    generator->setFrequency (increment);
}

void WaveGenProcessor::refreshWavetable()
{
    generator->updateWavetable();
}

void WaveGenProcessor::loadExtraState (juce::ValueTree tree)
{
    auto child = tree.getOrCreateChildWithName ("WaveGenProcessor", nullptr);
    generator->loadState (child);
    sendChangeMessage();
}

void WaveGenProcessor::saveExtraState (juce::ValueTree tree)
{
    auto child = tree.getOrCreateChildWithName ("WaveGenProcessor", nullptr);
    generator->saveState (child);
}

void WaveGenProcessor::applyPitch()
{
    // The tone ratio follows "Tone" and "Pitch Offset" together, computed afresh each time.
    const auto tone = params[toneIndex]->getPlainValue();
    const auto offset = params[pitchOffsetIndex]->getPlainValue();
    generator->setToneOffset (tone);
    generator->setToneRatio (std::pow (2.0f, (tone + offset) / 12.0f));
}

void WaveGenProcessor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    InternalPlugin::changeListenerCallback (source);

    const auto is = [this, source] (int index) { return source == static_cast<juce::ChangeBroadcaster*> (params[index]); };

    if (is (warpIndex))
    {
        generator->setSkew (params[warpIndex]->getPlainValue() / 100.0f);
        generator->updateWavetable();
    }
    else if (is (phaseIndex))
    {
        generator->setPhaseAngleTarget ((float) (params[phaseIndex]->getPlainValue() / 180.0 * pi));
    }
    else if (is (freqIndex))
    {
        refreshRateUnits(); // the block start picks the new rate up
    }
    else if (is (toneIndex))
    {
        generator->setHardSync (true);
        applyPitch();
    }
    else if (is (pitchOffsetIndex))
    {
        applyPitch();
    }

    sendChangeMessage();
}

void WaveGenProcessor::handleAsyncUpdate()
{
    InternalPlugin::handleAsyncUpdate();
    resetUnknownRateUnits();
}

void WaveGenProcessor::resetUnknownRateUnits()
{
    if (unitsResetRequested.exchange (false))
    {
        auto* freq = params[freqIndex];
        freq->getValueObject()->setUnits ("meas");
        freq->setNormalisedValue (0.5f, Notify::no, 0.0);
        refreshRateUnits();
    }
}

void WaveGenProcessor::noticeUnitsChanges() noexcept
{
    const auto freqUnits = params[freqIndex]->getValueObject()->getUnitsGeneration();
    const auto ampUnits = params[ampIndex]->getValueObject()->getUnitsGeneration();
    if (freqUnits == seenFreqUnits && ampUnits == seenAmpUnits)
        return;

    seenFreqUnits = freqUnits;
    seenAmpUnits = ampUnits;
    if (unitsRequests != nullptr)
        unitsRequests->push (0);
}

void WaveGenProcessor::refreshRateUnits()
{
    const auto units = params[freqIndex]->getUnits();
    auto meaning = RateUnits::other;
    if (units == "meas")
        meaning = RateUnits::measures;
    else if (units == "Hz")
        meaning = RateUnits::hertz;
    else if (units == "semis")
        meaning = RateUnits::semitones;
    else if (units == "sec")
        meaning = RateUnits::seconds;
    else if (units == "ms")
        meaning = RateUnits::milliseconds;
    rateUnits.store (meaning, std::memory_order_relaxed);

    ampInDecibels.store (params[ampIndex]->getUnits() == "dB", std::memory_order_relaxed);
}
