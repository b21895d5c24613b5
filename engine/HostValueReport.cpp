/*
 * A per-thread flag, raised while a Scope lives, marks reports made meanwhile as repairs.
 */
#include "engine/HostValueReport.h"

namespace
{
thread_local bool reportingRepairedValue = false;
} // namespace

HostValueReport::Scope::Scope() noexcept
    : previous (reportingRepairedValue)
{
    reportingRepairedValue = true;
}

HostValueReport::Scope::~Scope()
{
    // Restoring the prior value lets scopes nest.
    reportingRepairedValue = previous;
}

bool HostValueReport::isRepairReport() noexcept
{
    return reportingRepairedValue;
}
