#pragma once

#include <JuceHeader.h>

#include "ui/ColorShiftingComponent.h"
#include "ui/ParamLinkHost.h"

#include <memory>

class InternalPlugin;

/** The content of every editor: the module's effect panel, filling it (an empty 600 x 400 area
    when the module gives none). Its size follows the panel. Widgets reach the module's link
    features through it (ParamLinkHost). Message thread. */
class AP_Layout : public ColorShiftingComponent,
                  public ParamLinkHost
{
public:
    /** Takes ownership of the panel (may be null); the module is not owned. */
    AP_Layout (juce::Component* panel, InternalPlugin* module);
    ~AP_Layout() override;

    /** The module's panel (null when the module gave none). */
    [[nodiscard]] juce::Component* getPanel() const noexcept { return effectPanel.get(); }

    /** The module whose editor this is. */
    [[nodiscard]] InternalPlugin* getProcessor() const noexcept { return processor; }

    /** The module. */
    [[nodiscard]] InternalPlugin* getLinkEffect() const override { return processor; }

    /** A ModLinkViewer of the module on the parameter, centred under the widget, 2 pixels below
        it; it goes with the module's instance. */
    void openLinkViewer (MidiParam& param, juce::Component& anchor) override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    std::unique_ptr<juce::Component> effectPanel;
    InternalPlugin* processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Layout)
};
