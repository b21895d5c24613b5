#include "editor/ScopeTrace.h"

#include <cmath>

namespace
{
/** A polyline that never turns by (nearly) 180° at a joint and has no steps shorter than
    `ScopeTrace::minStep`. */
class TraceBuilder
{
public:
    explicit TraceBuilder (juce::Path& p) : path (p) {}

    void add (juce::Point<float> p)
    {
        if (! started)
        {
            path.startNewSubPath (p);
            last = p;
            started = true;
            return;
        }

        const auto step = (p - last).toDouble();
        const auto length = std::hypot (step.x, step.y);
        if (! (length > ScopeTrace::minStep))
            return;

        if (hasDirection)
        {
            // The sine of the turn below 0.01 (about half a degree) while going back: the joint's
            // arc could run either way round. Going sideways first makes two turns of about 90°.
            const auto cross = direction.x * step.y - direction.y * step.x;
            const auto dot = direction.x * step.x + direction.y * step.y;
            if (dot < 0.0 && std::abs (cross) < 0.01 * length)
            {
                const juce::Point<double> side (-direction.y, direction.x);
                lineTo (last + (side * (double) ScopeTrace::sideStep).toFloat());
                const auto rest = (p - last).toDouble();
                if (! (std::hypot (rest.x, rest.y) > ScopeTrace::minStep))
                    return;
            }
        }
        lineTo (p);
    }

private:
    void lineTo (juce::Point<float> p)
    {
        const auto step = (p - last).toDouble();
        direction = step / std::hypot (step.x, step.y);
        hasDirection = true;
        path.lineTo (p);
        last = p;
    }

    juce::Path& path;
    juce::Point<float> last;
    juce::Point<double> direction;
    bool started = false, hasDirection = false;
};
} // namespace

void ScopeTrace::build (juce::Path& path, State& state, const float* samples, int numSamples, float spin, float height,
                        const juce::AffineTransform& trailTransform)
{
    if (numSamples <= 0)
        return;

    TraceBuilder trace (path);
    if (state.hasLastPoint)
        trace.add (state.lastPoint.transformedBy (trailTransform));

    const auto H = height;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto s = std::isfinite (samples[i]) ? juce::jlimit (-10.0f, 10.0f, samples[i]) : 0.0f;
        state.angle += spin;
        const juce::Point<float> p (std::cos (state.angle) * s * H / 5.0f + H / 2.0f, std::sin (state.angle) * s * H / 5.0f + H / 2.0f);
        // The oldest sample of the frame fully transformed, the newest not at all.
        const auto weight = 1.0f - (float) i / (float) numSamples;
        const auto moved = p + (p.transformedBy (trailTransform) - p) * weight;
        trace.add (moved);
        state.lastPoint = moved;
        state.hasLastPoint = true;
    }
    state.angle = std::fmod (state.angle, juce::MathConstants<float>::twoPi);
}
