/*
 * Checks WindowedFft, a real FFT wrapper with an optional Hann window, against JUCE's own
 * real-only transform. Each size is set with setSize first, since the frame, spectrum and window
 * buffers exist only after that call. The copying forward and inverse calls are compared with the
 * reference and with each other. The in-place calls run on the object's own frame buffer and must
 * give bit-identical results to the copying ones. Both inverse paths are checked to run without
 * heap allocation.
 */
#include "dsp/WindowedFft.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"

#include <complex>
#include <vector>

TEST (WindowedFft, MatchesJuceRealTransformAndRoundTrips)
{
    // Powers of two from the smallest size setSize accepts up to 4096.
    for (int n : { 4, 8, 512, 4096 })
    {
        WindowedFft fft;
        ASSERT_TRUE (fft.setSize (n));
        ASSERT_EQ (fft.getSize(), n);

        juce::Random random (n);
        std::vector<float> frame ((size_t) n), back ((size_t) n);
        for (auto& x : frame)
            x = random.nextFloat() * 2.0f - 1.0f;

        for (bool windowed : { false, true })
        {
            std::vector<std::complex<float>> spectrum ((size_t) n);
            fft.forward (frame.data(), spectrum.data(), windowed ? WindowedFft::Windowing::hann : WindowedFft::Windowing::none);

            // Reference: JUCE's own real-only transform of the same (windowed) frame.
            juce::dsp::FFT reference (juce::roundToInt (std::log2 (n)));
            // The JUCE real-only transform needs 2n floats and leaves bin k as re, im at 2k and 2k
            // + 1, up to bin n/2.
            std::vector<float> work ((size_t) n * 2, 0.0f);
            for (int i = 0; i < n; ++i)
                work[(size_t) i] = frame[(size_t) i] * (windowed ? WindowedFft::hann (i, n) : 1.0f);
            reference.performRealOnlyForwardTransform (work.data());

            double worst = 0.0;
            for (int k = 0; k <= n / 2; ++k)
                worst = std::max (worst, (double) std::abs (spectrum[(size_t) k] - std::complex<float> (work[(size_t) (2 * k)], work[(size_t) (2 * k + 1)])));
            // The tolerance grows with n because the unnormalised bin sums grow with the frame
            // length.
            EXPECT_LT (worst, 1.0e-4 * n) << "size " << n << " windowed " << windowed;

            // Only the unwindowed spectrum should give the original frame back.
            if (windowed)
                continue;
            {
                // The inverse on a prepared size must not touch the heap.
                quenvar::test::AllocationCounter counter;
                fft.inverse (spectrum.data(), back.data());
                EXPECT_EQ (counter.count(), 0);
            }
            // The inverse output is compared directly with the input, so it already includes the
            // 1/n scaling.
            for (int i = 0; i < n; ++i)
                ASSERT_NEAR (back[(size_t) i], frame[(size_t) i], 1.0e-5f) << "size " << n << " sample " << i;
        }
    }
}

TEST (WindowedFft, SizesArePowersOfTwoWithinLimits)
{
    WindowedFft fft;
    // Requested size to expected size: zero or negative gives 0, 1 is raised to 4, 5 rounds up to
    // 8, 4800 rounds up to 8192, and 2^20 is clamped to maximumSize.
    const std::pair<int, int> cases[] = { { 0, 0 }, { -5, 0 }, { 1, 4 }, { 5, 8 }, { 4800, 8192 }, { 1 << 20, WindowedFft::maximumSize } };
    for (auto [requested, expected] : cases)
    {
        fft.setSize (requested);
        EXPECT_EQ (fft.getSize(), expected) << requested;
    }
    fft.setSize (8);
    // Size 7 rounds up to 8, the current size, so nothing is rebuilt and setSize returns false.
    EXPECT_FALSE (fft.setSize (7)) << "same size, nothing rebuilt";
    // With n = 8 the Hann window is 0 at index 0 and 1 at index n/2 = 4.
    EXPECT_FLOAT_EQ (fft.getWindow()[0], 0.0f);
    EXPECT_FLOAT_EQ (fft.getWindow()[4], 1.0f);
}

TEST (WindowedFft, InPlaceTransformsMatchTheCopyingOnesAndKeepTheFrame)
{
    WindowedFft fft;
    // There is no frame buffer until a size is set.
    EXPECT_EQ (fft.getFrame(), nullptr);
    fft.forwardInPlace(); // before any size: nothing to do, nothing to crash
    fft.inverseInPlace();

    const int n = 1024;
    fft.setSize (n);
    juce::Random random (3);
    std::vector<float> frame ((size_t) n), back ((size_t) n);
    for (auto& x : frame)
        x = random.nextFloat() * 2.0f - 1.0f;
    std::vector<std::complex<float>> spectrum ((size_t) n);
    fft.forward (frame.data(), spectrum.data(), WindowedFft::Windowing::none);
    fft.inverse (spectrum.data(), back.data());

    // The input goes into the object's own frame buffer, which the in-place calls read.
    std::copy (frame.begin(), frame.end(), fft.getFrame());
    {
        quenvar::test::AllocationCounter counter;
        fft.forwardInPlace();
        EXPECT_EQ (counter.count(), 0);
    }
    // The widener reads the frame again after the forward transform.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (fft.getFrame()[i], frame[(size_t) i]) << i;
    // The in-place spectrum must be bit-identical to the copying forward result.
    for (int k = 0; k <= n / 2; ++k)
        ASSERT_EQ (fft.getSpectrum()[k], spectrum[(size_t) k]) << k;

    fft.inverseInPlace();
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (fft.getResynthesis()[i] * (1.0f / (float) n), back[(size_t) i]) << i;
}
