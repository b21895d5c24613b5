/*
 * A row of favourite-slot buttons: the row lays out as many as its width allows and polls them on
 * a timer, so a name changed in the module shows up. Each button reads its slot from the module
 * whenever it paints, repaints on program changes through the relay, and writes to the module only
 * when clicked.
 */
#include "editor/PresetQuickLaunch.h"

#include "engine/InternalPlugin.h"
#include "ui/PanelShading.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

using namespace StyleColourIds;

namespace
{
/** How often the row looks whether the module's slots changed under it (a settings load). */
constexpr int refreshMs = 250;
} // namespace

//==================================================================================================
// The row

PresetQuickLaunch::PresetQuickLaunch (InternalPlugin* module)
    : processor (module)
{
    // A button is made for every slot, even those that never fit; resized hides the extra ones.
    for (int slot = 0; slot < InternalPlugin::numFavourites; ++slot)
        addAndMakeVisible (buttons.add (new PresetButton (processor, slot)));
    startTimer (refreshMs);
}

// Nothing is written back: every change was written when it was made.
PresetQuickLaunch::~PresetQuickLaunch() = default;

int PresetQuickLaunch::visibleCountForWidth (int width) noexcept
{
    // With width 350 this gives 4 (the floor), with 750 it gives 7, and with 1200 it is capped at
    // numFavourites.
    return juce::jlimit (4, InternalPlugin::numFavourites, width / 100);
}

void PresetQuickLaunch::resized()
{
    const auto count = visibleCountForWidth (getWidth());
    // A 4 px margin on each side: with width 808 and 8 buttons, each slot is 100 px wide and
    // button j starts at j × 100 + 4.
    const auto slotWidth = (float) (getWidth() - 8) / (float) count;
    for (int j = 0; j < buttons.size(); ++j)
    {
        auto* button = buttons[j];
        // Hidden buttons keep their old bounds; only the visible ones are placed.
        button->setVisible (j < count);
        if (j < count)
            button->setBounds ((int) ((float) j * slotWidth + 4.0f), 4, (int) slotWidth, getHeight() - 8);
    }
}

void PresetQuickLaunch::paint (juce::Graphics& g)
{
    updateColours();
    const auto area = getLocalBounds().toFloat();
    g.setColour (findColour (panelColourId));
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (findColour (outlineColourId));
    g.drawRoundedRectangle (area, 4.0f, 1.0f);
}

void PresetQuickLaunch::timerCallback()
{
    // Polling catches a settings load that changes slots without a message, and it repaints only
    // the buttons whose name differs from the one they last drew.
    for (auto* button : buttons)
        button->repaintIfChanged();
}

//==================================================================================================
// One slot

PresetQuickLaunch::PresetButton::PresetButton (InternalPlugin* module, int slotIndex)
    : processor (module), slot (slotIndex)
{
    // With a null module the button never listens and stays an empty, inert slot.
    if (processor != nullptr)
        processor->getProgramChangeRelay().addListener (this);
    setRepaintsOnMouseActivity (true);
    // Seeded with the current name so the first timer tick does not repaint for nothing.
    drawnName = getPresetName();
}

PresetQuickLaunch::PresetButton::~PresetButton()
{
    if (processor != nullptr)
        processor->getProgramChangeRelay().removeListener (this);
}

juce::String PresetQuickLaunch::PresetButton::getPresetName() const
{
    return processor != nullptr ? processor->getFavourite (slot) : juce::String();
}

void PresetQuickLaunch::PresetButton::repaintIfChanged()
{
    if (getPresetName() != drawnName)
        repaint();
}

void PresetQuickLaunch::PresetButton::paint (juce::Graphics& g)
{
    updateColours();
    // Recorded at paint time, so repaintIfChanged compares the module's name with what is actually
    // on screen.
    drawnName = getPresetName();
    const auto filled = drawnName.isNotEmpty();
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto over = isMouseOver (true);

    auto body = findColour (outlineColourId);
    if (over)
        body = body.withMultipliedBrightness (1.5f);
    if (filled)
        body = body.withMultipliedBrightness (1.2f);
    g.setColour (body);
    g.fillRoundedRectangle (2.0f, 2.0f, w - 4.0f, h - 4.0f, h / 4.0f);

    // The name and the mark read on the body however bright the scheme or the hover makes it
    // (the accent of the loaded preset on a lit body can be nearly its own shade).
    const auto shade = juce::Colours::black.overlaidWith (findColour (panelColourId)).overlaidWith (body);
    // The empty-name case is excluded, so a free slot is never highlighted as loaded.
    const auto loaded = processor != nullptr && filled && processor->getLoadedPresetName() == drawnName;
    g.setColour (StyleSheet::readableTextColour (findColour (loaded ? accentColourId : textColourId), { shade }));
    g.setFont (juce::Font (15.0f));
    g.drawText (filled ? drawnName : juce::String (" - set - "), juce::Rectangle<float> (10.0f, 4.0f, w - 39.0f, h - 8.0f),
                juce::Justification::centredLeft, true);

    // The remove zone is the rightmost removeZoneWidth pixels, and it turns red only while hovered
    // over a filled slot.
    const auto overRemoveZone = over && getMouseXYRelative().x > getWidth() - removeZoneWidth;
    g.setColour (StyleSheet::readableTextColour (filled && overRemoveZone ? juce::Colours::darkred : juce::Colours::lightgrey, { shade }));
    g.drawText (filled ? "x" : "+", juce::Rectangle<float> (w - 23.0f, h / 2.0f - 7.5f, 15.0f, 15.0f),
                juce::Justification::centred, false);

    drawLightShading (g, *this);
}

void PresetQuickLaunch::PresetButton::mouseMove (const juce::MouseEvent&)
{
    repaint(); // the "x" turns red over its zone
}

void PresetQuickLaunch::PresetButton::mouseDown (const juce::MouseEvent& e)
{
    if (processor == nullptr)
        return;

    const auto name = getPresetName();
    if (name.isNotEmpty())
    {
        // The same zone test as in paint, so a click lands where the red "x" was drawn.
        if (e.x > getWidth() - removeZoneWidth)
            processor->setFavourite (slot, {});
        else
            processor->loadPreset (name, InternalPlugin::IfAlreadyLoaded::skip);
    }
    else if (const auto loaded = processor->getLoadedPresetName(); loaded.isNotEmpty())
    {
        processor->setFavourite (slot, loaded);
    }
    // Shows the click's result now, without waiting for the timer.
    repaint();
}
