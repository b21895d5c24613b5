#pragma once

#include <JuceHeader.h>

#include "ui/ColorShiftingComponent.h"

#include <memory>

class InternalPlugin;

/** The content of every editor: the module's effect panel, laid out below where the top bar,
    favourites and modulation row go. Its size follows the panel. Widgets find their module
    through it (MV_Slider::findLayout). Message thread.

    Starting form: the panel and the module; the top bar, menus, rows and overlays come with the
    editor. */
class AP_Layout : public ColorShiftingComponent
{
public:
    /** Takes ownership of the panel (may be null); the module is not owned. */
    AP_Layout (juce::Component* panel, InternalPlugin* processor);
    ~AP_Layout() override;

    /** The module's panel (null when the module gave none). */
    [[nodiscard]] juce::Component* getPanel() const noexcept { return effectPanel.get(); }

    /** The module whose editor this is. */
    [[nodiscard]] InternalPlugin* getProcessor() const noexcept { return processor; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    std::unique_ptr<juce::Component> effectPanel;
    InternalPlugin* processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Layout)
};
