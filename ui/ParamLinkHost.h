#pragma once

#include <JuceHeader.h>

class InternalPlugin;
class MidiParam;

/** What a parameter widget asks of the editor that holds it: the effect whose modulators it
    links, the link viewer of one parameter, and overlay windows (the parameter editor). The widget toolkit knows the
    editor only through this interface; the editor's layout (AP_Layout) implements it, and widgets
    find it as their nearest enclosing component that is one
    (`findParentComponentOfClass<ParamLinkHost>()`). A widget outside any editor has no host: its
    link features then do nothing. Link mode itself is a flag of the shared data
    (MySharedData::isLinkModeOn) that widgets read directly. Message thread. */
class ParamLinkHost
{
public:
    virtual ~ParamLinkHost() = default;

    /** The effect whose modulators the widgets inside link to their parameters (may be null). */
    [[nodiscard]] virtual InternalPlugin* getLinkEffect() const = 0;

    /** Opens the link viewer of one parameter as a floating window centred under `anchor` (the
        widget that asked), 2 pixels below it. The window goes with the effect's instance. */
    virtual void openLinkViewer (MidiParam& param, juce::Component& anchor) = 0;

    /** Shows a panel (owned from here on) as an overlay window of the instance, titled, at scale
        1.25 over the darkened display; it goes with the instance. */
    virtual void openOverlay (const juce::String& title, juce::Component* contentToOwn) = 0;
};
