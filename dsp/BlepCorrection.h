#pragma once

/** One pending or running band-limited step correction of the waveform generator's hard-synced
    wave: a decaying residual curve, scaled by the size of the jump it softens, added to the
    output from a point inside the block on. A slot is free when neither pending nor running. */
struct BlepCorrection
{
    /** Samples from the start of the current block until the correction starts; -1 when not pending. */
    double delay = -1.0;
    /** Read position in the correction curves; -1 when not running. */
    double position = -1.0;
    /** Weights of the step residual added to channels 0 and 1. */
    float stepL = 0.0f, stepR = 0.0f;
    /** Weights of the ramp residual added to channels 0 and 1. */
    float rampL = 0.0f, rampR = 0.0f;
    /** Table level: the integer part selects tables k and k + 1, the fraction blends them. */
    float level = 0.0f;
    /** Normalises the blended ramp residual to a peak of 1; 0 until first needed. */
    float rampScale = 0.0f;

    [[nodiscard]] bool isPending() const noexcept { return delay >= 0.0; }
    [[nodiscard]] bool isRunning() const noexcept { return position >= 0.0; }
    [[nodiscard]] bool isFree() const noexcept { return delay < 0.0 && position < 0.0; }
    void free() noexcept { *this = {}; }
};
