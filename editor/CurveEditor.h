#pragma once

#include <JuceHeader.h>

#include "engine/Curve.h"
#include "ui/SyncRepaintComponent.h"

#include <functional>

/** Draws and edits a breakpoint Curve: a double click adds a point (or removes the one under the
    mouse); a click selects, Shift-click adds or removes one point, a drag from an empty spot draws
    a lasso; dragging moves the selection together and dragging a segment bends it from its
    handle. Ctrl+C and Ctrl+V copy and paste points at the last click, Delete and Backspace remove
    the selection.

    Every change of the points holds the curve's lock only for the change itself and ends with
    Curve::updatePath, which hands the points to the audio thread. Painting draws a copy taken
    under a brief lock, so the audio thread's try-lock never meets a repaint. The editor keeps
    pointers to points (selection, drag origins, pressed point) but uses only those the curve
    still lists, since a load with fewer points frees the rest. Message thread. */
class CurveEditor : public SyncRepaintComponent,
                    public juce::ChangeListener,
                    public juce::KeyListener
{
public:
    /** An editor of the curve (not owned; may be null: then it draws an empty field). */
    explicit CurveEditor (Curve* curveToEdit);
    ~CurveEditor() override;

    /** Edits another curve: ignored for null or the current one; otherwise the selection goes
        and the new curve's path is rebuilt over 0..1. */
    void setCurve (Curve* newCurve);

    /** The edited curve (null when none). */
    [[nodiscard]] Curve* getCurve() const noexcept { return curve; }

    /** The selected points that the curve still lists, in selection order. */
    [[nodiscard]] juce::Array<CurvePoint*> getSelection();

    /** Called in the middle of every paint, after the curve has been copied and before it is
        drawn (tests hold a paint there). */
    std::function<void()> whilePainting;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;

    /** Does nothing: the editor repaints at its own pace. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

protected:
    /** A point as the paint copied it. */
    struct DrawnPoint
    {
        float x = 0.0f, y = 0.0f, curve_x = 0.5f, curve_y = 0.5f;
        bool selected = false;
    };

    /** Draws the curve copy: path, points, the bend handles the mouse is near and the play
        position. */
    virtual void drawCurve (juce::Graphics& g);

    /** Drawing hooks; nothing here. The first runs right before drawCurve, the second after
        the lasso. */
    virtual void drawUnderCurve (juce::Graphics&) {}
    virtual void drawOverCurve (juce::Graphics&) {}

    /** The copy the current paint draws. */
    juce::Array<DrawnPoint> drawnPoints;
    juce::Path drawnPath;
    float drawnPlayPosition = 0.0f;

private:
    [[nodiscard]] juce::Point<float> toPixels (float x, float y) const noexcept;
    [[nodiscard]] CurvePoint* hitPoint (juce::Point<float> mouse) const;
    [[nodiscard]] int hitSegment (juce::Point<float> mouse) const;
    /** Drops from the selection, the drag origins and the pressed point what the curve no longer
        lists. Call with the curve's lock held. */
    void forgetStalePoints();
    void copySelection();
    void paste();
    void deleteSelection();
    void bendAt (juce::Point<float> mouse, float downX);
    void takeDrawnCopy();

    Curve* curve = nullptr;
    juce::Array<CurvePoint*> selection;
    juce::HashMap<CurvePoint*, juce::Point<float>> dragOrigins;
    CurvePoint* pressedPoint = nullptr;
    juce::Point<float> lastMouse { -1.0f, -1.0f };
    juce::Point<float> hoverPosition; ///< where the last mouse move was
    bool hovering = false;            ///< the mouse moved over the editor and has not left
    juce::Rectangle<float> lasso;
    bool lassoActive = false;
    juce::Array<CurvePoint> clipboard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveEditor)
};
