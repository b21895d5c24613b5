#include "dsp/AntiAliasedReader.h"

#include <cmath>

namespace
{
constexpr double filterRate = 48000.0;
constexpr int filterMaxBlock = 1024;
} // namespace

float antiAliasCutoffHz (float speedMagnitude) noexcept
{
    const auto x = juce::jlimit (0.0001f, 10000.0f, speedMagnitude);
    auto c = x > 1.0f ? 0.5f / x : 0.5f * x;
    c = juce::jlimit (0.025f, 0.45f, c);
    return c * (float) filterRate;
}

AntiAliasedReader::AntiAliasedReader()
{
    // Both filters are built and prepared here so that no read ever allocates.
    for (auto& lp : lowPasses)
    {
        lp.prepare ({ filterRate, (juce::uint32) filterMaxBlock, 1 });
        lp.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    }
    reset (0.0f);
}

void AntiAliasedReader::reset (float value) noexcept
{
    pointA = { 0, value };
    pointB = { 0, value };
    for (auto& lp : lowPasses)
        lp.reset (value);
    walkIndex = 0;
    lastWasFast = false;
    pointsFiltered = false;
    caseKnown = false;
}

void AntiAliasedReader::setSpeed (float speedMagnitude) noexcept
{
    const auto s = std::max (0.001, (double) speedMagnitude);
    const auto threshold = std::min (0.05 * (lastSpeed + s) / 2.0, 0.01);
    if (threshold > std::abs (lastSpeed - s))
        return;

    lastSpeed = s;
    const auto cutoff = antiAliasCutoffHz (speedMagnitude);
    for (auto& lp : lowPasses)
        lp.setCutoffFrequency (cutoff);
}

float AntiAliasedReader::filter (float x) noexcept
{
    return lowPasses[1].processSample (0, lowPasses[0].processSample (0, x));
}

int AntiAliasedReader::wrapIndex (int index, int length) noexcept
{
    index %= length;
    return index < 0 ? index + length : index;
}

int AntiAliasedReader::placeIndex (int index, int length, bool wrap) noexcept
{
    return wrap ? wrapIndex (index, length) : juce::jlimit (0, length - 1, index);
}

void AntiAliasedReader::catchUp (int target, const float* table, int length, bool forward, bool wrap) noexcept
{
    if (wrap)
        target = wrapIndex (target, length);

    const int step = forward ? 1 : -1;
    while (walkIndex != target)
    {
        walkIndex += step;
        if (wrap)
            walkIndex = wrapIndex (walkIndex, length);
        if (walkIndex < 0 || walkIndex >= length)
        {
            walkIndex = juce::jlimit (0, length - 1, walkIndex);
            break;
        }

        pointA = pointB;
        pointB = { walkIndex, filter (table[walkIndex]) };
    }
}

double AntiAliasedReader::readBlock (float* out, const float* table, int length, double start,
                                     const float* speeds, int numSpeeds, bool wrap) noexcept
{
    if (numSpeeds <= 0)
        return 0.0;

    if (table == nullptr || length < 2)
    {
        std::fill (out, out + numSpeeds, 0.0f);
        return 0.0;
    }

    if (! std::isfinite (start))
        start = 0.0;

    double pos = start;
    if (wrap)
    {
        pos = std::fmod (pos, (double) length);
        if (pos < 0.0)
            pos += length;
    }

    const auto f0 = (int) std::floor (pos);
    const auto i0 = placeIndex (f0, length, wrap);
    const auto i1 = placeIndex (f0 + 1, length, wrap);

    // A read that continues where the previous one left off keeps its case, and in the fast
    // case the filtered points that the previous read's final walk reached; anything else
    // starts from the table itself, in the case its first speed asks for.
    const bool continues = caseKnown && i0 == endIndex;
    const bool continuesFastRead = continues && lastWasFast && pointB.index == i1 && walkIndex == i1;
    if (! continuesFastRead)
    {
        pointA = { i0, table[i0] };
        pointB = { i1, table[i1] };
        pointsFiltered = false;
    }
    if (! continues || (lastWasFast && ! continuesFastRead))
    {
        caseKnown = false;
        lastIndex = i0;
    }
    walkIndex = i1;

    double total = 0.0;
    bool fast = lastWasFast;

    for (int k = 0; k < numSpeeds; ++k)
    {
        auto s = speeds[k];
        if (! std::isfinite (s))
            s = 0.0f;

        const bool forward = s >= 0.0f;
        const auto a = std::abs (s);

        const auto f = std::floor (pos);
        const auto j0 = placeIndex ((int) f, length, wrap);
        const auto j1 = placeIndex ((int) f + 1, length, wrap);

        setSpeed (a);

        // How far the table index moved with this output sample, along the direction of travel.
        auto advance = forward ? j0 - lastIndex : lastIndex - j0;
        if (wrap)
            advance = wrapIndex (advance, length);
        lastIndex = j0;

        // The two cases represent the same filtered signal, the fast one with its filters
        // clocked by table samples, the slow one by output samples. Going on in the same
        // direction, a change of case waits for the sample at which the two clocks agree, so the
        // output does not jump by the filters' lag: into the fast case when the index moves on
        // by two or more (the walk then filters both points, one table sample after the slow
        // case's last input), out of it after a sample that left the index where it was (the
        // walk's last sample is then where the position is).
        const bool wanted = isFastReadSpeed (a);
        if (forward != lastForward || ! caseKnown)
            fast = wanted;
        else if (wanted && ! fast)
            fast = advance >= 2;
        else if (! wanted && fast)
            fast = lastAdvance != 0;
        lastAdvance = advance;
        caseKnown = true;

        if (fast)
        {
            if (forward != lastForward)
            {
                walkIndex = j1;
                pointA = { j0, table[j0] };
                pointB = { j1, table[j1] };
            }
            catchUp (j1, table, length, forward, wrap);
            pointsFiltered = true;
        }
        else
        {
            walkIndex = j1;
            if (forward != lastForward || pointsFiltered)
            {
                // Filtered points from the fast case would be filtered twice here.
                pointA = { j0, table[j0] };
                pointB = { j1, table[j1] };
                pointsFiltered = false;
            }
            else
            {
                if (pointA.index != j0)
                    pointA = { j0, table[j0] };
                if (pointB.index != j1)
                    pointB = { j1, table[j1] };
            }
        }

        const auto frac = (float) (pos - f);
        auto y = pointA.value + (pointB.value - pointA.value) * frac;

        pos += s;
        total += s;
        if (wrap)
        {
            pos = std::fmod (pos, (double) length);
            if (pos < 0.0)
                pos += length;
        }
        else
        {
            // Indices clamp at the table's edges; the position only stays within int range.
            pos = juce::jlimit (-1.0e9, 1.0e9, pos);
        }

        if (! fast)
            y = filter (y);

        if (! std::isfinite (y))
        {
            // Never let one bad value live on in the filters.
            for (auto& lp : lowPasses)
                lp.reset (0.0f);
            y = 0.0f;
        }

        out[k] = y;
        lastForward = forward;
    }

    endIndex = placeIndex ((int) std::floor (pos), length, wrap);
    auto e = (int) std::floor (pos) + 1;
    e = wrap ? wrapIndex (e, length) : juce::jlimit (0, length - 1, e);
    if (fast && walkIndex != e)
        catchUp (e, table, length, lastForward, wrap);

    lastWasFast = fast;

    for (auto& lp : lowPasses)
        lp.snapToZero();

    return total;
}
