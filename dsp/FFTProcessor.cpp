/*
 * Wraps a WindowedFft frame in a stereo module whose block processing leaves audio untouched. The
 * frame is sized to 2048 at construction and again at each prepare, and both calls pass
 * ownReadiness, so a module whose owner chooses the frame only records the size until the public
 * setFftSize makes it ready at once. The size and window flag change under the callback lock. A
 * change message goes out only when the transform reports a new size.
 */
#include "dsp/FFTProcessor.h"

FFTProcessor::FFTProcessor (FrameChoice choice)
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true)),
      frameChoice (choice)
{
    descriptionNumber = 12;

    auto& enable = getEnableParam();
    // The enable parameter gets a single stepped 0..1 range, so it acts as an on/off switch that
    // starts on.
    enable.setRangeSet (0, juce::NormalisableRange<float> (0.0f, 1.0f, 1.0f));
    enable.setCurrentRange (0.0f, 1.0f);
    enable.setPlainValue (1.0f);

    setFftSize (2048, WindowedFft::Windowing::hann, ownReadiness());
}

FFTProcessor::~FFTProcessor() = default;

void FFTProcessor::prepareEffect (double sampleRate, int blockSize)
{
    setPlayConfigDetails (2, 2, sampleRate, blockSize);
    // At 48000 Hz this requests 4800 samples.
    setFftSize ((int) ((float) sampleRate * 0.1f), WindowedFft::Windowing::hann, ownReadiness());
}

void FFTProcessor::processEffect (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}

void FFTProcessor::setFftSize (int size, WindowedFft::Windowing windowing)
{
    setFftSize (size, windowing, WindowedFft::Readiness::now);
}

void FFTProcessor::setFftSize (int size, WindowedFft::Windowing windowing, WindowedFft::Readiness readiness)
{
    bool changed = false;
    {
        // Held so that the audio thread never runs a transform while its size and buffers are
        // being replaced.
        const juce::ScopedLock sl (getCallbackLock());
        windowFlag = windowing == WindowedFft::Windowing::hann;
        changed = transform.setSize (size, readiness);
    }
    // Sent after the lock is released, and skipped when the size stayed the same.
    if (changed)
        sendChangeMessage();
}

void FFTProcessor::forwardTransform (const juce::Array<float>& source, juce::Array<std::complex<float>>& destination,
                                     WindowedFft::Windowing windowing) noexcept
{
    const auto n = transform.getSize();
    // An unset frame or short arrays would let the raw pointers below be read or written past
    // their ends.
    if (n == 0 || source.size() < n || destination.size() < n)
        return;
    transform.forward (source.getRawDataPointer(), destination.getRawDataPointer(), windowing);
}

void FFTProcessor::inverseTransform (juce::Array<float>& destination, const juce::Array<std::complex<float>>& source) noexcept
{
    const auto n = transform.getSize();
    if (n == 0 || source.size() < n || destination.size() < n)
        return;
    transform.inverse (source.getRawDataPointer(), destination.getRawDataPointer());
}
