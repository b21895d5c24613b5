#include "dsp/AntiAliasedReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
constexpr double filterRate = 48000.0;

// The readers of one read side by side: a float for one, a pair of lanes for two, so that the
// two channels' points and filters go through one vector instruction each (every lane computing
// exactly what a float would).
#if defined(__GNUC__)
using FloatPair = float __attribute__ ((vector_size (8)));
#else
struct FloatPair
{
    float v[2];
    float& operator[] (int i) noexcept { return v[i]; }
    float operator[] (int i) const noexcept { return v[i]; }
    friend FloatPair operator+ (FloatPair a, FloatPair b) noexcept { return { { a.v[0] + b.v[0], a.v[1] + b.v[1] } }; }
    friend FloatPair operator- (FloatPair a, FloatPair b) noexcept { return { { a.v[0] - b.v[0], a.v[1] - b.v[1] } }; }
    friend FloatPair operator* (FloatPair a, FloatPair b) noexcept { return { { a.v[0] * b.v[0], a.v[1] * b.v[1] } }; }
};
#endif

template <int C>
struct Lanes;

template <>
struct Lanes<1>
{
    using Type = float;
    static Type all (float x) noexcept { return x; }
    static Type at (const float* const* tables, int index) noexcept { return tables[0][index]; }
    static float get (Type v, int) noexcept { return v; }
    static void set (Type& v, int, float x) noexcept { v = x; }
};

template <>
struct Lanes<2>
{
    using Type = FloatPair;
    static Type all (float x) noexcept { return Type { x, x }; }
    static Type at (const float* const* tables, int index) noexcept { return Type { tables[0][index], tables[1][index] }; }
    static float get (Type v, int lane) noexcept { return v[lane]; }
    static void set (Type& v, int lane, float x) noexcept { v[lane] = x; }
};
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
    for (auto& lp : lowPasses)
        lp.prepare ({ filterRate, 1024, 1 });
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
    if (needsRetune (lastSpeed, speedMagnitude))
        tune (speedMagnitude);
}

void AntiAliasedReader::tune (float speedMagnitude) noexcept
{
    lastSpeed = tunedSpeed (speedMagnitude);
    const auto cutoff = antiAliasCutoffHz (speedMagnitude);
    for (auto& lp : lowPasses)
        lp.setCutoffFrequency (cutoff);
}

int AntiAliasedReader::wrapIndex (int index, int length) noexcept
{
    // Indices are at most a step or a block away from the ring, so a wrap is a compare and a
    // subtraction; the division is left for the rest.
    if (index >= 0)
    {
        if (index < length)
            return index;
        if (index - length < length)
            return index - length;
    }
    else if (index >= -length)
    {
        return index + length;
    }

    index %= length;
    return index < 0 ? index + length : index;
}

double AntiAliasedReader::readBlock (float* out, const float* table, int length, double start,
                                     const float* speeds, int numSpeeds, TableEnds ends) noexcept
{
    AntiAliasedReader* readers[1] = { this };
    float* outs[1] = { out };
    const float* tables[1] = { table };
    return read<1> (readers, outs, tables, length, start, speeds, numSpeeds, ends == TableEnds::wrap);
}

double AntiAliasedReader::readBlockPair (AntiAliasedReader& first, AntiAliasedReader& second,
                                         float* out0, float* out1, const float* table0, const float* table1,
                                         int length, double start, const float* speeds, int numSpeeds, TableEnds ends) noexcept
{
    AntiAliasedReader* readers[2] = { &first, &second };
    float* outs[2] = { out0, out1 };
    const float* tables[2] = { table0, table1 };
    return read<2> (readers, outs, tables, length, start, speeds, numSpeeds, ends == TableEnds::wrap);
}

template <int C>
double AntiAliasedReader::read (AntiAliasedReader* const* readers, float* const* outs, const float* const* tables,
                                int length, double start, const float* speeds, int numSpeeds, bool wrap) noexcept
{
    return wrap ? readAlong<C, true> (readers, outs, tables, length, start, speeds, numSpeeds)
                : readAlong<C, false> (readers, outs, tables, length, start, speeds, numSpeeds);
}

template <int C, bool wrap>
double AntiAliasedReader::readAlong (AntiAliasedReader* const* readers, float* const* outs, const float* const* tables,
                                     int length, double start, const float* speeds, int numSpeeds) noexcept
{
    // Every reader moves through the same positions at the same speeds, so the walk, the case
    // and the tuning are the first reader's and are decided once; only the values and the
    // filters are per reader. The loop works on local copies of all of it (which the compiler
    // keeps in registers, as no output store can change them) and hands them back at the end.
    auto& r = *readers[0];

    if (numSpeeds <= 0)
        return 0.0;

    if (length < 2 || std::any_of (tables, tables + C, [] (const float* t) { return t == nullptr; }))
    {
        for (int c = 0; c < C; ++c)
            std::fill (outs[c], outs[c] + numSpeeds, 0.0f);
        return 0.0;
    }

    if (! std::isfinite (start))
        start = 0.0;

    const auto place = [length] (int index) noexcept {
        return wrap ? wrapIndex (index, length) : juce::jlimit (0, length - 1, index);
    };

    double pos = start;
    if (wrap)
    {
        pos = std::fmod (pos, (double) length);
        if (pos < 0.0)
            pos += length;
    }

    const auto f0 = (int) std::floor (pos);
    const auto i0 = place (f0);
    const auto i1 = place (f0 + 1);

    // The walk and the two interpolation points (their indices are the first reader's).
    auto lastSpeed = r.lastSpeed;
    auto calmLow = lastSpeed - calmDistance (lastSpeed);
    auto calmHigh = lastSpeed + calmDistance (lastSpeed);
    auto walkIndex = r.walkIndex;
    auto lastForward = r.lastForward;
    auto pointsFiltered = r.pointsFiltered;
    auto caseKnown = r.caseKnown;
    auto lastIndex = r.lastIndex;
    auto lastAdvance = r.lastAdvance;
    auto indexA = r.pointA.index, indexB = r.pointB.index;
    float cutoff = 0.0f; // the cut-off of the last retuning in this read, if any

    // The points' values and the filters, lane c being reader c.
    using L = Lanes<C>;
    typename L::Type valueA {}, valueB {}, g {}, r2 {}, h {}, s1 {}, s2 {}, t1 {}, t2 {};
    for (int c = 0; c < C; ++c)
    {
        const auto& reader = *readers[c];
        L::set (valueA, c, reader.pointA.value);
        L::set (valueB, c, reader.pointB.value);
        // Both filters of a reader share their cut-off (they are only ever tuned together).
        const auto& k = reader.lowPasses[0].getCoefficients();
        L::set (g, c, k.g);
        L::set (r2, c, k.r2);
        L::set (h, c, k.h);
        L::set (s1, c, reader.lowPasses[0].getState().s1);
        L::set (s2, c, reader.lowPasses[0].getState().s2);
        L::set (t1, c, reader.lowPasses[1].getState().s1);
        L::set (t2, c, reader.lowPasses[1].getState().s2);
    }

    const auto filter = [&] (typename L::Type x) noexcept {
        return TptLowPass::step (g, r2, h, t1, t2, TptLowPass::step (g, r2, h, s1, s2, x));
    };

    // Loads both points straight from the tables.
    const auto loadPoints = [&] (int a, int b) noexcept {
        indexA = a;
        indexB = b;
        valueA = L::at (tables, a);
        valueB = L::at (tables, b);
    };

    // Walks the index one table sample at a time towards the target, filtering each sample it
    // reaches into the points. Without wrap the walk stops at the table's edge.
    const auto walkTo = [&] (int target, bool forward) noexcept {
        if (wrap)
            target = wrapIndex (target, length);

        const int step = forward ? 1 : -1;
        while (walkIndex != target)
        {
            walkIndex += step;
            if (wrap)
            {
                // The walk starts inside the ring and moves by one.
                if (walkIndex >= length)
                    walkIndex -= length;
                else if (walkIndex < 0)
                    walkIndex += length;
            }
            else if (walkIndex < 0 || walkIndex >= length)
            {
                walkIndex = juce::jlimit (0, length - 1, walkIndex);
                break;
            }

            indexA = indexB;
            indexB = walkIndex;
            valueA = valueB;
            valueB = filter (L::at (tables, walkIndex));
        }
    };

    // A read that continues where the previous one left off keeps its case, and in the fast
    // case the filtered points that the previous read's final walk reached; anything else
    // starts from the table itself, in the case its first speed asks for.
    const bool continues = caseKnown && i0 == r.endIndex;
    const bool continuesFastRead = continues && r.lastWasFast && indexB == i1 && walkIndex == i1;
    if (! continuesFastRead)
    {
        loadPoints (i0, i1);
        pointsFiltered = false;
    }
    if (! continues || (r.lastWasFast && ! continuesFastRead))
    {
        caseKnown = false;
        lastIndex = i0;
    }
    walkIndex = i1;

    double total = 0.0;
    bool fast = r.lastWasFast;

    for (int k = 0; k < numSpeeds; ++k)
    {
        auto s = speeds[k];
        if (! std::isfinite (s))
            s = 0.0f;

        const bool forward = s >= 0.0f;
        const auto a = std::abs (s);

        // Truncation is the floor of the positions a ring read has (never negative).
        const auto f = pos >= 0.0 ? (double) (std::int64_t) pos : std::floor (pos);
        const auto j0 = place ((int) f);
        const auto j1 = place ((int) f + 1);

        // Within half the smallest retuning distance of the tuned speed no retuning is needed
        // (a compare instead of the full test).
        const auto speed = tunedSpeed (a);
        if ((speed <= calmLow || speed >= calmHigh) && needsRetune (lastSpeed, a))
        {
            lastSpeed = speed;
            calmLow = lastSpeed - calmDistance (lastSpeed);
            calmHigh = lastSpeed + calmDistance (lastSpeed);
            cutoff = antiAliasCutoffHz (a);
            const auto tuned = TptLowPass::coefficientsFor (cutoff, filterRate);
            g = L::all (tuned.g);
            r2 = L::all (tuned.r2);
            h = L::all (tuned.h);
        }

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
                loadPoints (j0, j1);
            }
            walkTo (j1, forward);
            pointsFiltered = true;
        }
        else
        {
            walkIndex = j1;
            if (forward != lastForward || pointsFiltered)
            {
                // Filtered points from the fast case would be filtered twice here.
                loadPoints (j0, j1);
                pointsFiltered = false;
            }
            else
            {
                if (indexA != j0)
                {
                    indexA = j0;
                    valueA = L::at (tables, j0);
                }
                if (indexB != j1)
                {
                    indexB = j1;
                    valueB = L::at (tables, j1);
                }
            }
        }

        const auto frac = (float) (pos - f);

        pos += s;
        total += s;
        if (wrap)
        {
            // fmod by compare and subtract: within a turn either side of the ring the subtraction
            // is exact and gives fmod's result.
            const auto ringLength = (double) length;
            if (pos >= ringLength)
                pos = pos < 2.0 * ringLength ? pos - ringLength : std::fmod (pos, ringLength);
            else if (pos < 0.0)
            {
                if (pos <= -ringLength)
                    pos = std::fmod (pos, ringLength);
                if (pos < 0.0)
                    pos += ringLength;
            }
        }
        else
        {
            // Indices clamp at the table's edges; the position only stays within int range.
            pos = juce::jlimit (-1.0e9, 1.0e9, pos);
        }

        auto y = valueA + (valueB - valueA) * L::all (frac);
        if (! fast)
            y = filter (y);

        for (int c = 0; c < C; ++c)
        {
            auto out = L::get (y, c);
            if (! std::isfinite (out))
            {
                // Never let one bad value live on in the filters.
                L::set (s1, c, 0.0f);
                L::set (s2, c, 0.0f);
                L::set (t1, c, 0.0f);
                L::set (t2, c, 0.0f);
                out = 0.0f;
            }
            outs[c][k] = out;
        }
        lastForward = forward;
    }

    const auto endIndex = place ((int) std::floor (pos));
    const auto e = place ((int) std::floor (pos) + 1);
    if (fast && walkIndex != e)
        walkTo (e, lastForward);

    for (int c = 0; c < C; ++c)
    {
        auto& reader = *readers[c];
        if (c == 0 || cutoff > 0.0f)
            reader.lastSpeed = lastSpeed;
        reader.walkIndex = walkIndex;
        reader.lastForward = lastForward;
        reader.lastWasFast = fast;
        reader.pointsFiltered = pointsFiltered;
        reader.caseKnown = caseKnown;
        reader.lastIndex = lastIndex;
        reader.lastAdvance = lastAdvance;
        reader.endIndex = endIndex;
        reader.pointA = { indexA, L::get (valueA, c) };
        reader.pointB = { indexB, L::get (valueB, c) };
        reader.lowPasses[0].setState ({ L::get (s1, c), L::get (s2, c) });
        reader.lowPasses[1].setState ({ L::get (t1, c), L::get (t2, c) });
        for (auto& lp : reader.lowPasses)
        {
            if (cutoff > 0.0f)
                lp.setCutoffFrequency (cutoff);
            lp.snapToZero();
        }
    }

    return total;
}
