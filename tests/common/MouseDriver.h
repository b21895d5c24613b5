#pragma once

#include <JuceHeader.h>

namespace quenvar::uitest
{
/** Sends mouse events to a component on the desktop through its window's peer, the way the
    X11 layer does: the buttons are in the modifiers while pressed and gone at the release.
    Event times are synthetic: presses are a second apart (never a double click) unless
    `doubleClick` is used. A pen driver is a second pointer of its own beside the mouse (the
    Linux layer drops touches), for presses that come while the mouse holds a button down. */
class MouseDriver
{
public:
    using Source = juce::MouseInputSource::InputSourceType;

    explicit MouseDriver (juce::Component& targetComponent, Source sourceType = Source::mouse) : target (targetComponent), source (sourceType) {}

    void move (juce::Point<int> p) { send (p, keys); }
    void press (juce::Point<int> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        time += 1000;
        keys = mods.withoutMouseButtons();
        // A press goes to what is under the source's last place: a pen hovers there first.
        if (source != Source::mouse)
            send (p, keys);
        send (p, mods);
        held = mods;
    }
    /** Takes over a drag whose press another driver sent (to go on through the window a control
        was taken off, say). */
    MouseDriver& holding (juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        held = mods;
        return *this;
    }
    void drag (juce::Point<int> p)
    {
        time += 10;
        send (p, held);
    }
    void release (juce::Point<int> p)
    {
        time += 10;
        send (p, held.withoutMouseButtons());
        held = {};
    }
    void click (juce::Point<int> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        press (p, mods);
        release (p);
    }
    void doubleClick (juce::Point<int> p)
    {
        click (p);
        time -= 950;
        click (p);
    }
    /** Drags from `from` by `delta` in steps, then releases. */
    void dragBy (juce::Point<int> from, juce::Point<int> delta, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                 int steps = 10)
    {
        press (from, mods);
        for (int i = 1; i <= steps; ++i)
            drag (from + delta * i / steps);
        release (from + delta);
    }

private:
    void send (juce::Point<int> p, juce::ModifierKeys mods)
    {
        auto* peer = target.getPeer();
        if (peer == nullptr)
            return;
        const auto position = peer->getComponent().getLocalPoint (&target, p.toFloat());
        if (source == Source::mouse)
            juce::ModifierKeys::currentModifiers = mods;
        else if (! hasSource())
            // The framework makes a pen's source on its first event and drops that event.
            handle (*peer, position, {});
        handle (*peer, position, mods);
    }

    void handle (juce::ComponentPeer& peer, juce::Point<float> position, juce::ModifierKeys mods) const
    {
        peer.handleMouseEvent (source, position, mods, juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, time);
    }

    [[nodiscard]] bool hasSource() const
    {
        for (const auto& s : juce::Desktop::getInstance().getMouseSources())
            if (s.getType() == source)
                return true;
        return false;
    }

    juce::Component& target;
    const Source source;
    juce::ModifierKeys held, keys;
    juce::int64 time = juce::Time::currentTimeMillis();
};
} // namespace quenvar::uitest
