#include "engine/SimpleLimiter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

void SimpleLimiter::setAttack (float samples) noexcept
{
    attack = samples;
    holdLength = (int) (samples * 0.5f);
}

void SimpleLimiter::setRelease (float samples) noexcept
{
    release = samples;
}

void SimpleLimiter::setThreshold (float dB) noexcept
{
    threshold = dB;
}

void SimpleLimiter::reset() noexcept
{
    rampCurrent = rampTarget = 1.0f;
    rampSamplesLeft = 0;
    rampStep = 0.0f;
    rampLength = 0;
    lastGain = 1.0f;
    attacking = true;
    heldPeakDb = 0.0f;
    heldPeakLinear = 1.0f;
    holdCounter = 0;
    gainHeldDb = gainThreshold = std::numeric_limits<float>::quiet_NaN();
    gainForHeld = 1.0f;
}

void SimpleLimiter::startRamp (float newTarget) noexcept
{
    rampTarget = newTarget;

    if (rampLength <= 0)
    {
        rampCurrent = newTarget;
        rampSamplesLeft = 0;
        rampStep = 0.0f;
        return;
    }

    rampSamplesLeft = rampLength;
    rampStep = (rampTarget - rampCurrent) / (float) rampLength;
}

float SimpleLimiter::nextRampValue() noexcept
{
    if (rampSamplesLeft > 0)
    {
        --rampSamplesLeft;
        rampCurrent = rampSamplesLeft == 0 ? rampTarget : rampCurrent + rampStep;
    }

    return rampCurrent;
}

float SimpleLimiter::requiredGain() noexcept
{
    if (! (heldPeakDb > threshold))
        return 1.0f;

    // Keyed on the values themselves rather than on the places that change them (the hold, the
    // quiet-block pass, a new threshold), so the cached gain is always the one the power gives.
    if (heldPeakDb != gainHeldDb || threshold != gainThreshold)
    {
        gainForHeld = std::pow (10.0f, (threshold - heldPeakDb) / 20.0f);
        gainHeldDb = heldPeakDb;
        gainThreshold = threshold;
    }
    return gainForHeld;
}

bool SimpleLimiter::passesUntouched (const float* const* channels, int numChannels, int numSamples) noexcept
{
    // Only from rest: gain 1, no ramp, nothing held above the threshold.
    if (attacking || lastGain != 1.0f || rampCurrent != 1.0f || rampTarget != 1.0f || rampSamplesLeft != 0
        || heldPeakDb > threshold)
        return false;

    // The block's peak over all channels, and whether any sample is not finite. Magnitudes are
    // compared by their bits: a float without its sign orders as its bits do as an integer, and
    // every non-finite one (infinity, NaN) lies at or above infinity's bits, so one integer
    // maximum gives both, and the loop vectorises. Taken a stretch at a time, so that a block
    // that reaches above the threshold early is handed to the sample-by-sample pass without
    // scanning the rest (handing it over is always safe: that pass is the reference).
    constexpr std::uint32_t infinityBits = 0x7f800000u;
    constexpr int stretch = 256;
    std::uint32_t largest = 0;
    float peak = 0.0f, level = -100.0f;
    for (int start = 0; start < numSamples; start += stretch)
    {
        const auto end = juce::jmin (numSamples, start + stretch);
        for (int c = 0; c < numChannels; ++c)
        {
            const auto* x = channels[c];
            for (int i = start; i < end; ++i)
            {
                std::uint32_t bits;
                std::memcpy (&bits, x + i, sizeof (bits));
                bits &= 0x7fffffffu;
                largest = bits > largest ? bits : largest;
            }
        }

        if (largest >= infinityBits)
            return false;
        std::memcpy (&peak, &largest, sizeof (peak));
        level = peak > 1.0e-7f ? 20.0f * std::log10 (peak) : -100.0f;
        if (level > threshold)
            return false;
    }

    // Sample by sample, every level would have stayed at or below the threshold: the gain stays
    // 1 throughout. What is held below the threshold never changes a later gain (a sample above
    // it replaces whatever is held), so the block's peak is held from here.
    heldPeakDb = level;
    heldPeakLinear = peak;
    holdCounter = 0;
    return true;
}

void SimpleLimiter::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! enabled)
        return;

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    auto* const* channels = buffer.getArrayOfWritePointers();

    if (passesUntouched (channels, numChannels, numSamples))
        return;

    // In stretches of three passes: the peak over the channels of every sample, then the gain
    // sample by sample (the only pass where a sample depends on the one before), then the gain
    // applied. The first and last run across the samples independently, so they vectorise.
    constexpr int stretch = 256;
    float peaks[stretch];
    float gains[stretch];
    for (int start = 0; start < numSamples; start += stretch)
    {
        const auto m = juce::jmin (stretch, numSamples - start);

        // A non-finite sample leaves as silence (below), so it neither counts towards the peak
        // nor poisons the gain.
        std::fill (peaks, peaks + m, 0.0f);
        for (int c = 0; c < numChannels; ++c)
        {
            const float* __restrict x = channels[c] + start;
            float* __restrict p = peaks;
            for (int j = 0; j < m; ++j)
            {
                const auto magnitude = std::abs (x[j]);
                const auto counted = magnitude <= std::numeric_limits<float>::max() ? magnitude : 0.0f;
                p[j] = counted > p[j] ? counted : p[j];
            }
        }

        for (int j = 0; j < m; ++j)
        {
            const auto peak = peaks[j];

            // Above the silence floor the level grows with the peak, so a peak below the held one
            // cannot raise the held level: the logarithm is only taken when it can matter.
            ++holdCounter;
            const auto cannotRise = peak > 1.0e-7f && peak < heldPeakLinear;
            if (! cannotRise || holdCounter >= holdLength)
            {
                const auto level = peak > 1.0e-7f ? 20.0f * std::log10 (peak) : -100.0f;
                if (level > heldPeakDb || holdCounter >= holdLength)
                {
                    heldPeakDb = level;
                    heldPeakLinear = peak;
                    holdCounter = 0;
                }
            }

            const auto required = requiredGain();

            if (required < lastGain && ! attacking)
            {
                attacking = true;
                rampSamplesLeft = 0;
                rampCurrent = rampTarget = lastGain;
                rampLength = (int) attack;
            }
            else if (required >= lastGain && attacking)
            {
                attacking = false;
                rampSamplesLeft = 0;
                rampCurrent = rampTarget = lastGain;
                rampLength = (int) release;
            }

            if (std::abs (required - rampTarget) > 1.2e-7f * juce::jmax (std::abs (required), std::abs (rampTarget)))
                startRamp (required);

            lastGain = nextRampValue();
            gains[j] = lastGain;
        }

        // The limiter is the last stage before the host: a non-finite sample leaves as silence.
        for (int c = 0; c < numChannels; ++c)
        {
            float* __restrict x = channels[c] + start;
            const float* __restrict g = gains;
            for (int j = 0; j < m; ++j)
            {
                // Kept or cleared through a mask rather than a branch, so that the loop vectorises.
                const auto limited = x[j] * g[j];
                const auto keep = 0u - (std::uint32_t) (std::abs (x[j]) <= std::numeric_limits<float>::max()); // finite
                std::uint32_t bits;
                std::memcpy (&bits, &limited, sizeof (bits));
                bits &= keep;
                std::memcpy (x + j, &bits, sizeof (bits));
            }
        }
    }
}
