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
    const int n = requested <= 0 ? 0 : juce::jlimit (4, maximumSize, nextPowerOfTwoAtLeast (requested));
    if (n == size)
        return false;

    size = n;
    if (n == 0)
    {
        fft.reset();
        packed.clear();
        transformed.clear();
        twiddles.clear();
        window.clear();
        return true;
    }

    const int half = n / 2;
    fft = std::make_unique<juce::dsp::FFT> (juce::roundToInt (std::log2 ((double) half)));
    packed.assign ((size_t) half, {});
    transformed.assign ((size_t) half, {});
    twiddles.resize ((size_t) half + 1);
    for (int k = 0; k <= half; ++k)
        twiddles[(size_t) k] = std::polar (1.0f, (float) (-juce::MathConstants<double>::twoPi * k / n));
    window.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
        window[(size_t) i] = hann (i, n);
    return true;
}

void WindowedFft::forward (const float* frame, std::complex<float>* spectrum, bool applyWindow) noexcept
{
    if (fft == nullptr)
        return;

    const int half = size / 2;
    for (int i = 0; i < half; ++i)
    {
        float even = frame[2 * i], odd = frame[2 * i + 1];
        if (applyWindow)
        {
            even *= window[(size_t) (2 * i)];
            odd *= window[(size_t) (2 * i + 1)];
        }
        packed[(size_t) i] = { even, odd };
    }

    fft->perform (packed.data(), transformed.data(), false);

    // Split the packed transform into the spectra of the even and odd samples and combine them.
    const auto z0 = transformed[0];
    spectrum[0] = { z0.real() + z0.imag(), 0.0f };
    spectrum[half] = { z0.real() - z0.imag(), 0.0f };
    for (int k = 1; k < half; ++k)
    {
        const auto a = transformed[(size_t) k];
        const auto b = std::conj (transformed[(size_t) (half - k)]);
        const auto even = (a + b) * 0.5f;
        const auto odd = (a - b) * std::complex<float> (0.0f, -0.5f);
        spectrum[k] = even + twiddles[(size_t) k] * odd;
    }
}

void WindowedFft::inverse (const std::complex<float>* spectrum, float* frame) noexcept
{
    if (fft == nullptr)
        return;

    // Rebuild the spectra of the even and odd samples and pack them as even + i odd.
    const int half = size / 2;
    for (int k = 0; k < half; ++k)
    {
        const auto a = spectrum[k];
        const auto b = std::conj (spectrum[half - k]);
        const auto even = (a + b) * 0.5f;
        const auto odd = (a - b) * 0.5f * std::conj (twiddles[(size_t) k]);
        packed[(size_t) k] = even + std::complex<float> (0.0f, 1.0f) * odd;
    }

    fft->perform (packed.data(), transformed.data(), true);

    for (int i = 0; i < half; ++i)
    {
        frame[2 * i] = transformed[(size_t) i].real();
        frame[2 * i + 1] = transformed[(size_t) i].imag();
    }
}
