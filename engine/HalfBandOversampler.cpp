#include "engine/HalfBandOversampler.h"

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
# include <emmintrin.h>
# define QUENVAR_HALFBAND_SSE 1
#else
# define QUENVAR_HALFBAND_SSE 0
#endif

namespace
{
//==================================================================================================
// Four lanes: (left direct, left delayed, right direct, right delayed). Lane arithmetic is plain
// IEEE single precision either way, so the vector and the portable forms give the same bits.
#if QUENVAR_HALFBAND_SSE
struct Quad
{
    __m128 v;
};

inline Quad operator+ (Quad a, Quad b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
inline Quad operator- (Quad a, Quad b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
inline Quad operator* (Quad a, Quad b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
inline Quad loadQuad (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
inline void storeQuad (float* p, Quad q) noexcept { _mm_storeu_ps (p, q.v); }

/** (l, l, r, r): one input sample of each channel for both chains. */
inline Quad spread (float l, float r) noexcept
{
    const auto lr = _mm_unpacklo_ps (_mm_set_ss (l), _mm_set_ss (r));
    return { _mm_unpacklo_ps (lr, lr) };
}

/** (a[0], a[1], b[0], b[1]). */
inline Quad loadPairs (const float* a, const float* b) noexcept
{
    auto x = _mm_setzero_ps();
    x = _mm_loadl_pi (x, reinterpret_cast<const __m64*> (a));
    return { _mm_loadh_pi (x, reinterpret_cast<const __m64*> (b)) };
}

/** a[0], a[1] = lanes 0, 1; b[0], b[1] = lanes 2, 3. */
inline void storePairs (float* a, float* b, Quad q) noexcept
{
    _mm_storel_pi (reinterpret_cast<__m64*> (a), q.v);
    _mm_storeh_pi (reinterpret_cast<__m64*> (b), q.v);
}

/** Lanes 0 and 2 of direct, 1 and 3 of delayed. */
inline Quad directAndDelayed (Quad direct, Quad delayed) noexcept
{
    const auto t = _mm_shuffle_ps (direct.v, delayed.v, _MM_SHUFFLE (3, 1, 2, 0)); // d0 d2 e1 e3
    return { _mm_shuffle_ps (t, t, _MM_SHUFFLE (3, 1, 2, 0)) };
}

/** (lanes 0, 2, 1, 3): the two direct outputs first, then the two delayed ones. */
inline Quad directFirst (Quad q) noexcept { return { _mm_shuffle_ps (q.v, q.v, _MM_SHUFFLE (3, 1, 2, 0)) }; }

/** Lanes 2 and 3 moved to 0 and 1. */
inline Quad upperHalf (Quad q) noexcept { return { _mm_movehl_ps (q.v, q.v) }; }

inline Quad half() noexcept { return { _mm_set1_ps (0.5f) }; }

inline void storeFirstTwo (float* a, float* b, Quad q) noexcept
{
    _mm_store_ss (a, q.v);
    _mm_store_ss (b, _mm_shuffle_ps (q.v, q.v, _MM_SHUFFLE (1, 1, 1, 1)));
}
#else
struct Quad
{
    float v[4];
};

inline Quad operator+ (Quad a, Quad b) noexcept { return { { a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3] } }; }
inline Quad operator- (Quad a, Quad b) noexcept { return { { a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3] } }; }
inline Quad operator* (Quad a, Quad b) noexcept { return { { a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3] } }; }
inline Quad loadQuad (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
inline void storeQuad (float* p, Quad q) noexcept { std::copy (q.v, q.v + 4, p); }
inline Quad spread (float l, float r) noexcept { return { { l, l, r, r } }; }
inline Quad loadPairs (const float* a, const float* b) noexcept { return { { a[0], a[1], b[0], b[1] } }; }

inline void storePairs (float* a, float* b, Quad q) noexcept
{
    a[0] = q.v[0];
    a[1] = q.v[1];
    b[0] = q.v[2];
    b[1] = q.v[3];
}

inline Quad directAndDelayed (Quad d, Quad e) noexcept { return { { d.v[0], e.v[1], d.v[2], e.v[3] } }; }
inline Quad directFirst (Quad q) noexcept { return { { q.v[0], q.v[2], q.v[1], q.v[3] } }; }
inline Quad upperHalf (Quad q) noexcept { return { { q.v[2], q.v[3], q.v[2], q.v[3] } }; }
inline Quad half() noexcept { return { { 0.5f, 0.5f, 0.5f, 0.5f } }; }

inline void storeFirstTwo (float* a, float* b, Quad q) noexcept
{
    *a = q.v[0];
    *b = q.v[1];
}
#endif

//==================================================================================================
/** One allpass section in z^-2 on all four lanes: out = a x + s; s = x - a out. */
inline Quad section (Quad a, Quad x, Quad& s) noexcept
{
    const auto out = a * x + s;
    s = x - a * out;
    return out;
}

/** Holds the sections' states and coefficients in registers for a block when their number is
    known at compile time (Common > 0); otherwise works on them where they lie. */
template <int Common, bool Extra>
struct Chain
{
    static constexpr int sections = Common + (Extra ? 1 : 0);
    Quad a[(size_t) sections], s[(size_t) sections];
    float* state;

    Chain (const float* alphas, float* stateIn, int) noexcept : state (stateIn)
    {
        for (int k = 0; k < sections; ++k)
        {
            a[k] = loadQuad (alphas + 4 * k);
            s[k] = loadQuad (state + 4 * k);
        }
    }

    ~Chain()
    {
        for (int k = 0; k < sections; ++k)
            storeQuad (state + 4 * k, s[k]);
    }

    Quad run (Quad x) noexcept
    {
        for (int k = 0; k < Common; ++k)
            x = section (a[k], x, s[k]);
        if constexpr (Extra)
            x = directAndDelayed (section (a[Common], x, s[Common]), x);
        return x;
    }
};

template <bool Extra>
struct Chain<0, Extra>
{
    const float* alphas;
    float* state;
    int common;

    Chain (const float* alphasIn, float* stateIn, int commonIn) noexcept : alphas (alphasIn), state (stateIn), common (commonIn) {}

    Quad run (Quad x) noexcept
    {
        for (int k = 0; k < common; ++k)
        {
            auto s = loadQuad (state + 4 * k);
            x = section (loadQuad (alphas + 4 * k), x, s);
            storeQuad (state + 4 * k, s);
        }
        if constexpr (Extra)
        {
            auto s = loadQuad (state + 4 * common);
            x = directAndDelayed (section (loadQuad (alphas + 4 * common), x, s), x);
            storeQuad (state + 4 * common, s);
        }
        return x;
    }
};

struct PairRun
{
    const float* inL;
    const float* inR;
    float* outL;
    float* outR;
    float* state;
    float* delay; // down only: the delayed chains' last outputs (left, right)
    int numSamples;
};

template <int Common, bool Extra>
void upPair (const HalfBandOversampler::Chains& chains, const PairRun& run) noexcept
{
    // The run's fields are read once: the stores below could otherwise alias them.
    Chain<Common, Extra> chain (chains.alphas.data(), run.state, chains.common);
    const auto* inL = run.inL;
    const auto* inR = run.inR;
    auto* outL = run.outL;
    auto* outR = run.outR;
    for (int i = 0, n = run.numSamples; i < n; ++i)
        storePairs (outL + 2 * i, outR + 2 * i, chain.run (spread (inL[i], inR[i])));
}

template <int Common, bool Extra>
void downPair (const HalfBandOversampler::Chains& chains, const PairRun& run) noexcept
{
    Chain<Common, Extra> chain (chains.alphas.data(), run.state, chains.common);
    const auto* inL = run.inL;
    const auto* inR = run.inR;
    auto* outL = run.outL;
    auto* outR = run.outR;
    auto previous = loadPairs (run.delay, run.delay); // lanes 0, 1: left, right
    for (int i = 0, n = run.numSamples; i < n; ++i)
    {
        const auto out = directFirst (chain.run (loadPairs (inL + 2 * i, inR + 2 * i)));
        storeFirstTwo (outL + i, outR + i, (previous + out) * half());
        previous = upperHalf (out);
    }
    storeFirstTwo (run.delay, run.delay + 1, previous);
}

using PairFunction = void (*) (const HalfBandOversampler::Chains&, const PairRun&) noexcept;

/** The kernel for a chain layout: sections held in registers up to eight common ones. */
PairFunction kernelFor (const HalfBandOversampler::Chains& chains, bool up) noexcept
{
    constexpr int fixed = 8;
    static constexpr PairFunction upTable[2][fixed + 1] = {
        { upPair<0, false>, upPair<1, false>, upPair<2, false>, upPair<3, false>, upPair<4, false>,
          upPair<5, false>, upPair<6, false>, upPair<7, false>, upPair<8, false> },
        { upPair<0, true>, upPair<1, true>, upPair<2, true>, upPair<3, true>, upPair<4, true>,
          upPair<5, true>, upPair<6, true>, upPair<7, true>, upPair<8, true> }
    };
    static constexpr PairFunction downTable[2][fixed + 1] = {
        { downPair<0, false>, downPair<1, false>, downPair<2, false>, downPair<3, false>, downPair<4, false>,
          downPair<5, false>, downPair<6, false>, downPair<7, false>, downPair<8, false> },
        { downPair<0, true>, downPair<1, true>, downPair<2, true>, downPair<3, true>, downPair<4, true>,
          downPair<5, true>, downPair<6, true>, downPair<7, true>, downPair<8, true> }
    };
    const auto column = chains.common <= fixed ? chains.common : 0;
    return (up ? upTable : downTable)[chains.extraDirect ? 1 : 0][column];
}

/** States in the denormal range (and NaN) become 0 after every block, as in juce::dsp::Oversampling;
    infinities stay. */
void snapToZero (std::vector<float>& state) noexcept
{
    for (auto& v : state)
        if (! (v < -1.0e-8f || v > 1.0e-8f))
            v = 0.0f;
}

/** The chains of one direction of a stage: juce::dsp::FilterDesign's half-band polyphase allpass
    design, the direct path's sections first, the delayed path's after its leading delay. */
HalfBandOversampler::Chains designChains (float transitionWidth, float stopbandDb)
{
    const auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidth, stopbandDb);

    std::vector<float> direct, delayed;
    for (int i = 0; i < structure.directPath.size(); ++i)
        direct.push_back (structure.directPath.getObjectPointer (i)->coefficients[0]);
    for (int i = 1; i < structure.delayedPath.size(); ++i)
        delayed.push_back (structure.delayedPath.getObjectPointer (i)->coefficients[0]);
    jassert (direct.size() == delayed.size() || direct.size() == delayed.size() + 1);

    HalfBandOversampler::Chains chains;
    chains.common = (int) delayed.size();
    chains.extraDirect = direct.size() > delayed.size();
    for (size_t k = 0; k < direct.size(); ++k)
    {
        const auto d = direct[k];
        const auto e = k < delayed.size() ? delayed[k] : 0.0f;
        chains.alphas.insert (chains.alphas.end(), { d, e, d, e });
    }

    // A section (a + z^-2) / (1 + a z^-2) delays the lowest frequencies by 2 (1 - a) / (1 + a)
    // samples; the two chains' sum by the mean of the direct chain's delay and the delayed
    // chain's plus its one sample.
    const auto delayOf = [] (const std::vector<float>& alphas) {
        double sum = 0.0;
        for (const auto a : alphas)
            sum += 2.0 * (1.0 - (double) a) / (1.0 + (double) a);
        return sum;
    };
    chains.latency = 0.5 * (delayOf (direct) + 1.0 + delayOf (delayed));
    return chains;
}
} // namespace

//==================================================================================================
HalfBandOversampler::HalfBandOversampler (int channels, int factorToUse)
    : numChannels (juce::jmax (1, channels)), factor (juce::jmax (2, juce::nextPowerOfTwo (factorToUse)))
{
    // juce::dsp::Oversampling's maximum-quality widths and levels: the first stage, which sets
    // the band edge at the host rate, is the steepest; later stages have room to spare.
    int order = 1;
    for (int n = 0; (1 << n) < factor; ++n)
    {
        Stage stage;
        const auto twUp = 0.10f * (n == 0 ? 0.5f : 1.0f);
        const auto twDown = 0.12f * (n == 0 ? 0.5f : 1.0f);
        stage.up = designChains (twUp, -90.0f + 10.0f * (float) n);
        stage.down = designChains (twDown, -75.0f + 10.0f * (float) n);

        const auto pairs = (size_t) (numChannels + 1) / 2;
        stage.upState.assign (pairs * stage.up.alphas.size(), 0.0f);
        stage.downState.assign (pairs * stage.down.alphas.size(), 0.0f);
        stage.downDelay.assign (pairs * 2, 0.0f);

        order *= 2;
        latency += (stage.up.latency + stage.down.latency) / (double) order;
        stages.push_back (std::move (stage));
    }
}

HalfBandOversampler::~HalfBandOversampler() = default;

void HalfBandOversampler::prepare (int maxHostBlock)
{
    preparedBlock = juce::jmax (1, maxHostBlock);
    auto length = preparedBlock;
    for (auto& stage : stages)
    {
        length *= 2;
        stage.buffer.setSize (numChannels, length, false, false, true);
    }
    spare.assign ((size_t) length, 0.0f);
    reset();
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        stage.buffer.clear();
        std::fill (stage.upState.begin(), stage.upState.end(), 0.0f);
        std::fill (stage.downState.begin(), stage.downState.end(), 0.0f);
        std::fill (stage.downDelay.begin(), stage.downDelay.end(), 0.0f);
    }
}

float* HalfBandOversampler::getUpsampledChannel (int channel) noexcept
{
    return stages.back().buffer.getWritePointer (channel);
}

void HalfBandOversampler::processUp (const float* const* input, int channels, int numSamples) noexcept
{
    jassert (numSamples <= preparedBlock && channels <= numChannels);
    channels = juce::jmin (channels, numChannels);
    numSamples = juce::jmin (numSamples, preparedBlock);

    const float* const* from = input;
    for (auto& stage : stages)
    {
        const auto kernel = kernelFor (stage.up, true);
        const auto stride = stage.up.alphas.size();
        auto* const* to = stage.buffer.getArrayOfWritePointers();
        for (int c = 0; c < channels; c += 2)
        {
            const bool pair = c + 1 < channels;
            kernel (stage.up, { from[c], from[pair ? c + 1 : c], to[c], pair ? to[c + 1] : spare.data(),
                                stage.upState.data() + (size_t) (c / 2) * stride, nullptr, numSamples });
        }
        snapToZero (stage.upState);
        from = to;
        numSamples *= 2;
    }
}

void HalfBandOversampler::processDown (float* const* output, int channels, int numSamples) noexcept
{
    jassert (numSamples <= preparedBlock && channels <= numChannels);
    channels = juce::jmin (channels, numChannels);
    numSamples = juce::jmin (numSamples, preparedBlock);

    auto length = numSamples * factor / 2; // samples the last stage writes
    for (auto n = (int) stages.size() - 1; n >= 0; --n)
    {
        auto& stage = stages[(size_t) n];
        const auto kernel = kernelFor (stage.down, false);
        const auto stride = stage.down.alphas.size();
        const auto* const* from = stage.buffer.getArrayOfReadPointers();
        auto* const* to = n > 0 ? stages[(size_t) n - 1].buffer.getArrayOfWritePointers() : output;
        for (int c = 0; c < channels; c += 2)
        {
            const bool pair = c + 1 < channels;
            kernel (stage.down, { from[c], from[pair ? c + 1 : c], to[c], pair ? to[c + 1] : spare.data(),
                                  stage.downState.data() + (size_t) (c / 2) * stride,
                                  stage.downDelay.data() + (size_t) c, length });
        }
        snapToZero (stage.downState);
        length /= 2;
    }
}
