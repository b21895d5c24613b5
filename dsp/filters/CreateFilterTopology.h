#pragma once

#include "dsp/filters/FilterTopology.h"

#include <memory>

/** Builds the topology with the given index (see FilterType); any index outside 0 .. 18,
    negative ones included, gives a CleanSVF. The new instance is in its constructor's state and
    must be prepared before use. Allocates: never on the audio thread. */
[[nodiscard]] std::unique_ptr<FilterTopology> createFilterTopology (int index);
