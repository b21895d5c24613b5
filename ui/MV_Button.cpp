/*
 * Toggle or momentary button over a MidiParam, which is created on demand when none is given. The
 * parameter's change messages call refresh, which sets the glow and body colours from the
 * parameter's state. A press runs as one gesture from mouseDown to mouseUp, or opens the
 * parameter's trigger menu instead. paint draws the body, then the value object's icon or the
 * parameter's name in a tint from getTint. It also records which state it drew, so
 * isBehindItsValues can tell when the picture is stale.
 */
#include "ui/MV_Button.h"

#include "engine/MySharedData.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

#include <utility>

using namespace StyleColourIds;

MV_Button::MV_Button (MidiParam* p)
    : shared (getSharedData()), param (p)
{
    setName ("noname");
    if (p != nullptr)
    {
        setTooltip (p->getName (10));
        setName (p->getDisplayName());
        p->addChangeListener (this);
    }
    setRepaintsOnMouseActivity (true);
    if (isReadyToDraw() && p != nullptr && p->getValueObject() != nullptr)
        refresh();
}

MV_Button::~MV_Button()
{
    setComponentEffect (nullptr);
    if (auto* p = param.get())
    {
        p->removeChangeListener (this);
        // Ends a gesture still open from a press, so every beginGesture is matched.
        if (press == Press::gesture)
            p->endGesture();
    }
}

MidiParam* MV_Button::getParam()
{
    if (param.get() == nullptr && ownParam == nullptr)
    {
        // A private 0..1 parameter, listened to like a given one, so a button built without one
        // still has a value.
        ownParam = std::make_unique<MidiParam> ("button", juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 1.0f));
        param = ownParam.get();
        ownParam->addChangeListener (this);
    }
    return param.get();
}

void MV_Button::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}

void MV_Button::refresh()
{
    auto* p = param.get();
    auto* vo = p != nullptr ? p->getValueObject() : nullptr;
    if (! isReadyToDraw() || vo == nullptr)
        return;

    if (p->isWaitingForMidi())
    {
        // Orange while waiting for MIDI on a mapped parameter and green on an unmapped one; a
        // modulated one glows halfway to blue.
        glow.setGlowProperties (3.0f, p->isMapped() ? juce::Colour (0xffffa500) : juce::Colour (0xff008000));
        setComponentEffect (&glow);
    }
    else if (p->isModulationActive())
    {
        glow.setGlowProperties (3.0f, findColour (strongColourId).interpolatedWith (juce::Colour (0xff0000ff), 0.5f));
        setComponentEffect (&glow);
    }
    else
    {
        glow.setGlowProperties (0.0f, juce::Colours::transparentBlack);
        setComponentEffect (nullptr);
    }

    // The value object's colour as it is shown: opaque, so that a parameter without a colour of
    // its own (transparent white) still gets a visible body, lighter when on.
    const auto colour = vo->getColour();
    // Brightness 0.9 gives an on body of 0.66 and an off body of 0.33; black gives 0.1 and 0.05.
    const auto m = juce::jlimit (0.1f, 0.66f, colour.getBrightness());
    setColour (juce::TextButton::buttonOnColourId, colour.withBrightness (m));
    setColour (juce::TextButton::buttonColourId, colour.withBrightness (m * 0.5f));

    if (useParamName)
        setName (p->getDisplayName());
    repaint();
}

void MV_Button::mouseDown (const juce::MouseEvent&)
{
    press = Press::none;
    auto* p = param.get();
    if (! isEnabled() || p == nullptr || p->getValueObject() == nullptr)
        return;

    if (p->showTriggerMenu (this))
    {
        press = Press::menu;
        return;
    }

    shared->setLastTouchedParam (p);

    float newValue;
    // A momentary button at rest goes to 1; otherwise the normalised value toggles between 0 and
    // 1.
    if (p->buttonMode.load() == ButtonMode::momentary && p->getPlainValue() == 0.0f)
        newValue = 1.0f;
    else
        newValue = p->getValue() == 0.0f ? 1.0f : 0.0f;

    p->beginGesture();
    press = Press::gesture;
    p->setNormalisedValue (newValue, Notify::yes, 0.0);
    if (onClick)
        onClick();
    repaint();
}

void MV_Button::mouseUp (const juce::MouseEvent&)
{
    // Resetting press makes a release count once, and only a press that began a gesture ends one;
    // a momentary button falls back to 0 on release.
    const auto began = std::exchange (press, Press::none);
    auto* p = param.get();
    if (began != Press::gesture || p == nullptr)
        return;

    if (p->buttonMode.load() == ButtonMode::momentary && p->getPlainValue() != 0.0f)
        p->setNormalisedValue (0.0f, Notify::yes, 0.0);
    p->endGesture();
    repaint();
}

bool MV_Button::isBehindItsValues()
{
    auto* p = param.get();
    if (shown == Shown::nothing || p == nullptr || p->getValueObject() == nullptr)
        return false;
    // A mixed paint never matches either state, so it always counts as behind.
    return shown != (p->getPlainValue() > 0.0f ? Shown::on : Shown::off);
}

MV_Button::Icon MV_Button::currentIcon (ParameterValueObject& vo, bool on) const
{
    if (on && ! vo.secondaryIconPath.isEmpty())
        return { vo.secondaryIconPath, vo.fills[2], vo.fills[3] };
    return { vo.iconPath, vo.fills[0], vo.fills[1] };
}

juce::Colour MV_Button::getTint()
{
    auto* p = param.get();
    auto* vo = p != nullptr ? p->getValueObject() : nullptr;
    auto t = findColour (textColourId);
    if (vo == nullptr)
        return t;

    const auto on = p->getPlainValue() > 0.0f;
    const auto icon = currentIcon (*vo, on);
    if (icon.path.getLength() > 0.0f)
        t = icon.fill.colour;
    if (! vo->colour.isTransparent())
        t = vo->colour;

    // Against a light seed colour the tint is darkened to 0.25 brightness or less, and against a
    // dark one it is raised to 0.75 or more. A text-only label is also capped at 0.33 saturation,
    // and an off button keeps 30% of its saturation.
    if (findColour (seedColourId).getBrightness() >= 0.5f)
        t = t.withBrightness (juce::jlimit (0.0f, 0.25f, t.getBrightness()));
    else
        t = t.withBrightness (juce::jlimit (0.75f, 1.0f, t.getBrightness()));
    if (icon.path.isEmpty() && t.getSaturation() > 0.33f)
        t = t.withSaturation (0.33f);
    if (! on)
        t = t.withMultipliedSaturation (0.3f);
    return t;
}

void MV_Button::paint (juce::Graphics& g)
{
    auto* p = param.get();
    auto* vo = p != nullptr ? p->getValueObject() : nullptr;
    if (vo == nullptr)
        return;
    updateColours();

    const auto on = p->getPlainValue() > 0.0f;
    const auto icon = currentIcon (*vo, on);

    // A paint of part of the button leaves the rest as an earlier paint drew it.
    const auto showing = on ? Shown::on : Shown::off;
    if (g.getClipBounds().contains (getLocalBounds()))
        shown = showing;
    else if (shown != showing)
        shown = Shown::mixed;

    StyleSheet::fillButtonBody (g, *this, StyleSheet::buttonBodyColour (*this, on, isMouseOverOrDragging()));

    const auto w = getWidth(), h = getHeight();
    // Buttons under 10 pixels either way show only their body.
    if (w < 10 || h < 10)
        return;

    const auto t = getTint();
    // k insets the content by a fifth of the shorter side: a 50×30 button gives k = 6 and a 38×18
    // icon area.
    const auto k = juce::jmin (h / 5, w / 5);
    if (! icon.path.isEmpty())
    {
        juce::DrawablePath drawable;
        drawable.setPath (icon.path);
        auto fill = t.interpolatedWith (icon.fill.colour, 0.5f);
        fill = fill.withLightness (juce::jmin (fill.getLightness(), 0.66f));
        drawable.setFill (fill);
        drawable.setStrokeFill (icon.strokeFill.colour.isTransparent() ? icon.strokeFill
                                                                       : juce::FillType (t.interpolatedWith (icon.strokeFill.colour, 0.5f)));
        drawable.setStrokeThickness (1.0f);
        drawable.drawWithin (g, juce::Rectangle<int> (k, k, w - 2 * k, h - 2 * k).toFloat(), juce::RectanglePlacement::centred, 1.0f);
    }
    else
    {
        g.setColour (t.withLightness (findColour (textColourId).getBrightness()));
        // Name text is at most 14 points and 6 less than the height.
        g.setFont (juce::Font ((float) juce::jmin (h - 6, 14)));
        g.drawText (p->getDisplayName(), juce::Rectangle<int> (k / 2, k / 2, w - k, h - k), juce::Justification::centred, true);
    }
}
