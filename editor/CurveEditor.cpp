/*
 * Implements the CurveEditor. Mouse and key handlers turn presses, drags and double clicks into
 * changes of the curve's points; each change is made under the curve's lock and followed by
 * updatePath over 0..1 once the lock is released. The hit tests map curve units (x 0..1, y 1 at
 * the top) to pixels across the whole component. Each handler that uses the selection, the drag
 * origins or the pressed point first calls forgetStalePoints under the lock, so pointers the curve
 * no longer lists are dropped before use. mouseDown records the drag origins that mouseDrag
 * offsets from, and paint draws only from a copy taken under a brief lock.
 */
#include "editor/CurveEditor.h"

#include "ui/EdgeFadeFilter.h"
#include "ui/EdgeFadedPicture.h"
#include "ui/PanelShading.h"
#include "ui/StyleColourIds.h"

namespace
{
// Half-width in pixels of the square around a drawn point that counts as a hit: a point drawn at
// (100, 50) is hit by a press from 90 to 110 across and from 40 to 60 down.
constexpr float pointHitPixels = 10.0f;
// Largest pixel distance from a segment that still counts as a press on it.
constexpr float segmentHitPixels = 12.0f;

/** Distance from p to the segment a–b: perpendicular when the projection falls between the ends,
    else to the nearer end. */
float distanceToSegment (juce::Point<float> p, juce::Point<float> a, juce::Point<float> b)
{
    // t below is the projection of p onto a–b as a fraction of its length. For a = (0, 0), b =
    // (10, 0), p = (5, 3): t = 0.5 and the distance is 3; for p = (-4, 3): t = -0.4 and the
    // distance to a is 5.
    const auto ab = b - a;
    const auto lengthSquared = ab.x * ab.x + ab.y * ab.y;
    // A segment whose ends coincide is treated as a point, which also keeps the division below
    // away from zero.
    if (lengthSquared <= 0.0f)
        return p.getDistanceFrom (a);
    const auto t = ((p - a).x * ab.x + (p - a).y * ab.y) / lengthSquared;
    if (t <= 0.0f)
        return p.getDistanceFrom (a);
    if (t >= 1.0f)
        return p.getDistanceFrom (b);
    return p.getDistanceFrom (a + ab * t);
}

/** (value − start) / (end − start) clamped to 0..1; a span of zero keeps `current`. */
float proportionOrKeep (float value, float start, float end, float current)
{
    const auto span = end - start;
    if (span == 0.0f)
        return current;
    // For value 30, start 10, end 50 this gives 0.5; value 60 gives 1.25, clamped to 1. An
    // infinite or NaN result keeps `current`.
    const auto p = (value - start) / span;
    return std::isfinite (p) ? juce::jlimit (0.0f, 1.0f, p) : current;
}
} // namespace

CurveEditor::CurveEditor (Curve* curveToEdit)
    : curve (curveToEdit)
{
    // The component is its own KeyListener, so its key presses reach keyPressed below.
    setWantsKeyboardFocus (true);
    addKeyListener (this);
    EdgeFadedPicture::install (*this, edgeFade);
    ensureEdgeFadeTemplate (getSharedDataRef());
    // The editor listens to the curve only when there is one, and the destructor mirrors this
    // test.
    if (curve != nullptr)
        curve->addChangeListener (this);
}

CurveEditor::~CurveEditor()
{
    if (curve != nullptr)
        curve->removeChangeListener (this);
    removeKeyListener (this);
    setCachedComponentImage (nullptr);
}

void CurveEditor::setCurve (Curve* newCurve)
{
    // A null curve is ignored, so this call never takes the editor from a curve back to none.
    if (newCurve == nullptr || newCurve == curve)
        return;

    if (curve != nullptr)
        curve->removeChangeListener (this);
    curve = newCurve;
    // Pointers into the old curve's points are dropped. lastMouse (-1, -1) means no last click:
    // paste then clamps to the left edge, and drawCurve's press test matches no segment.
    selection.clear();
    dragOrigins.clear();
    pressedPoint = nullptr;
    lastMouse = { -1.0f, -1.0f };
    curve->updatePath (0.0f, 1.0f);
    curve->addChangeListener (this);
    repaint();
}

juce::Array<CurvePoint*> CurveEditor::getSelection()
{
    if (curve == nullptr)
        return {};
    // The lock keeps the curve's list unchanged between dropping stale pointers and copying the
    // selection, and the copy is returned.
    const juce::ScopedLock sl (curve->getLock());
    forgetStalePoints();
    return selection;
}

void CurveEditor::forgetStalePoints()
{
    if (curve == nullptr)
    {
        selection.clear();
        dragOrigins.clear();
        pressedPoint = nullptr;
        return;
    }

    const auto& points = curve->points;
    selection.removeIf ([&points] (CurvePoint* p) { return ! points.contains (p); });
    if (! points.contains (pressedPoint))
        pressedPoint = nullptr;

    // Stale keys are gathered first and removed after the loop, so the map is not changed while
    // its iterator walks it.
    juce::Array<CurvePoint*> staleOrigins;
    for (juce::HashMap<CurvePoint*, juce::Point<float>>::Iterator i (dragOrigins); i.next();)
        if (! points.contains (i.getKey()))
            staleOrigins.add (i.getKey());
    for (auto* p : staleOrigins)
        dragOrigins.remove (p);
}

//==================================================================================================
// Hit tests (pixels; the curve's coordinates stretched over the whole component)

juce::Point<float> CurveEditor::toPixels (float x, float y) const noexcept
{
    // y is flipped so curve y 1 is the top row: in a 200 × 100 editor, the point (0.25, 0.75) is
    // drawn at (50, 25).
    return { x * (float) getWidth(), (1.0f - y) * (float) getHeight() };
}

CurvePoint* CurveEditor::hitPoint (juce::Point<float> mouse) const
{
    if (curve == nullptr)
        return nullptr;
    const juce::ScopedLock sl (curve->getLock());
    // The first point in list order whose square holds the mouse wins, so where points overlap the
    // earlier one is taken.
    for (auto* p : curve->points)
    {
        const auto drawn = toPixels (p->x, p->y);
        if (std::abs (drawn.x - mouse.x) <= pointHitPixels && std::abs (drawn.y - mouse.y) <= pointHitPixels)
            return p;
    }
    return nullptr;
}

int CurveEditor::hitSegment (juce::Point<float> mouse) const
{
    if (curve == nullptr)
        return -1;
    const juce::ScopedLock sl (curve->getLock());
    const auto& points = curve->points;
    // Returns the index of the segment's start point. With fewer than two points there is no
    // segment, and the result is -1.
    for (int i = 0; i + 1 < points.size(); ++i)
    {
        const auto a = toPixels (points[i]->x, points[i]->y);
        const auto b = toPixels (points[i + 1]->x, points[i + 1]->y);
        if (distanceToSegment (mouse, a, b) <= segmentHitPixels)
            return i;
    }
    return -1;
}

//==================================================================================================
// Mouse

void CurveEditor::mouseMove (const juce::MouseEvent& e)
{
    // hoverPosition and hovering feed drawCurve's bend handles.
    hoverPosition = e.position;
    hovering = true;
    auto cursor = juce::MouseCursor::NormalCursor;
    if (hitPoint (e.position) != nullptr)
        cursor = juce::MouseCursor::DraggingHandCursor;
    else if (hitSegment (e.position) >= 0)
        cursor = getSelection().size() < 2 ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::DraggingHandCursor;
    setMouseCursor (cursor);
    repaint();
}

void CurveEditor::mouseExit (const juce::MouseEvent&)
{
    hovering = false;
    repaint();
}

void CurveEditor::mouseDown (const juce::MouseEvent& e)
{
    lassoActive = false;
    lastMouse = e.position;
    if (curve == nullptr)
        return;

    const juce::ScopedLock sl (curve->getLock());
    forgetStalePoints();
    pressedPoint = hitPoint (e.position);

    // Shift toggles the pressed point. A plain click on an unselected point selects only it, while
    // a plain click on a selected point keeps the group so that it can be dragged together;
    // mouseUp narrows it if there was no drag.
    if (pressedPoint != nullptr)
    {
        if (e.mods.isShiftDown())
        {
            if (selection.contains (pressedPoint))
                selection.removeFirstMatchingValue (pressedPoint);
            else
                selection.add (pressedPoint);
        }
        else if (! selection.contains (pressedPoint))
        {
            selection.clearQuick();
            selection.add (pressedPoint);
        }
    }
    else if (selection.size() < 2 || hitSegment (e.position) < 0)
    {
        selection.clearQuick();
    }

    // Positions at the press, from which mouseDrag offsets by the whole drag distance. A point
    // clamped at an edge therefore returns when the mouse comes back.
    dragOrigins.clear();
    for (auto* p : selection)
        dragOrigins.set (p, { p->x, p->y });
    repaint();
}

void CurveEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (curve == nullptr)
        return;

    const auto down = e.mouseDownPosition;
    auto moved = false;
    {
        const juce::ScopedLock sl (curve->getLock());
        forgetStalePoints();

        if (! selection.isEmpty())
        {
            // For width 200, a drag from x 50 to x 90 gives dx 0.2, so a point whose origin x is
            // 0.9 goes to 1.0 (1.1 clamped). jmax (1, …) keeps a zero-sized editor from dividing
            // by zero.
            const auto dx = (e.position.x - down.x) / (float) juce::jmax (1, getWidth());
            const auto dy = (down.y - e.position.y) / (float) juce::jmax (1, getHeight());
            for (auto* p : selection)
            {
                // Falls back to the point's current position when no origin was recorded for it.
                const auto origin = dragOrigins.contains (p) ? dragOrigins[p] : juce::Point<float> (p->x, p->y);
                p->x = juce::jlimit (0.0f, 1.0f, origin.x + dx);
                p->y = juce::jlimit (0.0f, 1.0f, origin.y + dy);
            }
            moved = true;
        }
        else if (pressedPoint != nullptr || hitSegment (down) >= 0)
        {
            bendAt (e.position, down.x);
            moved = true;
        }
    }

    if (moved)
    {
        // After a move or bend there is no last click, so a paste goes to the left edge.
        lastMouse = { -1.0f, -1.0f };
        curve->updatePath (0.0f, 1.0f);
    }
    else
    {
        lassoActive = true;
        // Otherwise the drag draws a lasso; the rectangle spans the two corners whichever way the
        // mouse went.
        lasso = juce::Rectangle<float> (down, e.position);
    }
    repaint();
}

void CurveEditor::bendAt (juce::Point<float> mouse, float downX)
{
    // Every segment whose horizontal span holds the press bends; a segment without height or
    // width keeps the handle coordinate it cannot place.
    const auto& points = curve->points;
    // Called from mouseDrag with the curve's lock held. The handle is a proportion of the
    // segment's pixel box: for a segment from (0, 100) to (200, 0) and the mouse at (50, 25),
    // curve_x is 0.25 and curve_y is (25 − 100) / (0 − 100) = 0.75.
    for (int i = 0; i + 1 < points.size(); ++i)
    {
        auto* start = points[i];
        const auto a = toPixels (start->x, start->y);
        const auto b = toPixels (points[i + 1]->x, points[i + 1]->y);
        // The test includes both ends, so a press exactly on a shared point bends both of its
        // segments.
        if (downX < a.x || downX > b.x)
            continue;
        start->curve_x = proportionOrKeep (mouse.x, a.x, b.x, start->curve_x);
        start->curve_y = proportionOrKeep (mouse.y, a.y, b.y, start->curve_y);
    }
}

void CurveEditor::mouseUp (const juce::MouseEvent& e)
{
    if (curve != nullptr)
    {
        const juce::ScopedLock sl (curve->getLock());
        forgetStalePoints();

        if (lassoActive)
        {
            // The lasso replaces the selection with every point whose drawn position lies inside
            // the rectangle.
            selection.clearQuick();
            lassoActive = false;
            for (auto* p : curve->points)
                if (lasso.contains (toPixels (p->x, p->y)))
                    selection.add (p);
        }
        else if (! e.mouseWasDraggedSinceMouseDown() && pressedPoint != nullptr && ! e.mods.isShiftDown() && selection.size() > 1)
        {
            // A click without a drag on one point of a larger group narrows the selection to that
            // point, which mouseDown put off so that the group could be dragged.
            selection.clearQuick();
            selection.add (pressedPoint);
        }
    }

    // These are reset even without a curve.
    lassoActive = false;
    dragOrigins.clear();
    pressedPoint = nullptr;
    repaint();
}

void CurveEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (curve == nullptr)
        return;

    {
        const juce::ScopedLock sl (curve->getLock());
        forgetStalePoints();

        if (auto* hit = hitPoint (e.position))
        {
            // Every pointer to the point is dropped before the curve removes it.
            selection.removeFirstMatchingValue (hit);
            dragOrigins.remove (hit);
            if (pressedPoint == hit)
                pressedPoint = nullptr;
            curve->points.removeObject (hit);
        }
        else
        {
            // The curve plays and stores at most maxPoints points.
            if (curve->points.size() >= Curve::maxPoints)
                return;

            auto* point = curve->points.add (new CurvePoint());
            point->active = false;
            // In a 200 × 100 editor, a double click at (50, 25) adds the point (0.25, 0.75), with
            // its bend handle in the middle of the segment.
            point->x = juce::jlimit (0.0f, 1.0f, e.position.x / (float) juce::jmax (1, getWidth()));
            point->y = juce::jlimit (0.0f, 1.0f, 1.0f - e.position.y / (float) juce::jmax (1, getHeight()));
            point->curve_x = 0.5f;
            point->curve_y = 0.5f;
            point->curveType = 1;
            selection.clearQuick();
            selection.add (point);
            lastMouse = { -1.0f, -1.0f };
        }
    }
    curve->updatePath (0.0f, 1.0f);
    repaint();
}

//==================================================================================================
// Keys

bool CurveEditor::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    const auto code = key.getKeyCode();
    const auto command = key.getModifiers().isCommandDown();

    if (command && (code == 'c' || code == 'C'))
        copySelection();
    else if (command && (code == 'v' || code == 'V'))
        paste();
    else if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
        deleteSelection();

    // Every key counts as handled, including the ones it ignores.
    return true;
}

void CurveEditor::copySelection()
{
    if (curve == nullptr)
        return;
    const juce::ScopedLock sl (curve->getLock());
    forgetStalePoints();
    clipboard.clearQuick();
    // Points are copied by value, so the clipboard outlives the deletion of its points.
    for (auto* p : selection)
        clipboard.add (*p);
}

void CurveEditor::paste()
{
    if (curve == nullptr || clipboard.isEmpty())
        return;

    // g and h become the smallest and largest x in the clipboard.
    auto g = clipboard.getReference (0).x, h = g;
    for (const auto& p : clipboard)
    {
        g = juce::jmin (g, p.x);
        h = juce::jmax (h, p.x);
    }

    // The pasted group keeps its spread and lands at the last click, moved just far enough to lie
    // inside 0..1 (after an edit there is no last click, and the group goes to the left edge).
    const auto span = h - g;
    // For clipboard x from 0.2 to 0.5 (span 0.3) and a last click at x 150 of 200 (0.75), e is
    // clamped to 0.7. The points gain 0.5 and land between 0.7 and 1.0.
    const auto e = juce::jlimit (0.0f, juce::jmax (0.0f, 1.0f - span), lastMouse.x / (float) juce::jmax (1, getWidth()));

    {
        const juce::ScopedLock sl (curve->getLock());
        forgetStalePoints();

        auto& points = curve->points;
        // Points already inside the target span are removed first. The walk goes backwards so that
        // removals keep the unvisited indices valid, and pointers to each point are cleared before
        // it goes.
        for (int i = points.size(); --i >= 0;)
            if (points[i]->x >= e && points[i]->x <= e + span)
            {
                dragOrigins.remove (points[i]);
                if (pressedPoint == points[i])
                    pressedPoint = nullptr;
                points.remove (i);
            }

        selection.clearQuick();
        for (const auto& copied : clipboard)
        {
            // Copies beyond maxPoints are dropped. Only x moves; y and the handles keep the copied
            // values.
            if (points.size() >= Curve::maxPoints)
                break;
            auto* p = points.add (new CurvePoint (copied));
            p->x = juce::jlimit (0.0f, 1.0f, copied.x + e - g);
            selection.add (p);
        }
    }
    curve->updatePath (0.0f, 1.0f);
    repaint();
}

void CurveEditor::deleteSelection()
{
    if (curve == nullptr)
        return;

    {
        const juce::ScopedLock sl (curve->getLock());
        forgetStalePoints();
        // An empty selection returns before updatePath and repaint.
        if (selection.isEmpty())
            return;

        for (auto* p : selection)
        {
            dragOrigins.remove (p);
            curve->points.removeObject (p);
        }
        selection.clearQuick();
        pressedPoint = nullptr;
    }
    curve->updatePath (0.0f, 1.0f);
    repaint();
}

//==================================================================================================
// Painting

void CurveEditor::takeDrawnCopy()
{
    // The copy is reset first, so without a curve the paint draws an empty field.
    drawnPoints.clearQuick();
    drawnPath.clear();
    drawnPlayPosition = 0.0f;
    if (curve == nullptr)
        return;

    const juce::ScopedLock sl (curve->getLock());
    forgetStalePoints();
    drawnPath = curve->path;
    for (const auto* p : curve->points)
        drawnPoints.add ({ p->x, p->y, p->curve_x, p->curve_y, selection.contains (const_cast<CurvePoint*> (p)) });
    drawnPlayPosition = curve->lastPosition.load();
}

void CurveEditor::paint (juce::Graphics& g)
{
    // The copy is taken first and the lock is released before whilePainting runs, so a slow hook
    // never holds the curve's lock. The layers are background, under-hook, curve, lasso,
    // over-hook, shading and outline.
    updateColours();
    takeDrawnCopy();
    if (whilePainting)
        whilePainting();

    g.fillAll (findColour (StyleColourIds::deepColourId));
    drawUnderCurve (g);
    drawCurve (g);

    if (lassoActive)
    {
        const auto accent = findColour (StyleColourIds::accentColourId);
        g.setColour (accent.withAlpha (0.15f));
        g.fillRect (lasso);
        g.setColour (accent.withAlpha (0.5f));
        g.drawRect (lasso, 1.0f);
    }

    drawOverCurve (g);
    drawLightShading (g, *this);

    const auto outline = findColour (StyleColourIds::outlineColourId);
    // The outline fades downwards, from full at the top to clear a third of the way down.
    g.setGradientFill (juce::ColourGradient (outline, 0.0f, 0.0f, outline.withAlpha (0.0f).withRotatedHue (0.05f), 0.0f,
                                             (float) getHeight() / 3.0f, false));
    g.drawRect (getLocalBounds().toFloat(), 2.5f);
}

void CurveEditor::drawCurve (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    if (w <= 8.0f || h <= 8.0f)
        return;

    juce::Graphics::ScopedSaveState saved (g);
    // Below 9 pixels in either direction nothing is drawn. Otherwise everything shrinks about the
    // centre to leave 4 pixels at each side: for w 200 the scale is 0.96, so x 0 lands at 4 and x
    // 200 at 196.
    g.addTransform (juce::AffineTransform::scale (1.0f - 8.0f / w, 1.0f - 8.0f / h, w * 0.5f, h * 0.5f));

    const auto accent = findColour (StyleColourIds::accentColourId);
    const auto outline = findColour (StyleColourIds::outlineColourId);
    const auto line = outline.withMultipliedLightness (1.5f).withAlpha (0.75f);

    if (! drawnPath.isEmpty())
    {
        // The path is in curve units (x 0..1, y 1 − value): stretched over the field it lines
        // up with the points whatever the curve's own extent.
        auto path = drawnPath;
        path.applyTransform (juce::AffineTransform::scale (w, h));
        g.setColour (line);
        g.strokePath (path, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    for (const auto& p : drawnPoints)
    {
        const auto c = p.selected ? accent : line;
        const auto centre = toPixels (p.x, p.y);
        const auto circle = juce::Rectangle<float> (6.0f, 6.0f).withCentre (centre);
        g.setColour (c.withMultipliedBrightness (0.75f));
        g.fillEllipse (circle);
        g.setColour (c);
        g.drawEllipse (circle, 2.0f);
    }

    // Bend handles: of the segment under the press while the button is down, else of the segment
    // under the hovering mouse.
    const auto mouse = hoverPosition;
    const auto buttonDown = isMouseButtonDown();
    // Hovering handles show only while no button is down and the mouse is within the field's
    // height.
    const auto overField = hovering && ! buttonDown && mouse.y >= 0.0f && mouse.y < h;
    for (int i = 0; i + 1 < drawnPoints.size(); ++i)
    {
        const auto a = toPixels (drawnPoints[i].x, drawnPoints[i].y);
        const auto b = toPixels (drawnPoints[i + 1].x, drawnPoints[i + 1].y);
        // The hover test is half-open, so a shared point shows only the segment to its right,
        // while the press test includes both ends. lastMouse (-1, -1) matches no segment.
        const auto shown = (buttonDown && lastMouse.x >= a.x && lastMouse.x <= b.x)
                           || (overField && mouse.x >= a.x && mouse.x < b.x);
        if (! shown)
            continue;

        // This is the inverse of bendAt: for a = (0, 100), b = (200, 0) and handles 0.5 and 0.5,
        // the handle is at (100, 50).
        const juce::Point<float> handle (a.x + (b.x - a.x) * drawnPoints[i].curve_x, a.y + (b.y - a.y) * drawnPoints[i].curve_y);
        const auto handleColour = accent.withMultipliedLightness (1.5f).withAlpha (0.66f);
        g.setColour (handleColour);
        g.drawEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre (handle), 1.5f);
        g.setColour (handleColour.withAlpha (0.33f));
        g.drawLine ({ handle, a }, 1.5f);
        g.drawLine ({ handle, b }, 1.5f);
    }

    // A position of 0 draws no marker. Otherwise a 1-pixel line at position × width is drawn
    // inside the same shrinking transform.
    if (drawnPlayPosition > 0.0f)
    {
        const auto x = drawnPlayPosition * w;
        g.setGradientFill (juce::ColourGradient (accent.withAlpha (0.75f).withMultipliedLightness (1.5f), x, 0.0f,
                                                 accent.withAlpha (0.33f), x, h, false));
        g.fillRect (juce::Rectangle<float> (x - 0.5f, 0.0f, 1.0f, h));
    }
}
