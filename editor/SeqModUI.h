#pragma once

#include "editor/AutoModUI.h"

#include <utility>
#include <vector>

class SeqMod;

/** The step sequence's editor: the sequence drawn over the upper 60 % (the mouse draws into it;
    a stroke fills every step it passes), with the play position, the record state and, under
    the mouse, the steps as columns; below it "Length", "Steps", "Dest", "Amt", "Shape", "Skew",
    and "Sync" over "Range". A press anywhere in the editor clears the modulator's record flag;
    the "X" button in the graph's corner sets every step to 0. Message thread. */
class SeqModUI : public AutoModUI
{
public:
    explicit SeqModUI (SeqMod* modulator);
    ~SeqModUI() override;

    void resized() override;

    /** The sequence graph: press and drag draw into the sequence; repainted every 50 ms (in the frames the budget admits). */
    class ModGraph : public AutoModUI::Graph
    {
    public:
        explicit ModGraph (SeqMod& modulator);

        /** Ends a stroke this graph began: the sequence would otherwise stay drawing, and the
            next stroke or recording would fill the steps from this stroke's last one. */
        ~ModGraph() override;

        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;

        /** The playhead's colour for the record and drawing states. */
        [[nodiscard]] static juce::Colour playheadColour (bool recording, bool drawing);

    protected:
        /** Repaints what a paint now would show otherwise: where the playhead was and is when
            only it moved, all of the graph when anything else did (the sequence, the steps under
            the mouse, the colours or the graph's place on the screen). */
        void frameDue() override;

    private:
        void drawAt (juce::Point<float> position);

        /** What a paint shows, as far as it changes from frame to frame. */
        struct Look
        {
            /** The sequence's values at the columns the paint samples. */
            std::vector<float> curve;
            /** The steps and the one under the mouse (-1 when it is not over the graph). */
            float steps = 0.0f;
            int stepUnderMouse = -1;
            /** The colours and the place on the screen the wave and the shading are drawn for. */
            juce::uint32 deep = 0, outline = 0;
            juce::Rectangle<int> screen;
            /** Where the playhead is drawn (empty when it is not), and its colour. */
            juce::Rectangle<int> playhead;
            juce::uint32 playheadColour = 0;
        };
        [[nodiscard]] Look currentLook();
        /** The playhead's place and colour now, or an empty area when it is not drawn. */
        [[nodiscard]] std::pair<juce::Rectangle<float>, juce::Colour> playheadNow() const;
        /** The pixels a playhead drawn at `dot` may touch. */
        [[nodiscard]] static juce::Rectangle<int> playheadArea (juce::Rectangle<float> dot);

        SeqMod& sequence;
        /** The look the last frame asked to show, and where paints since have drawn the playhead
            (it moves on between a frame's ask and its paint). */
        Look shown;
        juce::Rectangle<int> paintedPlayhead;
        bool strokeOpen = false;
        juce::Point<float> lastWrite { -1.0f, 0.0f }; ///< position and value of the stroke's last write

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModGraph)
    };

    [[nodiscard]] ModGraph& getGraph() noexcept { return graph; }
    [[nodiscard]] juce::TextButton& getClearButton() noexcept { return clearButton; }

    /** The sliders, in the order they are made. */
    enum SliderIndex
    {
        divisionsSlider,
        slopeShapeSlider,
        slopeAmountSlider,
        slopeAnchorSlider,
        lengthSlider,
        shapeControlSlider,
        syncSlider,
        rangeSlider
    };

private:
    /** Hears the presses of the editor and all its children. */
    struct PressWatcher : juce::MouseListener
    {
        explicit PressWatcher (SeqMod& m) : sequence (m) {}
        void mouseDown (const juce::MouseEvent&) override;
        SeqMod& sequence;
    };

    SeqMod& sequence;
    ModGraph graph;
    juce::TextButton clearButton { "X" };
    PressWatcher pressWatcher;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SeqModUI)
};
