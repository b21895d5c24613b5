#include "ui/ScreenTooltipWindow.h"

#include <cmath>

/** Hands the default look-and-feel the display's area converted to the tip's units, and draws
    with it. */
class ScreenTooltipWindow::AreaInTipUnits : public juce::LookAndFeel_V4
{
public:
    explicit AreaInTipUnits (const juce::Component& tipWindow) : window (tipWindow) {}

    juce::Rectangle<int> getTooltipBounds (const juce::String& text, juce::Point<int> position,
                                           juce::Rectangle<int> displayArea) override
    {
        // The framework takes the tip's position from desktop units to physical pixels (the
        // desktop's scale) and on to the tip's units (the tip's scale); the area goes the same
        // way, rounded inwards so that the tip never reaches past the display's edge.
        const auto toTipUnits = juce::Desktop::getInstance().getGlobalScaleFactor() / window.getDesktopScaleFactor();
        const auto area = displayArea.toFloat() * toTipUnits;
        const auto left = (int) std::ceil (area.getX()), top = (int) std::ceil (area.getY());
        const auto right = (int) std::floor (area.getRight()), bottom = (int) std::floor (area.getBottom());
        return getDefaultLookAndFeel().getTooltipBounds (text, position, { left, top, juce::jmax (0, right - left), juce::jmax (0, bottom - top) });
    }

    void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height) override
    {
        getDefaultLookAndFeel().drawTooltip (g, text, width, height);
    }

private:
    const juce::Component& window;
};

ScreenTooltipWindow::ScreenTooltipWindow (int delayMs)
    : juce::TooltipWindow (nullptr, delayMs)
{
    look = std::make_unique<AreaInTipUnits> (*this);
    setLookAndFeel (look.get());
}

ScreenTooltipWindow::~ScreenTooltipWindow()
{
    hideTip();
    setLookAndFeel (nullptr);
}
