#pragma once

#include <JuceHeader.h>

#include "ui/StyleColourIds.h"

#include <array>

/** The look-and-feel of every own component: a palette derived from one seed colour, published
    under StyleColourIds and the framework's widget colour identifiers, and the icon set.
    Message thread only. */
class StyleSheet : public juce::LookAndFeel_V4,
                   public juce::DeletedAtShutdown
{
public:
    /** The fifteen palette colours P0 to P14. */
    using Palette = std::array<juce::Colour, 15>;

    /** Builds the default seed colour (a very dark blue-grey), palette and icon set. */
    StyleSheet();
    ~StyleSheet() override;

    /** The default seed: sky blue with brightness 0.1 and saturation 0.25. */
    [[nodiscard]] static juce::Colour defaultSeedColour();

    /** Recomputes the palette from the seed and sets every custom colour id, the colour scheme,
        the icons and the framework widget colours. May be called any number of times. */
    void setSeedColour (juce::Colour seed);

    /** The palette a seed gives (no state). */
    [[nodiscard]] static Palette makePalette (juce::Colour seed);

    /** The palette of the last setSeedColour. */
    [[nodiscard]] const Palette& getPalette() const noexcept { return palette; }

    /** Sets the framework widget colour identifiers from the stored palette. */
    void applyFrameworkColours();

    /** Builds every icon afresh (those drawn in palette colours follow the seed). */
    void createIcons();

    /** The outline of a modulator type's icon (0 blank, 1 LFO, 2 envelope follower, 3 ADSR,
        4 step sequence, 5 meta, 6 curve, 7 knob, 8 audio); empty for other types. */
    [[nodiscard]] juce::Path getModTypeIconPath (int modType) const;

    /** The drawable of a modulator type's icon, or null for other types. */
    [[nodiscard]] const juce::DrawablePath* getModTypeIcon (int modType) const;

    // Icons. Each holds its path in a small nominal box, with its fill and stroke.
    juce::DrawablePath metaKnobIcon, knobIcon, lightningIcon, cycleIcon, muteIcon, addIcon,
                       modulatorIcon, sineIcon, adsrIcon, stepsIcon, followerIcon, speakerIcon,
                       squaresIcon, closeIcon;

private:
    Palette palette;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StyleSheet)
};
