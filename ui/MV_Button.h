#pragma once

#include <JuceHeader.h>

#include "engine/MidiParam.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/ParamLinkableComponent.h"
#include "ui/ValueFollower.h"

#include <functional>
#include <memory>

/** The on/off control: a button bound to one MidiParam that toggles it, or holds it at 1 while
    pressed when the parameter is momentary. Draws the parameter's off and on icons (or its name
    when it has none) tinted from the parameter's colour, glows while the parameter learns MIDI
    or is modulated, and opens the trigger menu on a right-click. Every press and release is one
    gesture. A value written without a change message (a host's automation) shows once the
    editor's frame step finds the button behind it (ValueFollower). Message thread. */
class MV_Button : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  public juce::SettableTooltipClient,
                  public juce::KeyListener,
                  public ParamLinkableComponent,
                  public ValueFollower
{
public:
    /** A button bound to `p`; without one it makes and owns a private "button" parameter on
        first use (getParam). */
    explicit MV_Button (MidiParam* p = nullptr);
    ~MV_Button() override;

    /** The bound parameter; makes the private "button" parameter when none was given. Null only
        when the given parameter has been deleted. */
    MidiParam* getParam();

    /** The component name follows the parameter's display name on every refresh. */
    bool useParamName = false;

    /** Called after every press that changed the value. */
    std::function<void()> onClick;

    /** The tint of the icon or name: dark on a light palette, bright on a dark one. */
    [[nodiscard]] juce::Colour getTint();

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override { return false; }
    bool keyStateChanged (bool, juce::Component*) override { return false; }

    /** Glow, framework button colours, name and repaint; only when ready to draw. */
    void refresh();

    /** True when the button's last paints showed its value off while it is on now, or the other
        way round, or showed both in parts. False before its first paint, which is still to come. */
    [[nodiscard]] bool isBehindItsValues() override;
    /** Repaints the button. */
    void catchUpWithValues() override { repaint(); }

private:
    /** What the last press started, so the release ends exactly that. */
    enum class Press
    {
        none,
        menu,
        gesture
    };

    struct Icon
    {
        juce::Path path;
        juce::FillType fill, strokeFill;
    };
    [[nodiscard]] Icon currentIcon (ParameterValueObject& vo, bool on) const;

    /** What the button's paints showed of its value: nothing yet, off, on, or both in parts (a
        paint of part of it drew another state than the rest shows). */
    enum class Shown
    {
        nothing,
        off,
        on,
        mixed
    };

    std::shared_ptr<MySharedData> shared;
    juce::GlowEffect glow;
    std::unique_ptr<MidiParam> ownParam;
    juce::WeakReference<MidiParam> param;
    Press press = Press::none;
    Shown shown = Shown::nothing;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MV_Button)
};
