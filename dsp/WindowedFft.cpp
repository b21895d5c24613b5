#include "dsp/WindowedFft.h"

#include <algorithm>
#include <cstring>

float WindowedFft::hann (int i, int n) noexcept
{
    constexpr float twoPi = 6.2831855f;
    return n > 0 ? (1.0f - std::cos (twoPi * (float) i / (float) n)) * 0.5f : 0.0f;
}

int WindowedFft::nextPowerOfTwoAtLeast (int n) noexcept
{
    if (n <= 0)
        return 0;
    int p = 1;
    while (p < n && p < (1 << 30))
        p <<= 1;
    return p;
}

bool WindowedFft::setSize (int requested)
{
    const int n = std::min (nextPowerOfTwoAtLeast (requested), maximumSize);
    if (n == size)
        return false;

    size = n;
    if (n == 0)
    {
        fft.reset();
        work.clear();
        window.clear();
        return true;
    }

    fft = std::make_unique<juce::dsp::FFT> (juce::roundToInt (std::log2 ((double) n)));
    work.assign ((size_t) n * 2, 0.0f);
    window.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
        window[(size_t) i] = hann (i, n);
    return true;
}

void WindowedFft::forward (const float* frame, std::complex<float>* spectrum, bool applyWindow) noexcept
{
    if (fft == nullptr)
        return;

    if (applyWindow)
        juce::FloatVectorOperations::multiply (work.data(), frame, window.data(), size);
    else
        std::memcpy (work.data(), frame, sizeof (float) * (size_t) size);
    std::fill (work.begin() + size, work.end(), 0.0f);

    fft->performRealOnlyForwardTransform (work.data(), true);
    std::memcpy (static_cast<void*> (spectrum), work.data(), sizeof (float) * work.size());
}

void WindowedFft::inverse (const std::complex<float>* spectrum, float* frame) noexcept
{
    if (fft == nullptr)
        return;

    // Only bins 0..N/2 are meaningful; the transform rebuilds the upper half from them.
    std::memcpy (work.data(), static_cast<const void*> (spectrum), sizeof (float) * (size_t) (size + 2));
    fft->performRealOnlyInverseTransform (work.data());
    std::memcpy (frame, work.data(), sizeof (float) * (size_t) size);
}
