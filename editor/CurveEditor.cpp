#include "editor/CurveEditor.h"

#include "engine/Curve.h"

CurveEditor::CurveEditor (Curve& curveToEdit)
    : curve (curveToEdit)
{
    curve.addChangeListener (this);
}

CurveEditor::~CurveEditor()
{
    curve.removeChangeListener (this);
}

juce::Point<float> CurveEditor::toCurve (juce::Point<float> position) const
{
    const auto w = juce::jmax (1.0f, (float) getWidth()), h = juce::jmax (1.0f, (float) getHeight());
    return { juce::jlimit (0.0f, 1.0f, position.x / w), juce::jlimit (0.0f, 1.0f, 1.0f - position.y / h) };
}

int CurveEditor::nearestPoint (juce::Point<float> position) const
{
    const juce::ScopedLock sl (curve.getLock());
    auto best = -1;
    auto bestDistance = 10.0f;
    for (int i = 0; i < curve.points.size(); ++i)
    {
        const auto* p = curve.points.getUnchecked (i);
        const auto d = position.getDistanceFrom ({ p->x * (float) getWidth(), (1.0f - p->y) * (float) getHeight() });
        if (d < bestDistance)
        {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

void CurveEditor::addPoint (float x, float y)
{
    {
        const juce::ScopedLock sl (curve.getLock());
        if (curve.points.size() >= Curve::maxPoints)
            return;
        auto* point = curve.points.add (new CurvePoint());
        point->x = juce::jlimit (0.0f, 1.0f, x);
        point->y = juce::jlimit (0.0f, 1.0f, y);
    }
    curve.updatePath (0.0f, 1.0f);
}

void CurveEditor::movePoint (int index, float x, float y)
{
    {
        const juce::ScopedLock sl (curve.getLock());
        if (auto* point = curve.points[index])
        {
            point->x = juce::jlimit (0.0f, 1.0f, x);
            point->y = juce::jlimit (0.0f, 1.0f, y);
        }
    }
    curve.updatePath (0.0f, 1.0f);
}

void CurveEditor::removePoint (int index)
{
    {
        const juce::ScopedLock sl (curve.getLock());
        curve.points.remove (index);
    }
    curve.updatePath (0.0f, 1.0f);
}

void CurveEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);

    const juce::ScopedLock sl (curve.getLock());
    auto path = curve.path;
    path.applyTransform (juce::AffineTransform::scale ((float) getWidth(), (float) getHeight()));
    g.setColour (juce::Colours::yellowgreen);
    g.strokePath (path, juce::PathStrokeType (1.5f));

    g.setColour (juce::Colours::white);
    for (const auto* p : curve.points)
        g.fillEllipse (p->x * (float) getWidth() - 3.0f, (1.0f - p->y) * (float) getHeight() - 3.0f, 6.0f, 6.0f);

    const auto position = curve.lastPosition.load();
    if (position > 0.0f)
    {
        g.setColour (juce::Colours::orange);
        g.drawVerticalLine ((int) (position * (float) getWidth()), 0.0f, (float) getHeight());
    }
}

void CurveEditor::mouseDown (const juce::MouseEvent& e)
{
    dragged = nearestPoint (e.position);
    if (dragged < 0)
    {
        const auto p = toCurve (e.position);
        addPoint (p.x, p.y);
        dragged = nearestPoint (e.position);
    }
}

void CurveEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (dragged >= 0)
    {
        const auto p = toCurve (e.position);
        movePoint (dragged, p.x, p.y);
        dragged = nearestPoint (e.position);
    }
}

void CurveEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto index = nearestPoint (e.position);
    if (index >= 0)
        removePoint (index);
    dragged = -1;
}
