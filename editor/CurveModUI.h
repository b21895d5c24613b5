#pragma once

#include "editor/CurveEditor.h"
#include "editor/ModEditorBase.h"

class CurveMod;

/** The curve modulator's editor: "Length", "Loop Mode", "Sync" and "Range" over the curve
    editor; its timer stores the play position in the curve for the editor's marker. Message thread. */
class CurveModUI : public ModEditorBase
{
public:
    explicit CurveModUI (CurveMod* modulator);
    ~CurveModUI() override;

    void resized() override;

    /** The curve editor. */
    [[nodiscard]] CurveEditor& getCurveEditor() noexcept { return editor; }

private:
    void refresh() override;

    CurveMod& curveMod;
    CurveEditor editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveModUI)
};
