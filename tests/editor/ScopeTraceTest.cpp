// The circle scope's curve: any output stream, however hostile, strokes with curved joints and no
// assertion, and the curve stays where the samples put it.
#include "editor/ScopeTrace.h"
#include "tests/common/QuenvarTest.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
struct StreamCase
{
    const char* name;
    float spin;
    std::function<float (int)> sample;
};

const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();
// The slowest spin the scope keeps (a smaller one is rescued to ten times its size, reversed).
constexpr float slowestSpin = 0.00011f;

const StreamCase streamCases[] = {
    { "alternating full scale, slowest spin", slowestSpin, [] (int i) { return i % 2 == 0 ? 1.0f : -1.0f; } },
    { "alternating full scale, slowest spin backwards", -slowestSpin, [] (int i) { return i % 2 == 0 ? 1.0f : -1.0f; } },
    { "alternating full scale, no spin", 0.0f, [] (int i) { return i % 2 == 0 ? 1.0f : -1.0f; } },
    { "alternating clamped to ±10", slowestSpin, [] (int i) { return i % 2 == 0 ? 1.0e6f : -1.0e6f; } },
    { "out to a peak and back (quarter rate)", slowestSpin, [] (int i) { return i % 2 == 0 ? 0.0f : (i % 4 == 1 ? 0.9f : -0.9f); } },
    { "peaks on one side only", slowestSpin, [] (int i) { return i % 2 == 0 ? 0.2f : 0.9f; } },
    { "silence", slowestSpin, [] (int) { return 0.0f; } },
    { "constant level", slowestSpin, [] (int) { return 0.5f; } },
    { "denormal noise", slowestSpin, [] (int i) { return (i % 3 - 1) * 1.0e-30f; } },
    { "NaN and inf among peaks", slowestSpin,
      [] (int i) {
          const float values[] = { 1.0f, nan, -1.0f, inf, 1.0f, -inf, -1.0f, 0.5f };
          return values[i % 8];
      } },
    { "slow sine", 0.05f, [] (int i) { return 0.8f * std::sin (0.01f * (float) i); } },
};

/** The scope's images: the largest and a small one. */
const juce::Point<int> imageSizes[] = { { 1280, 720 }, { 300, 120 } };

constexpr int frames = 4, frameLength = 512;

/** The trail's turn and zoom of a frame, as the scope makes them (largest rotation and zoom). */
juce::AffineTransform trailTransform (float height)
{
    const auto pivot = height * 0.5f;
    return juce::AffineTransform::rotation (0.04f * juce::MathConstants<float>::halfPi, pivot, pivot).scaled (1.1f, 1.1f, pivot, pivot);
}

std::vector<float> frameSamples (const StreamCase& c, int frame)
{
    std::vector<float> samples (frameLength);
    for (int i = 0; i < frameLength; ++i)
        samples[(size_t) i] = c.sample (frame * frameLength + i);
    return samples;
}

/** The points the scope's rule gives one frame, every sample one (the start the last frame's
    end, moved with the trail). */
std::vector<juce::Point<float>> rulePoints (const std::vector<float>& samples, ScopeTrace::State& state, float spin, float H,
                                            const juce::AffineTransform& transform)
{
    std::vector<juce::Point<float>> points;
    if (state.hasLastPoint)
        points.push_back (state.lastPoint.transformedBy (transform));
    const auto n = (int) samples.size();
    for (int i = 0; i < n; ++i)
    {
        const auto s = std::isfinite (samples[(size_t) i]) ? juce::jlimit (-10.0f, 10.0f, samples[(size_t) i]) : 0.0f;
        state.angle += spin;
        const juce::Point<float> p (std::cos (state.angle) * s * H / 5.0f + H / 2.0f, std::sin (state.angle) * s * H / 5.0f + H / 2.0f);
        const auto weight = 1.0f - (float) i / (float) n;
        points.push_back (p + (p.transformedBy (transform) - p) * weight);
        state.lastPoint = points.back();
        state.hasLastPoint = true;
    }
    state.angle = std::fmod (state.angle, juce::MathConstants<float>::twoPi);
    return points;
}

std::vector<juce::Point<float>> pathPoints (const juce::Path& path)
{
    std::vector<juce::Point<float>> points;
    for (juce::Path::Iterator it (path); it.next();)
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            points.emplace_back (it.x1, it.y1);
    return points;
}

float distanceToNearest (juce::Point<float> p, const std::vector<juce::Point<float>>& points)
{
    auto best = std::numeric_limits<float>::max();
    for (const auto& q : points)
        best = juce::jmin (best, p.getDistanceFrom (q));
    return best;
}
} // namespace

class ScopeTraceTest : public QuenvarTest
{
};

TEST_F (ScopeTraceTest, HostileStreamsStrokeWithCurvedJointsInsideTheirBounds)
{
    const juce::PathStrokeType stroke (1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    for (const auto& size : imageSizes)
    {
        const auto H = (float) size.y;
        const auto image = juce::Rectangle<float> (0.0f, 0.0f, (float) size.x, H);
        const auto transform = trailTransform (H);
        for (const auto& c : streamCases)
        {
            SCOPED_TRACE (std::string (c.name) + " at " + std::to_string (size.x) + " x " + std::to_string (size.y));
            ScopeTrace::State state;
            for (int frame = 0; frame < frames; ++frame)
            {
                const auto samples = frameSamples (c, frame);
                juce::Path path;
                ScopeTrace::build (path, state, samples.data(), frameLength, c.spin, H, transform);

                // A JUCE assertion in the stroker fails the test by itself.
                juce::Path outline;
                stroke.createStrokedPath (outline, path);
                if (path.getBounds().isEmpty())
                    continue;
                // No spike out of a joint: the outline is the curve widened by half the stroke.
                const auto outlineBounds = outline.getBounds();
                EXPECT_TRUE (path.getBounds().expanded (1.0f).contains (outlineBounds)) << outlineBounds.toString();
                // Within ±1 (and outside the clamped case) the whole curve lies on the image.
                if (std::strstr (c.name, "±10") == nullptr)
                {
                    EXPECT_TRUE (image.contains (outlineBounds)) << outlineBounds.toString();
                }
            }
        }
    }
}

TEST_F (ScopeTraceTest, CurveStaysWithinHalfAPixelOfEverySample)
{
    for (const auto& size : imageSizes)
    {
        const auto H = (float) size.y;
        const auto transform = trailTransform (H);
        for (const auto& c : streamCases)
        {
            SCOPED_TRACE (std::string (c.name) + " at " + std::to_string (size.x) + " x " + std::to_string (size.y));
            ScopeTrace::State built, rule;
            for (int frame = 0; frame < frames; ++frame)
            {
                const auto samples = frameSamples (c, frame);
                juce::Path path;
                ScopeTrace::build (path, built, samples.data(), frameLength, c.spin, H, transform);
                const auto expected = rulePoints (samples, rule, c.spin, H, transform);
                const auto points = pathPoints (path);

                // The frames carry on alike: the curve's end and angle follow the rule exactly.
                ASSERT_EQ (built.lastPoint, rule.lastPoint);
                ASSERT_EQ (built.angle, rule.angle);
                ASSERT_FALSE (points.empty());
                EXPECT_EQ (points.front(), expected.front());

                // Both ways: no point of the curve strays, no sample is lost.
                float worstBuilt = 0.0f, worstRule = 0.0f;
                for (const auto& p : points)
                    worstBuilt = juce::jmax (worstBuilt, distanceToNearest (p, expected));
                for (const auto& p : expected)
                    worstRule = juce::jmax (worstRule, distanceToNearest (p, points));
                EXPECT_LE (worstBuilt, 0.5f);
                EXPECT_LE (worstRule, 0.5f);
            }
        }
    }
}

TEST_F (ScopeTraceTest, NothingBeforeTheFirstSamples)
{
    ScopeTrace::State state;
    juce::Path path;
    ScopeTrace::build (path, state, nullptr, 0, slowestSpin, 100.0f, {});
    EXPECT_TRUE (path.isEmpty());
    EXPECT_FALSE (state.hasLastPoint);
}
