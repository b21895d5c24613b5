#pragma once

#include <JuceHeader.h>

#include <array>
#include <atomic>

/** One breakpoint of a Curve: a position and value (0..1) and the segment that starts here. */
struct CurvePoint
{
    bool active = false;  ///< carried in the state for the editor
    float x = 0.5f;       ///< position 0..1
    float y = 0.5f;       ///< value 0..1
    float curve_x = 0.5f; ///< horizontal place of the segment's bend handle (editor only)
    float curve_y = 0.5f; ///< control value of the quadratic segment (0.5: straight)
    int curveType = 1;    ///< 0 straight line, 1 quadratic; any other kind evaluates to 1.0

    /** Writes "x", "y", "active", "curve_x", "curve_y", "curveType". */
    void saveState (juce::ValueTree tree) const;

    /** Reads the same keys, keeping the current value of any that is absent or not finite. */
    void loadState (const juce::ValueTree& tree);
};

/** A breakpoint curve over positions 0..1, joined by straight or quadratic segments, with a
    display path of 500 samples. The curve editor changes the points under the curve's lock and
    then calls updatePath, which publishes them to the audio thread.

    Threads: points, evaluate and updatePath on the message or load thread under the lock. The
    audio thread plays its own copy of the points (refreshAudioPoints, evaluateAudio), taken with
    a try-lock after each publication; while the lock is busy it keeps the previous copy. */
class Curve : public juce::ChangeBroadcaster
{
public:
    /** Most points a curve holds; a state asking for more is limited to this. */
    static constexpr int maxPoints = 512;

    /** The default curve: points (0, 0) and (1, 1), quadratic with straight control: y = x. */
    Curve();
    ~Curve() override;

    /** The curve's value at x (0 without points). Takes the lock. */
    [[nodiscard]] float evaluate (float x) const;

    /** Sorts the points by x, rebuilds the display path between `from` and `to`, publishes the
        points to the audio thread and broadcasts a change. */
    void updatePath (float from, float to);

    /** Writes "numPts", "windowLength" and one child "pt<i>" per point (after removing the
        tree's children). */
    void saveState (juce::ValueTree tree) const;

    /** Reads a curve saved by saveState; the point count is limited to maxPoints, and a missing
        point child leaves that point as it is. Never changes the given tree. */
    void loadState (const juce::ValueTree& tree);

    /** Brings the audio thread's copy of the points up to date. Audio thread; never waits. */
    void refreshAudioPoints() noexcept;

    /** The value at x from the audio thread's copy. Audio thread. */
    [[nodiscard]] float evaluateAudio (float x) const noexcept;

    /** The points (guarded by getLock). */
    juce::OwnedArray<CurvePoint> points;

    /** The display path (message thread). */
    juce::Path path;

    /** The play position the editor last stored (above 0 draws a marker). */
    std::atomic<float> lastPosition { 0.0f };

    /** Carried in the state as "windowLength". */
    float windowLength = 1.0f;

    /** The lock around the points (reentrant). */
    [[nodiscard]] juce::CriticalSection& getLock() const noexcept { return lock; }

    /** The value of a point list at x (the evaluation rule). */
    static float evaluatePoints (const CurvePoint* pts, int numPoints, float x) noexcept;

private:
    mutable juce::CriticalSection lock;

    std::atomic<int> version { 0 };
    std::array<CurvePoint, maxPoints> audioPoints;
    int numAudioPoints = 0;
    int audioVersion = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Curve)
};
