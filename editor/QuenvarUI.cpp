#include "editor/QuenvarUI.h"

#include "dsp/QuenvarProcessor.h"
#include "dsp/WaveGenerator.h"
#include "editor/AP_Editor.h"
#include "engine/MySharedData.h"
#include "ui/MV_Slider.h"
#include "ui/PixelCachedImage.h"
#include "ui/StyleSheet.h"

using Index = QuenvarProcessor::ParamIndex;

QuenvarUI::QuenvarUI (QuenvarProcessor* p)
    : processor (p),
      waveGraph (p->getCarrier().getGenerator()),
      scope (p),
      graph (p, Index::carrierFreqIndex, Index::mixIndex)
{
    graph.setOpaque (false);
    graph.setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    getProperties().set ("miniview", true);
    addAndMakeVisible (waveGraph);
    waveGraph.queue = processor->getCarrier().displayQueue;
    waveGraph.xParam = processor->params[Index::carrierFreqIndex];
    waveGraph.yParam = processor->params[Index::mixIndex];
    addAndMakeVisible (scope);
    addAndMakeVisible (graph);

    const struct
    {
        juce::TextButton* button;
        juce::Colour body, text;
    } buttons[] = { { &flangerButton, juce::Colours::darkred, juce::Colours::red },
                     { &chorusButton, juce::Colours::darkgreen, juce::Colours::green },
                     { &stereoButton, juce::Colours::darkblue, juce::Colours::blue } };
    for (const auto& b : buttons)
    {
        b.button->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
        b.button->setClickingTogglesState (true);
        b.button->addListener (this);
        b.button->setColour (juce::TextButton::buttonColourId, b.body);
        b.button->setColour (juce::TextButton::buttonOnColourId, b.body);
        b.button->setColour (juce::TextButton::textColourOnId, b.text.withLightness (0.75f));
        // The scope behind repaints the whole panel 40 times a second: the widgets over it are
        // drawn from images of themselves until they change, copied whole pixels at any scale.
        PixelCachedImage::install (*b.button);
        addAndMakeVisible (b.button);
    }

    for (int i = 0; i < processor->getNumParams(); ++i)
    {
        auto* slider = sliders.add (new MV_Slider (processor->params[i]));
        slider->style = 7;
        slider->alwaysKnob = i > Index::flangerEnableIndex;
        PixelCachedImage::install (*slider);
        addAndMakeVisible (slider);
    }

    const std::pair<int, const char*> captions[] = { { Index::flangerMixIndex, "Mix" },   { Index::flangerFIndex, "Freq" },
                                                     { Index::flangerFeedbackIndex, "Feedback" },
                                                     { Index::chorusMixIndex, "Mix" },    { Index::chorusFIndex, "Freq" },
                                                     { Index::chorusDepthIndex, "Depth" }, { Index::stereoMixIndex, "Mix" },
                                                     { Index::stereoWidthIndex, "Width" }, { Index::stereoMinIndex, "Min" },
                                                     { Index::stereoMaxIndex, "Max" } };
    for (const auto& [index, caption] : captions)
        if (auto* slider = sliders[index])
            slider->setCaption (caption);
    for (auto index : { Index::stereoMinIndex, Index::stereoMaxIndex })
        if (auto* slider = sliders[index])
            slider->setVisible (false);

    sections = { { &flangerButton, Index::flangerEnableIndex, { Index::flangerMixIndex, Index::flangerFIndex, Index::flangerFeedbackIndex } },
                 { &chorusButton, Index::chorusEnableIndex, { Index::chorusMixIndex, Index::chorusFIndex, Index::chorusDepthIndex } },
                 { &stereoButton, Index::stereoEnableIndex,
                   { Index::stereoMixIndex, Index::stereoWidthIndex, Index::stereoMinIndex, Index::stereoMaxIndex } } };

    processor->getCarrier().addChangeListener (this);
    waveGraph.getWaveBox().addChangeListener (this);
    processor->addChangeListener (this);
    refreshSections();
    setSize (620, 420);
}

QuenvarUI::~QuenvarUI()
{
    processor->removeChangeListener (this);
    waveGraph.getWaveBox().removeChangeListener (this);
    processor->getCarrier().removeChangeListener (this);
}

bool QuenvarUI::isMiniview() const noexcept
{
    return getWidth() < 620 || getHeight() < 420;
}

void QuenvarUI::resized()
{
    const auto w = getWidth(), h = getHeight();
    if (isMiniview())
    {
        // The scope is opaque: it hides the widgets behind it and the editor's bar.
        scope.setBounds (getLocalBounds());
        scope.toFront (false);
        return;
    }
    auto place = [this] (int index, juce::Rectangle<int> r) {
        if (auto* slider = sliders[index])
            slider->setBounds (r);
    };

    place (Index::mixIndex, { 0, 0, 13, h - 13 });
    graph.setBounds (13, 0, 2 * w / 3, h - 13);
    place (Index::carrierFreqIndex, { 13, h - 13, graph.getWidth(), 13 });

    const auto right = graph.getRight();
    waveGraph.setBounds (right + 4, 0, w - right - 4, h / 4);
    waveGraph.setAlpha (0.75f);

    const auto c = (w - right - 8) / 2;
    place (Index::carrierSkewIndex, { right + 4, waveGraph.getBottom(), c, 20 });
    place (Index::carrierPhaseIndex, { right + 4 + c, waveGraph.getBottom(), c, 20 });
    place (Index::carrierTearIndex, { right + 4, waveGraph.getBottom() + 22, c, 20 });
    place (Index::carrierToneIndex, { right + 4 + c, waveGraph.getBottom() + 22, c, 20 });

    const auto x0 = right + 4;
    const auto g = (w - x0) / 3;
    const auto y = waveGraph.getBottom() + 22 + 20 + 8;
    flangerButton.setBounds (x0, y, g, 20);
    chorusButton.setBounds (x0 + g, y, g, 20);
    stereoButton.setBounds (x0 + 2 * g, y, g, 20);

    const auto y0 = y + 20;
    const auto r = (h - y0) / 3;
    const int columns[3][3] = { { Index::flangerMixIndex, Index::flangerFIndex, Index::flangerFeedbackIndex },
                                { Index::chorusMixIndex, Index::chorusFIndex, Index::chorusDepthIndex },
                                { Index::stereoMixIndex, Index::stereoWidthIndex, -1 } };
    for (int column = 0; column < 3; ++column)
        for (int k = 0; k < 3; ++k)
            if (columns[column][k] >= 0)
                place (columns[column][k], { x0 + column * g, y0 + k * r, g, r });

    scope.setBounds (0, 0, w, h);
    scope.toBack();
}

void QuenvarUI::setSectionKnobsEnabled (const Section& section, bool enabled)
{
    // Through the parameters' enabled state, which the sliders follow whenever they paint.
    for (auto index : section.knobs)
    {
        if (auto* p = processor->params[index])
            p->setEnabled (enabled);
        if (auto* slider = sliders[index])
            slider->setEnabled (enabled);
    }
}

void QuenvarUI::buttonClicked (juce::Button* button)
{
    for (const auto& section : sections)
    {
        if (section.button != button)
            continue;

        // One user edit, one host gesture, on the product's own enable parameter (the host
        // knows it; the sub-effect's own switch shares its value).
        const auto on = button->getToggleState();
        if (auto* p = processor->params[section.enableIndex])
        {
            p->beginGesture();
            p->setNormalisedValue (on ? 1.0f : 0.0f, Notify::yes, 0.0);
            p->endGesture();
        }
        setSectionKnobsEnabled (section, on);
    }
}

void QuenvarUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &waveGraph.getWaveBox())
        waveGraph.writeChoice();
    showWaveType();

    // The carrier broadcasts after every edit of one of its knobs, which a host's automation makes
    // before every block, while the switches it writes with them change without a message. In an
    // editor the sections show in its frame step (which compares them with the switches each
    // step): shown here too, they would grey and restore their knobs, and wake the knobs' labels,
    // on every one of those broadcasts instead of once a frame.
    if (! sectionsFollowFrames)
        refreshSections();
}

bool QuenvarUI::isSectionOn (const Section& section) const
{
    auto* p = processor->params[section.enableIndex];
    return p != nullptr && p->getPlainValue() != 0.0f;
}

bool QuenvarUI::isBehindItsValues()
{
    // The buttons and the knobs' enablement change together, here and in buttonClicked; a state
    // load may still hand the knobs an enablement of its own. (The wave chooser is left to the
    // broadcasts: no host parameter writes the wave type, and a choice made in it reaches the
    // carrier only with its own change message.)
    for (const auto& section : sections)
    {
        const auto on = isSectionOn (section);
        if (section.button->getToggleState() != on)
            return true;
        // The knobs' own flag: a knob in a host's gesture counts as enabled for that long.
        for (auto index : section.knobs)
            if (auto* p = processor->params[index])
                if (auto* vo = p->getValueObject(); vo != nullptr && vo->isEnabled() != on)
                    return true;
    }
    return false;
}

void QuenvarUI::showWaveType()
{
    // The chooser draws its pictures when selected: only once the panel can draw.
    if (! isReadyToDraw())
        return;
    auto& box = waveGraph.getWaveBox();
    const auto type = processor->getCarrier().getGenerator()->getWaveType();
    if (box.selectedIndex != type)
        box.setSelectedIndex (type);
}

void QuenvarUI::refreshSections()
{
    showWaveType();

    // The buttons and knobs always: a panel built before its editor first paints would otherwise
    // show the sections as they were when it was built until the next broadcast.
    for (const auto& section : sections)
    {
        const auto on = isSectionOn (section);
        section.button->setToggleState (on, juce::dontSendNotification);
        setSectionKnobsEnabled (section, on);
    }
}

// The product's panel and editor hooks live with its panel.
juce::Component* QuenvarProcessor::createEffectComponent()
{
    return new QuenvarUI (this);
}

juce::AudioProcessorEditor* QuenvarProcessor::createEditor()
{
    const auto seed = juce::Colours::aquamarine.withBrightness (0.1f).withSaturation (0.1f);
    if (auto* style = getSharedDataRef().initialiseInterface())
        style->setSeedColour (seed);

    return new AP_Editor (createEffectComponent(), this);
}
