#pragma once

#include "dsp/filters/LadderBase.h"

/** The ladder with a stronger drive range (1 .. 20), a weaker feedback law (up to 3), a solver
    that iterates until it converges (at most 16 times), a level compensation of (1 + feedback)
    and a display response capped at 16 in the shelving modes. */
class ModernLadderFilter final : public LadderBase
{
public:
    ModernLadderFilter() : LadderBase (Variant::modern) {}
};
