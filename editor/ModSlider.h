#pragma once

#include <JuceHeader.h>

#include "engine/AutoMod.h"
#include "ui/SyncRepaintProxy.h"

/** The vertical slider of one link's scalar in the link viewer, -100 to 100 %: double-click or
    Alt-click returns it to 0. Behind the track it shows its modulator's last output as a bar from
    the middle, repainted with the display. Whoever places it sets onValueChange. Message thread. */
class ModSlider : public juce::Slider
{
public:
    /** A slider for a link of `modulator` (kept alive while the slider lives). */
    explicit ModSlider (AutoMod::Ptr modulator);
    ~ModSlider() override;

    /** The modulator whose link the slider edits. */
    [[nodiscard]] AutoMod* getModulator() const noexcept { return mod.get(); }

    void paint (juce::Graphics& g) override;

private:
    AutoMod::Ptr mod;
    SyncRepaintProxy repainter { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModSlider)
};
