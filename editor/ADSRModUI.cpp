/*
 * Shows an ADSR modulator and edits it on the message thread. ADSR_GenGraph caches its envelope
 * path and the segment width fractions. It rebuilds them lazily when a change message marks them
 * dirty or when its size changes, so the drawn curve, the hover band and the drag target all use
 * the same fractions. A press opens a gesture on the parameter of the segment under the mouse, a
 * drag moves it, and the release closes it. TriggerLevel maps its slider position to a -60..0 dB
 * threshold and polls the modulator every 50 ms. ADSRModUI lays out the trigger, the graph and
 * four sliders.
 */
#include "editor/ADSRModUI.h"

#include "engine/ADSRMod.h"
#include "ui/MV_Slider.h"
#include "ui/PanelShading.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"
#include "ui/WaveformComboBox.h"

#include <cmath>

using namespace StyleColourIds;

ADSR_GenGraph::ADSR_GenGraph (ADSRMod& modulator)
    : envelope (modulator)
{
    setName ("Envelope");
    setRepaintsOnMouseActivity (true);
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    setSize (150, 200);
    envelope.addChangeListener (this);
}

ADSR_GenGraph::~ADSR_GenGraph()
{
    envelope.removeChangeListener (this);
}

void ADSR_GenGraph::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Only flags the cache here; paint or mouseMove rebuilds it when next needed.
    dirty = true;
    repaint();
}

void ADSR_GenGraph::rebuild()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    builtWidth = w;
    builtHeight = h;

    // The stage times in milliseconds (what the modulator runs on, whichever range the time
    // controls use), the slopes and the sustain level as proportions.
    a = envelope.attackTime.load();
    d = envelope.decayTime.load();
    r = envelope.releaseTime.load();
    total = a + d + r;
    sA = envelope.attackSlopeParam.getValue();
    sD = envelope.decaySlopeParam.getValue();
    sR = envelope.releaseSlopeParam.getValue();
    // Pixel y of the sustain level, with y growing downward: sustain 0.75 at h = 200 gives 50.
    yS = (1.0f - envelope.sustainParam.getValue()) * h;
    dirty = false;

    path.clear();
    fitted.clear();
    // A total of zero (or NaN, which the negated comparison also catches) leaves both paths empty,
    // and paint then draws nothing.
    if (! (total > 0.0f))
        return;

    // Example: a = 100, d = 300 and r = 400 ms give total 800, so fA = 0.1, fD = 0.3 and fR = 0.4;
    // with the fixed 0.2 sustain the four add up to 1.
    fS = 0.2f;
    fA = 0.8f * a / total;
    fD = 0.8f * d / total;
    fR = 0.8f * r / total;

    path.startNewSubPath (0.0f, h);
    for (int stage = ADSRMod::attack; stage <= ADSRMod::release; ++stage)
    {
        juce::Point<float> p0, control, p1;
        stageCurve (stage, p0, control, p1);
        // The sustain's control point lies on its flat line, so a straight line draws the same
        // curve.
        if (stage == ADSRMod::sustain)
            path.lineTo (p1);
        else
            path.quadraticTo (control, p1);
    }

    // No proportions are kept (false), and fit is stored so paint can map single stage points onto
    // the drawn path.
    fit = path.getTransformToScaleToFit (4.0f, 8.0f, w - 8.0f, h - 16.0f, false);
    fitted = path;
    fitted.applyTransform (fit);
}

void ADSR_GenGraph::stageCurve (int stage, juce::Point<float>& p0, juce::Point<float>& control, juce::Point<float>& p1) const noexcept
{
    const auto w = builtWidth, h = builtHeight;
    const auto xA = fA * w, xD = (fA + fD) * w, xS = (fA + fD + fS) * w;
    switch (stage)
    {
        case ADSRMod::attack:
            p0 = { 0.0f, h };
            // The slope places the control point's height: sA = 0 pulls the rise toward the top
            // early, sA = 1 holds it near the floor.
            control = { xA / 2.0f, sA * h };
            p1 = { xA, 0.0f };
            break;
        case ADSRMod::decay:
            p0 = { xA, 0.0f };
            control = { (xA + xD) / 2.0f, sD * yS };
            p1 = { xD, yS };
            break;
        case ADSRMod::sustain:
            p0 = { xD, yS };
            control = { (xD + xS) / 2.0f, yS };
            p1 = { xS, yS };
            break;
        default:
            p0 = { xS, yS };
            // The control y runs from the sustain line (sR = 0) down to the floor (sR = 1).
            control = { (xS + w) / 2.0f, (h - yS) * sR + yS };
            p1 = { w, h };
            break;
    }
}

void ADSR_GenGraph::paint (juce::Graphics& g)
{
    updateColours();
    // The cached fractions and points depend on the size, so a resize needs a rebuild as well as a
    // change message.
    if (dirty || builtWidth != (float) getWidth() || builtHeight != (float) getHeight())
        rebuild();
    if (! (total > 0.0f))
        return;

    const auto w = (float) getWidth(), h = (float) getHeight();
    drawWaveformPath (g, *this, fitted, 0.9f * h);

    const auto& shown = envelope.getDisplayValues();
    const auto stage = shown.stage.load();
    const auto accent = findColour (accentColourId);
    if (stage == ADSRMod::sustain)
    {
        juce::Point<float> p0, control, p1;
        stageCurve (stage, p0, control, p1);
        g.setColour (accent);
        g.drawLine (juce::Line<float> (p0.transformedBy (fit), p1.transformedBy (fit)), 2.0f);
    }
    else if (stage == ADSRMod::attack || stage == ADSRMod::decay || stage == ADSRMod::release)
    {
        const auto stageTime = stage == ADSRMod::attack ? a : (stage == ADSRMod::decay ? d : r);
        // Progress through the running stage: 150 ms into a 300 ms decay gives t = 0.5. A
        // zero-length stage puts the dot at its end.
        const auto t = stageTime > 0.0f ? juce::jlimit (0.0f, 1.0f, shown.stageTime.load() / stageTime) : 1.0f;
        juce::Point<float> p0, control, p1;
        stageCurve (stage, p0, control, p1);
        // Quadratic Bezier at t; at t = 0.5 the weights are 0.25, 0.5 and 0.25.
        const auto point = (p0 * ((1.0f - t) * (1.0f - t)) + control * (2.0f * (1.0f - t) * t) + p1 * (t * t)).transformedBy (fit);
        // The glow grows with the envelope's current level, 4 px plus 7 px per unit.
        const auto radius = 7.0f * envelope.getCurrentLevel() + 4.0f;
        g.setGradientFill (juce::ColourGradient (accent, point, accent.withAlpha (0.0f), point.translated (radius, 0.0f), true));
        g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (point));
    }

    if (isMouseOver() && underMouse != none)
    {
        const std::array<float, 4> fractions { fA, fD, fS, fR };
        auto left = 0.0f;
        // The enum value minus one indexes fractions: for decay (2), left = fA and right = fA +
        // fD.
        for (int i = 0; i < (int) underMouse - 1; ++i)
            left += fractions[(size_t) i];
        const auto right = left + fractions[(size_t) underMouse - 1];
        // Maps the fractions across the width inside a 4 px margin on each side.
        const auto x0 = (w - 8.0f) * left + 4.0f, x1 = (w - 8.0f) * right + 4.0f;
        g.setColour (findColour (textColourId).withAlpha (0.13f));
        g.fillRect (x0, 4.0f, x1 - x0, h - 8.0f);
    }
    // Lets mouseMove repaint only when the highlighted segment differs from what is drawn.
    lastPainted = underMouse;

    drawLightShading (g, *this);
}

ADSR_GenGraph::Segment ADSR_GenGraph::segmentAt (float x) const noexcept
{
    const auto w = (float) getWidth();
    // Compares x against the unfitted widths; x past the release end gives none.
    if (x <= fA * w)
        return attack;
    if (x <= (fA + fD) * w)
        return decay;
    if (x <= (fA + fD + fS) * w)
        return sustain;
    if (x <= (fA + fD + fS + fR) * w)
        return release;
    return none;
}

MidiParam* ADSR_GenGraph::paramOf (Segment segment) const noexcept
{
    switch (segment)
    {
        case attack: return &envelope.attackSlopeParam;
        case decay: return &envelope.decaySlopeParam;
        case sustain: return &envelope.sustainParam;
        case release: return &envelope.releaseSlopeParam;
        case none: break;
    }
    return nullptr;
}

void ADSR_GenGraph::mouseMove (const juce::MouseEvent& e)
{
    if (dirty || builtWidth != (float) getWidth() || builtHeight != (float) getHeight())
        rebuild();
    // Over no segment, the last one stays highlighted.
    if (const auto segment = segmentAt (e.position.x); segment != none)
        underMouse = segment;
    if (underMouse != lastPainted)
        repaint();
}

void ADSR_GenGraph::mouseDown (const juce::MouseEvent& e)
{
    mouseMove (e);
    // Kept so mouseDrag knows whether the sustain direction applies.
    pressed = underMouse;
    auto* param = paramOf (pressed);
    if (param == nullptr)
        return;

    // One gesture from press to release: the host hears one edit, and writes from elsewhere
    // (MIDI, automation) are held off while it lasts.
    pressedValue = param->getValue();
    gesture.begin (*param);
}

void ADSR_GenGraph::mouseDrag (const juce::MouseEvent& e)
{
    auto* param = gesture.get();
    if (param == nullptr)
        return;

    // 100 px of vertical drag spans the whole 0..1 range.
    const auto distance = (float) e.getDistanceFromDragStartY() / 100.0f;
    // Dragging down (positive distance) raises a slope; for the sustain the sign flips, so
    // dragging up raises the level.
    const auto value = pressed == sustain ? pressedValue - distance : pressedValue + distance;
    param->setNormalisedValue (juce::jlimit (0.0f, 1.0f, value), Notify::yes, 0.0);
    repaint();
}

void ADSR_GenGraph::mouseUp (const juce::MouseEvent&)
{
    // Ending the gesture also runs its callback, which clears pressed.
    gesture.end();
    pressed = none;
}

//==================================================================================================
ADSRModUI::TriggerLevel::TriggerLevel (ADSRMod& modulator)
    : juce::Slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox), envelope (modulator)
{
    setTooltip ("Input Trigger Threshold: Adjust the level required to trigger the envelope.");
    followThreshold();
    startTimer (50);
}

ADSRModUI::TriggerLevel::~TriggerLevel()
{
    stopTimer();
}

void ADSRModUI::TriggerLevel::valueChanged()
{
    // Only a change made by the mouse writes the threshold; followThreshold sets the value without
    // notification.
    if (isMouseButtonDown())
        applyValue();
}

void ADSRModUI::TriggerLevel::mouseDown (const juce::MouseEvent& e)
{
    juce::Slider::mouseDown (e);
    // A press where the value already stands changes no value, yet it asks for that threshold:
    // a threshold below the scale's bottom, say, becomes -60 dB.
    if (isMouseButtonDown())
        applyValue();
}

void ADSRModUI::TriggerLevel::applyValue()
{
    // Proportion 0 gives -60 dB (0.001 linear), 1 gives 0 dB (1.0), and 0.5 gives -30 dB (about
    // 0.0316).
    const auto db = (float) valueToProportionOfLength (getValue()) * 60.0f - 60.0f;
    envelope.triggerLevel = std::pow (10.0f, db / 20.0f);
    repaint();
}

void ADSRModUI::TriggerLevel::followThreshold()
{
    // Puts the handle at the threshold's place on the same proportion scale that paint uses.
    setValue (proportionOfLengthToValue (levelOnDecibelScale (envelope.triggerLevel.load())), juce::dontSendNotification);
}

void ADSRModUI::TriggerLevel::timerCallback()
{
    // No syncing while the mouse holds the control, so the value does not jump under the user's
    // drag.
    if (! isMouseButtonDown())
        followThreshold();
    // The 50 ms tick repaints only when the shared frame budget lets it.
    if (frameBudget.admitNowOffTheBlanks (*this))
        repaint();
}

void ADSRModUI::TriggerLevel::paint (juce::Graphics& g)
{
    drawLevelMeter (g, *this, levelOnDecibelScale (envelope.lastInputLevel.load()));
    const auto w = (float) getWidth(), h = (float) getHeight();
    // The threshold line's y, with proportion 1 at the top.
    const auto y = (1.0f - levelOnDecibelScale (envelope.triggerLevel.load())) * h;
    g.setColour (findColour (textColourId));
    g.drawLine (2.0f, y, w - 2.0f, y, 4.5f);
    drawLightShading (g, *this);
}

//==================================================================================================
ADSRModUI::ADSRModUI (ADSRMod* modulator)
    : AutoModUI (modulator), envelope (*modulator), graph (*modulator), trigger (*modulator)
{
    addSlider (modulator->attackParam, "A", "Attack Time\nhow quickly the sound builds");
    addSlider (modulator->decayParam, "D", "Decay Time\nhow quickly the sound falls back");
    addSlider (modulator->sustainParam, "S", "Sustain Level\nhow loud this is when held");
    addSlider (modulator->releaseParam, "R", "Release Time\nhow quickly the sound fades away");
    addAndMakeVisible (graph);
    addAndMakeVisible (trigger);
}

ADSRModUI::~ADSRModUI() = default;

void ADSRModUI::paint (juce::Graphics& g)
{
    AutoModUI::paint (g);
    // Copied on each paint so the trigger draws with the editor's explicit colours.
    copyAllExplicitColoursTo (trigger);
    g.setColour (findColour (textColourId));
    g.setFont (StyleSheet::fontWithKerning (11.0f, 0.0f, juce::Font::italic));
    // Over the trigger, in the whole margin left of the graph: the trigger alone is narrower
    // than the word.
    g.drawText ("Hit", juce::Rectangle<int> (0, 0, graph.getX(), 20), juce::Justification::centred, true);
}

void ADSRModUI::resized()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // Trigger width is 10 % of the width capped at 20 px, minus 8: a 300 px editor gives 12 px.
    trigger.setBounds (2, 22, juce::roundToInt (juce::jmin (0.1f * w, 20.0f) - 8.0f), getHeight() - 26);
    const auto c = trigger.getRight() + 8;
    // The graph takes the rest of the width and 60 % of the height.
    graph.setBounds (c, 0, juce::jmax (0, getWidth() - c), juce::roundToInt (0.6f * h));

    const auto y0 = (float) graph.getBottom() + 4.0f;
    // The four sliders share the graph's width equally under it.
    const auto f = (float) graph.getWidth() / 4.0f;
    const auto& sliders = getSliders();
    for (int i = 0; i < sliders.size(); ++i)
        sliders[i]->setBounds (juce::Rectangle<float> ((float) c + (float) i * f, y0, f, h - y0).toNearestInt());
}
