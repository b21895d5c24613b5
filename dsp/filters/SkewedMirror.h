#pragma once

#include "dsp/filters/MirrorCascade.h"

/** Filter A and its mirror image B crossfaded by the cutoff's place in the range: only A with
    the cutoff at 20 Hz, only B at 0.49 fs. See MirrorCascade. */
class SkewedMirror final : public MirrorCascade
{
public:
    SkewedMirror() : MirrorCascade (BranchMix::skewed) {}
};
