#pragma once

#include <JuceHeader.h>

/** The account window's left column: three rows, "MY ACCOUNT", "NEWS" and "GET UPDATES", one of
    them selected. A click selects the row under it (a click below the third row, in the pixel
    rows that the whole-pixel row height leaves over, selects the third) and broadcasts a change.
    Message thread. */
class SectionSelector : public juce::Component,
                        public juce::ChangeBroadcaster
{
public:
    SectionSelector() = default;

    static constexpr int numRows = 3;

    /** The selected row, 0 to 2. */
    [[nodiscard]] int getSelectedIndex() const noexcept { return selectedIndex; }

    /** The row a click at y selects: y divided by the whole-pixel row height, kept within the
        rows. */
    [[nodiscard]] int rowAt (int y) const noexcept;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

private:
    int selectedIndex = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SectionSelector)
};
