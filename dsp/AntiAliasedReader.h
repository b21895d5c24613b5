#pragma once

#include <JuceHeader.h>

#include "dsp/TptLowPass.h"

#include <algorithm>
#include <array>
#include <cmath>

/** Speed magnitude above which a reader walks and filters every table sample it passes
    (the fast case); at or below it the interpolated output is filtered instead. */
inline constexpr float antiAliasFastSpeed = 1.0001f;

/** True when a read at this speed magnitude (table samples per output sample) takes the
    fast case of AntiAliasedReader. */
[[nodiscard]] constexpr bool isFastReadSpeed (float speedMagnitude) noexcept
{
    return speedMagnitude > antiAliasFastSpeed;
}

/** Cut-off in Hz, at the reader's fixed 48 kHz filter rate, for a read at this speed
    magnitude: half the slower of the two sample rates (table or output), kept within
    1200 .. 21600 Hz. */
[[nodiscard]] float antiAliasCutoffHz (float speedMagnitude) noexcept;

/** Reads a table of samples (one channel of a delay ring) at a fractional position that moves
    by a per-sample speed, interpolating linearly and keeping the result free of aliasing with
    two low-passes in series whose cut-off follows the speed.

    Faster than one table sample per output sample, every table sample the position passes is
    filtered on the way; at one or slower, the interpolated output is filtered. The same two
    filters serve both cases. Going on in one direction, a read passing between them changes case
    at the first sample where the two agree (the index moving on by two or more, or staying put),
    so the output never jumps by the filters' lag; until then the previous case goes on.

    Audio thread only. Nothing allocates after construction. */
class AntiAliasedReader
{
public:
    /** What a read does at the table's ends: clamps indices into the table, or wraps them as a
        ring does. */
    enum class TableEnds
    {
        clamp,
        wrap
    };

    /** Builds the reader with its two low-passes, reset to 0. */
    AntiAliasedReader();

    /** Sets both interpolation points and both filters' states to the value and restarts the
        catch-up walk at index 0. The speed the filters are tuned for and the direction of
        travel are kept. Call at the owner's prepare. */
    void reset (float value) noexcept;

    /** Retunes the filters for a speed magnitude (table samples per output sample). Changes of
        less than 5 % of the mean speed (and never more than 0.01) keep the present tuning. */
    void setSpeed (float speedMagnitude) noexcept;

    /** Writes one output sample per speed into out: the table at the fractional position
        start, which then moves by speeds[k] after output sample k. With `TableEnds::wrap` the
        table is a ring (positions taken modulo length); with `clamp`, indices are clamped into
        the table. The table must hold at least two samples. Returns the total distance moved. */
    double readBlock (float* out, const float* table, int length, double start,
                      const float* speeds, int numSpeeds, TableEnds ends) noexcept;

    /** Reads two tables (the channels of one ring) at the same positions and speeds with two
        readers, exactly as readBlock on each would, deciding the walk and the case once for both.
        The two readers must have been reset and read together (the chorus's channels are). */
    static double readBlockPair (AntiAliasedReader& first, AntiAliasedReader& second,
                                 float* out0, float* out1, const float* table0, const float* table1,
                                 int length, double start, const float* speeds, int numSpeeds, TableEnds ends) noexcept;

    /** The cut-off (Hz at the 48 kHz filter rate) the filters are tuned to now. */
    [[nodiscard]] float getCutoffHz() const noexcept { return lowPasses[0].getCutoffFrequency(); }

    /** The speed magnitude the filters were last tuned for (0 before the first read). */
    [[nodiscard]] double getTunedSpeed() const noexcept { return lastSpeed; }

private:
    struct Point
    {
        int index = 0;
        float value = 0.0f;
    };

    /** The speed the filters count as tuned for after tuning them for this speed magnitude. */
    [[nodiscard]] static double tunedSpeed (float speedMagnitude) noexcept
    {
        return std::max (0.001, (double) speedMagnitude);
    }

    /** True when a read at this speed magnitude moved far enough from the tuned speed to retune. */
    [[nodiscard]] static bool needsRetune (double tuned, float speedMagnitude) noexcept
    {
        const auto s = tunedSpeed (speedMagnitude);
        const auto threshold = std::min (0.05 * (tuned + s) / 2.0, 0.01);
        return threshold <= std::abs (tuned - s);
    }

    /** A distance from the tuned speed within which needsRetune is false for certain: half the
        smallest threshold it can apply there (the threshold is min (0.025 (tuned + s), 0.01), and
        within this distance tuned + s is above 1.98 tuned). */
    [[nodiscard]] static double calmDistance (double tuned) noexcept { return 0.5 * std::min (0.025 * tuned, 0.01); }

    void tune (float speedMagnitude) noexcept;

    template <int C>
    static double read (AntiAliasedReader* const* readers, float* const* outs, const float* const* tables,
                        int length, double start, const float* speeds, int numSpeeds, bool wrap) noexcept;
    template <int C, bool wrap>
    static double readAlong (AntiAliasedReader* const* readers, float* const* outs, const float* const* tables,
                             int length, double start, const float* speeds, int numSpeeds) noexcept;
    [[nodiscard]] static int wrapIndex (int index, int length) noexcept;

    double lastSpeed = 0.0;
    int walkIndex = 0;
    bool lastForward = true;
    bool lastWasFast = false;
    bool pointsFiltered = false; // the points hold filtered values (the fast case's walk)
    bool caseKnown = false;      // a previous sample of this read chose a case
    int lastIndex = 0;           // the previous output sample's lower table index
    int lastAdvance = 1;         // how far the index moved with the previous output sample
    int endIndex = 0;            // the lower table index where the last read stopped
    Point pointA, pointB;
    std::array<TptLowPass, 2> lowPasses;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AntiAliasedReader)
};
