#pragma once

#include <JuceHeader.h>

namespace quenvar::uitest
{
/** Sends mouse events to a component on the desktop through its window's peer, the way the
    X11 layer does: the buttons are in the modifiers while pressed and gone at the release.
    Event times are synthetic: presses are a second apart (never a double click) unless
    `doubleClick` is used. */
class MouseDriver
{
public:
    explicit MouseDriver (juce::Component& target) : target (target) {}

    void move (juce::Point<int> p) { send (p, keys); }
    void press (juce::Point<int> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        time += 1000;
        keys = mods.withoutMouseButtons();
        send (p, mods);
        held = mods;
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
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }

    juce::Component& target;
    juce::ModifierKeys held, keys;
    juce::int64 time = juce::Time::currentTimeMillis();
};
} // namespace quenvar::uitest
