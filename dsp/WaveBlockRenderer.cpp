#include "dsp/WaveBlockRenderer.h"

#include "dsp/BlepTable.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr double pi = juce::MathConstants<double>::pi;

/** Sets a smoother's target unless it is already there within float rounding. */
void retarget (juce::LinearSmoothedValue<float>& smoother, float target) noexcept
{
    const auto current = smoother.getTargetValue();
    if (std::abs (current - target) > std::numeric_limits<float>::epsilon() * std::max (1.0f, std::abs (target)))
        smoother.setTargetValue (target);
}
} // namespace

WaveBlockRenderer::WaveBlockRenderer()
{
    increment.setCurrentAndTargetValue (0.0f);
    phaseOffset.setCurrentAndTargetValue (0.0f);
    for (auto& g : gain)
        g.setCurrentAndTargetValue (0.0f);
}

float WaveBlockRenderer::correctionLevel (float toneDepth) noexcept
{
    return std::min (6.0f - toneDepth / 100.0f * 6.0f, 9.0f);
}

float WaveBlockRenderer::syncRatio (float tone) noexcept
{
    return std::pow (2.0f, tone / 12.0f);
}

int WaveBlockRenderer::displayStepFor (double rate) noexcept
{
    return std::max (1, (int) (rate * 0.001));
}

float WaveBlockRenderer::wrapAngle (double y) noexcept
{
    // fmod (y + 2pi, 2pi) for the angles a block produces (offset within a turn either way of a
    // phase in [0, 2pi)) by subtraction, which is exact there and gives the same result.
    // The ranges are disjoint; the one a phase in [0, 2pi) with no offset lands in comes first.
    const auto a = y + twoPi;
    if (a >= twoPi && a < 2.0 * twoPi)
        return (float) (a - twoPi);
    if (a >= 0.0 && a < twoPi)
        return (float) a;
    if (a >= 2.0 * twoPi && a < 3.0 * twoPi)
        return (float) (a - 2.0 * twoPi);

    auto r = std::fmod (a, twoPi);
    if (r < 0.0)
        r += twoPi;
    return (float) r;
}

double WaveBlockRenderer::wrapPhase (double x) noexcept
{
    // x is at least 2pi; below 4pi the subtraction is exact and equals fmod (x, 2pi).
    return x < 2.0 * twoPi ? x - twoPi : std::fmod (x, twoPi);
}

void WaveBlockRenderer::reset() noexcept
{
    for (auto& c : corrections)
        c.free();
}

void WaveBlockRenderer::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    const auto ramp = (int) std::floor (sampleRate * 0.05);

    for (auto* s : { &increment, &phaseOffset, &gain[0], &gain[1] })
        s->reset (ramp); // current = target, ramp length from now on

    syncPhase = 0.0;
    wasHardSync = false;
    displayStep = displayStepFor (sampleRate);
    for (auto& c : corrections)
        c.free();
}

void WaveBlockRenderer::startOver() noexcept
{
    for (auto* s : { &increment, &phaseOffset, &gain[0], &gain[1] })
        s->setCurrentAndTargetValue (0.0f);

    phase = 0.0;
    syncPhase = 0.0;
    wasHardSync = false;
    lastGain = 0.0f;
    lastOut = { 0.0f, 0.0f };
    correctionStep = 1.0;
    for (auto& c : corrections)
        c.free();
}

void WaveBlockRenderer::setIncrementTarget (float radiansPerSample) noexcept
{
    if (std::isfinite (radiansPerSample))
        retarget (increment, radiansPerSample);
}

void WaveBlockRenderer::setPhase (double radians) noexcept
{
    if (! std::isfinite (radians))
        return;
    phase = radians;
    syncPhase = radians;
}

template <typename NextOffset, typename NextIncrement>
void WaveBlockRenderer::walkAngles (float* angles, int n, bool slaveFollows, double ratio, NextOffset nextOffset,
                                    NextIncrement nextIncrement) noexcept
{
    // Local phases stay in registers: the angle stores cannot touch them.
    auto master = phase;
    auto slave = syncPhase;
    for (int i = 0; i < n; ++i)
    {
        const auto off = nextOffset();
        const auto inc = nextIncrement();

        auto next = master + inc;
        if (next >= twoPi)
            next = wrapPhase (next);
        master = next;

        if (! slaveFollows)
        {
            auto P = slave + inc * ratio;
            if (P >= twoPi)
                P = wrapPhase (P);
            slave = P;
        }

        angles[i] = wrapAngle (off + master);
    }
    phase = master;
    syncPhase = slaveFollows ? master : slave;
}

void WaveBlockRenderer::render (float* out0, float* out1, int n, const Settings& settings,
                                WaveGenerator& generator, LockFreeQueue* displayQueue) noexcept
{
    if (n <= 0)
        return;

    // Level, phase offset, hard-sync interval and overtone depth.
    const auto g = std::isfinite (settings.level) ? juce::jlimit (0.0f, 1.0f, settings.level) : 0.0f;
    if (std::isfinite (settings.phaseDegrees))
        retarget (phaseOffset, (float) (settings.phaseDegrees / 180.0 * pi));
    for (auto& s : gain)
        retarget (s, g);

    const auto tone = std::isfinite (settings.tone) ? settings.tone : 0.0f;
    const auto toneDepth = std::isfinite (settings.toneDepth) ? settings.toneDepth : 0.0f;
    const auto ratio = syncRatio (tone);
    const bool hardSync = ratio > 1.001f;
    const auto level = correctionLevel (toneDepth);
    generator.setBlepOvertoneDepth (100.0f - toneDepth);

    correctionStep = (double) increment.getCurrentValue() * sampleRate / (20.0 * pi);

    // Table, frame and level are chosen once per block.
    const auto table = generator.getWavetable();
    const auto reader = generator.readerFor (table.get(), 1.0f);
    const auto sampleOf = [&reader] (double angle) { return reader.at (wrapAngle (angle)); };

    // A jump at the block start is corrected only when it is real: when the slave, continued
    // from the phase that made the last output, no longer gives that output (the wave, or hard
    // sync itself, changed between blocks). A smoothly running slave never triggers it.
    // The block in which hard sync ends hands the output back to the master's phase: that jump
    // is softened too, and corrections still running play out rather than freeze in their slots.
    const bool syncEnds = wasHardSync && ! hardSync;
    if (hardSync || syncEnds)
    {
        const auto from = hardSync ? syncPhase : (double) phase;
        const auto v = sampleOf (from + phaseOffset.getCurrentValue()) * gain[0].getCurrentValue();
        const auto jump = lastOut[0] - v;
        if (std::abs (jump) > blockStartThreshold)
            addBlepCorrection (0.0, jump, jump, 0.0f, 0.0f, level);
    }
    wasHardSync = hardSync;

    // Corrections are mixed as the block goes: before one is registered, the slots are walked up
    // to the sample it starts on, so a correction that has ended frees its slot for the next
    // reset within the same block. Mixing them only at the block's end would leave two slots for
    // every reset of a long block, and which resets kept a correction would follow the block
    // boundaries.
    int mixedUpTo = 0;
    const auto addCorrectionAt = [&] (int sample, double offset, float step) noexcept {
        if (! (corrections[0].isFree() && corrections[1].isFree()))
        {
            mixBlepCorrections (out0 + mixedUpTo, out1 + mixedUpTo, sample - mixedUpTo);
            mixedUpTo = sample;
        }
        addBlepCorrection (offset - mixedUpTo, step, step, 0.0f, 0.0f, level);
    };

    // Blocks without hard sync run in three passes: the angles (out1 holds them), the wave at all
    // of them, then the levels. Each pass takes the same steps as the per-sample loop below.
    // At a unison the slave takes the master's very steps, so a slave in step with the master
    // stays in step: it is not walked separately.
    const bool slaveFollows = ratio == 1.0f && syncPhase == phase;

    // The usual block: the phase offset and the levels settled (a settled smoother's next value is
    // its target), the rate settled too or ramping (a modulated rate).
    const bool blockWise = ! hardSync && ! phaseOffset.isSmoothing() && ! gain[0].isSmoothing()
                           && ! gain[1].isSmoothing();
    // Any other block without hard sync: the first level's ramp is kept in out0 meanwhile.
    const bool rampingUnsynced = ! blockWise && ! hardSync && out0 != out1;

    if (blockWise)
    {
        const auto off = (double) phaseOffset.getTargetValue();
        const auto offset = [off]() noexcept { return off; };
        if (increment.isSmoothing())
        {
            auto rate = increment; // a local ramp stays in registers: the output stores cannot touch it
            walkAngles (out1, n, slaveFollows, ratio, offset, [&rate]() noexcept { return (double) rate.getNextValue(); });
            increment = rate;
        }
        else
        {
            const auto inc = (double) increment.getTargetValue();
            walkAngles (out1, n, slaveFollows, ratio, offset, [inc]() noexcept { return inc; });
        }

        reader.atEach (out1, n);
        const auto g0 = gain[0].getTargetValue(), g1 = gain[1].getTargetValue();
        for (int i = 0; i < n; ++i)
        {
            const auto value = out1[i];
            out0[i] = g0 * value;
            out1[i] = g1 * value;
        }
    }
    else if (rampingUnsynced)
    {
        // Local copies of the ramps stay in registers: the output stores cannot touch them. (The
        // levels are compared on the members: a local whose address is taken would live in memory
        // and chain every step through a store.)
        static_assert (std::is_trivially_copyable_v<juce::LinearSmoothedValue<float>>);
        const bool levelsAlike = std::memcmp (&gain[0], &gain[1], sizeof (gain[0])) == 0;
        auto offRamp = phaseOffset;
        auto rate = increment;
        walkAngles (out1, n, slaveFollows, ratio, [&offRamp]() noexcept { return (double) offRamp.getNextValue(); },
                    [&rate]() noexcept { return (double) rate.getNextValue(); });
        phaseOffset = offRamp;
        increment = rate;

        auto firstLevel = gain[0];
        auto secondLevel = gain[1];
        for (int i = 0; i < n; ++i)
            out0[i] = firstLevel.getNextValue();

        reader.atEach (out1, n);
        if (levelsAlike)
        {
            // Two ramps in the same state step alike: the second channel's level is the first's.
            for (int i = 0; i < n; ++i)
            {
                out0[i] *= out1[i];
                out1[i] = out0[i];
            }
            secondLevel = firstLevel;
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const auto value = out1[i];
                out0[i] *= value;
                out1[i] = secondLevel.getNextValue() * value;
            }
        }
        gain[0] = firstLevel;
        gain[1] = secondLevel;
    }

    for (int i = blockWise || rampingUnsynced ? n : 0; i < n; ++i)
    {
        const auto off = (double) phaseOffset.getNextValue();
        const auto inc = (double) increment.getNextValue();

        const auto prev = phase;
        auto next = prev + inc;
        const bool masterWrapped = next >= twoPi;
        if (masterWrapped)
            next = wrapPhase (next);
        phase = next;

        const auto N = syncPhase;
        const auto O = inc * ratio;
        auto P = N + O;
        syncPhase = P;

        // The master's reset forces the slave back: a real jump, softened by a step correction
        // placed where inside the sample the master wrapped.
        if (hardSync && masterWrapped && inc > 0.0)
        {
            const auto q = (twoPi - prev) / inc;
            const auto a = sampleOf (O * q + N + off);
            const auto b = sampleOf (off);
            const auto A = (a - b) * gain[0].getCurrentValue();
            addCorrectionAt (i, (double) i + q, A);
            P = phase * ratio;
            syncPhase = P;
        }

        // The slave's own wrap is where its wave is continuous: no correction.
        if (P >= twoPi)
        {
            P = wrapPhase (P);
            syncPhase = P;
        }

        const auto x = hardSync ? P : phase;
        const auto r = off + x;
        const auto value = sampleOf (r);
        out0[i] = gain[0].getNextValue() * value;
        out1[i] = gain[1].getNextValue() * value;
    }

    lastGain = g;
    lastOut = { out0[n - 1], out1[n - 1] };

    if (hardSync || ! (corrections[0].isFree() && corrections[1].isFree()))
        mixBlepCorrections (out0 + mixedUpTo, out1 + mixedUpTo, n - mixedUpTo);

    if (displayQueue != nullptr)
        for (int index = 0; index < n; index += displayStep)
            displayQueue->pushSample (-out0[index]);

    generator.setDisplayPhase ((float) phase);
}

void WaveBlockRenderer::addBlepCorrection (double offset, float stepL, float stepR, float rampL, float rampR,
                                           float level) noexcept
{
    for (auto& c : corrections)
    {
        if (c.isPending() && ! c.isRunning() && std::abs (c.delay - offset) < 0.001)
        {
            c.stepL += stepL;
            c.stepR += stepR;
            c.rampL += rampL;
            c.rampR += rampR;
            return;
        }
    }

    const BlepCorrection fresh { offset, -1.0, stepL, stepR, rampL, rampR, level };
    for (auto& c : corrections)
    {
        if (c.isFree())
        {
            c = fresh;
            return;
        }
    }

    // Both busy: the slot with the smaller delay goes (a running slot, delay -1, first).
    if (corrections[0].delay > corrections[1].delay)
        corrections[1] = fresh;
    else
        corrections[0] = fresh;
}

void WaveBlockRenderer::mixBlepCorrections (float* out0, float* out1, int n) noexcept
{
    const auto& tables = getBlepTables();

    for (auto& slot : corrections)
    {
        if (slot.isFree())
            continue;

        const auto k = (int) slot.level;
        if (k < 0 || k > 9 || tables[(size_t) k].length <= 0 || tables[(size_t) k + 1].length <= 0)
        {
            slot.free();
            continue;
        }

        const auto& t0 = tables[(size_t) k];
        const auto& t1 = tables[(size_t) k + 1];
        const auto m = std::min (t0.length, t1.length);
        if (m < 2)
        {
            slot.free();
            continue;
        }

        // The two levels are blended point by point as the walk reads them, so a curve of any
        // length is mixed: the deepest overtone settings have the longest curves, and a
        // correction left waiting would let the jump it belongs to click.
        const auto w = slot.level - (float) k;
        const auto fadeStart = (int) (m * 0.9);
        const auto point = [&] (const std::vector<float>& a, const std::vector<float>& b, int j) noexcept {
            const auto v = a[(size_t) j] + (b[(size_t) j] - a[(size_t) j]) * w;
            return j < fadeStart ? v : v * (1.0f - (float) (j - fadeStart) / (float) (m - fadeStart));
        };

        const bool ramps = slot.rampL != 0.0f || slot.rampR != 0.0f;
        if (ramps && slot.rampScale <= 0.0f)
        {
            // The blended ramp residual is normalised to a peak of 1 once per correction.
            float largest = 0.0f;
            for (int j = 0; j < m; ++j)
                largest = std::max (largest, std::abs (t0.ramp[(size_t) j] + (t1.ramp[(size_t) j] - t0.ramp[(size_t) j]) * w));
            slot.rampScale = largest > 1.0e-8f ? 1.0f / largest : 1.0f;
        }

        for (int i = 0; i < n; ++i)
        {
            if (! slot.isRunning())
            {
                if (slot.delay >= 1.0)
                {
                    slot.delay -= 1.0;
                    continue;
                }
                slot.position = 1.0 - slot.delay;
                slot.delay = -1.0;
            }

            const auto j = (int) slot.position;
            if (j >= m - 1)
            {
                slot.free();
                break;
            }

            const auto f = (float) (slot.position - j);
            const auto s0 = point (t0.step, t1.step, j);
            const auto s = s0 + (point (t0.step, t1.step, j + 1) - s0) * f;
            out0[i] += s * slot.stepL;
            out1[i] += s * slot.stepR;
            if (ramps)
            {
                const auto r0 = point (t0.ramp, t1.ramp, j);
                const auto r = (r0 + (point (t0.ramp, t1.ramp, j + 1) - r0) * f) * slot.rampScale;
                out0[i] += r * slot.rampL;
                out1[i] += r * slot.rampR;
            }
            slot.position += correctionStep;
        }
    }
}
