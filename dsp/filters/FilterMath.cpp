/*
 * Builds the designs behind the cascades: the quality of each Butterworth section, a table of
 * per-stage resonance roots, the layout of a fractional stage count and what the slope control
 * means in each mode. Both tables are function-local statics, built once on first call.
 * cascadeLayout reads butterworthQ, and the stage count that stateVariableSlope returns is the one
 * cascadeLayout and layOutStages take.
 */
#include "dsp/filters/FilterMath.h"

namespace filtermath
{
float butterworthQ (int n, int k) noexcept
{
    // Row 0 stays zero and is never read, since n is limited to 1 .. 8 first; for n = 1 the single
    // section gets 1 / (2 cos (pi / 4)), about 0.707.
    static const auto table = [] {
        std::array<std::array<float, 8>, 9> t {};
        for (int order = 1; order <= 8; ++order)
            for (int section = 0; section < order; ++section)
                t[(size_t) order][(size_t) section] = 1.0f / (2.0f * std::cos ((float) (2 * section + 1) * pi / (float) (4 * order)));
        return t;
    }();

    n = juce::jlimit (1, 8, n);
    k = juce::jlimit (0, n - 1, k);
    return table[(size_t) n][(size_t) k];
}

const std::array<std::array<float, 256>, 8>& rootTable() noexcept
{
    static const auto table = [] {
        std::array<std::array<float, 256>, 8> t {};
        for (int r = 0; r < 8; ++r)
            for (int j = 0; j < 256; ++j)
                t[(size_t) r][(size_t) j] = std::pow (0.1f + 19.9f * (float) j / 255.0f, 1.0f / (float) (r + 1));
        return t;
    }();
    return table;
}
} // namespace filtermath

namespace filtermath
{
CascadeLayout cascadeLayout (float stageCount) noexcept
{
    CascadeLayout c;
    // A non-finite count falls back to one stage. Example: 2.5 gives lo 2, frac 0.5, hi 3, three
    // running stages and wet shares 1, 1, 0.5, 0 and so on.
    c.stages = juce::jlimit (1.0f, 8.0f, std::isfinite (stageCount) ? stageCount : 1.0f);
    c.lo = (int) c.stages;
    c.frac = c.stages - (float) c.lo;
    c.hi = std::min (c.lo + 1, 8);
    // A fraction under 0.001 adds no running stage; at a count of 8, hi stays 8, so numStages
    // never exceeds 8.
    c.numStages = c.frac > 0.001f ? c.hi : c.lo;
    for (int i = 0; i < 8; ++i)
    {
        c.wet[(size_t) i] = juce::jlimit (0.0f, 1.0f, c.stages - (float) i);
        // Whole stages blend the section qualities of both neighbouring orders by the fraction;
        // the partial stage and the idle ones take order hi's qualities, and stages past hi reuse
        // its last section.
        c.quality[(size_t) i] = i < c.lo ? (1.0f - c.frac) * butterworthQ (c.lo, std::min (i, c.lo - 1))
                                               + c.frac * butterworthQ (c.hi, std::min (i, c.hi - 1))
                                         : butterworthQ (c.hi, std::min (i, c.hi - 1));
    }
    return c;
}
} // namespace filtermath

namespace filtermath
{
SlopeSetting stateVariableSlope (int mode, float slope) noexcept
{
    SlopeSetting r;
    r.slopeStages = juce::jlimit (1.0f, 8.0f, slope / 12.0f);
    const auto s = r.slopeStages;
    if (! isShelvingMode (mode))
    {
        r.stageCount = s;
    }
    else if (mode == 7)
    {
        r.setsPeakQuality = true;
        // Slope 12 gives 0.707 and 96 gives 10; slope 48 (s = 4) gives about 4.69.
        r.peakQuality = (s - 1.0f) / 7.0f * 9.293f + 0.707f;
        r.stageCount = 1.0f;
    }
    else
    {
        // Steeper shelves run fewer stages: slope 12 gives 7.125, 48 gives 4.5 and 96 gives 1.
        r.stageCount = (1.0f - s * 0.125f) * 7.0f + 1.0f;
    }
    return r;
}
} // namespace filtermath
