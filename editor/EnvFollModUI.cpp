/*
 * Builds the envelope follower's panel: knobs for attack, release, smoothing and the two slopes, a
 * hidden sync slider, a scrolling history graph and a vertical two-value range slider in decibels.
 * The range slider polls the follower's envRangeMin and envRangeMax every 50 ms and takes outside
 * changes only while no mouse button is down; drags by the user write straight back to the
 * follower. The history graph keeps its own image, shifts it two pixels left on each paint and
 * draws the newest input and output at the right edge, so it scrolls at the repaint rate.
 */
#include "editor/EnvFollModUI.h"

#include "engine/EnvFollMod.h"
#include "ui/MV_Slider.h"
#include "ui/PanelShading.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

#include <cmath>

using namespace StyleColourIds;

EnvFollModUI::EnvFollModUI (EnvFollMod* modulator)
    : AutoModUI (modulator), history (*modulator), range (*modulator)
{
    addSlider (modulator->attackParam, {}, "Attack Time\nHow quickly the envelope follower responds to increasing volume");
    addSlider (modulator->releaseParam, {}, "Release Time\nHow quickly the envelope follower responds to decreasing volume");
    addSlider (modulator->holdParam, {}, "Smooth\nAdditional smoothing for the envelope follower output");
    addSlider (modulator->attackSlopeParam, "Slope");
    addSlider (modulator->releaseSlopeParam, "Slope");
    // The sync slider is made and laid out but never shown.
    addSlider (modulator->syncParam, {}, "Sync\nLock timing to host tempo").setVisible (false);

    addAndMakeVisible (history);
    addAndMakeVisible (range);
}

EnvFollModUI::~EnvFollModUI() = default;

void EnvFollModUI::paint (juce::Graphics& g)
{
    AutoModUI::paint (g);
    // Handed over on every paint, so the range slider follows the panel's explicit colours.
    copyAllExplicitColoursTo (range);
    g.setColour (findColour (textColourId));
    g.setFont (StyleSheet::fontWithKerning (10.0f, 0.0f, juce::Font::italic));
    // The title is centred over the range slider, 5 pixels wider at each side.
    g.drawText ("Range", juce::Rectangle<int> (range.getX() - 5, 0, range.getWidth() + 10, 20), juce::Justification::centred, true);
}

void EnvFollModUI::resized()
{
    const auto w = getWidth(), h = getHeight();
    range.setBounds (5, 22, 20, juce::jmax (0, h - 40));
    const auto x = range.getRight() + 10;
    history.setBounds (x + 10, 0, juce::jmax (0, w - x - 10), h / 2);

    // The knobs in one row under the history, each slope beside its stage's knob: the
    // history takes half the height, which leaves no room for a second row. A knob keeps a
    // margin of its own, so they stand side by side.
    const auto y = h / 2 + 4;
    // For 300 × 120: the range slider is at (5, 22, 20, 80), x is 35, the history gets (45, 0,
    // 255, 60), y is 64, and size is min(50, 56, 53) = 50. The knobs then stand at x 35, 85, 135,
    // 185 and 235.
    const auto size = juce::jmax (0, juce::jmin (50, h - y, (w - x) / 5));
    const auto& sliders = getSliders();
    const SliderIndex order[] = { attackSlider, attackSlopeSlider, releaseSlider, releaseSlopeSlider, smoothSlider };
    for (int i = 0; i < 5; ++i)
        sliders[order[i]]->setBounds (x + i * size, y, size, size);
    sliders[syncSlider]->setBounds (3 * w / 4, 3 * h / 4 - 20, 40, 40);
}

//==================================================================================================
EnvFollModUI::RangeTrigger::RangeTrigger (EnvFollMod& modulator)
    : juce::Slider (juce::Slider::TwoValueVertical, juce::Slider::NoTextBox), follower (modulator)
{
    // The scale runs from −60 to 0 dB. valueChanged ignores the asynchronous notification below
    // because no button is down.
    setRange (-60.0, 0.0);
    knownMin = follower.envRangeMin.load();
    knownMax = follower.envRangeMax.load();
    setMinAndMaxValues (knownMin, knownMax, juce::sendNotificationAsync);
    startTimer (50);
}

void EnvFollModUI::RangeTrigger::timerCallback()
{
    const auto lo = follower.envRangeMin.load(), hi = follower.envRangeMax.load();
    // Outside changes wait while the user drags, so the follower's value never fights the drag.
    // The repaint keeps the level meter moving.
    if ((lo != knownMin || hi != knownMax) && ! isMouseButtonDown())
    {
        knownMin = lo;
        knownMax = hi;
        setMinAndMaxValues (lo, hi, juce::dontSendNotification);
    }
    if (frameBudget.admitNowOffTheBlanks (*this))
        repaint();
}

EnvFollModUI::RangeTrigger::~RangeTrigger()
{
    stopTimer();
}

void EnvFollModUI::RangeTrigger::valueChanged()
{
    // Only drags by the user write to the follower; the timer's updates do not.
    if (! isMouseButtonDown())
        return;

    auto lo = (float) getMinValue();
    auto hi = juce::jmax ((float) getMaxValue(), lo);

    // A window of no width is opened by one decibel, inside the scale.
    if (lo == hi)
    {
        // Both at 0 give −1..0, both at −60 give −60..−59, and both at −30 give −30..−29.
        if (hi == 0.0f)
            lo = -1.0f;
        else
            hi = hi == -60.0f ? -59.0f : lo + 1.0f;
    }
    follower.envRangeMin = lo;
    follower.envRangeMax = hi;
    // Recording its own write keeps the timer from taking it as an outside change.
    knownMin = lo;
    knownMax = hi;
    repaint();
}

void EnvFollModUI::RangeTrigger::paint (juce::Graphics& g)
{
    drawLevelMeter (g, *this, levelOnDecibelScale (std::abs (follower.getDisplayValues().rawLevel.load())));
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (findColour (textColourId));
    for (const auto value : { getMinValue(), getMaxValue() })
    {
        // The marks keep a 2-pixel inset: for h 84, −30 dB (proportion 0.5) is drawn at y 42.
        const auto y = (1.0f - (float) valueToProportionOfLength (value)) * (h - 4.0f) + 2.0f;
        g.drawLine (2.0f, y, w - 2.0f, y, 2.5f);
    }
    drawLightShading (g, *this);
}

//==================================================================================================
EnvFollModUI::HistGraph::HistGraph (EnvFollMod& modulator)
    : follower (modulator)
{
}

void EnvFollModUI::HistGraph::resized()
{
    const auto w = getWidth(), h = getHeight();
    // Below 100 × 50 the old image is kept. The image is capped at 1280 × 720 and stretched to the
    // bounds when drawn.
    if (w < 100 || h < 50)
        return;
    image = juce::Image (juce::Image::RGB, juce::jmin (w, 1280), juce::jmin (h, 720), true);
    // Filled in paint, once the colours come from the container.
    fresh = true;
}

void EnvFollModUI::HistGraph::paint (juce::Graphics& g)
{
    updateColours();
    const auto& shown = follower.getDisplayValues();
    const auto output = shown.followerOutput.load();
    const auto input = shown.mappedInput.load();

    const auto width = image.getWidth(), height = image.getHeight();
    const auto deep = findColour (deepColourId);
    // A fresh image, or a change of the deep colour, wipes the history.
    if (fresh || deep != filledWith)
    {
        image.clear (image.getBounds());
        juce::Graphics (image).fillAll (deep);
        fresh = false;
        filledWith = deep;
    }
    // After the shift, the rightmost 3 columns are cleared and the newest 2-pixel step is drawn
    // there. yOf keeps a 4-pixel margin: for height 100, v 1 maps to 4 and v 0 to 96.
    image.moveImageSection (0, 0, 2, 0, width - 2, height);
    {
        juce::Graphics ig (image);
        ig.setColour (deep);
        ig.fillRect (width - juce::jmin (width, 3), 0, juce::jmin (width, 3), height);

        const auto yOf = [height] (float v) { return (1.0f - v) * (float) (height - 8) + 4.0f; };
        const auto x0 = (float) width - 3.0f, x1 = (float) width - 1.0f;
        ig.setColour (findColour (outlineColourId).withAlpha (0.6f));
        ig.drawLine (x0, yOf (previousInput), x1, yOf (input), 1.0f);
        ig.setColour (findColour (accentColourId));
        ig.drawLine (x0, yOf (previousOutput), x1, yOf (output), 1.6f);
    }
    // The values are kept so that the next paint's step starts where this one ended.
    previousInput = input;
    previousOutput = output;

    g.drawImage (image, getLocalBounds().toFloat());
    drawLightShading (g, *this);
}
