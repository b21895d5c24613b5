#pragma once

#include <array>
#include <vector>

/** One level of the band-limited step tables used to soften the jumps of a hard-synced wave.

    step is the step residual: exactly 1 at its start, falling towards 0, with its last tenth faded
    linearly towards 0. ramp is the running integral of step with the straight line between its
    first and last value removed, so it is 0 at both ends. Both hold length points. */
struct BlepTable
{
    std::vector<float> step;
    std::vector<float> ramp;
    int length = 0;
};

/** Number of levels; level 0 has the highest cut-off (shortest curve), level 10 the lowest. */
inline constexpr int numBlepLevels = 11;

using BlepTableSet = std::array<BlepTable, numBlepLevels>;

/** Builds the 11 levels from scratch (cut-offs 0.9 halving to 0.001; 89 to 80,500 points).
    Deterministic: two builds in one process yield identical data. Costly (a few milliseconds);
    never call it on the audio thread. */
[[nodiscard]] BlepTableSet buildBlepTables();

/** The module's step tables, built once on first call (thread-safe) and read-only after that.
    The first call builds them, so owners call it at construction or preparation (off the audio
    thread); later calls only read and are safe on the audio thread. */
[[nodiscard]] const BlepTableSet& getBlepTables();
