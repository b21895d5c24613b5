#pragma once

#include <JuceHeader.h>

/** The circle scope's curve: each output sample a point at the radius of its value from the
    centre, at an angle that advances by the spin every sample. The path is built so that the
    curved-joint stroker always sees a clear turn: a point that hardly moves from the last one is
    left out, and where the curve would turn straight back (a peak of the signal, the spin at its
    slowest), a tiny sideways step goes in first, splitting the reversal into two plain turns.
    Neither is visible under the stroke. */
class ScopeTrace
{
public:
    /** Where the curve stands between frames. */
    struct State
    {
        float angle = 0.0f;
        juce::Point<float> lastPoint;
        bool hasLastPoint = false;
    };

    /** Points closer than this to the last one are left out (px; the stroker merges steps shorter
        than 0.01 px, which could make a reversal of its own). */
    static constexpr float minStep = 0.02f;
    /** The sideways step before a reversal (px). */
    static constexpr float sideStep = 0.1f;

    /** Adds one frame's curve to `path`: the samples (non-finite ones as silence, the rest
        limited to ±10) around the centre of a `height` × `height` square, the oldest moved fully
        by `trailTransform` (the trail's turn and zoom since the last frame), the newest not at
        all. It goes on from the last frame's end, or starts at its own first point. */
    static void build (juce::Path& path, State& state, const float* samples, int numSamples, float spin, float height,
                       const juce::AffineTransform& trailTransform);
};
