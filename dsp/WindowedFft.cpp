#include "dsp/WindowedFft.h"

#include <fftw3.h>

#include <algorithm>
#include <cstring>
#include <map>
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
// FFTW's planner is not thread-safe (its transforms are): every plan is made under one lock, which
// only preparation takes. A plan is made once per size for the whole module and kept until it
// unloads: FFTW executes one plan on any arrays aligned as its planning arrays were (every array
// here comes from fftwf_alloc), so every transform of that size shares it, and only the first
// transform of a size ever pays for planning. The plans made are looked up under a lock of their
// own, so that a size planned already is handed out at once while another size is being planned
// (a wavetable render on its own thread plans while the host prepares an instance).
namespace
{
struct SharedPlans
{
    fftwf_plan forward = nullptr, inverse = nullptr;
};

struct PlanStore
{
    std::mutex planner;                // held around every call into FFTW's planner
    std::mutex table;                  // held while `plans` is read or changed
    std::map<int, SharedPlans> plans;  // never freed: plans outlive every transform
};

PlanStore& planStore()
{
    static PlanStore store;
    return store;
}

/** The module's plans of size n (null members when FFTW could not make them). */
SharedPlans sharedPlans (int n)
{
    auto& store = planStore();
    const auto lookUp = [&store, n] {
        const std::lock_guard<std::mutex> lock (store.table);
        return store.plans[n];
    };

    if (auto found = lookUp(); found.forward != nullptr && found.inverse != nullptr)
        return found;

    const std::lock_guard<std::mutex> planning (store.planner);
    auto entry = lookUp(); // another caller may have planned it while this one waited
    if (entry.forward == nullptr || entry.inverse == nullptr)
    {
        auto* real = fftwf_alloc_real ((size_t) n);
        auto* complex = fftwf_alloc_complex ((size_t) n / 2 + 1);
        auto* out = fftwf_alloc_real ((size_t) n);
        if (real != nullptr && complex != nullptr && out != nullptr)
        {
            // Estimated plans: made in a millisecond or two and the same on every run (measured
            // ones would make preparation slow and the rounding depend on the machine's timing).
            if (entry.forward == nullptr)
                entry.forward = fftwf_plan_dft_r2c_1d (n, real, complex, FFTW_ESTIMATE);
            if (entry.inverse == nullptr)
                entry.inverse = fftwf_plan_dft_c2r_1d (n, complex, out, FFTW_ESTIMATE);
        }
        fftwf_free (real);
        fftwf_free (complex);
        fftwf_free (out);

        const std::lock_guard<std::mutex> lock (store.table);
        store.plans[n] = entry;
    }
    return entry;
}
} // namespace

struct WindowedFft::Plans
{
    float* real = nullptr;            // N samples in, FFTW-aligned (an out-of-place real-to-complex
                                      // transform leaves its input as it was)
    fftwf_complex* complex = nullptr; // N/2 + 1 bins, FFTW-aligned
    float* resynthesis = nullptr;     // N samples out of the inverse, FFTW-aligned
    fftwf_plan forward = nullptr, inverse = nullptr; // shared, not owned

    explicit Plans (int n)
        : real (fftwf_alloc_real ((size_t) n)),
          complex (fftwf_alloc_complex ((size_t) n / 2 + 1)),
          resynthesis (fftwf_alloc_real ((size_t) n))
    {
        if (real == nullptr || complex == nullptr || resynthesis == nullptr)
            return;
        const auto shared = sharedPlans (n);
        forward = shared.forward;
        inverse = shared.inverse;
    }

    ~Plans()
    {
        fftwf_free (real);
        fftwf_free (complex);
        fftwf_free (resynthesis);
    }

    [[nodiscard]] bool valid() const noexcept
    {
        return real != nullptr && complex != nullptr && resynthesis != nullptr && forward != nullptr && inverse != nullptr;
    }

    void executeForward() const noexcept { fftwf_execute_dft_r2c (forward, real, complex); }
    void executeInverse() const noexcept { fftwf_execute_dft_c2r (inverse, complex, resynthesis); }

    JUCE_DECLARE_NON_COPYABLE (Plans)
};

WindowedFft::WindowedFft() = default;
WindowedFft::~WindowedFft() = default;

void WindowedFft::release() noexcept
{
    plans.reset();
    window.clear();
}

bool WindowedFft::setSize (int requested, Readiness readiness)
{
    const int n = requested <= 0 ? 0 : juce::jlimit (4, maximumSize, nextPowerOfTwoAtLeast (requested));
    const bool changed = n != size;

    if (changed)
    {
        size = n;
        release();
    }

    if (readiness == Readiness::now)
        makeReady();
    return changed;
}

void WindowedFft::planAhead (int n)
{
    (void) sharedPlans (juce::jlimit (4, maximumSize, nextPowerOfTwoAtLeast (n)));
}

bool WindowedFft::makeReady()
{
    if (size == 0 || plans != nullptr)
        return size > 0;

    auto fresh = std::make_unique<Plans> (size);
    if (! fresh->valid())
    {
        size = 0; // no memory or no plan: the transforms do nothing rather than crash
        return false;
    }
    plans = std::move (fresh);

    window.resize ((size_t) size);
    for (int i = 0; i < size; ++i)
        window[(size_t) i] = hann (i, size);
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

    plans->executeForward();
    std::memcpy (static_cast<void*> (spectrum), plans->complex, sizeof (fftwf_complex) * (size_t) (size / 2 + 1));
}

void WindowedFft::inverse (const std::complex<float>* spectrum, float* frame) noexcept
{
    if (plans == nullptr)
        return;

    // The inverse overwrites its input, so it works on its own copy; FFTW leaves the 1/N to us.
    std::memcpy (static_cast<void*> (plans->complex), spectrum, sizeof (fftwf_complex) * (size_t) (size / 2 + 1));
    plans->executeInverse();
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
        plans->executeForward();
}

void WindowedFft::inverseInPlace() noexcept
{
    if (plans != nullptr)
        plans->executeInverse();
}
