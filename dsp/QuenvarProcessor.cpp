#include "dsp/QuenvarProcessor.h"

#include <cmath>

QuenvarProcessor::QuenvarProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    descriptionNumber = 35;

    // The carrier: a sine, the same on both channels.
    carrier.refreshWavetable();
    carrier.getGenerator()->setWaveType (0);
    carrier.getGenerator()->setStereo (false);

    // Its rate in measures: 1/256 to 2, with 1/4 at mid-travel.
    auto* carrierFreq = carrier.params[WaveGenProcessor::freqIndex];
    carrierFreq->setRangeSet (1, juce::NormalisableRange<float> (1.0f / 256.0f, 2.0f, 0.0f,
                                                                 std::log (0.5f) / std::log (0.12328767f)));
    carrierFreq->setQIndex (3);
    carrier.params[WaveGenProcessor::toneDepthIndex]->setValue (0.0f);

    auto addProxy = [this] (MidiParam* source, const juce::String& name = {}) {
        auto* proxy = name.isEmpty() ? new MidiParam (source) : new MidiParam (name, source);
        if (name.isNotEmpty())
            proxy->setName (name, HostName::setIfEmpty);
        params.add (proxy);
        return proxy;
    };

    addProxy (&getEnableParam());
    addProxy (&getMixParam());
    for (int i : { WaveGenProcessor::freqIndex, WaveGenProcessor::warpIndex, WaveGenProcessor::phaseIndex,
                   WaveGenProcessor::toneIndex, WaveGenProcessor::toneDepthIndex })
        addProxy (carrier.params[i]);

    addProxy (&flanger.getEnableParam(), "Flanger Enable");
    addProxy (flanger.params[FlangerProcessor::mixIndex], "Flanger Mix");
    addProxy (flanger.params[FlangerProcessor::freqIndex], "Flanger F")->setQIndex (3);
    addProxy (flanger.params[FlangerProcessor::feedbackIndex], "Flanger Feedback");

    addProxy (&chorus.getEnableParam(), "Chorus Enable");
    addProxy (chorus.params[ChorusProcessor::mixIndex], "Chorus Mix");
    addProxy (chorus.params[ChorusProcessor::freqIndex], "Chorus F");
    addProxy (chorus.params[ChorusProcessor::depthIndex], "Chorus Depth");

    addProxy (&stereoizer.getEnableParam(), "Stereo Enable");
    addProxy (stereoizer.params[StereoizerProcessor::mixIndex], "Stereo Mix");
    addProxy (stereoizer.params[StereoizerProcessor::widthIndex], "Stereo Width");
    addProxy (stereoizer.params[StereoizerProcessor::minFreqIndex], "Stereo Min");
    addProxy (stereoizer.params[StereoizerProcessor::maxFreqIndex], "Stereo Max");

    // Starting values of the sub-effects.
    flanger.params[FlangerProcessor::mixIndex]->setNormalisedValue (1.0f, Notify::yes, 0.0);
    flanger.params[FlangerProcessor::feedbackIndex]->setNormalisedValue (0.2f, Notify::yes, 0.0);
    flanger.params[FlangerProcessor::depthIndex]->setNormalisedValue (0.03f, Notify::yes, 0.0);
    flanger.params[FlangerProcessor::spreadIndex]->setPlainValue (1.0f);
    flanger.runsOwnModulators = true;
    flanger.loadDefaultPreset = false;

    stereoizer.params[StereoizerProcessor::mixIndex]->setNormalisedValue (1.0f, Notify::yes, 0.0);
    stereoizer.params[StereoizerProcessor::widthIndex]->setPlainValue (0.5f);

    chorus.params[ChorusProcessor::stereoIndex]->setPlainValue (1.0f);
    chorus.params[ChorusProcessor::depthIndex]->setValue (0.66f);

    chorus.loadDefaultPreset = false;
    stereoizer.loadDefaultPreset = false;

    flanger.getEnableParam().setPlainValue (0.0f);
    chorus.getEnableParam().setPlainValue (0.0f);
    stereoizer.getEnableParam().setPlainValue (0.0f);

    // A host's reset to default gives the sound of a fresh instance.
    for (auto* param : params)
        param->setDefaultValue (param->getValueObject()->normalisedValue.load(), ValueScale::normalised);

    registerParameters(); // also listens to every listed parameter
}

QuenvarProcessor::~QuenvarProcessor()
{
    // The load thread runs this module's state hooks, which reach the sub-modules.
    stopThreads();

    for (auto* param : params)
        param->removeListener (this);

    carrierBuffer.setSize (0, 0);
    workBuffer.setSize (0, 0);
}

void QuenvarProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    carrier.setPlayHead (newPlayHead);
    stereoizer.setPlayHead (newPlayHead);
    flanger.setPlayHead (newPlayHead);
    chorus.setPlayHead (newPlayHead);
}

bool QuenvarProcessor::isBusyLoading()
{
    return InternalPlugin::isBusyLoading() || flanger.isBusyLoading() || chorus.isBusyLoading()
           || stereoizer.isBusyLoading() || carrier.isBusyLoading();
}

void QuenvarProcessor::prepareEffect (double sampleRate, int blockSize)
{
    // The product's own rate and block details stay the host's: the block road reads them to
    // advance the transport. The sub-modules run at the effective rate and block given here.
    stereoizer.prepareToPlay (sampleRate, blockSize);

    for (auto* buffer : { &carrierBuffer, &workBuffer })
    {
        if (buffer->getNumChannels() != 2 || buffer->getNumSamples() != blockSize)
            buffer->setSize (2, blockSize);

        // Written here, whatever its cleared flag says, so that the first blocks find its pages
        // mapped already.
        buffer->setNotClear();
        buffer->clear();
    }

    for (auto* buffer : { &undelayedBlock, &fillScratch, &delayedDry })
    {
        buffer->setSize (2, blockSize);
        buffer->setNotClear();
        buffer->clear();
    }

    carrier.prepareToPlay (sampleRate, blockSize);
    flanger.prepareToPlay (sampleRate, blockSize);
    chorus.prepareToPlay (sampleRate, blockSize);

    flangerRun = chorusRun = {};
    stereoizerRan = false;

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 2 };
    dryDelay.setDelaySamples (stereoizer.getLatencySamples());
    dryDelay.prepare (spec);
    widenerBlend.reset ((int) std::floor (sampleRate * 0.005));
    widenerBlend.setCurrentAndTargetValue (0.0f);
    widenerPrimingLeft = 0;

    reportedLatency = latencyForHost();
    setLatencySamples (reportedLatency);
}

void QuenvarProcessor::reset()
{
    InternalPlugin::reset();
    for (InternalPlugin* module : { static_cast<InternalPlugin*> (&carrier), static_cast<InternalPlugin*> (&flanger),
                                    static_cast<InternalPlugin*> (&chorus), static_cast<InternalPlugin*> (&stereoizer) })
        module->reset();

    // The dry share's copy behind the widener's latency holds audio from before the reset too.
    dryDelay.reset();
}

void QuenvarProcessor::processEffect (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto n = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    if (n <= 0 || numChannels <= 0)
        return;
    const auto k = juce::jmin (2, numChannels);

    // The block road never hands over more than the prepared block, so both buffers are used
    // through views of their first n samples: growing a buffer that keeps its content would
    // reallocate it on this thread whenever a block is longer than the one before.
    if (n > carrierBuffer.getNumSamples() || n > workBuffer.getNumSamples())
    {
        carrierBuffer.setSize (2, n);
        workBuffer.setSize (2, n);
    }
    juce::AudioBuffer<float> carrierBlock (carrierBuffer.getArrayOfWritePointers(), 2, n);
    juce::AudioBuffer<float> workBlock (workBuffer.getArrayOfWritePointers(), 2, n);

    // The carrier fades in and out from its dry share, which for a generator is silence, not
    // what the buffer held from an earlier block (that would follow the host's block boundaries).
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::clear (carrierBlock.getWritePointer (c), n);
    carrier.processBlock (carrierBlock, midi);

    // A stereo block is worked on where it is. Any other goes through the stereo work buffer,
    // whose two channels are both fed from the input every block (a mono input feeds both):
    // nothing of an earlier block may run through the sub-effects again.
    const auto inPlace = numChannels == 2;
    auto& block = inPlace ? buffer : workBlock;

    for (int c = 0; c < 2; ++c)
    {
        if (! inPlace)
            workBlock.copyFrom (c, 0, buffer, juce::jmin (c, numChannels - 1), 0, n);
        juce::FloatVectorOperations::multiply (block.getWritePointer (c), carrierBlock.getReadPointer (c), n);
    }

    if (! block.hasBeenCleared())
        block.applyGain (2.0f);

    runSubModule (flanger, flangerRun, flanger.getFillSamples(), block, midi);
    runSubModule (chorus, chorusRun, chorus.getFillSamples(), block, midi);
    runWidener (block, midi);

    if (! inPlace)
        for (int c = 0; c < k; ++c)
            buffer.copyFrom (c, 0, workBlock, c, 0, n);
}

void QuenvarProcessor::runSubModule (InternalPlugin& module, SubModuleRun& run, int fillSamples,
                                     juce::AudioBuffer<float>& block, juce::MidiBuffer& midi) noexcept
{
    const bool on = module.getEnableParam().getPlainValue() != 0.0f;
    if ((! on && module.getMixLevel() == 0.0f) || (! on && run.fillLeft > 0))
    {
        run = {};
        return;
    }

    // Whatever a skipped module still held belongs to audio from before it was switched off.
    if (! run.ran)
    {
        module.reset();
        module.resetMixToDry();
        run.ran = true;
        run.fillLeft = fillSamples;
    }

    if (run.fillLeft > 0)
    {
        const auto n = juce::jmin (block.getNumSamples(), fillScratch.getNumSamples());
        juce::AudioBuffer<float> scratch (fillScratch.getArrayOfWritePointers(), 2, n);
        for (int c = 0; c < 2; ++c)
            scratch.copyFrom (c, 0, block, juce::jmin (c, block.getNumChannels() - 1), 0, n);
        module.processBlock (scratch, midi);
        run.fillLeft -= n;
        return;
    }

    module.processBlock (block, midi);
    module.applyMix (block);
}

void QuenvarProcessor::parameterValueChanged (int parameterIndex, float newValue)
{
    if (parameterIndex == stereoMinIndex)
        stereoizer.parameterValueChanged (StereoizerProcessor::minFreqIndex, newValue);
    else if (parameterIndex == stereoMaxIndex)
        stereoizer.parameterValueChanged (StereoizerProcessor::maxFreqIndex, newValue);
}

int QuenvarProcessor::latencyForHost() noexcept
{
    const auto filters = getOversamplingLatency();
    if (stereoizer.getEnableParam().getPlainValue() == 0.0f)
        return filters;
    return filters + stereoizer.getLatencySamples() / juce::jmax (1, getOversamplingFactor());
}

void QuenvarProcessor::runWidener (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi) noexcept
{
    const auto n = block.getNumSamples();
    const bool on = stereoizer.getEnableParam().getPlainValue() != 0.0f;

    if (const auto latency = latencyForHost(); latency != reportedLatency)
    {
        reportedLatency = latency;
        requestLatency (latency);
    }

    const auto settledOff = ! on && widenerBlend.getCurrentValue() == 0.0f && ! widenerBlend.isSmoothing();
    const auto resting = settledOff || (! on && widenerPrimingLeft > 0);

    // The product's dry copy runs through its delay whenever the crossfade may need it. A resting
    // widener needs none, and it primes for as long as the delay before it next blends, so the
    // delay holds nothing but primed samples by then: it can rest too.
    auto& dry = getDryBuffer();
    const auto dryChannels = juce::jmin (2, dry.getNumChannels());
    const auto drySamples = juce::jmin (n, dry.getNumSamples(), delayedDry.getNumSamples());
    if (! resting || stereoizer.getLatencySamples() < dryDelay.getDelaySamples())
    {
        for (int c = 0; c < dryChannels; ++c)
            delayedDry.copyFrom (c, 0, dry, c, 0, drySamples);
        dryDelay.process (delayedDry.getArrayOfWritePointers(), dryChannels, drySamples);
    }

    if (resting)
    {
        stereoizerRan = false;
        widenerPrimingLeft = 0;
        widenerBlend.setCurrentAndTargetValue (0.0f);
        return;
    }

    if (! stereoizerRan)
    {
        // Whatever it still held belongs to audio from before it was switched off.
        stereoizer.reset();
        widenerPrimingLeft = stereoizer.getLatencySamples();
        stereoizerRan = true;
    }

    if (widenerPrimingLeft > 0)
    {
        // Its output is silence until a frame has passed: it fills up on a copy meanwhile.
        juce::AudioBuffer<float> scratch (fillScratch.getArrayOfWritePointers(), 2, juce::jmin (n, fillScratch.getNumSamples()));
        for (int c = 0; c < 2; ++c)
            scratch.copyFrom (c, 0, block, juce::jmin (c, block.getNumChannels() - 1), 0, scratch.getNumSamples());
        stereoizer.processBlock (scratch, midi);
        stereoizer.applyMix (scratch);
        widenerPrimingLeft -= n;
        return;
    }

    const auto blendSamples = juce::jmin (n, undelayedBlock.getNumSamples());
    const auto channels = juce::jmin (2, block.getNumChannels());
    for (int c = 0; c < channels; ++c)
        undelayedBlock.copyFrom (c, 0, block, c, 0, blendSamples);

    stereoizer.processBlock (block, midi);
    stereoizer.applyMix (block);

    widenerBlend.setTargetValue (on ? 1.0f : 0.0f);
    const auto s = widenerBlend.getCurrentValue();
    if (s == 1.0f && ! widenerBlend.isSmoothing())
    {
        for (int c = 0; c < dryChannels; ++c)
            dry.copyFrom (c, 0, delayedDry, c, 0, drySamples);
        return;
    }

    const auto e = widenerBlend.skip (blendSamples);
    for (int c = 0; c < channels; ++c)
    {
        block.applyGainRamp (c, 0, blendSamples, s, e);
        block.addFromWithRamp (c, 0, undelayedBlock.getReadPointer (c), blendSamples, 1.0f - s, 1.0f - e);
    }
    for (int c = 0; c < dryChannels; ++c)
    {
        dry.applyGainRamp (c, 0, drySamples, 1.0f - s, 1.0f - e);
        dry.addFromWithRamp (c, 0, delayedDry.getReadPointer (c), drySamples, s, e);
    }
}

void QuenvarProcessor::loadExtraState (juce::ValueTree tree)
{
    carrier.loadStateTree (tree);
    carrier.getGenerator()->setStereo (false);

    flanger.loadExtraState (tree);
    chorus.loadExtraState (tree);
    stereoizer.loadExtraState (tree);

    for (int index : { flangerFIndex, chorusFIndex })
    {
        auto* param = params[index];
        const auto full = param->getMaxRange();
        param->setCurrentRange (full.start, full.end);
    }

    sendChangeMessage();
}

void QuenvarProcessor::saveExtraState (juce::ValueTree tree)
{
    carrier.SaveStateNode (tree);
    flanger.saveExtraState (tree);
    chorus.saveExtraState (tree);
    stereoizer.saveExtraState (tree);
}
