#pragma once

#include <JuceHeader.h>

class Curve;

/** Draws a Curve and edits its points: a click adds a point, a drag moves the nearest one, a
    double click removes it. Every edit holds the curve's lock and ends with updatePath (0, 1).
    While the curve's last position is above 0 a marker shows it. Message thread. */
class CurveEditor : public juce::Component,
                    public juce::ChangeListener
{
public:
    explicit CurveEditor (Curve& curveToEdit);
    ~CurveEditor() override;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { repaint(); }

    /** Adds a point at a position and value (0..1 each). */
    void addPoint (float x, float y);

    /** Moves the point at index (clamped into 0..1). */
    void movePoint (int index, float x, float y);

    /** Removes the point at index. */
    void removePoint (int index);

private:
    [[nodiscard]] int nearestPoint (juce::Point<float> position) const;
    [[nodiscard]] juce::Point<float> toCurve (juce::Point<float> position) const;

    Curve& curve;
    int dragged = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveEditor)
};
