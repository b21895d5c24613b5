/*
 * Implements the modulator editors' shared base: the sliders it makes and owns, a paint that only
 * refreshes colours, the graph base with its edge fade, and the level helpers that kind editors
 * draw their meters with.
 */
#include "editor/AutoModUI.h"

#include "ui/EdgeFadedPicture.h"
#include "ui/MV_Slider.h"
#include "ui/StyleColourIds.h"

#include <cmath>

AutoModUI::AutoModUI (AutoMod::Ptr modulator)
    : mod (std::move (modulator))
{
}

AutoModUI::~AutoModUI()
{
    // The sliders go first because they point at parameters the modulator owns, which must outlive
    // them.
    sliders.clear();
    mod = nullptr;
}

MV_Slider& AutoModUI::addSlider (MidiParam& param, const juce::String& caption, const juce::String& tooltip)
{
    auto* slider = sliders.add (new MV_Slider (&param));
    slider->setCaption (caption);
    if (tooltip.isNotEmpty())
        slider->setTooltip (tooltip);
    addAndMakeVisible (slider);
    return *slider;
}

void AutoModUI::paint (juce::Graphics&)
{
    updateColours();
}

//==================================================================================================
AutoModUI::Graph::Graph()
{
    setOpaque (false);
    EdgeFadedPicture::install (*this, edgeFade);
    ensureEdgeFadeTemplate (getSharedDataRef());
}

AutoModUI::Graph::~Graph()
{
    setCachedComponentImage (nullptr);
}

float AutoModUI::levelOnDecibelScale (float level) noexcept
{
    // Non-positive, infinite or NaN levels count as -100 dB. For example, 0.1 gives -20 dB, which
    // maps to 0.667, and 0.001 gives -60 dB, which maps to 0.
    const auto db = level > 0.0f && std::isfinite (level) ? juce::jmax (-100.0f, 20.0f * std::log10 (level)) : -100.0f;
    return juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f);
}

void AutoModUI::drawLevelMeter (juce::Graphics& g, const juce::Component& c, float level)
{
    const auto w = (float) c.getWidth(), h = (float) c.getHeight();
    g.setColour (c.findColour (StyleColourIds::deepColourId));
    g.fillRect (0.0f, 0.0f, w, h);
    // A non-finite level draws an empty meter.
    const auto e = std::isfinite (level) ? juce::jlimit (0.0f, 1.0f, level) : 0.0f;
    g.setColour (c.findColour (StyleColourIds::outlineColourId).withAlpha (0.66f));
    g.fillRect (0.0f, (1.0f - e) * h, w, e * h);
}
