#pragma once

#include <JuceHeader.h>

#include <memory>

class MySharedData;

/** Base of nearly every own component. It takes its colours from its parent's, turned a little
    in hue, a little more saturated and a little darker, so nested panels read as layers of one
    scheme without any of them storing colours of its own. Message thread. */
class ColorShiftingComponent : public juce::Component
{
public:
    /** Hue +0.02 turn, saturation × 1.01, brightness × 0.95; takes a reference to the shared
        data. */
    ColorShiftingComponent();
    ~ColorShiftingComponent() override;

    /** Derives this component's style colours from its parent's. Returns after one comparison
        when the parent's seed colour is unchanged since the last update, so paint routines may
        call it every time. Does nothing without a parent. */
    void updateColours();

    /** Replaces the hue rotation (turns) and the saturation factor. */
    void setColourShift (float newHueShift, float newSaturationFactor) noexcept;

    /** True when drawing is worth it: on a window with a native handle, more than 500 ms after
        the system started, after the editor has painted once, and with a non-empty size. */
    [[nodiscard]] bool isReadyToDraw() const;

    /** The colour this component's shift makes of `c` (alpha kept). */
    [[nodiscard]] juce::Colour shift (juce::Colour c) const noexcept;

    /** The per-module shared data this component keeps alive. */
    [[nodiscard]] MySharedData& getSharedDataRef() const noexcept { return *sharedData; }

protected:
    float appliedHueShift = 0.01f;
    float saturationFactor = 1.01f;
    float brightnessFactor = 0.95f;
    float hueShift = 0.02f;

private:
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorShiftingComponent)
};
