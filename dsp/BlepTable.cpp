#include "dsp/BlepTable.h"

#include "dsp/MinBlepKernel.h"

BlepTableSet buildBlepTables()
{
    // Cut-offs halve from 0.9 to 0.225, then from 0.112; the last is raised to the kernel's floor.
    static constexpr float cutoffs[numBlepLevels] = { 0.9f, 0.45f, 0.225f, 0.112f, 0.056f, 0.028f,
                                                      0.014f, 0.007f, 0.0035f, 0.00175f, 0.000875f };
    BlepTableSet tables;

    // The longest level is built first and one kernel serves every level: its points keep the
    // first (largest) allocation, so the build writes fresh memory only for the tables it leaves.
    MinBlepKernel kernel;
    kernel.factor = 4.0f;

    for (int level = numBlepLevels; --level >= 0;)
    {
        kernel.setCutoff (cutoffs[level]);

        auto& table = tables[(size_t) level];
        const int length = kernel.getNumPoints();
        table.length = length;
        table.step.assign (kernel.getPoints(), kernel.getPoints() + length);

        // Fade the last tenth linearly towards 0.
        const int fadeStart = (int) (length * 0.9);
        for (int j = fadeStart; j < length; ++j)
            table.step[(size_t) j] *= 1.0f - (float) (j - fadeStart) / (float) (length - fadeStart);

        // Running (trapezoid) integral, with the line from its first to its last value removed:
        // the first pass finds the last value, the second repeats the same sums and writes.
        const auto& step = table.step;
        double end = 0.0;
        for (int j = 1; j < length; ++j)
            end += (step[(size_t) j - 1] + step[(size_t) j]) * 0.5;

        table.ramp.resize ((size_t) length);
        double sum = 0.0;
        for (int j = 0; j < length; ++j)
        {
            if (j > 0)
                sum += (step[(size_t) j - 1] + step[(size_t) j]) * 0.5;
            table.ramp[(size_t) j] = length > 1 ? (float) (sum - (double) j * end / (length - 1)) : 0.0f;
        }
    }

    return tables;
}

const BlepTableSet& getBlepTables()
{
    static const BlepTableSet tables = buildBlepTables();
    return tables;
}
