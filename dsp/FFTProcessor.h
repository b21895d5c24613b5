#pragma once

#include <JuceHeader.h>

#include "dsp/WindowedFft.h"
#include "engine/InternalPlugin.h"

#include <complex>

/** The FFT helper module ("FFT Processor") that the stereo widener owns: a real FFT of one
    power-of-two frame with its periodic Hann window, and forward and inverse transforms of one
    frame. Nothing runs it as a block effect; its block processing leaves the audio untouched. */
class FFTProcessor : public InternalPlugin
{
public:
    /** Who chooses the frame the transforms run at: the module itself (2048 points from
        construction, a tenth of a second from each prepare), or an owner that sets the frame
        with setFftSize after preparing the module (the stereo widener). With an owner the
        module's own sizes are only recorded, and the transforms are made ready by the owner's
        setFftSize, so a preparation plans and allocates only for the frame that runs. */
    enum class FrameChoice
    {
        own,
        owner
    };

    /** A module with an FFT of 2048 points. Message thread. */
    explicit FFTProcessor (FrameChoice frameChoice = FrameChoice::own);
    ~FFTProcessor() override;

    const juce::String getName() const override { return "FFT Processor"; }

    /** Play configuration 2 in, 2 out at the rate and block; then the frame becomes the power of
        two at or above a tenth of a second (made ready unless an owner chooses the frame). */
    void prepareEffect (double sampleRate, int blockSize) override;

    /** Leaves the block untouched. */
    void processEffect (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** No panel of its own. */
    juce::Component* createEffectComponent() override { return nullptr; }

    /** Makes the frame the smallest power of two at or above size (at most
        WindowedFft::maximumSize) and makes the transforms ready for it (plan, work buffers and
        window), under the callback lock, then broadcasts a change when the size changed. The
        flag is kept; the window is always Hann. Not on the audio thread. */
    void setFftSize (int size, WindowedFft::Windowing windowing);

    /** Frame size N (a power of two). Any thread after preparation. */
    [[nodiscard]] int getFftSize() const noexcept { return transform.getSize(); }

    /** The window flag last given to setFftSize. */
    [[nodiscard]] bool getWindowFlag() const noexcept { return windowFlag; }

    /** Transforms N floats of source into destination (bins 0..N/2 valid of N complex values),
        windowing first with `Windowing::hann`. Does nothing when either is shorter than N.
        Audio thread; no allocation. */
    void forwardTransform (const juce::Array<float>& source, juce::Array<std::complex<float>>& destination,
                           WindowedFft::Windowing windowing) noexcept;

    /** Inverse of forwardTransform: bins 0..N/2 of source into N floats of destination (normalised,
        so forward then inverse returns the frame). Does nothing when either is shorter than N. */
    void inverseTransform (juce::Array<float>& destination, const juce::Array<std::complex<float>>& source) noexcept;

    /** The transform itself, for the widener's frame loop. */
    [[nodiscard]] WindowedFft& getTransform() noexcept { return transform; }

private:
    void setFftSize (int size, WindowedFft::Windowing windowing, WindowedFft::Readiness readiness);
    [[nodiscard]] WindowedFft::Readiness ownReadiness() const noexcept
    {
        return frameChoice == FrameChoice::own ? WindowedFft::Readiness::now : WindowedFft::Readiness::later;
    }

    WindowedFft transform;
    bool windowFlag = true;
    const FrameChoice frameChoice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTProcessor)
};
