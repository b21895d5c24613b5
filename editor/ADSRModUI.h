#pragma once

#include "editor/AutoModUI.h"
#include "ui/FrameBudget.h"
#include "ui/ControlGesture.h"

class ADSRMod;

/** The ADSR envelope's graph: the four stages as quadratic curves (the slopes bend them) over
    widths that follow the stage times, the sustain a fixed fifth of the width; a glowing dot
    rides the stage that runs. A vertical drag over a stage sets its slope (over the sustain: the
    sustain level), one gesture per drag. Repaints on the modulator's change messages.
    Message thread. */
class ADSR_GenGraph : public AutoModUI::Graph,
                      public juce::ChangeListener
{
public:
    /** The stage a part of the graph stands for. */
    enum Segment
    {
        none = 0,
        attack = 1,
        decay = 2,
        sustain = 3,
        release = 4
    };

    explicit ADSR_GenGraph (ADSRMod& modulator);
    ~ADSR_GenGraph() override;

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** The segment under the mouse (none before the mouse moved over one). */
    [[nodiscard]] Segment getSegmentUnderMouse() const noexcept { return underMouse; }

    /** The widths of the attack, decay, sustain and release segments as fractions of the width
        (as last built). */
    [[nodiscard]] std::array<float, 4> getSegmentFractions() const noexcept { return { fA, fD, fS, fR }; }

    /** The envelope path fitted into the graph (as last built). */
    [[nodiscard]] const juce::Path& getFittedPath() const noexcept { return fitted; }

private:
    void rebuild();
    [[nodiscard]] Segment segmentAt (float x) const noexcept;
    [[nodiscard]] MidiParam* paramOf (Segment segment) const noexcept;
    /** The stage's quadratic segment (start, control, end) in unfitted coordinates. */
    void stageCurve (int stage, juce::Point<float>& p0, juce::Point<float>& control, juce::Point<float>& p1) const noexcept;

    ADSRMod& envelope;
    bool dirty = true;
    float a = 0.0f, d = 0.0f, r = 0.0f, total = 0.0f;
    float sA = 0.5f, sD = 0.5f, sR = 0.5f, yS = 0.0f;
    float fA = 0.0f, fD = 0.0f, fS = 0.2f, fR = 0.0f;
    float builtWidth = 0.0f, builtHeight = 0.0f;
    juce::Path path, fitted;
    juce::AffineTransform fit;
    Segment underMouse = none, lastPainted = none, pressed = none;
    float pressedValue = 0.0f;
    /** The pressed segment's parameter, held in one gesture until the release. */
    ControlGesture gesture { *this, [this] { pressed = none; } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSR_GenGraph)
};

/** The ADSR's editor: the trigger threshold over the input level at the left (a press or drag
    sets the threshold on a -60..0 dB scale), the envelope graph, and knobs "A", "D", "S" and "R"
    under it. Message thread. */
class ADSRModUI : public AutoModUI
{
public:
    explicit ADSRModUI (ADSRMod* modulator);
    ~ADSRModUI() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The trigger control: a vertical slider on the framework's default range whose paint shows
        the input level and the threshold; repainted every 50 ms. While the mouse does not hold
        it, its value follows the modulator's threshold (a preset or a host may change that), so
        a press sets the threshold from where the control really stands. */
    class TriggerLevel : public juce::Slider,
                         private juce::Timer
    {
    public:
        explicit TriggerLevel (ADSRMod& modulator);
        ~TriggerLevel() override;

        void paint (juce::Graphics& g) override;
        void valueChanged() override;
        void mouseDown (const juce::MouseEvent& e) override;

    private:
        void timerCallback() override;
        /** The threshold from the control's value. */
        void applyValue();
        /** The control's value from the threshold (no notification). */
        void followThreshold();

        ADSRMod& envelope;
        FrameBudget::Client frameBudget { FrameBudget::Work::animation };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TriggerLevel)
    };

    [[nodiscard]] ADSR_GenGraph& getGraph() noexcept { return graph; }
    [[nodiscard]] TriggerLevel& getTrigger() noexcept { return trigger; }

private:
    ADSRMod& envelope;
    ADSR_GenGraph graph;
    TriggerLevel trigger;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSRModUI)
};
