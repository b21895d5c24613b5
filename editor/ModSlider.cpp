/*
 * Sets up one link's percent slider and paints its modulator's last output behind the normal
 * slider drawing.
 */
#include "editor/ModSlider.h"

ModSlider::ModSlider (AutoMod::Ptr modulator)
    : juce::Slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox),
      mod (std::move (modulator))
{
    setRange (-100.0, 100.0);
    setNumDecimalPlacesToDisplay (0);
    setTextValueSuffix (" %");
    setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
}

ModSlider::~ModSlider() = default;

void ModSlider::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto b = mod != nullptr ? mod->getDisplayValues().lastOutput.load() : 0.0f;
    // A non-finite output draws as zero; anything else is clamped to ±1 so the bar stays inside
    // the slider.
    const auto level = std::isfinite (b) ? juce::jlimit (-1.0f, 1.0f, b) : 0.0f;
    const auto m = mod != nullptr ? mod->colour : juce::Colours::grey;
    // Level 1 reaches the top edge, -1 the bottom and 0 the middle: with h = 100 and level 0.5,
    // top is 25.
    const auto top = (1.0f - level) * h * 0.5f;

    if (std::abs (top - h * 0.5f) >= 0.5f)
    {
        g.setGradientFill (juce::ColourGradient (m.withAlpha (0.1f), 0.0f, h * 0.5f, m.withAlpha (0.66f), 0.0f, top, false));
        g.drawLine (3.0f, h * 0.5f, 3.0f, top, 4.0f);
        g.drawLine (w - 3.0f, h * 0.5f, w - 3.0f, top, 4.0f);
    }

    juce::Slider::paint (g);
}
