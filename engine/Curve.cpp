/*
 * Keeps a breakpoint curve as an owned point list under a reentrant lock, evaluates it by straight
 * or quadratic segments, and draws a 500-step display path. updatePath sorts the points, redraws
 * the path and bumps a version counter. The audio thread compares that version with the one it
 * last copied and, when a try-lock succeeds, copies the points into a fixed array it then
 * evaluates without locking.
 */
#include "engine/Curve.h"
#include "engine/StoredValues.h"

#include <algorithm>
#include <cmath>

namespace
{
template <typename T>
T readOr (const juce::ValueTree& tree, const char* key, T current)
{
    const auto v = tree.getProperty (key);
    // An absent property keeps the current value; a present one goes through StoredValues with the
    // current value as the fallback.
    if (v.isVoid())
        return current;

    if constexpr (std::is_same_v<T, bool>)
        return StoredValues::toBool (v, current);
    else if constexpr (std::is_same_v<T, int>)
        return StoredValues::toInt (v, current, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    else
        return StoredValues::toFloat (v, current);
}
} // namespace

void CurvePoint::saveState (juce::ValueTree tree) const
{
    tree.setProperty ("x", x, nullptr);
    tree.setProperty ("y", y, nullptr);
    tree.setProperty ("active", active, nullptr);
    tree.setProperty ("curve_x", curve_x, nullptr);
    tree.setProperty ("curve_y", curve_y, nullptr);
    tree.setProperty ("curveType", curveType, nullptr);
}

void CurvePoint::loadState (const juce::ValueTree& tree)
{
    x = readOr (tree, "x", x);
    y = readOr (tree, "y", y);
    active = readOr (tree, "active", active);
    curve_x = readOr (tree, "curve_x", curve_x);
    curve_y = readOr (tree, "curve_y", curve_y);
    curveType = readOr (tree, "curveType", curveType);
}

//==================================================================================================
Curve::Curve()
{
    auto* first = points.add (new CurvePoint());
    first->x = 0.0f;
    first->y = 0.0f;
    auto* last = points.add (new CurvePoint());
    last->x = 1.0f;
    last->y = 1.0f;
    updatePath (0.0f, 1.0f);
}

Curve::~Curve() = default;

namespace
{
/** The evaluation rule over n points in list order; at (i) gives point i. */
template <typename At>
float evaluateWith (int n, At&& at, float x) noexcept
{
    if (n <= 0)
        return 0.0f;

    // Positions outside the first and last points take those points' values; the scan below relies
    // on points sorted by x, as updatePath leaves them.
    if (x <= at (0).x)
        return at (0).y;
    if (x >= at (n - 1).x)
        return at (n - 1).y;

    int i = 0;
    // Finds the first point whose x exceeds x; because x lies strictly inside the outer points, i
    // ends between 1 and n - 1 for a sorted list.
    while (i < n && x >= at (i).x)
        ++i;
    if (i <= 0 || i >= n)
        return at (n - 1).y;

    const auto& a = at (i - 1);
    const auto& b = at (i);
    const auto span = b.x - a.x;
    const auto t = span != 0.0f ? (x - a.x) / span : 0.0f;

    switch (a.curveType)
    {
        case 0:
            return a.y + (b.y - a.y) * t;
        case 1:
        {
            const auto h = juce::jlimit (0.0f, 1.0f, t);
            // Quadratic Bezier from 0 to 1 with control value a.curve_y: at h = 0.5 and curve_y =
            // 0.5 the factor is 2*0.5*0.25 + 0.25 = 0.5, the straight-line value, while curve_y =
            // 1 gives 0.75.
            return a.y + (b.y - a.y) * (2.0f * a.curve_y * (h - h * h) + h * h);
        }
        default:
            return 1.0f;
    }
}
} // namespace

float Curve::evaluatePoints (const CurvePoint* pts, int numPoints, float x) noexcept
{
    return evaluateWith (
        numPoints, [pts] (int i) -> const CurvePoint& { return pts[i]; }, x);
}

float Curve::evaluate (float x) const
{
    const juce::ScopedLock sl (lock);
    return evaluateWith (
        points.size(), [this] (int i) -> const CurvePoint& { return *points.getUnchecked (i); }, x);
}

void Curve::updatePath (float from, float to)
{
    {
        const juce::ScopedLock sl (lock);
        path.clear();

        if (! points.isEmpty())
        {
            std::stable_sort (points.begin(), points.end(),
                              [] (const CurvePoint* a, const CurvePoint* b) { return a->x < b->x; });

            for (int i = 0; i < 500; ++i)
            {
                const auto x = (float) i / 500.0f * (to - from) + from;
                // Stored as 1 minus the value, so larger values appear higher when y grows
                // downward.
                const auto y = 1.0f - evaluate (x);
                if (i == 0)
                    path.startNewSubPath (x, y);
                else
                    path.lineTo (x, y);
            }
        }

        // Bumped under the lock after the sort, so a copy taken under the lock never pairs a new
        // version with half-sorted points.
        version.fetch_add (1, std::memory_order_release);
    }
    sendChangeMessage();
}

void Curve::saveState (juce::ValueTree tree) const
{
    tree.removeAllChildren (nullptr);

    const juce::ScopedLock sl (lock);
    tree.setProperty ("numPts", points.size(), nullptr);
    tree.setProperty ("windowLength", windowLength, nullptr);

    for (int i = 0; i < points.size(); ++i)
    {
        juce::ValueTree child ("pt" + juce::String (i));
        points.getUnchecked (i)->saveState (child);
        tree.appendChild (child, nullptr);
    }
}

void Curve::loadState (const juce::ValueTree& tree)
{
    {
        const juce::ScopedLock sl (lock);

        windowLength = readOr (tree, "windowLength", 1.0f);

        // A negative or unreadable count counts as missing: the curve keeps its points.
        const auto stored = readOr (tree, "numPts", -1);
        // For example a stored count of 1000 becomes 512; a valid count adds default points or
        // drops points from the end.
        const auto n = stored < 0 ? points.size() : juce::jmin (stored, (int) maxPoints);

        while (points.size() < n)
            points.add (new CurvePoint());
        while (points.size() > n)
            points.removeLast();

        for (int i = 0; i < n; ++i)
        {
            const auto child = tree.getChildWithName ("pt" + juce::String (i));
            if (child.isValid())
                points.getUnchecked (i)->loadState (child);
        }
    }

    updatePath (0.0f, 1.0f);
}

void Curve::refreshAudioPoints() noexcept
{
    const auto v = version.load (std::memory_order_acquire);
    if (v == audioVersion)
        return;

    const juce::ScopedTryLock sl (lock);
    // While another thread holds the lock, the previous copy stays in use and the next call tries
    // again, since the version still differs.
    if (! sl.isLocked())
        return;

    numAudioPoints = juce::jmin (points.size(), (int) maxPoints);
    for (int i = 0; i < numAudioPoints; ++i)
        audioPoints[(size_t) i] = *points.getUnchecked (i);
    audioVersion = v;
}

float Curve::evaluateAudio (float x) const noexcept
{
    return evaluatePoints (audioPoints.data(), numAudioPoints, x);
}
