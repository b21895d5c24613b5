#include "dsp/BlepTable.h"

#include "dsp/MinBlepKernel.h"

BlepTableSet buildBlepTables()
{
    // Cut-offs halve from 0.9 to 0.225, then from 0.112; the last is raised to the kernel's floor.
    static constexpr float cutoffs[numBlepLevels] = { 0.9f, 0.45f, 0.225f, 0.112f, 0.056f, 0.028f,
                                                      0.014f, 0.007f, 0.0035f, 0.00175f, 0.000875f };
    BlepTableSet tables;

    // One running integral for every level, as long as the longest (the levels grow in length):
    // the tables themselves are the only memory the build leaves written.
    std::vector<double> ramp;

    for (int level = 0; level < numBlepLevels; ++level)
    {
        MinBlepKernel kernel;
        kernel.factor = 4.0f;
        kernel.setCutoff (cutoffs[level]);

        auto& table = tables[(size_t) level];
        const int length = kernel.getNumPoints();
        table.length = length;
        table.step.assign (kernel.getPoints(), kernel.getPoints() + length);

        // Fade the last tenth linearly towards 0.
        const int fadeStart = (int) (length * 0.9);
        for (int j = fadeStart; j < length; ++j)
            table.step[(size_t) j] *= 1.0f - (float) (j - fadeStart) / (float) (length - fadeStart);

        // Running (trapezoid) integral, with the line from its first to its last value removed.
        ramp.resize ((size_t) length);
        ramp[0] = 0.0;
        for (int j = 1; j < length; ++j)
            ramp[(size_t) j] = ramp[(size_t) j - 1] + (table.step[(size_t) j - 1] + table.step[(size_t) j]) * 0.5;

        const double end = ramp[(size_t) length - 1];
        table.ramp.reserve ((size_t) length);
        for (int j = 0; j < length; ++j)
            table.ramp.push_back (length > 1 ? (float) (ramp[(size_t) j] - (double) j * end / (length - 1)) : 0.0f);
    }

    return tables;
}

const BlepTableSet& getBlepTables()
{
    static const BlepTableSet tables = buildBlepTables();
    return tables;
}
