#pragma once

namespace quenvar::bench
{
/** Points the user and machine data roots at folders under the system's temporary folder
    ("quenvar-bench/user", "quenvar-bench/machine"), so that settings, accounts and folders that
    benchmarked modules create never land in the user's real data folder. Call it at the start
    of every benchmark that builds a module, a parameter or the shared data. */
void useScratchDataRoots();
} // namespace quenvar::bench
