#pragma once

#include <JuceHeader.h>

#include "editor/CircleScope.h"
#include "editor/ModGraph.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/ValueFollower.h"
#include "ui/WaveGeneratorGraph.h"

class MV_Slider;
class QuenvarProcessor;

/** The product's panel. At full size (620 × 420 or more) it shows a pad for the carrier's "Freq"
    (across) and "Mix" (up) over an animated circle scope of the output, the carrier's waveform
    with its wave chooser and four carrier knobs, and three sections (flanger, chorus, stereo),
    each with an on/off button over its knobs. Below its full size it is the "miniview": the scope
    alone fills it. A section switched on or off without a change message (a host's automation)
    shows once the editor's frame step finds the panel behind it (ValueFollower); in an editor the
    sections show only there, at most once a step, however often the effect broadcasts.
    Message thread. */
class QuenvarUI : public ColorShiftingComponent,
                  public juce::Button::Listener,
                  public juce::ChangeListener,
                  public ValueFollower
{
public:
    explicit QuenvarUI (QuenvarProcessor* processor);
    ~QuenvarUI() override;

    void resized() override;

    /** A section button: writes the product's enable parameter of that section (one gesture) and
        enables or disables the section's knobs with it. */
    void buttonClicked (juce::Button* button) override;

    /** The wave chooser writes the carrier's wave type (item index k is type k); the product's
        and the carrier's broadcasts (preset loads, state changes, every edit of a carrier knob)
        bring the chooser in step, and the sections too unless an editor's frame step does. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Brings the section buttons and knobs in step with the processor, and the chooser too once
        the panel can draw. */
    void refreshSections();

    /** True when a section button or the enablement of a section's knobs shows the section on
        while its enable parameter is off, or the other way round. */
    [[nodiscard]] bool isBehindItsValues() override;
    /** Refreshes the sections. */
    void catchUpWithValues() override { refreshSections(); }
    /** Leaves the sections to the frame step from now on. */
    void frameStepAttached() override { sectionsFollowFrames = true; }

    [[nodiscard]] WaveGeneratorGraph& getWaveGraph() noexcept { return waveGraph; }
    [[nodiscard]] CircleScope& getScope() noexcept { return scope; }
    [[nodiscard]] ModGraph& getGraph() noexcept { return graph; }
    [[nodiscard]] juce::TextButton& getFlangerButton() noexcept { return flangerButton; }
    [[nodiscard]] juce::TextButton& getChorusButton() noexcept { return chorusButton; }
    [[nodiscard]] juce::TextButton& getStereoButton() noexcept { return stereoButton; }

    /** The slider of product parameter i, null past the end. */
    [[nodiscard]] MV_Slider* getSlider (int i) const noexcept { return sliders[i]; }

    /** True while the panel is below its full size and the scope covers it. */
    [[nodiscard]] bool isMiniview() const noexcept;

private:
    /** The section's knobs, its sub-effect's power, and the product parameter that stands for it. */
    struct Section
    {
        juce::TextButton* button;
        int enableIndex;
        juce::Array<int> knobs;
    };
    void setSectionKnobsEnabled (const Section& section, bool enabled);
    [[nodiscard]] bool isSectionOn (const Section& section) const;
    /** Selects the carrier's wave type in the chooser once the panel can draw. */
    void showWaveType();

    QuenvarProcessor* processor;
    WaveGeneratorGraph waveGraph;
    CircleScope scope;
    ModGraph graph;
    juce::TextButton flangerButton { "Flanger" }, chorusButton { "Chorus" }, stereoButton { "Stereo" };
    juce::OwnedArray<MV_Slider> sliders;
    std::vector<Section> sections;
    /** Set once an editor's frame step follows the panel (see changeListenerCallback). */
    bool sectionsFollowFrames = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenvarUI)
};
