/*
 * Builds the audio modulator's editor and its three custom children. The constructor makes six
 * sliders, fills the source chooser and starts a 50 ms timer that re-selects the modulator's
 * source in the chooser whenever the two differ. resized places everything on a grid of eighths of
 * the width. ShapeControl reads and writes the modulator's shape parameter inside one
 * ControlGesture per press: a click on the name row cycles presets, and a horizontal drag shifts
 * the normalised value. InputLevelMeter and OutputRangeIndicator only read the modulator's
 * published values and repaint on their own timers.
 */
#include "editor/AudioModUI.h"

#include "engine/AudioMod.h"
#include "ui/MV_Slider.h"
#include "ui/PanelShading.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

#include <cmath>

using namespace StyleColourIds;

AudioModUI::AudioModUI (AudioMod* modulator)
    : AutoModUI (modulator), audio (*modulator), shape (*modulator), inputMeter (*modulator), outputIndicator (*modulator)
{
    // The call order must match SliderIndex, because resized looks the sliders up by those
    // indices.
    addSlider (modulator->depthParam, {}, "Depth\nAmount of audio-rate modulation.");
    addSlider (modulator->rangeParam);
    addSlider (modulator->skewParam, {}, "Skew\nBend the modulation curve: negative pulls toward zero, positive pushes toward extremes.");
    addSlider (modulator->speedParam, {}, "Time\nSmoothing time in milliseconds. Smoothes the audio-rate modulation signal.");
    addSlider (modulator->stepParam, {}, "Hold\nSample-and-hold interval. Holds the modulation value for the selected beat division.")
        .labelOnly = true;
    addSlider (modulator->logModeParam, {}, "Transfer\nLinear or log(dB) magnitude. Log mode applies a dB perceptual compression before modulation.")
        .labelOnly = true;

    // The sources, or the two every module has when the modulator lists none.
    auto sources = audio.getSources();
    // The fallback items carry ids 0 and 2, and the id, not the index, is what onChange sends to
    // the modulator; picking "Sidechain" (index 1) sends 2.
    if (sources.isEmpty())
    {
        sources.add ({ "input", "Input", 0 });
        sources.add ({ "sidechain", "Sidechain", 2 });
    }
    juce::DrawablePath icon;
    if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        icon.setPath (style->speakerIcon.getPath());
    icon.setFill (juce::Colours::transparentBlack);
    icon.setStrokeFill (juce::Colour (0xff90ee90));
    icon.setStrokeType (juce::PathStrokeType (1.0f));
    for (int i = 0; i < sources.size(); ++i)
        sourceBox.addItem (icon, i, sources.getReference (i).displayName);
    sourceBox.setTooltip ("Source\nAudio source for modulation: main input or sidechain.");
    sourceBox.onChange = [this] {
        const auto index = sourceBox.selectedIndex;
        // An index outside the list, such as -1 for no selection, sends source 0.
        audio.setSourceIndex (juce::isPositiveAndBelow (index, sourceBox.getNumItems()) ? sourceBox.getItemId (index) : 0);
    };
    sourceBox.selectedIndex = -1;
    sourceBox.setSelectedIndex (sourceItem());

    shape.setTooltip ("Shape\nDrag left/right to adjust attack/release balance.");
    inputMeter.setTooltip ("Input Level\nCurrent audio level from the selected source.");
    outputIndicator.setTooltip ("Output Range\nMin/max of the modulated signal sent to the linked parameter.");

    for (auto* c : std::initializer_list<juce::Component*> { &sourceBox, &inputMeter, &shape, &outputIndicator })
        addAndMakeVisible (c);
    // This timer drives timerCallback, which keeps the chooser in step with the modulator's
    // source.
    startTimer (50);
}

AudioModUI::~AudioModUI()
{
    stopTimer();
}

int AudioModUI::sourceItem() const
{
    // Uses the modulator's source index directly as an item index, clamped to 0..items-1, and 0
    // for an empty list; with the two fallback items, source 2 clamps to item 1.
    return juce::jlimit (0, juce::jmax (0, sourceBox.getNumItems() - 1), audio.getSourceIndex());
}

void AudioModUI::timerCallback()
{
    // The selection is set only when it differs, so an unchanged source costs nothing on each
    // tick.
    if (const auto item = sourceItem(); item != sourceBox.selectedIndex)
        sourceBox.setSelectedIndex (item);
}

void AudioModUI::paint (juce::Graphics& g)
{
    AutoModUI::paint (g);
    // Runs after AutoModUI::paint has refreshed the colours, so every child takes up the current
    // explicit colours.
    for (auto* c : std::initializer_list<juce::Component*> { &sourceBox, &inputMeter, &outputIndicator, &shape })
        copyAllExplicitColoursTo (*c);
}

void AudioModUI::resized()
{
    const auto w = getWidth(), h = getHeight();
    // Below 60 px in either direction, every child is hidden and no layout is done.
    const auto placed = w >= 60 && h >= 60;
    for (auto* c : getChildren())
        c->setVisible (placed);
    if (! placed)
        return;

    // c is one eighth of the width; n is one column less an 8 px margin and k is two columns less
    // 8. With w = 400: c = 50, n = 42, k = 92. Column 0 holds the chooser and meter, columns 1–2,
    // 3–4 and 5–6 hold the paired knobs, and column 7 the output.
    const auto c = (float) w / 8.0f;
    const auto n = c - 8.0f, k = 2.0f * c - 8.0f;
    const auto fh = (float) h;
    const auto at = [] (juce::Component& component, float x, float y, float width, float height) {
        component.setBounds (juce::Rectangle<float> (x, y, width, height).toNearestInt());
    };
    const auto& sliders = getSliders();
    at (sourceBox, 4.0f, 4.0f, n, 24.0f);
    at (inputMeter, 4.0f, 28.0f, n, fh - 32.0f);
    at (*sliders[skewSlider], c + 4.0f, 4.0f, k, k);
    at (*sliders[transferSlider], c + 4.0f, fh - k - 4.0f, k, k);
    at (shape, 3.0f * c + 4.0f, 4.0f, k, k);
    at (*sliders[timeSlider], 3.0f * c + 4.0f, fh - 30.0f, k, 20.0f);
    at (*sliders[depthSlider], 5.0f * c + 4.0f, 4.0f, k, k);
    at (*sliders[holdSlider], 5.0f * c + 4.0f, fh - k - 4.0f, k, k);
    // The indicator stops n + 4 px above the bottom, leaving an n-sized square below it for the
    // range slider; with h = 200 and n = 42 the indicator spans 4..154 and the slider 158..200.
    at (outputIndicator, 7.0f * c, 4.0f, n, fh - 8.0f - n);
    at (*sliders[rangeSlider], 7.0f * c, fh - n, n, n);
}

//==================================================================================================
AudioModUI::ShapeControl::ShapeControl (AudioMod& modulator)
    : audio (modulator)
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

AudioModUI::ShapeControl::~ShapeControl() = default;

// The thresholds lie midway between the preset values, so s = -50 gives punch and s = 50 gives
// smooth.
AudioModUI::ShapeControl::Preset AudioModUI::ShapeControl::nearestPreset (float s) noexcept
{
    // Midway between two presets the lower one is nearer.
    if (s <= -50.0f)
        return Preset::punch;
    if (s <= 50.0f)
        return Preset::smooth;
    return Preset::bloom;
}

juce::String AudioModUI::ShapeControl::presetName (Preset preset)
{
    switch (preset)
    {
        case Preset::punch: return "Punch";
        case Preset::smooth: return "Smooth";
        case Preset::bloom: return "Bloom";
    }
    // Reached only for a value outside the three enumerators.
    return {};
}

float AudioModUI::ShapeControl::presetValue (Preset preset) noexcept
{
    switch (preset)
    {
        case Preset::punch: return -100.0f;
        case Preset::smooth: return 0.0f;
        case Preset::bloom: return 100.0f;
    }
    return 0.0f;
}

float AudioModUI::ShapeControl::peakPosition (float s) noexcept
{
    // f is the shape in -1..1. The attack and release shares are (f+1)/2 and (1-f)/2, each floored
    // at 0.001 so that neither u nor 1-u reaches zero in paint's divisions. For s = 50: attack
    // 0.75, release 0.25, so the peak is at 0.75; for s = -100 it is at about 0.001.
    const auto f = s / 100.0f;
    const auto attack = juce::jmax ((f + 1.0f) / 2.0f, 0.001f);
    const auto release = juce::jmax ((1.0f - f) / 2.0f, 0.001f);
    return attack / (attack + release);
}

void AudioModUI::ShapeControl::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth(), height = (float) getHeight();
    // Too small to draw; the name row alone needs 20 px.
    if (width < 10.0f || height < 10.0f)
        return;

    const auto s = audio.shapeParam.getPlainValue();
    const auto text = findColour (textColourId);
    g.setColour (text);
    g.setFont (StyleSheet::fontWithKerning (11.0f, 0.075f, juce::Font::italic));
    g.drawText (presetName (nearestPreset (s)), juce::Rectangle<float> (0.0f, 0.0f, width, 20.0f), juce::Justification::centred, true);

    // w is the width inside 4 px side margins. l is the graph height below the 24 px top band, so
    // q = 1 lands at y = 24 and q = 0 at height - 4.
    const auto w = width - 8.0f, l = height - 28.0f;
    if (w < 4.0f || l < 4.0f)
        return;

    // A rise to the peak and a fall from it, their shares set by the shape.
    const auto u = peakPosition (s);
    const auto t = 1.0f - u;
    juce::Path line;
    // There are 41 points: q climbs linearly from 0 to 1 until p reaches u, then falls back to 0
    // at p = 1.
    for (int i = 0; i <= 40; ++i)
    {
        const auto p = (float) i / 40.0f;
        const auto q = p < u ? p / u : 1.0f - (p - u) / t;
        const juce::Point<float> point (p * w + 4.0f, l + 24.0f - juce::jlimit (0.0f, 1.0f, q) * l);
        if (i == 0)
            line.startNewSubPath (point);
        else
            line.lineTo (point);
    }
    g.strokePath (line, juce::PathStrokeType (1.25f));
    g.setColour (text.withAlpha (0.25f));
    // A faint 1 px vertical line is centred on the peak.
    g.fillRect (u * w + 4.0f - 0.5f, 24.0f, 1.0f, l);
    drawLightShading (g, *this);
}

void AudioModUI::ShapeControl::mouseDown (const juce::MouseEvent& e)
{
    auto& param = audio.shapeParam;

    // Each press is one gesture: the name's click, or the drag until the release.
    gesture.begin (param);

    // A press in the 20 px name row steps to the next preset, wrapping from bloom to punch; a
    // shape of 30 is nearest smooth, so it becomes 100. The gesture stays open until mouseUp.
    if (e.y < 20)
    {
        const auto next = (int) nearestPreset (param.getPlainValue()) + 1;
        param.setPlainValue (presetValue ((Preset) (next % 3)));
        repaint();
        return;
    }

    // A drag adds its horizontal distance as a fraction of the width to this normalised value;
    // from 0.5 on a 100 px control, +25 px gives 0.75. The cursor is hidden while dragging.
    pressedValue = param.getValue();
    dragging = true;
    setMouseCursor (juce::MouseCursor::NoCursor);
}

void AudioModUI::ShapeControl::mouseDrag (const juce::MouseEvent& e)
{
    auto* param = gesture.get();
    // Does nothing after a name-row click (dragging stays false) or when the gesture holds no
    // parameter.
    if (! dragging || param == nullptr || getWidth() < 10 || getHeight() < 10)
        return;
    const auto value = juce::jlimit (0.0f, 1.0f, pressedValue + (float) e.getDistanceFromDragStartX() / (float) getWidth());
    param->setNormalisedValue (value, Notify::yes, 0.0);
    repaint();
}

void AudioModUI::ShapeControl::mouseUp (const juce::MouseEvent&)
{
    // The gesture was built with endDrag as its callback as well, so endDrag can run twice; the
    // exchange below makes the second call do nothing.
    gesture.end();
    endDrag();
}

void AudioModUI::ShapeControl::endDrag()
{
    if (std::exchange (dragging, false))
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

//==================================================================================================
AudioModUI::InputLevelMeter::InputLevelMeter (AudioMod& modulator)
    : audio (modulator)
{
    // The header's timerCallback repaints only in frames the budget admits.
    startTimer (50);
}

AudioModUI::InputLevelMeter::~InputLevelMeter()
{
    stopTimer();
}

void AudioModUI::InputLevelMeter::paint (juce::Graphics& g)
{
    const auto x = audio.peak.load();
    // Above 0.5 the peak is shown linearly, clamped to 0..1; otherwise it goes on the dB scale,
    // where the 0.0001 offset maps silence to -80 dB, which clamps to 0.
    const auto level = audio.logModeParam.getPlainValue() > 0.5f ? juce::jlimit (0.0f, 1.0f, x)
                                                                 : levelOnDecibelScale (x + 0.0001f);
    drawLevelMeter (g, *this, level);
}

//==================================================================================================
AudioModUI::OutputRangeIndicator::OutputRangeIndicator (AudioMod& modulator)
    : audio (modulator)
{
    startTimer (50);
}

AudioModUI::OutputRangeIndicator::~OutputRangeIndicator()
{
    stopTimer();
}

juce::Range<float> AudioModUI::OutputRangeIndicator::barFor (float lo, float hi, bool fullRange, float h) noexcept
{
    // Positive-only: the bar runs from the larger magnitude up to the bottom, so h = 100, lo =
    // -0.2, hi = 0.5 gives 50..100.
    if (! fullRange)
        return { juce::jlimit (0.0f, h, h - juce::jmax (std::abs (hi), std::abs (lo)) * h), h };

    // Full range: zero sits at mid-height and the bar always includes it; h = 100, lo = -0.5, hi =
    // 0.25 gives 37.5..75.
    const auto y = [h] (float v) { return juce::jlimit (0.0f, h, h / 2.0f - v * h / 2.0f); };
    return { y (juce::jmax (hi, 0.0f)), y (juce::jmin (lo, 0.0f)) };
}

void AudioModUI::OutputRangeIndicator::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (findColour (deepColourId));
    g.fillRect (0.0f, 0.0f, w, h);

    const auto fullRange = audio.rangeParam.getPlainValue() >= 0.5f;
    const auto bar = barFor (audio.displayMin.load(), audio.displayMax.load(), fullRange, h);
    // An empty extent draws no bar.
    if (bar.getLength() > 0.0f)
    {
        g.setColour (findColour (outlineColourId).withAlpha (0.66f));
        g.fillRect (0.0f, bar.getStart(), w, bar.getLength());
    }
    g.setColour (findColour (textColourId));
    // This is the 1 px zero line, at the middle for full range and at the bottom otherwise.
    g.fillRect (0.0f, (fullRange ? h / 2.0f : h) - 0.5f, w, 1.0f);
}
