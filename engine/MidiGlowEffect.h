#pragma once

#include <JuceHeader.h>

/** The glow a control's widgets draw around themselves while their parameter is mapped or
    learning. Transparent until `glowColour` is set, so it then draws only the control. */
class MidiGlowEffect : public juce::GlowEffect
{
public:
    MidiGlowEffect() = default;

    /** Draws the blurred glow in `glowColour`, then the control, then a faint wash of the colour
        (alpha at most 0.2). Message thread. */
    void applyEffect (juce::Image& image, juce::Graphics& g, float scaleFactor, float alpha) override;

    /** Blur radius in pixels (before the display scale). */
    float glowSize = 2.0f;
    /** Colour of the glow. */
    juce::Colour glowColour { 0x00000000u };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiGlowEffect)
};
