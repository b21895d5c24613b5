/*
 * Gives a component colours derived from its parent's. shift rotates the hue and multiplies
 * saturation and brightness; updateColours applies it to the parent's style, combo, list, slider,
 * text editor and label colours and stores the results on this component. setColourShift only
 * records new factors, which take effect at the next updateColours. isReadyToDraw reads the shared
 * data held since construction.
 */
#include "ui/ColorShiftingComponent.h"

#include "engine/MySharedData.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

ColorShiftingComponent::ColorShiftingComponent()
    : sharedData (getSharedData())
{
}

ColorShiftingComponent::~ColorShiftingComponent() = default;

juce::Colour ColorShiftingComponent::shift (juce::Colour c) const noexcept
{
    return c.withRotatedHue (appliedHueShift)
        .withMultipliedSaturation (saturationFactor)
        .withMultipliedBrightness (brightnessFactor);
}

void ColorShiftingComponent::setColourShift (float newHueShift, float newSaturationFactor) noexcept
{
    hueShift = newHueShift;
    saturationFactor = newSaturationFactor;
}

void ColorShiftingComponent::updateColours()
{
    using namespace StyleColourIds;
    // Copied before the seed comparison, so a changed hue shift also changes the shifted seed and
    // forces a full update.
    appliedHueShift = hueShift;

    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;

    const auto fromParent = [parent, this] (int id) { return shift (parent->findColour (id, false)); };

    // The seed colour stands for the whole scheme: while the parent's is unchanged, so is ours.
    const auto seed = fromParent (seedColourId);
    // A stored seed equal to the shifted parent seed means the last update used the same parent
    // seed and shift, so every other colour is still current. While no seed is set on this
    // component, the update always runs.
    if (isColourSpecified (seedColourId) && findColour (seedColourId, false) == seed)
        return;

    for (auto id : { seedColourId, panelColourId, outlineColourId, backgroundColourId, strongColourId,
                     deepColourId, accentWashColourId, paleAccentColourId })
        setColour (id, fromParent (id));

    // The text colours are read once and reused for the combo, list, slider, editor and label text
    // ids.
    const auto text = fromParent (textColourId);
    const auto highlightedText = fromParent (highlightedTextColourId);
    setColour (textColourId, text);
    setColour (highlightedTextColourId, highlightedText);

    setColour (juce::ComboBox::outlineColourId, fromParent (juce::ComboBox::outlineColourId));
    setColour (juce::ComboBox::textColourId, text);

    setColour (juce::ListBox::backgroundColourId, fromParent (juce::ListBox::backgroundColourId));
    setColour (juce::ListBox::outlineColourId, fromParent (juce::ListBox::outlineColourId));
    setColour (juce::ListBox::textColourId, text);

    for (auto id : { juce::Slider::backgroundColourId, juce::Slider::thumbColourId, juce::Slider::trackColourId,
                     juce::Slider::rotarySliderFillColourId, juce::Slider::rotarySliderOutlineColourId })
        setColour (id, fromParent (id));
    setColour (juce::Slider::textBoxTextColourId, text);
    for (auto id : { juce::Slider::textBoxBackgroundColourId, juce::Slider::textBoxHighlightColourId,
                     juce::Slider::textBoxOutlineColourId })
        setColour (id, fromParent (id));

    const auto editorBackground = fromParent (backgroundColourId);
    setColour (juce::TextEditor::backgroundColourId, editorBackground);
    // The editor background laid over opaque black gives an opaque colour to judge the text's
    // readability against.
    setColour (juce::TextEditor::textColourId, StyleSheet::readableTextColour (text, { juce::Colours::black.overlaidWith (editorBackground) }));
    setColour (juce::TextEditor::highlightColourId, text.withAlpha (0.4f));
    setColour (juce::TextEditor::highlightedTextColourId, highlightedText);
    setColour (juce::TextEditor::focusedOutlineColourId, fromParent (strongColourId));
    setColour (juce::TextEditor::outlineColourId, fromParent (outlineColourId));

    setColour (juce::Label::backgroundColourId, fromParent (backgroundColourId));
    setColour (juce::Label::textColourId, text);
    setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
}

bool ColorShiftingComponent::isReadyToDraw() const
{
    const auto* peer = getPeer();
    // Every condition must hold; the 500 ms test compares the system's millisecond counter, not
    // the time since this component was made.
    return peer != nullptr && peer->getNativeHandle() != nullptr
           && juce::Time::getMillisecondCounter() > 500
           && sharedData->editorPainted.load()
           && getWidth() > 0 && getHeight() > 0;
}
