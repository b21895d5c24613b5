#pragma once

#include <JuceHeader.h>

#include <complex>
#include <memory>
#include <vector>

/** A real FFT of one power-of-two frame with its periodic Hann window.

    The forward transform leaves the spectrum in bins 0 .. N/2 of an N-element complex array
    (the upper half is left as it was); the inverse reads bins 0 .. N/2 and is normalised by 1/N,
    so inverse (forward (x)) == x. Both run FFTW's single-precision real transforms on plans made
    when the size is set (JUCE's own FFT on Linux is its portable fallback, several times slower).
    Resizing allocates and plans, and belongs to preparation; the transforms never allocate. */
class WindowedFft
{
public:
    /** Largest frame this class is used with: keeps the FFT's scratch space off the heap. */
    static constexpr int maximumSize = 16384;

    /** Whether the forward transform multiplies the frame by the Hann window first. */
    enum class Windowing
    {
        none,
        hann
    };

    WindowedFft();
    ~WindowedFft();

    /** Makes the frame N the smallest power of two at or above requested (0 for requested <= 0),
        clamped to 4 .. maximumSize, and rebuilds the FFT plan, the buffers and the window when N
        changes. Returns true when the size changed. Not on the audio thread. */
    bool setSize (int requested);

    /** Frame size N (a power of two, or 0 before the first setSize). */
    [[nodiscard]] int getSize() const noexcept { return size; }

    /** The periodic Hann window, getSize() values. */
    [[nodiscard]] const float* getWindow() const noexcept { return window.data(); }

    /** Transforms frame[0..N) into spectrum[0..N) (bins 0..N/2 hold the spectrum), multiplying by
        the window first with `Windowing::hann`. Does nothing before the first setSize. */
    void forward (const float* frame, std::complex<float>* spectrum, Windowing windowing) noexcept;

    /** Inverse of forward: reads spectrum bins 0..N/2 and writes N real samples to frame. */
    void inverse (const std::complex<float>* spectrum, float* frame) noexcept;

    /** The transform's own buffers, for a caller that fills the frame and works on the spectrum
        where they lie, without copying either (all null before the first setSize):
        - getFrame(): N samples that forwardInPlace() transforms and leaves as they were;
        - getSpectrum(): the N/2 + 1 bins that forwardInPlace() writes and inverseInPlace() reads
          (and leaves undefined);
        - getResynthesis(): the N samples that inverseInPlace() writes, not normalised (N times
          the frame the spectrum came from). */
    [[nodiscard]] float* getFrame() noexcept;
    [[nodiscard]] std::complex<float>* getSpectrum() noexcept;
    [[nodiscard]] const float* getResynthesis() const noexcept;

    /** getFrame() into getSpectrum(), unwindowed. Does nothing before the first setSize. */
    void forwardInPlace() noexcept;

    /** getSpectrum() into getResynthesis(), without the 1/N. Does nothing before the first setSize. */
    void inverseInPlace() noexcept;

    /** Periodic Hann window value w[i] = (1 - cos (2 pi i / n)) / 2, in single precision. */
    [[nodiscard]] static float hann (int i, int n) noexcept;

    /** Smallest power of two at or above n; 0 for n <= 0. */
    [[nodiscard]] static int nextPowerOfTwoAtLeast (int n) noexcept;

private:
    struct Plans;
    void release() noexcept;

    std::unique_ptr<Plans> plans;
    std::vector<float> window;
    int size = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowedFft)
};
