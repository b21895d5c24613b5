#pragma once

#include "dsp/filters/MirrorCascade.h"

/** Filter A and its mirror image B added: in the notch modes the resonance sets the depth of the
    two notches (none at 0, 1 - 10^-1.2 of full depth at 10). See MirrorCascade. */
class MirrorSVF final : public MirrorCascade
{
public:
    MirrorSVF() : MirrorCascade (BranchMix::sum) {}
};
