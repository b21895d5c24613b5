#pragma once

#include "dsp/filters/FilterMath.h"

/** The pitched delay loop the comb topologies are built on: a delay line of up to one second
    (third-order Lagrange reads) tuned to one period of a pitch, and a 20 Hz DC blocker for the
    signal fed back. A pitch jump of more than 6 % clears the loop so the old pitch does not
    smear into the new one; smaller changes glide.

    Threads: as the owning topology (prepare allocates; everything else is audio-safe). */
class CombDelayLoop
{
public:
    CombDelayLoop();

    /** Sizes the delay line for one second at the rate, designs the DC blocker and clears. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Clears the delay line and the DC blocker's memory. */
    void reset() noexcept;

    /** Tunes the loop to hz, limited to 20 Hz .. 0.45 fs. Returns true when the period moved by
        more than 6 % and the loop was reset (the owner then clears its own loop state). */
    bool retune (float hz) noexcept;

    /** The sample written `delay` samples ago (fractional). */
    [[nodiscard]] float read (float delay) noexcept { return delayLine.popSample (0, delay); }

    /** Writes the next sample into the delay line. */
    void write (float v) noexcept { delayLine.pushSample (0, v); }

    /** One sample through the DC blocker. */
    [[nodiscard]] float blockDC (float v) noexcept { return dcBlocker.processSample (v); }

    /** The DC blocker's complex response at w radians per sample. */
    [[nodiscard]] filtermath::Complex dcBlockerResponse (double w) const noexcept;

    /** The tuned pitch in Hz and its period in samples. */
    [[nodiscard]] float getPitch() const noexcept { return pitch; }
    [[nodiscard]] float getPeriod() const noexcept { return period; }

private:
    double sampleRate = 44100.0;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> delayLine;
    juce::dsp::IIR::Filter<float> dcBlocker;
    float pitch = 440.0f;
    float period = 100.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CombDelayLoop)
};
