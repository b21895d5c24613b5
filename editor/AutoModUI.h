#pragma once

#include <JuceHeader.h>

#include "engine/AutoMod.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/SyncRepaintComponent.h"

class MV_Slider;

/** Base of the editors of the modulator kinds (LFO, envelope follower, ADSR, sequence, curve,
    audio), shown by the modulation row's container below its buttons.

    What a kind's editor gets here:
    - the modulator, held by counted reference for the editor's life (getModulator);
    - addSlider: an MV_Slider bound to one of the modulator's parameters (its own or the base's
      "Sync", "Range", "Loop Mode"), owned and added visibly, captioned with the parameter's
      display name unless a caption is given, with an optional tooltip;
    - paint refreshes the colours from the container (whose style sheet is seeded with the
      modulator's colour) and draws nothing else; a kind that paints calls it first.

    What a kind's editor must respect: it reads what the audio thread produces only through the
    modulator's display values (AutoMod::getDisplayValues) and its published atomics, never a
    ModState; it writes parameters only through MidiParam gestures (MV_Slider does); graphs
    inside it are SyncRepaintComponents with the edge fade. Its size is set by the container.
    Message thread. */
class AutoModUI : public ColorShiftingComponent
{
public:
    explicit AutoModUI (AutoMod::Ptr modulator);
    ~AutoModUI() override;

    /** The modulator the editor edits. */
    [[nodiscard]] AutoMod* getModulator() const noexcept { return mod.get(); }

    /** The sliders addSlider made, in order. */
    [[nodiscard]] const juce::OwnedArray<MV_Slider>& getSliders() const noexcept { return sliders; }

    void paint (juce::Graphics& g) override;

    /** Base of the graphs inside the editors: not opaque, its edges faded (installed here: shown
        from a picture of the graph in which only what it repaints is drawn and faded again,
        EdgeFadedPicture). A graph refreshes its colours first and ends its paint with
        drawLightShading. */
    class Graph : public SyncRepaintComponent
    {
    public:
        Graph();
        ~Graph() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Graph)
    };

    /** Where a linear level sits on the editors' -60..0 dB scale: 20 log10 (level), at least
        -100 (and -100 for levels at or below 0), then (dB + 60) / 60 clamped to 0..1. */
    [[nodiscard]] static float levelOnDecibelScale (float level) noexcept;

    /** The level meters' look: the component filled in deepColourId, and the proportion
        `level` (0..1) of its height, from the bottom, in outlineColourId at alpha 0.66. */
    static void drawLevelMeter (juce::Graphics& g, const juce::Component& c, float level);

protected:
    /** A new slider for one of the modulator's parameters, owned by the editor and added
        visibly (place it in resized). An empty caption shows the parameter's display name. */
    MV_Slider& addSlider (MidiParam& param, const juce::String& caption = {}, const juce::String& tooltip = {});

    AutoMod::Ptr mod;

private:
    juce::OwnedArray<MV_Slider> sliders;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoModUI)
};
