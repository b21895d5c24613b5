#pragma once

#include "dsp/filters/LadderBase.h"

/** The classic ladder: feedback gain up to 3.75, four solver iterations per sample. */
class LadderFilter final : public LadderBase
{
public:
    LadderFilter() : LadderBase (Variant::classic) {}
};
