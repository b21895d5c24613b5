/*
 * Pops up a panel whose three sliders edit the hue, saturation and brightness of the style sheet's
 * seed colour. Each change is pushed to the whole window as a look-and-feel change. A global mouse
 * watcher records presses outside the panel. A 100 ms timer uses that record and the window's
 * focus to decide when the panel closes, at which point it removes itself from its parent and
 * deletes itself.
 */
#include "editor/ColorShifter.h"

#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

using namespace StyleColourIds;

ColorShifter::ColorShifter (juce::Colour seed)
{
    // Listening to its own children lets a drag on any slider reach mouseDrag and reapply the
    // colour.
    addMouseListener (this, true);
    juce::Desktop::getInstance().addGlobalMouseListener (&pressWatcher);

    const auto setUp = [this] (juce::Slider& slider, double low, double high, double start) {
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        slider.setRange (low, high, 0.0);
        // Starting values are clamped silently, so a seed saturation of 0.9 starts the slider at
        // 0.66 without applying anything.
        slider.setValue (juce::jlimit (low, high, start), juce::dontSendNotification);
        slider.addListener (this);
        addAndMakeVisible (slider);
    };
    setUp (hueSlider, 0.0, 1.0, seed.getHue());
    setUp (saturationSlider, 0.1, 0.66, seed.getSaturation());
    setUp (brightnessSlider, 0.05, 0.95, seed.getBrightness());

    setAlwaysOnTop (true);
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    startTimer (100);
}

ColorShifter::~ColorShifter()
{
    stopTimer();
    juce::Desktop::getInstance().removeGlobalMouseListener (&pressWatcher);
    removeMouseListener (this);
    for (auto* slider : { &hueSlider, &saturationSlider, &brightnessSlider })
        slider->removeListener (this);
}

juce::Colour ColorShifter::getColour() const
{
    return juce::Colour::fromHSV ((float) hueSlider.getValue(), (float) saturationSlider.getValue(),
                                  (float) brightnessSlider.getValue(), 1.0f);
}

void ColorShifter::applyColour()
{
    repaint();
    if (auto* style = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        style->setSeedColour (getColour());
    // The look-and-feel change goes to the top-level component so every panel in the window picks
    // up the new seed.
    if (auto* top = getTopLevelComponent())
        top->sendLookAndFeelChange();
}

void ColorShifter::sliderValueChanged (juce::Slider*)
{
    applyColour();
}

void ColorShifter::buttonClicked (juce::Button*)
{
    applyColour();
}

void ColorShifter::PressWatcher::mouseDown (const juce::MouseEvent& e)
{
    // Presses on the shifter or any of its descendants don't count as leaving it.
    if (e.eventComponent != &shifter && ! shifter.isParentOf (e.eventComponent))
        pressedElsewhere = true;
}

void ColorShifter::mouseDrag (const juce::MouseEvent&)
{
    applyColour();
}

void ColorShifter::resized()
{
    const auto w = getWidth();
    // Each slider sits at the middle of one third of the height less 8: at height 128, s = 40 and
    // the sliders start at y 24, 64 and 104.
    const auto s = (float) (getHeight() - 8) / 3.0f;
    hueSlider.setBounds (10, (int) (0.5f * s + 4.0f), w - 20, 15);
    saturationSlider.setBounds (10, (int) (1.5f * s + 4.0f), w - 20, 15);
    brightnessSlider.setBounds (10, (int) (2.5f * s + 4.0f), w - 20, 15);
    repaint();
}

void ColorShifter::paint (juce::Graphics& g)
{
    if (getWidth() < 8 || getHeight() < 8)
        return;

    updateColours();
    g.fillAll (findColour (panelColourId));

    // The hue bar: red round the colour circle back to red.
    const auto hueBar = juce::Rectangle<int> (hueSlider.getX(), hueSlider.getBottom(), hueSlider.getWidth(), 4).toFloat();
    // Nine stops at tenths rotate the hue, so the bar runs once round the colour circle.
    juce::ColourGradient hues (juce::Colours::red, hueBar.getX(), 0.0f, juce::Colours::red, hueBar.getRight(), 0.0f, false);
    for (int i = 1; i <= 9; ++i)
        hues.addColour (i / 10.0, juce::Colours::red.withRotatedHue ((float) i / 10.0f));
    g.setGradientFill (hues);
    g.fillRect (hueBar);

    g.setColour (findColour (textColourId));
    g.setFont (juce::Font (12.0f, juce::Font::italic));
    for (auto [slider, caption] : { std::pair<juce::Slider*, const char*> { &hueSlider, "Color" },
                                    { &saturationSlider, "Saturation" },
                                    { &brightnessSlider, "Brightness" } })
        g.drawText (caption, slider->getX(), slider->getY() - 14, slider->getWidth(), 12, juce::Justification::centred, false);

    auto top = findColour (outlineColourId).withMultipliedBrightness (0.5f);
    auto bottom = findColour (panelColourId).withRotatedHue ((float) getWidth() / 15000.0f);
    // Hover and focus each brighten the border, and the two stack.
    if (isMouseOver (true))
    {
        top = top.withMultipliedBrightness (1.2f);
        bottom = bottom.withMultipliedBrightness (1.25f);
    }
    if (hasKeyboardFocus (true))
    {
        bottom = bottom.withMultipliedBrightness (1.5f);
        top = top.withMultipliedBrightness (1.4f);
    }
    g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.0f, bottom, 0.0f, (float) getHeight(), false));
    g.drawRect (getLocalBounds(), 2);
}

bool ColorShifter::focusWasTakenBackByTheWindow() const
{
    auto* peer = getPeer();
    return ! pressWatcher.pressedElsewhere && peer != nullptr && peer->isFocused();
}

void ColorShifter::timerCallback()
{
    if (hasKeyboardFocus (true))
        return;

    // While focus is elsewhere, the shifter stays open only if no press landed outside it, the
    // window is focused and the shifter can take the focus back.
    if (focusWasTakenBackByTheWindow())
    {
        grabKeyboardFocus();
        if (hasKeyboardFocus (true))
            return;
    }

    stopTimer();
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
    // The shifter deletes itself, so it must be allocated with new and owned by nothing else.
    delete this;
}
