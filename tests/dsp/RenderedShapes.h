#pragma once

#include "dsp/WavetableManager.h"

#include <map>

namespace quenvar::test
{
/** The table of built-in shape type, rendered once per process (a render takes up to a second)
    and marked ready. Single-threaded callers (tests and benchmarks set-up). */
inline const WavetableGrid::Ptr& renderedShape (int type)
{
    // A grid made before the cache makes the leak checker's count outlive the cached grids.
    [[maybe_unused]] static const bool countFirst = [] { WavetableGrid probe; return true; }();
    static std::map<int, WavetableGrid::Ptr> grids;

    auto& grid = grids[type];
    if (grid == nullptr)
    {
        auto fresh = std::make_shared<WavetableGrid>();
        WavetableManager::renderAlgorithmic (*fresh, type);
        fresh->ready = true;
        grid = std::move (fresh);
    }
    return grid;
}
} // namespace quenvar::test
