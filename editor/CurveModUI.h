#pragma once

#include "editor/AutoModUI.h"
#include "editor/CurveEditor.h"
#include "ui/FrameBudget.h"

class CurveMod;

/** The curve modulator's editor: the curve editor over the upper 60 %, marking the play
    position (refreshed 30 times a second); under it "Length" as text at the left, and at the
    right "Loop Mode" beside "Sync" over "Range". Message thread. */
class CurveModUI : public AutoModUI,
                   private juce::Timer
{
public:
    explicit CurveModUI (CurveMod* modulator);
    ~CurveModUI() override;

    void resized() override;

    /** The curve editor. */
    [[nodiscard]] CurveEditor& getCurveEditor() noexcept { return editor; }

    /** The sliders, in the order they are made. */
    enum SliderIndex
    {
        lengthSlider,
        loopSlider,
        syncSlider,
        modeSlider
    };

private:
    /** Hands the play position to the curve for the editor's marker and repaints the editor (in
        the frames the budget admits). */
    void timerCallback() override;

    CurveMod& curveMod;
    CurveEditor editor;
    FrameBudget::Client frameBudget { FrameBudget::Work::animation };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveModUI)
};
