#pragma once

#include <JuceHeader.h>

/** A pop-up menu entry with an icon and a text, used by every icon menu of the product.
    Message thread. */
class CustomMenuItem : public juce::PopupMenu::CustomComponent
{
public:
    /** Copies the shape's path, fill and stroke fill (stroke thickness 1). The menu takes the
        item's own height (25 unless given), as the framework sizes custom items by themselves. */
    CustomMenuItem (const juce::DrawablePath& shape, const juce::String& itemText, bool isTicked, int idealHeight = 25);

    void getIdealSize (int& idealWidth, int& idealHeight) override;
    void paint (juce::Graphics&) override;

    [[nodiscard]] const juce::String& getText() const noexcept { return text; }
    [[nodiscard]] bool isTicked() const noexcept { return ticked; }

private:
    /** Room left after the text in an item of its ideal width. */
    static constexpr int textMargin = 4;

    [[nodiscard]] bool hasIcon() const;

    juce::DrawablePath icon;
    bool ticked;
    juce::String text;
    int height;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomMenuItem)
};
