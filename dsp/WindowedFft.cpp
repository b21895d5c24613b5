#include "dsp/WindowedFft.h"

#include <fftw3.h>

#include <algorithm>
#include <cstring>
#include <mutex>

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

//==================================================================================================
// FFTW's planner is not thread-safe (its transforms are): every plan is made and destroyed under
// one lock, which only preparation takes.
namespace
{
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

struct WindowedFft::Plans
{
    float* real = nullptr;            // N samples in, FFTW-aligned (an out-of-place real-to-complex
                                      // transform leaves its input as it was)
    fftwf_complex* complex = nullptr; // N/2 + 1 bins, FFTW-aligned
    float* resynthesis = nullptr;     // N samples out of the inverse, FFTW-aligned
    fftwf_plan forward = nullptr, inverse = nullptr;

    explicit Plans (int n)
    {
        const std::lock_guard<std::mutex> lock (plannerLock());
        real = fftwf_alloc_real ((size_t) n);
        complex = fftwf_alloc_complex ((size_t) n / 2 + 1);
        resynthesis = fftwf_alloc_real ((size_t) n);
        if (real == nullptr || complex == nullptr || resynthesis == nullptr)
            return;
        // Estimated plans: made in microseconds and the same on every run (measured ones would
        // make preparation slow and the rounding depend on the machine's timing).
        forward = fftwf_plan_dft_r2c_1d (n, real, complex, FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_c2r_1d (n, complex, resynthesis, FFTW_ESTIMATE);
    }

    ~Plans()
    {
        const std::lock_guard<std::mutex> lock (plannerLock());
        if (forward != nullptr)
            fftwf_destroy_plan (forward);
        if (inverse != nullptr)
            fftwf_destroy_plan (inverse);
        fftwf_free (real);
        fftwf_free (complex);
        fftwf_free (resynthesis);
    }

    [[nodiscard]] bool valid() const noexcept
    {
        return real != nullptr && complex != nullptr && resynthesis != nullptr && forward != nullptr && inverse != nullptr;
    }
};

WindowedFft::WindowedFft() = default;
WindowedFft::~WindowedFft() = default;

void WindowedFft::release() noexcept
{
    plans.reset();
    window.clear();
}

bool WindowedFft::setSize (int requested)
{
    const int n = requested <= 0 ? 0 : juce::jlimit (4, maximumSize, nextPowerOfTwoAtLeast (requested));
    if (n == size)
        return false;

    size = n;
    release();
    if (n == 0)
        return true;

    auto fresh = std::make_unique<Plans> (n);
    if (! fresh->valid())
    {
        size = 0; // no memory or no plan: the transforms do nothing rather than crash
        return true;
    }
    plans = std::move (fresh);

    window.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
        window[(size_t) i] = hann (i, n);
    return true;
}

void WindowedFft::forward (const float* frame, std::complex<float>* spectrum, Windowing windowing) noexcept
{
    if (plans == nullptr)
        return;

    if (windowing == Windowing::hann)
        juce::FloatVectorOperations::multiply (plans->real, frame, window.data(), size);
    else
        std::memcpy (plans->real, frame, sizeof (float) * (size_t) size);

    fftwf_execute (plans->forward);
    std::memcpy (static_cast<void*> (spectrum), plans->complex, sizeof (fftwf_complex) * (size_t) (size / 2 + 1));
}

void WindowedFft::inverse (const std::complex<float>* spectrum, float* frame) noexcept
{
    if (plans == nullptr)
        return;

    // The inverse overwrites its input, so it works on its own copy; FFTW leaves the 1/N to us.
    std::memcpy (static_cast<void*> (plans->complex), spectrum, sizeof (fftwf_complex) * (size_t) (size / 2 + 1));
    fftwf_execute (plans->inverse);
    juce::FloatVectorOperations::multiply (frame, plans->resynthesis, 1.0f / (float) size, size);
}

float* WindowedFft::getFrame() noexcept
{
    return plans != nullptr ? plans->real : nullptr;
}

std::complex<float>* WindowedFft::getSpectrum() noexcept
{
    // fftwf_complex is float[2], laid out as std::complex<float>.
    return plans != nullptr ? reinterpret_cast<std::complex<float>*> (plans->complex) : nullptr;
}

const float* WindowedFft::getResynthesis() const noexcept
{
    return plans != nullptr ? plans->resynthesis : nullptr;
}

void WindowedFft::forwardInPlace() noexcept
{
    if (plans != nullptr)
        fftwf_execute (plans->forward);
}

void WindowedFft::inverseInPlace() noexcept
{
    if (plans != nullptr)
        fftwf_execute (plans->inverse);
}
