/*
 * Builds the shared body of a modulator editor. addControl makes a rotary slider and a label for
 * each parameter, resized lays them out row by row in 64-by-78 cells under a 22-pixel title, and
 * getDisplayArea hands the space below that grid to a kind's own drawing. Sliders work in the
 * parameter's normalised 0..1 range and write back through the gesture and value-change callbacks.
 * A 30 Hz timer copies each parameter's value into its slider without notification, so those
 * updates never echo back, then calls refresh.
 */
#include "editor/ModEditorBase.h"

namespace
{
constexpr int titleHeight = 22;
constexpr int controlWidth = 64;
constexpr int controlHeight = 78;
} // namespace

ModEditorBase::ModEditorBase (AutoMod* modulator)
    : mod (modulator)
{
    // setSize runs resized, which has nothing to lay out yet; the grid reflows whenever the parent
    // sets another width.
    setSize (420, 200);
    // Each tick pulls every parameter's value, so changes made elsewhere show within about 33 ms;
    // the timer runs until the destructor.
    startTimerHz (30);
}

ModEditorBase::~ModEditorBase()
{
    // Stopped first so that no tick reaches the controls while the members are being destroyed.
    stopTimer();
}

void ModEditorBase::addControl (MidiParam& param, const juce::String& label)
{
    Control control;
    control.param = &param;
    control.slider = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    control.slider->setRange (0.0, 1.0);
    control.slider->setTextBoxStyle (juce::Slider::TextBoxBelow, true, controlWidth, 16);
    // The lambda holds the parameter by reference, so the parameter must outlive the slider.
    control.slider->textFromValueFunction = [&param] (double v) {
        // Switches read On and Off, whole-number controls without decimals.
        const auto& range = param.getMaxRange();
        if (param.getValueObject()->isInteger())
        {
            // An integer parameter whose range is exactly 0..1 is shown as a switch: v = 0.6 reads
            // On, v = 0.4 reads Off.
            if (range.start == 0.0f && range.end == 1.0f)
                return juce::String (v >= 0.5 ? "On" : "Off");
            // Other integers show the denormalised value rounded: on a linear range 0..16, v =
            // 0.25 reads "4" followed by the units.
            return juce::String (juce::roundToInt (range.convertFrom0to1 ((float) v))) + " " + param.getUnits();
        }
        return param.getText ((float) v, 8) + " " + param.getUnits();
    };
    // Set without notification so that building the editor writes nothing back; updateText then
    // formats the value with the function above.
    control.slider->setValue (param.getValue(), juce::dontSendNotification);
    control.slider->updateText();
    control.slider->onDragStart = [&param] { param.beginGesture(); };
    control.slider->onDragEnd = [&param] { param.endGesture(); };
    // Every change writes the normalised value with notification, drags included; onDragStart and
    // onDragEnd bracket those writes in a gesture.
    control.slider->onValueChange = [&param, s = control.slider.get()] { param.setNormalisedValue ((float) s->getValue(), Notify::yes, 0.0); };
    control.slider->setColour (juce::Slider::rotarySliderFillColourId, mod->colour);
    addAndMakeVisible (*control.slider);

    control.label = std::make_unique<juce::Label> (juce::String(), label);
    control.label->setJustificationType (juce::Justification::centred);
    control.label->setFont (juce::Font (12.0f));
    addAndMakeVisible (*control.label);

    // The components live on the heap, so the slider pointer captured in onValueChange stays valid
    // when the vector reallocates.
    controls.push_back (std::move (control));
    // Lays out the new control at once, along with the ones already there.
    resized();
}

juce::Slider* ModEditorBase::getControlFor (const MidiParam& param) const
{
    for (const auto& control : controls)
        if (control.param == &param)
            return control.slider.get();
    return nullptr;
}

juce::Rectangle<int> ModEditorBase::getDisplayArea() const
{
    // Rows by ceiling division: at 420 pixels wide there are 6 controls per row, so 7 controls
    // give 1 + 6 / 6 = 2 rows; jmax keeps the divisor at 1 below 64 pixels.
    const auto rows = controls.empty() ? 0 : 1 + (int) (controls.size() - 1) / juce::jmax (1, getWidth() / controlWidth);
    // The title and every row of controls are trimmed off the top, and the rest is inset by 4
    // pixels.
    return getLocalBounds().withTrimmedTop (titleHeight + rows * controlHeight).reduced (4);
}

void ModEditorBase::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF1B1D22));
    g.setColour (mod->colour);
    // A 3-pixel strip in the modulator's colour across the top, then the custom name, or the
    // type's display name when the name is empty.
    g.fillRect (0, 0, getWidth(), 3);
    g.setFont (juce::Font (15.0f, juce::Font::bold));
    g.drawText (mod->name.isNotEmpty() ? mod->name : ModType::getDisplayName (mod->getType()),
                6, 3, getWidth() - 12, titleHeight - 3, juce::Justification::centredLeft);
}

void ModEditorBase::resized()
{
    const auto perRow = juce::jmax (1, getWidth() / controlWidth);
    for (size_t i = 0; i < controls.size(); ++i)
    {
        // Filled row by row: with 6 per row, i = 7 lands in column 1 of row 1, at x 64 and y 22 +
        // 78 = 100.
        const auto x = (int) (i % (size_t) perRow) * controlWidth;
        const auto y = titleHeight + (int) (i / (size_t) perRow) * controlHeight;
        // The label takes the top 14 pixels of the cell and the slider takes the remaining 64.
        controls[i].label->setBounds (x, y, controlWidth, 14);
        controls[i].slider->setBounds (x, y + 14, controlWidth, controlHeight - 14);
    }
}

void ModEditorBase::timerCallback()
{
    for (auto& control : controls)
        if (! control.slider->isMouseButtonDown())
            control.slider->setValue (control.param->getValue(), juce::dontSendNotification);
    refresh();
    repaint();
}
