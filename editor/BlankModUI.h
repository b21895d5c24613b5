#pragma once

#include <JuceHeader.h>

#include "engine/AutoMod.h"
#include "ui/ColorShiftingComponent.h"

/** The editor of a blank modulator (a new or cleared one): six tiles, three to a row, each
    turning the modulator into a kind. A tile acts through the modulation row that shows the
    editor: the effect replaces the modulator in place, and the row's container then shows the
    new kind's editor instead of this one. Message thread. */
class BlankModUI : public ColorShiftingComponent
{
public:
    /** One tile: its text, a copy of its icon and the kind it chooses. */
    class ModTypeSelector : public juce::TextButton
    {
    public:
        ModTypeSelector (const juce::String& text, const juce::DrawablePath& icon, int type);

        /** The kind a click chooses. */
        [[nodiscard]] int getType() const noexcept { return type; }

        /** The icon drawn in the tile. */
        [[nodiscard]] const juce::DrawablePath& getIcon() const noexcept { return *icon; }

        void paint (juce::Graphics& g) override;

    private:
        std::unique_ptr<juce::DrawablePath> icon;
        int type;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModTypeSelector)
    };

    /** The chooser of a blank modulator (kept alive while the editor lives). */
    explicit BlankModUI (AutoMod::Ptr modulator);
    ~BlankModUI() override;

    /** The tiles, in grid order: "adsr", "lfo", "Audio", "env fol", "Seq", "Curve". */
    [[nodiscard]] const juce::OwnedArray<ModTypeSelector>& getTiles() const noexcept { return tiles; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void choose (int type);

    AutoMod::Ptr mod;
    juce::OwnedArray<ModTypeSelector> tiles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlankModUI)
};
