#pragma once

#include <JuceHeader.h>

#include <complex>
#include <memory>
#include <vector>

/** A real FFT of one power-of-two frame with its periodic Hann window.

    The forward transform leaves the spectrum in bins 0 .. N/2 of an N-element complex array
    (the upper half is left as it was); the inverse reads bins 0 .. N/2 and is normalised by 1/N,
    so inverse (forward (x)) == x. Both run FFTW's single-precision real transforms (JUCE's own FFT
    on Linux is its portable fallback, several times slower), on plans that every transform of one
    size in the module shares. Resizing and making ready allocate (and plan a size the module has
    not planned before), and belong to preparation; the transforms never allocate. */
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

    /** Whether setSize makes the transform ready at once, or leaves that to a later makeReady
        (or setSize): an owner that sets a size it will replace before using it skips the work. */
    enum class Readiness
    {
        now,
        later
    };

    /** Makes the frame N the smallest power of two at or above requested (0 for requested <= 0),
        clamped to 4 .. maximumSize; when N changes, drops the buffers and the window, and with
        `Readiness::now` makes them again (makeReady). Returns true when the size changed. Not on
        the audio thread. */
    bool setSize (int requested, Readiness readiness = Readiness::now);

    /** Makes the buffers and the window for the current size, and takes the module's FFT plans
        of that size (planned by the first transform of a size in the module, shared by all
        after it). Does nothing when ready. Returns whether the transforms are ready (false for
        size 0, or when memory or a plan could not be had; the size is then 0). Not on the audio
        thread. */
    bool makeReady();

    /** Makes the module's plans of size n (a power of two, 4 .. maximumSize) unless it has them,
        so that a later makeReady of that size finds them. Not on the audio thread. */
    static void planAhead (int n);

    /** True when the transforms of the current size are ready (they do nothing otherwise). */
    [[nodiscard]] bool isReady() const noexcept { return plans != nullptr; }

    /** Frame size N (a power of two, or 0 before the first setSize). */
    [[nodiscard]] int getSize() const noexcept { return size; }

    /** The periodic Hann window, getSize() values (null while not ready). */
    [[nodiscard]] const float* getWindow() const noexcept { return window.data(); }

    /** Transforms frame[0..N) into spectrum[0..N) (bins 0..N/2 hold the spectrum), multiplying by
        the window first with `Windowing::hann`. Does nothing while not ready. */
    void forward (const float* frame, std::complex<float>* spectrum, Windowing windowing) noexcept;

    /** Inverse of forward: reads spectrum bins 0..N/2 and writes N real samples to frame. */
    void inverse (const std::complex<float>* spectrum, float* frame) noexcept;

    /** The transform's own buffers, for a caller that fills the frame and works on the spectrum
        where they lie, without copying either (all null while not ready):
        - getFrame(): N samples that forwardInPlace() transforms and leaves as they were;
        - getSpectrum(): the N/2 + 1 bins that forwardInPlace() writes and inverseInPlace() reads
          (and leaves undefined);
        - getResynthesis(): the N samples that inverseInPlace() writes, not normalised (N times
          the frame the spectrum came from). */
    [[nodiscard]] float* getFrame() noexcept;
    [[nodiscard]] std::complex<float>* getSpectrum() noexcept;
    [[nodiscard]] const float* getResynthesis() const noexcept;

    /** getFrame() into getSpectrum(), unwindowed. Does nothing while not ready. */
    void forwardInPlace() noexcept;

    /** getSpectrum() into getResynthesis(), without the 1/N. Does nothing while not ready. */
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
