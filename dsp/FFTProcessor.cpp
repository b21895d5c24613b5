#include "dsp/FFTProcessor.h"

FFTProcessor::FFTProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    descriptionNumber = 12;

    auto& enable = getEnableParam();
    enable.setRangeSet (0, juce::NormalisableRange<float> (0.0f, 1.0f, 1.0f));
    enable.setCurrentRange (0.0f, 1.0f);
    enable.setPlainValue (1.0f);

    setFftSize (2048, true);
}

FFTProcessor::~FFTProcessor() = default;

void FFTProcessor::prepareEffect (double sampleRate, int blockSize)
{
    setPlayConfigDetails (2, 2, sampleRate, blockSize);
    setFftSize ((int) ((float) sampleRate * 0.1f), true);
}

void FFTProcessor::processEffect (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}

void FFTProcessor::setFftSize (int size, bool useWindow)
{
    bool changed = false;
    {
        const juce::ScopedLock sl (getCallbackLock());
        windowFlag = useWindow;
        changed = transform.setSize (size);
    }
    if (changed)
        sendChangeMessage();
}

void FFTProcessor::forwardTransform (const juce::Array<float>& source, juce::Array<std::complex<float>>& destination,
                                     bool applyWindow) noexcept
{
    const auto n = transform.getSize();
    if (n == 0 || source.size() < n || destination.size() < n)
        return;
    transform.forward (source.getRawDataPointer(), destination.getRawDataPointer(), applyWindow);
}

void FFTProcessor::inverseTransform (juce::Array<float>& destination, const juce::Array<std::complex<float>>& source) noexcept
{
    const auto n = transform.getSize();
    if (n == 0 || source.size() < n || destination.size() < n)
        return;
    transform.inverse (source.getRawDataPointer(), destination.getRawDataPointer());
}
