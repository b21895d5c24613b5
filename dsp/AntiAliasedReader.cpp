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

    // A read that continues where the previous one left off in the fast case keeps the
    // filtered points that the previous read's final walk reached; anything else starts from
    // the table itself.
    const bool continuesFastRead = lastWasFast && pointB.index == i1 && walkIndex == i1;
    if (! continuesFastRead)
    {
        pointA = { i0, table[i0] };
        pointB = { i1, table[i1] };
    }
    walkIndex = i1;

    double total = 0.0;
    bool fast = false;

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
        fast = isFastReadSpeed (a);

        if (fast)
        {
            if (forward != lastForward)
            {
                walkIndex = j1;
                pointA = { j0, table[j0] };
                pointB = { j1, table[j1] };
            }
            catchUp (j1, table, length, forward, wrap);
        }
        else
        {
            walkIndex = j1;
            if (forward != lastForward)
            {
                pointA = { j0, table[j0] };
                pointB = { j1, table[j1] };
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

    auto e = (int) std::floor (pos) + 1;
    e = wrap ? wrapIndex (e, length) : juce::jlimit (0, length - 1, e);
    if (fast && walkIndex != e)
        catchUp (e, table, length, lastForward, wrap);

    lastWasFast = fast;

    for (auto& lp : lowPasses)
        lp.snapToZero();

    return total;
}
