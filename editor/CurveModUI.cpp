/*
 * Builds the curve modulator's panel: four sliders for the modulator's parameters, made in
 * SliderIndex order, and a CurveEditor on the modulator's own curve. A 30 Hz timer copies the
 * modulator's play position into the curve for the editor's marker and asks for a repaint.
 */
#include "editor/CurveModUI.h"

#include "engine/CurveMod.h"
#include "ui/MV_Slider.h"

CurveModUI::CurveModUI (CurveMod* modulator)
    : AutoModUI (modulator), curveMod (*modulator), editor (&modulator->curve)
{
    addSlider (modulator->lengthParam, {}, "Length: Adjust the duration of the curve sweep (bars/beats).").labelOnly = true;
    addSlider (modulator->loopModeParam, {}, "Loop: repeat the curve continuously, or play once (one-shot).");
    addSlider (modulator->syncParam, {}, "Sync: Lock the curve to host tempo.");
    addSlider (modulator->rangeParam, {}, "Mode: +/- for bipolar output, + for unipolar output.");
    addAndMakeVisible (editor);
    startTimerHz (30);
}

CurveModUI::~CurveModUI()
{
    // The timer stops before the editor and the other members go.
    stopTimer();
}

void CurveModUI::resized()
{
    const auto w = getWidth(), h = getHeight();
    // For 200 × 100 the editor gets (4, 0, 192, 60), y0 is 64 and d is 36. Length then sits at (0,
    // 64), Loop at (128, 64), Sync at (164, 64) and Mode at (164, 82), each 18 tall on the right.
    editor.setBounds (4, 0, juce::jmax (0, w - 8), juce::roundToInt (0.6f * (float) h));

    const auto& sliders = getSliders();
    for (auto* slider : sliders)
        slider->setVisible (w >= 40);
    // Below 40 pixels wide the sliders are hidden and not laid out.
    if (w < 40)
        return;

    const auto y0 = editor.getBottom() + 4;
    const auto d = h - y0;
    sliders[lengthSlider]->setBounds (0, y0, d, d);
    sliders[loopSlider]->setBounds (w - 2 * d, y0, d, d);
    sliders[syncSlider]->setBounds (w - d, y0, d, d / 2);
    sliders[modeSlider]->setBounds (w - d, y0 + d / 2, d, d / 2);
}

void CurveModUI::timerCallback()
{
    // The position is written on every tick; only the repaint waits for the budget.
    curveMod.curve.lastPosition = curveMod.getCurrentPosition();
    if (frameBudget.admitNowOffTheBlanks (editor))
        editor.repaint();
}
