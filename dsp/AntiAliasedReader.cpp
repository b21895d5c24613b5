#include "dsp/AntiAliasedReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
constexpr double filterRate = 48000.0;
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
    if (needsRetune (speedMagnitude))
        tune (speedMagnitude);
}

bool AntiAliasedReader::needsRetune (float speedMagnitude) const noexcept
{
    const auto s = std::max (0.001, (double) speedMagnitude);
    const auto threshold = std::min (0.05 * (lastSpeed + s) / 2.0, 0.01);
    return threshold <= std::abs (lastSpeed - s);
}

void AntiAliasedReader::tune (float speedMagnitude) noexcept
{
    lastSpeed = std::max (0.001, (double) speedMagnitude);
    const auto cutoff = antiAliasCutoffHz (speedMagnitude);
    for (auto& lp : lowPasses)
        lp.setCutoffFrequency (cutoff);
}

void AntiAliasedReader::takeWalkFrom (const AntiAliasedReader& other) noexcept
{
    walkIndex = other.walkIndex;
    lastForward = other.lastForward;
    lastWasFast = other.lastWasFast;
    pointsFiltered = other.pointsFiltered;
    caseKnown = other.caseKnown;
    lastIndex = other.lastIndex;
    lastAdvance = other.lastAdvance;
    endIndex = other.endIndex;
    pointA.index = other.pointA.index;
    pointB.index = other.pointB.index;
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

int AntiAliasedReader::placeIndex (int index, int length, bool wrap) noexcept
{
    return wrap ? wrapIndex (index, length) : juce::jlimit (0, length - 1, index);
}

void AntiAliasedReader::catchUp (int target, const float* table, int length, bool forward, bool wrap) noexcept
{
    AntiAliasedReader* readers[1] = { this };
    const float* tables[1] = { table };
    catchUp<1> (readers, target, tables, length, forward, wrap);
}

template <int C>
void AntiAliasedReader::catchUp (AntiAliasedReader* const* readers, int target, const float* const* tables, int length,
                                 bool forward, bool wrap) noexcept
{
    auto& r = *readers[0];
    if (wrap)
        target = wrapIndex (target, length);

    const int step = forward ? 1 : -1;
    while (r.walkIndex != target)
    {
        r.walkIndex += step;
        if (wrap)
            r.walkIndex = wrapIndex (r.walkIndex, length);
        if (r.walkIndex < 0 || r.walkIndex >= length)
        {
            r.walkIndex = juce::jlimit (0, length - 1, r.walkIndex);
            break;
        }

        for (int c = 0; c < C; ++c)
        {
            auto& reader = *readers[c];
            reader.pointA = reader.pointB;
            reader.pointB = { r.walkIndex, reader.filter (tables[c][r.walkIndex]) };
        }
    }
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
    // Every reader moves through the same positions at the same speeds, so the walk, the case
    // and the tuning are the first reader's and are decided once; only the values and the
    // filters are per reader. The others take the first's walk state at the end.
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

    // Loads both points straight from the tables.
    const auto loadPoints = [&] (int a, int b) noexcept {
        for (int c = 0; c < C; ++c)
        {
            readers[c]->pointA = { a, tables[c][a] };
            readers[c]->pointB = { b, tables[c][b] };
        }
    };

    // A read that continues where the previous one left off keeps its case, and in the fast
    // case the filtered points that the previous read's final walk reached; anything else
    // starts from the table itself, in the case its first speed asks for.
    const bool continues = r.caseKnown && i0 == r.endIndex;
    const bool continuesFastRead = continues && r.lastWasFast && r.pointB.index == i1 && r.walkIndex == i1;
    if (! continuesFastRead)
    {
        loadPoints (i0, i1);
        r.pointsFiltered = false;
    }
    if (! continues || (r.lastWasFast && ! continuesFastRead))
    {
        r.caseKnown = false;
        r.lastIndex = i0;
    }
    r.walkIndex = i1;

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
        const auto j0 = placeIndex ((int) f, length, wrap);
        const auto j1 = placeIndex ((int) f + 1, length, wrap);

        if (r.needsRetune (a))
            for (int c = 0; c < C; ++c)
                readers[c]->tune (a);

        // How far the table index moved with this output sample, along the direction of travel.
        auto advance = forward ? j0 - r.lastIndex : r.lastIndex - j0;
        if (wrap)
            advance = wrapIndex (advance, length);
        r.lastIndex = j0;

        // The two cases represent the same filtered signal, the fast one with its filters
        // clocked by table samples, the slow one by output samples. Going on in the same
        // direction, a change of case waits for the sample at which the two clocks agree, so the
        // output does not jump by the filters' lag: into the fast case when the index moves on
        // by two or more (the walk then filters both points, one table sample after the slow
        // case's last input), out of it after a sample that left the index where it was (the
        // walk's last sample is then where the position is).
        const bool wanted = isFastReadSpeed (a);
        if (forward != r.lastForward || ! r.caseKnown)
            fast = wanted;
        else if (wanted && ! fast)
            fast = advance >= 2;
        else if (! wanted && fast)
            fast = r.lastAdvance != 0;
        r.lastAdvance = advance;
        r.caseKnown = true;

        if (fast)
        {
            if (forward != r.lastForward)
            {
                r.walkIndex = j1;
                loadPoints (j0, j1);
            }
            catchUp<C> (readers, j1, tables, length, forward, wrap);
            r.pointsFiltered = true;
        }
        else
        {
            r.walkIndex = j1;
            if (forward != r.lastForward || r.pointsFiltered)
            {
                // Filtered points from the fast case would be filtered twice here.
                loadPoints (j0, j1);
                r.pointsFiltered = false;
            }
            else
            {
                const bool reloadA = r.pointA.index != j0, reloadB = r.pointB.index != j1;
                for (int c = 0; c < C; ++c)
                {
                    if (reloadA)
                        readers[c]->pointA = { j0, tables[c][j0] };
                    if (reloadB)
                        readers[c]->pointB = { j1, tables[c][j1] };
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

        for (int c = 0; c < C; ++c)
        {
            auto& reader = *readers[c];
            auto y = reader.pointA.value + (reader.pointB.value - reader.pointA.value) * frac;
            if (! fast)
                y = reader.filter (y);

            if (! std::isfinite (y))
            {
                // Never let one bad value live on in the filters.
                for (auto& lp : reader.lowPasses)
                    lp.reset (0.0f);
                y = 0.0f;
            }

            outs[c][k] = y;
        }
        r.lastForward = forward;
    }

    r.endIndex = placeIndex ((int) std::floor (pos), length, wrap);
    auto e = (int) std::floor (pos) + 1;
    e = wrap ? wrapIndex (e, length) : juce::jlimit (0, length - 1, e);
    if (fast && r.walkIndex != e)
        catchUp<C> (readers, e, tables, length, r.lastForward, wrap);

    r.lastWasFast = fast;

    for (int c = 0; c < C; ++c)
    {
        auto& reader = *readers[c];
        if (c > 0)
            reader.takeWalkFrom (r);
        for (auto& lp : reader.lowPasses)
            lp.snapToZero();
    }

    return total;
}
