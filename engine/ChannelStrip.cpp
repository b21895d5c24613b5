/*
 * Applies volume, balance pan and mute to the first two channels of a buffer through a per-channel
 * gain that moves toward its target by a bounded step per sample, and feeds every Nth processed
 * sample into scope queues. process splits the buffer into pieces of at most maxBlock samples.
 * Each piece reads the parameters once, then either follows per-sample modulated volume,
 * multiplies by a settled gain, or slews sample by sample. Scope queues are made on the message
 * thread and passed to the audio thread through atomic pointers, while the owning pointers keep
 * them alive.
 */
#include "engine/ChannelStrip.h"

#include "engine/MySharedData.h"
#include "ui/StyleSheet.h"

#include <cmath>

namespace
{
juce::NormalisableRange<float> volumeRange()
{
    // Plain range -80 dB to +6 dB, skewed so that -12 dB sits at the middle of the normalised
    // range.
    juce::NormalisableRange<float> range (-80.0f, 6.0f);
    range.setSkewForCentre (-12.0f);
    return range;
}
} // namespace

ChannelStrip::ChannelStrip (const juce::String&)
    : volume ("Volume", volumeRange()),
      pan ("Pan", juce::NormalisableRange<float> (-100.0f, 100.0f)),
      mute ("Mute", juce::NormalisableRange<float> (0.0f, 1.0f)),
      solo ("Solo", juce::NormalisableRange<float> (0.0f, 1.0f)),
      sharedData (getSharedData())
{
    volume.setUnits ("dB");
    volume.setDefaultValue (0.0f, ValueScale::plain);
    volume.setPlainValue (0.0f);

    // Audio modulators move the volume sample by sample.
    volume.getValueObject()->setSampleModulation (true);

    pan.setUnits ("%");
    pan.setDefaultValue (0.5f, ValueScale::normalised);
    pan.setPlainValue (0.0f);

    mute.buttonMode = ButtonMode::toggle;
    mute.setDefaultValue (0.0f, ValueScale::normalised);
    mute.setPlainValue (0.0f);

    solo.setName ("S", HostName::setIfEmpty);
    solo.buttonMode = ButtonMode::toggle;
    solo.setDefaultValue (0.0f, ValueScale::normalised);
    solo.setPlainValue (0.0f);

    // The process's sheet, never the framework's default look-and-feel: a strip is built on a
    // host's thread too, where that would bring up the framework's desktop. A validation host
    // has no sheet: no icon, and the sheet's fixed colours.
    auto* style = sharedData->getStyleSheet();
    if (style != nullptr)
        mute.getValueObject()->setIconPath (style->muteIcon.getPath());

    mute.getValueObject()->setColour (style != nullptr ? style->findColour (StyleColourIds::yellowColourId) : StyleSheet::fixedYellow(),
                                      SecondFill::fullColour);
    solo.getValueObject()->setColour (style != nullptr ? style->findColour (StyleColourIds::lightBlueColourId) : StyleSheet::fixedLightBlue(),
                                      SecondFill::fullColour);
}

ChannelStrip::~ChannelStrip() = default;

float ChannelStrip::targetGain (int channel, float volumeDb, float panNormalised, bool muted) noexcept
{
    if (muted)
        return 0.0f;

    // Below -100 dB the gain counts as silence; for example -6 dB gives 10^(-0.3), about 0.501.
    const auto volumeGain = volumeDb > -100.0f ? std::pow (10.0f, volumeDb / 20.0f) : 0.0f;
    const auto p = juce::jlimit (0.0f, 1.0f, panNormalised);

    float panWeight = 1.0f;
    // Balance pan: channel 0 keeps full gain up to the centre and falls linearly to 0 toward the
    // right; at p = 0.75 it gets (1 - 0.75) * 2 = 0.5 while channel 1 stays at 1.
    if (channel == 0)
        panWeight = p <= 0.5f ? 1.0f : (1.0f - p) * 2.0f;
    else
        panWeight = p >= 0.5f ? 1.0f : p * 2.0f;

    return volumeGain * panWeight;
}

void ChannelStrip::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto rate = sharedData->getSampleRate();
    // Without a sample rate the slew step below cannot be derived, so the buffer passes through
    // unchanged.
    if (rate <= 0.0f)
        return;

    const auto numChannels = juce::jmin (2, buffer.getNumChannels());
    const auto numSamples = buffer.getNumSamples();
    if (numChannels <= 0 || numSamples <= 0)
        return;

    float* channels[2] = { buffer.getWritePointer (0), numChannels > 1 ? buffer.getWritePointer (1) : nullptr };

    for (int start = 0; start < numSamples; start += maxBlock)
    {
        const auto n = juce::jmin (maxBlock, numSamples - start);
        float* piece[2] = { channels[0] + start, channels[1] != nullptr ? channels[1] + start : nullptr };
        processPiece (piece, numChannels, n, rate, start);
    }
}

void ChannelStrip::processPiece (float* const* channels, int numChannels, int numSamples, float rate, int offset) noexcept
{
    const auto muted = mute.getPlainValue() != 0.0f;
    const auto volumeDb = volume.getPlainValue();
    const auto panNormalised = pan.getPlainValueNormalised();
    // A step of this size per sample covers a 0-to-1 change in 20 ms; at 48000 Hz maxStep is 1 /
    // 960, so a full change takes 960 samples.
    const auto maxStep = 1.0f / (rate * 0.02f);
    const auto interval = scopeInterval.load (std::memory_order_relaxed);

    // Volume rendered per sample by audio modulators linked to it this block.
    const auto* valueObject = volume.getValueObject();
    // Per-sample mode needs rendered samples that reach this piece's offset; otherwise the
    // block-level plain value is used.
    const auto perSample = valueObject->hasModLinks() && valueObject->getNumRenderedSamples() > offset;

    for (int c = 0; c < numChannels; ++c)
    {
        auto& last = slew[(size_t) c];
        target[(size_t) c] = targetGain (c, volumeDb, panNormalised, muted);
        const auto goal = target[(size_t) c];

        if (perSample)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const auto sampleGoal = targetGain (c, valueObject->getRenderedSample (offset + i), panNormalised, muted);
                // The per-sample goals are slewed too, so modulation never moves the gain by more
                // than maxStep per sample.
                last += juce::jlimit (-maxStep, maxStep, sampleGoal - last);
                channels[c][i] *= last;
            }
        }
        else if (last == goal)
        {
            // Settled: one gain for the whole piece, and unity leaves the samples as they are.
            if (goal != 1.0f)
                juce::FloatVectorOperations::multiply (channels[c], goal, numSamples);
        }
        else
        {
            // Each sample takes its gain as the slew reaches it: no buffer of gains, which every
            // strip of every instance would carry (and zero) for the few blocks that slew.
            for (int i = 0; i < numSamples; ++i)
            {
                last += juce::jlimit (-maxStep, maxStep, goal - last);
                channels[c][i] *= last;
            }
        }

        if (auto* queue = scopeQueues[(size_t) c].load (std::memory_order_acquire))
        {
            for (int i = 0; i < numSamples; ++i)
            {
                // One counter, kept across pieces and blocks and shared by both channels, chooses
                // which samples are pushed.
                if (++scopeCounter >= interval)
                {
                    scopeCounter = 0;
                    queue->pushSample (channels[c][i]);
                }
            }
        }
    }
}

LockFreeQueue::Ptr ChannelStrip::getScopeQueue (int channel)
{
    const auto index = (size_t) juce::jlimit (0, 1, channel);

    // Made once per channel; the owning pointer keeps the queue alive for the strip's life, since
    // the audio thread holds only the raw pointer.
    if (scopeQueueOwners[index] == nullptr)
    {
        LockFreeQueue::Ptr queue (new LockFreeQueue (256));
        scopeQueueOwners[index] = queue;
        // The release store pairs with the acquire load in processPiece, so the audio thread sees
        // a fully built queue.
        scopeQueues[index].store (queue.get(), std::memory_order_release);
    }

    return scopeQueueOwners[index];
}

void ChannelStrip::handleMidi (juce::MidiBuffer& midi)
{
    for (auto* param : getParams())
        param->handleMidi (midi, {}, -1.0f);
}

void ChannelStrip::saveState (juce::ValueTree tree)
{
    for (auto* param : getParams())
        param->writeState (tree);
}

void ChannelStrip::loadState (juce::ValueTree tree)
{
    for (auto* param : getParams())
        param->readState (tree);
}
