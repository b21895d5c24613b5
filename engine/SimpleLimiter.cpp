#include "engine/SimpleLimiter.h"

#include <cmath>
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

bool SimpleLimiter::passesUntouched (const float* const* channels, int numChannels, int numSamples) noexcept
{
    // Only from rest: gain 1, no ramp, nothing held above the threshold.
    if (attacking || lastGain != 1.0f || rampCurrent != 1.0f || rampTarget != 1.0f || rampSamplesLeft != 0
        || heldPeakDb > threshold)
        return false;

    // The block's peak over all channels, and whether any sample is not finite (four lanes, so
    // that the comparisons do not wait on each other).
    float peaks[4] = {};
    bool bad = false;
    for (int c = 0; c < numChannels; ++c)
    {
        const auto* x = channels[c];
        int i = 0;
        for (; i + 4 <= numSamples; i += 4)
            for (int k = 0; k < 4; ++k)
            {
                const auto magnitude = std::abs (x[i + k]);
                bad |= ! (magnitude <= std::numeric_limits<float>::max());
                peaks[k] = magnitude > peaks[k] ? magnitude : peaks[k];
            }
        for (; i < numSamples; ++i)
        {
            const auto magnitude = std::abs (x[i]);
            bad |= ! (magnitude <= std::numeric_limits<float>::max());
            peaks[0] = magnitude > peaks[0] ? magnitude : peaks[0];
        }
    }

    const auto peak = juce::jmax (peaks[0], peaks[1], juce::jmax (peaks[2], peaks[3]));
    const auto level = peak > 1.0e-7f ? 20.0f * std::log10 (peak) : -100.0f;
    if (bad || level > threshold)
        return false;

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

    for (int i = 0; i < numSamples; ++i)
    {
        // A non-finite sample leaves as silence (below), so it neither counts towards the peak
        // nor poisons the gain.
        float peak = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            if (const auto magnitude = std::abs (channels[c][i]); std::isfinite (magnitude))
                peak = juce::jmax (peak, magnitude);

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

        const auto required = heldPeakDb > threshold ? std::pow (10.0f, (threshold - heldPeakDb) / 20.0f) : 1.0f;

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

        // The limiter is the last stage before the host: a non-finite sample leaves as silence.
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] = std::isfinite (channels[c][i]) ? channels[c][i] * lastGain : 0.0f;
    }
}
