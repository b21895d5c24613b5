#pragma once

#include <JuceHeader.h>

#include <memory>

/** A tooltip window on the desktop (no parent) that keeps its tips inside the usable area of the
    display under the mouse at any scale.

    The framework draws a tip at the scale of the component under the mouse (an editor scaled to
    twice its size shows tips twice as large), so the tip's position and size are in units of that
    scale; but it hands the look-and-feel the display's area in desktop units. At a scale of 2 a
    tip was kept inside an area twice the display's size and showed cut at its right and bottom
    edges, or not at all. This window gives the look-and-feel the area in the tip's own units.
    Everything else (the tip's size, place and drawing) is the default look-and-feel's.

    Message thread only. */
class ScreenTooltipWindow : public juce::TooltipWindow
{
public:
    /** Shows a component's tip once the mouse has rested over it for delayMs milliseconds. */
    explicit ScreenTooltipWindow (int delayMs);
    ~ScreenTooltipWindow() override;

private:
    class AreaInTipUnits;
    std::unique_ptr<AreaInTipUnits> look;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScreenTooltipWindow)
};
