#include "editor/CurveModUI.h"

#include "engine/CurveMod.h"

CurveModUI::CurveModUI (CurveMod* modulator)
    : ModEditorBase (modulator), curveMod (*modulator), editor (&modulator->curve)
{
    addControl (modulator->lengthParam, "Length");
    addControl (modulator->loopModeParam, "Loop");
    addControl (modulator->syncParam, "Sync");
    addControl (modulator->rangeParam, "Range");
    addAndMakeVisible (editor);
    setSize (420, 220);
}

CurveModUI::~CurveModUI() = default;

void CurveModUI::resized()
{
    ModEditorBase::resized();
    editor.setBounds (getDisplayArea());
}

void CurveModUI::refresh()
{
    curveMod.curve.lastPosition = curveMod.getCurrentPosition();
    editor.repaint();
}
