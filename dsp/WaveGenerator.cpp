/*
 * Plays stored wave tables by phase angle, with the frame picked by the skew and the overtone
 * level by the overtone depth and tone ratio. BlockReader fixes that choice once for a block and
 * then reads any number of angles, four at a time with SSE2 where it can. Settings live in
 * atomics: setters clamp them and are called off the audio thread, while the audio thread reads
 * them per block. renderDisplayCycle draws one and a half master cycles of a hard-synced wave,
 * with step corrections, for a graph. loadState and saveState keep the settings in a ValueTree
 * child.
 */
#include "dsp/WaveGenerator.h"

#include "dsp/BlepTable.h"

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
# include <emmintrin.h>
// Set only when the target always has SSE2 (GCC/Clang's __SSE2__, MSVC on x64, or /arch:SSE2 on
// x86); with 0, atEach runs its scalar loop alone.
# define QUENVAR_WAVE_SSE 1
#else
# define QUENVAR_WAVE_SSE 0
#endif

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float pi = juce::MathConstants<float>::pi;

namespace keys
{
// Property names under which saveState writes and loadState reads; a key renamed here is missing
// from older trees, so loadState falls back to its default for it.
const juce::Identifier waveType ("waveType");
const juce::Identifier volume ("volume");
const juce::Identifier pan ("pan");
const juce::Identifier skew ("skew");
const juce::Identifier blepOvertoneDepth ("blepOvertoneDepth");
const juce::Identifier phaseAngleTarget ("phaseAngleTarget");
const juce::Identifier stereo ("stereo");
const juce::Identifier hardSync ("hardSync");
const juce::Identifier toneOffset ("toneOffset");
} // namespace keys

/** Widest tone offset accepted from a stored state, in semitones (eight octaves). */
constexpr double maxToneOffset = 96.0;

/** A number from the tree, or fallback when the key is missing or its value is not finite;
    clamped into lo..hi. */
double readNumber (const juce::ValueTree& tree, const juce::Identifier& key, double fallback, double lo, double hi)
{
    // Examples: a missing key gives fallback, a stored volume of 1.5 gives 1.0 after the clamp, a
    // NaN gives fallback.
    if (! tree.hasProperty (key))
        return fallback;

    const double value = (double) tree.getProperty (key);
    return std::isfinite (value) ? juce::jlimit (lo, hi, value) : fallback;
}
} // namespace

WaveGenerator::WaveGenerator()
    : manager (WavetableManager::getInstance())
{
    manager->startWhenSafe();

    // Ramp of floor(44100 × 0.05) = 2205 steps, 50 ms at 44.1 kHz, until prepare sets it from the
    // real sample rate.
    phaseAngle.reset ((int) std::floor (44100.0 * 0.05));
    phaseAngle.setCurrentAndTargetValue (0.0f);
}

WaveGenerator::~WaveGenerator() = default;

//==============================================================================
int WaveGenerator::playbackLevel (float depth, float ratio) noexcept
{
    if (! std::isfinite (depth))
        depth = 50.0f;
    if (! std::isfinite (ratio))
        ratio = 1.0f;

    // One level towards fewer overtones per octave of the ratio above 1.
    const float level = depth * 10.0f / 100.0f + (ratio > 1.0f ? std::log2 (ratio) : 0.0f);
    return juce::jlimit (0, WavetableGrid::numLevels - 1, (int) std::min (level, 100.0f));
}

int WaveGenerator::displayLevel (float depth) noexcept
{
    if (! std::isfinite (depth))
        depth = 50.0f;

    // Runs the other way to playbackLevel: depth 100 gives level 0, depth 50 gives 3, depth 0
    // gives 6.
    return juce::jlimit (0, WavetableGrid::numLevels - 1, (int) std::lround (6.0f - depth / 100.0f * 6.0f));
}

int WaveGenerator::morphFrame (float skewValue, int numFrames) noexcept
{
    if (numFrames <= 1 || ! std::isfinite (skewValue))
        return 0;

    const float position = juce::jlimit (-1.0f, 1.0f, skewValue);
    // Skew -1 picks frame 0 and +1 the last; skew 0 with 9 frames gives 0.5 × 8 = frame 4, with 8
    // frames 3.5 truncates to frame 3.
    return juce::jlimit (0, numFrames - 1, (int) ((position + 1.0f) * 0.5f * (float) (numFrames - 1)));
}

float WaveGenerator::fallbackShape (int type, float q) noexcept
{
    // Expects q in [0, 2π): the falling saw goes from 1 to -1, the triangle from -1 at 0 up to 1
    // at π, and any other type gives a sine.
    switch (type)
    {
        case fallingSaw: return 1.0f - q / pi;
        case risingSaw: return q / pi - 1.0f;
        case triangle:
        {
            const float u = q / twoPi;
            return u < 0.5f ? 4.0f * u - 1.0f : 3.0f - 4.0f * u;
        }
        case square: return q < pi ? 1.0f : -1.0f;
        default: return std::sin (q);
    }
}

WaveGenerator::BlockReader::BlockReader (const WaveGenerator& generator, const WavetableGrid* grid, float ratio) noexcept
{
    if (! std::isfinite (ratio))
        ratio = 1.0f;

    skew = generator.skew.load (std::memory_order_relaxed);
    shape = generator.waveType.load (std::memory_order_relaxed);

    // The phase warp applies to normal playback only, not to a synced slave.
    warps = ratio == 1.0f && skew != 0.0f;

    // A missing, unready or empty grid leaves data as declared and sets no length.
    if (grid != nullptr && grid->ready && grid->hasData())
    {
        const int numFrames = grid->numFrames;
        length = grid->samplesPerFrame;
        const int frame = morphFrame (skew, numFrames);
        const int level = playbackLevel (generator.blepOvertoneDepth.load (std::memory_order_relaxed), ratio);
        // Frames of one level sit side by side and levels follow each other: with 8 frames of 2048
        // samples, frame 3 at level 2 starts at (3 + 16) × 2048 = 38912.
        data = grid->data.data() + (size_t) (frame + level * numFrames) * (size_t) length;
    }
}

void WaveGenerator::BlockReader::atEach (float* angles, int n) const noexcept
{
    int i = 0;
#if QUENVAR_WAVE_SSE
    // Only unwarped reads with a table take the vector path; every other case falls to the scalar
    // loop below.
    if (data != nullptr && ! warps && length > 0)
    {
        // The steps of at() on four lanes, each the same single-precision operation in the same
        // order, so every lane gives what at() gives.
        const auto twoPiV = _mm_set1_ps (twoPi);
        const auto lengthF = _mm_set1_ps ((float) length);
        const auto lengthI = _mm_set1_epi32 (length);
        const auto lastI = _mm_set1_epi32 (length - 1);
        const auto lastI2 = _mm_set1_epi32 (length - 2); // a lane below it reads i + 2 unwrapped
        const auto one = _mm_set1_epi32 (1), two = _mm_set1_epi32 (2);
        const auto c05 = _mm_set1_ps (0.5f), cm05 = _mm_set1_ps (-0.5f), c15 = _mm_set1_ps (1.5f);
        const auto c25 = _mm_set1_ps (2.5f), c2 = _mm_set1_ps (2.0f);

        for (; i + 4 <= n; i += 4)
        {
            // Angles outside [0, 2pi) (and non-finite ones) take at()'s own wrap.
            auto p = _mm_loadu_ps (angles + i);
            const auto inside = _mm_and_ps (_mm_cmpge_ps (p, _mm_setzero_ps()), _mm_cmplt_ps (p, twoPiV));
            // A mask of 0xf means all four lanes lie in [0, 2π); otherwise each lane is wrapped
            // one at a time, a non-finite one from 0.
            if (_mm_movemask_ps (inside) != 0xf)
            {
                alignas (16) float lanes[4];
                _mm_store_ps (lanes, p);
                for (auto& lane : lanes)
                    lane = wrapPhase (std::isfinite (lane) ? lane : 0.0f);
                p = _mm_load_ps (lanes);
            }

            const auto x = _mm_mul_ps (_mm_div_ps (p, twoPiV), lengthF);
            auto index = _mm_cvttps_epi32 (x);
            const auto t = _mm_sub_ps (x, _mm_cvtepi32_ps (index));
            // An angle just below 2π can give x equal to length after rounding; that lane's index
            // goes back to 0 instead of reading past the frame.
            index = _mm_sub_epi32 (index, _mm_and_si128 (_mm_cmpgt_epi32 (index, lastI), lengthI));

            alignas (16) int i1[4];
            _mm_store_si128 (reinterpret_cast<__m128i*> (i1), index);
            __m128 y0, y1, y2, y3;

            // Clear means 1 ≤ index ≤ length - 3, so all of index - 1 .. index + 2 lie inside the
            // frame; with 2048 samples that is indices 1 to 2045. The byte mask is 0xffff only
            // when all four lanes pass.
            const auto clear = _mm_and_si128 (_mm_cmpgt_epi32 (index, _mm_setzero_si128()), _mm_cmplt_epi32 (index, lastI2));
            if (_mm_movemask_epi8 (clear) == 0xffff)
            {
                // No neighbour wraps around the cycle: each lane's four are side by side.
                y0 = _mm_loadu_ps (data + i1[0] - 1);
                y1 = _mm_loadu_ps (data + i1[1] - 1);
                y2 = _mm_loadu_ps (data + i1[2] - 1);
                y3 = _mm_loadu_ps (data + i1[3] - 1);
                // Each load holds one lane's four neighbours; the transpose turns them into
                // y0..y3, each holding one neighbour for all four lanes.
                _MM_TRANSPOSE4_PS (y0, y1, y2, y3);
            }
            else
            {
                // Neighbours that cross the frame's ends wrap: index 0 reads length - 1 before it,
                // and with length 2048 index 2047 reads 0 and 1 after it.
                const auto before = _mm_add_epi32 (_mm_sub_epi32 (index, one), _mm_and_si128 (_mm_cmpeq_epi32 (index, _mm_setzero_si128()), lengthI));
                auto next = _mm_add_epi32 (index, one);
                next = _mm_sub_epi32 (next, _mm_and_si128 (_mm_cmpgt_epi32 (next, lastI), lengthI));
                auto after = _mm_add_epi32 (index, two);
                after = _mm_sub_epi32 (after, _mm_and_si128 (_mm_cmpgt_epi32 (after, lastI), lengthI));

                alignas (16) int i0[4], i2[4], i3[4];
                _mm_store_si128 (reinterpret_cast<__m128i*> (i0), before);
                _mm_store_si128 (reinterpret_cast<__m128i*> (i2), next);
                _mm_store_si128 (reinterpret_cast<__m128i*> (i3), after);
                y0 = _mm_setr_ps (data[i0[0]], data[i0[1]], data[i0[2]], data[i0[3]]);
                y1 = _mm_setr_ps (data[i1[0]], data[i1[1]], data[i1[2]], data[i1[3]]);
                y2 = _mm_setr_ps (data[i2[0]], data[i2[1]], data[i2[2]], data[i2[3]]);
                y3 = _mm_setr_ps (data[i3[0]], data[i3[1]], data[i3[2]], data[i3[3]]);
            }

            // ((-0.5 y0 + 1.5 y1 - 1.5 y2 + 0.5 y3) t + (y0 - 2.5 y1 + 2 y2 - 0.5 y3)) t t
            // + 0.5 (y2 - y0) t + y1, left to right as at() has it.
            const auto a = _mm_add_ps (_mm_sub_ps (_mm_add_ps (_mm_mul_ps (cm05, y0), _mm_mul_ps (c15, y1)), _mm_mul_ps (c15, y2)),
                                       _mm_mul_ps (c05, y3));
            const auto b = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (y0, _mm_mul_ps (c25, y1)), _mm_mul_ps (c2, y2)), _mm_mul_ps (c05, y3));
            const auto cubic = _mm_mul_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (a, t), b), t), t);
            const auto linear = _mm_mul_ps (_mm_mul_ps (c05, _mm_sub_ps (y2, y0)), t);
            _mm_storeu_ps (angles + i, _mm_add_ps (_mm_add_ps (cubic, linear), y1));
        }
    }
#endif
    // Finishes the n % 4 samples left over, or the whole block when the vector path was skipped.
    for (; i < n; ++i)
        angles[i] = at (angles[i]);
}

float WaveGenerator::sample (const WavetableGrid* grid, float angle, float ratio) const noexcept
{
    return BlockReader (*this, grid, ratio).at (angle);
}

float WaveGenerator::sampleAt (float angle, float ratio) const
{
    // Looks the table up by name on every call, so it suits single reads rather than blocks.
    const auto grid = manager->getTable (WavetableManager::algorithmicName (getWaveType()));
    return sample (grid.get(), angle, ratio);
}

WavetableGrid::Ptr WaveGenerator::getWavetable() noexcept
{
    const int type = getWaveType();
    const auto* published = manager->findPublishedShape (type);
    // Without a published table for the type, the manager's default grid stands in.
    const auto& wanted = published != nullptr ? *published : manager->getDefaultGrid();

    // A new type, or a table rendered since the last call (the manager keeps every grid it
    // published alive, so dropping the old reference here never frees it).
    if (type != tableType || wanted.get() != table.get())
    {
        table = wanted;
        tableType = type;
    }

    return table;
}

void WaveGenerator::updateWavetable()
{
    // Asks the manager for the type's table, then tells change listeners the shape may have
    // changed.
    manager->requestAlgorithmic (getWaveType());
    sendChangeMessage();
}

void WaveGenerator::prepare (const juce::dsp::ProcessSpec& spec)
{
    auto newSampleRate = spec.sampleRate;
    // A zero, negative or non-finite rate is taken as 44.1 kHz, so the ramp length below is never
    // zero or undefined.
    if (! std::isfinite (newSampleRate) || newSampleRate <= 0.0)
        newSampleRate = 44100.0;

    sampleRate.store (newSampleRate, std::memory_order_relaxed);
    phaseAngle.reset ((int) std::floor (newSampleRate * 0.05));
    // After the new ramp length, the angle jumps straight to its target, so no ramp from an
    // earlier angle carries over a prepare.
    reset();

    // The first block plays the table of the current shape, never the stand-in sine, and finds
    // the step tables that soften a synced wave's jumps built (off the audio thread).
    (void) getBlepTables();
    manager->renderShapeNow (getWaveType());
}

void WaveGenerator::reset() noexcept
{
    phaseAngle.setCurrentAndTargetValue (getPhaseAngleTarget());
}

bool WaveGenerator::hasZeroLevels() const noexcept
{
    // True only when the volume and both level targets are exactly 0.
    return getVolume() == 0.0f && levelATarget.load (std::memory_order_relaxed) == 0.0f
           && levelBTarget.load (std::memory_order_relaxed) == 0.0f;
}

//==============================================================================
void WaveGenerator::setSkew (float newSkew) noexcept
{
    if (std::isfinite (newSkew))
        skew.store (juce::jlimit (-1.0f, 1.0f, newSkew), std::memory_order_relaxed);
}

void WaveGenerator::setBlepOvertoneDepth (float depth) noexcept
{
    if (std::isfinite (depth))
        blepOvertoneDepth.store (juce::jlimit (0.0f, 100.0f, depth), std::memory_order_relaxed);
}

void WaveGenerator::setToneRatio (float ratio) noexcept
{
    if (std::isfinite (ratio) && ratio > 0.0f)
        toneRatio.store (ratio, std::memory_order_relaxed);
}

void WaveGenerator::setToneOffset (float semitones)
{
    if (! std::isfinite (semitones))
        return;

    toneOffset.store (semitones, std::memory_order_relaxed);
    // 12 semitones give a ratio of 2, -12 give 0.5; the table is then requested again.
    setToneRatio (std::pow (2.0f, semitones / 12.0f));
    updateWavetable();
}

void WaveGenerator::setVolume (float newVolume) noexcept
{
    if (std::isfinite (newVolume))
        volume.store (juce::jlimit (0.0f, 1.0f, newVolume), std::memory_order_relaxed);
}

void WaveGenerator::setPan (float newPan) noexcept
{
    if (std::isfinite (newPan))
        pan.store (juce::jlimit (0.0f, 1.0f, newPan), std::memory_order_relaxed);
}

void WaveGenerator::setPhaseAngleTarget (float radians) noexcept
{
    if (std::isfinite (radians))
        phaseAngleTarget.store (radians, std::memory_order_relaxed);
}

float WaveGenerator::getNextPhaseAngle() noexcept
{
    // The target is read again on each call, so a phase set from another thread starts its ramp at
    // the next sample; each call advances one step.
    phaseAngle.setTargetValue (getPhaseAngleTarget());
    return phaseAngle.getNextValue();
}

//==============================================================================
void WaveGenerator::renderDisplayCycle (juce::AudioBuffer<float>& buffer, int n, int type) const
{
    if (n <= 0)
        return;

    if (type == -1)
        type = getWaveType();

    // One channel, not keeping old contents and reusing memory where the buffer is already large
    // enough.
    buffer.setSize (1, n, false, false, true);
    auto* out = buffer.getWritePointer (0);

    const auto grid = manager->getTable (WavetableManager::algorithmicName (type));
    const int numFrames = grid->numFrames;
    const int length = grid->samplesPerFrame;
    const int frame = morphFrame (getSkew(), numFrames);
    const int level = displayLevel (getBlepOvertoneDepth());
    const float* data = grid->getFrame (frame, level);

    if (data == nullptr)
    {
        buffer.clear();
        return;
    }

    const double semitones = 12.0 * std::log2 ((double) getToneRatio());
    // Passes through semitones and back; exactly 0 semitones gives a ratio of exactly 1.
    const double ratio = semitones != 0.0 ? std::pow (2.0, semitones / 12.0) : 1.0;

    // The level indexes the step tables clamped to 0..9.
    const auto& curve = getBlepTables()[(size_t) juce::jlimit (0, 9, level)].step;
    const int m = (int) curve.size();
    const double step = std::max (ratio, 0.1) * 100.0;
    // Step is how far through the curve one output sample moves: ratio 2 gives 200. With a
    // 1000-entry curve the correction then spans 5 samples; at ratio 4 it would span only 2.5,
    // under 3, so no corrections are drawn.
    const bool useCorrections = ratio > 1.0 && m >= 2 && (double) m / step >= 3.0;

    double previousU = -1.0;
    int previousK = -1;
    double position = -1.0;
    float amplitude = 0.0f;

    for (int c = 0; c < n; ++c)
    {
        // Starts a quarter cycle before the master's reset.
        double u = (double) c / n * 1.5 - 0.25;
        u -= std::floor (u);
        // The slave reads ratio times as fast as the master: ratio 2 crosses the frame twice per u
        // cycle.
        const int k = (int) (u * ratio * length) % length;

        // A drop in u is the master's reset: the slave restarts at sample 0, so the jump from its
        // last sample to data[0] becomes the amplitude of a correction starting at position 0.
        if (useCorrections && c > 0 && previousU > u)
        {
            amplitude = (previousK >= 0 ? data[previousK] : 0.0f) - data[0];
            position = 0.0;
        }

        float correction = 0.0f;
        if (position >= 0.0)
        {
            if (position < m)
            {
                // Clamping to m - 2 keeps index + 1 inside the curve for the linear step between
                // entries.
                const int index = juce::jlimit (0, m - 2, (int) position);
                const float fraction = (float) (position - index);
                correction = (curve[(size_t) index] + (curve[(size_t) index + 1] - curve[(size_t) index]) * fraction) * amplitude;
                position += step;
            }

            // Position -1 marks no correction running until the next reset.
            if (position >= m)
                position = -1.0;
        }

        out[c] = data[k] + correction;
        previousU = u;
        previousK = k;
    }
}

//==============================================================================
void WaveGenerator::loadState (const juce::ValueTree& tree)
{
    // A missing type gives 0 and any value is clamped to the known shapes; missing volume, pan and
    // phase keep their current values, while skew, depth and tone offset go back to 0, 50 and 0.
    setWaveType ((int) readNumber (tree, keys::waveType, 0.0, 0.0, (double) (WavetableManager::numShapes - 1)));
    setVolume ((float) readNumber (tree, keys::volume, getVolume(), 0.0, 1.0));
    setPan ((float) readNumber (tree, keys::pan, getPan(), 0.0, 1.0));
    setSkew ((float) readNumber (tree, keys::skew, 0.0, -1.0, 1.0));
    setBlepOvertoneDepth ((float) readNumber (tree, keys::blepOvertoneDepth, 50.0, 0.0, 100.0));
    setPhaseAngleTarget ((float) readNumber (tree, keys::phaseAngleTarget, getPhaseAngleTarget(), -1.0e6, 1.0e6));
    // Stereo is off unless the key is present and true; hard sync is set on whatever the tree
    // holds.
    setStereo (tree.hasProperty (keys::stereo) && (bool) tree.getProperty (keys::stereo));
    setHardSync (true);

    const double offset = readNumber (tree, keys::toneOffset, 0.0, -maxToneOffset, maxToneOffset);
    toneOffset.store ((float) offset, std::memory_order_relaxed);
    // The ratio follows from the offset, clamped to ±96 semitones: 12 gives 2. Writing the offset
    // directly here skips setToneOffset's table request; the render below fetches the shape
    // instead.
    setToneRatio ((float) std::pow (2.0, offset / 12.0));

    // A state loads off the audio thread, while the module's output waits: the shape it names is
    // there when the output comes back.
    manager->renderShapeNow (getWaveType());
    sendChangeMessage();
}

void WaveGenerator::saveState (juce::ValueTree tree) const
{
    tree.setProperty (keys::waveType, getWaveType(), nullptr);
    tree.setProperty (keys::volume, (double) getVolume(), nullptr);
    tree.setProperty (keys::pan, (double) getPan(), nullptr);
    tree.setProperty (keys::skew, (double) getSkew(), nullptr);
    tree.setProperty (keys::blepOvertoneDepth, (double) getBlepOvertoneDepth(), nullptr);
    tree.setProperty (keys::phaseAngleTarget, (double) getPhaseAngleTarget(), nullptr);
    tree.setProperty (keys::stereo, isStereo(), nullptr);
    tree.setProperty (keys::hardSync, isHardSync(), nullptr);
    // The saved offset comes from the ratio rather than the stored offset: a ratio of 2 saves 12.
    tree.setProperty (keys::toneOffset, 12.0 * std::log2 ((double) getToneRatio()), nullptr);
}
