#pragma once

namespace quenvar::bench
{
/** Points the user and machine data roots at fresh folders of this process under the system's
    temporary folder ("quenvar-bench/run-<process id>/user" and ".../machine", removed when the
    process ends), so that settings, accounts and folders that benchmarked modules create never
    land in the user's real data folder, nor reach a later run. Call it at the start
    of every benchmark that builds a module, a parameter or the shared data. */
void useScratchDataRoots();
} // namespace quenvar::bench
