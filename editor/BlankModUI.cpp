/*
 * Shows six tiles that each turn a blank modulator into one kind. The constructor builds each tile
 * from a table of caption, style-sheet icon and kind, and wires its click to choose. choose finds
 * the enclosing ModRow, looks the held modulator up among that row's effect's modulators and asks
 * the effect to change that slot's kind. resized lays the tiles out as a centred grid of square
 * cells.
 */
#include "editor/BlankModUI.h"

#include "editor/ModRow.h"
#include "engine/InternalPlugin.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

BlankModUI::ModTypeSelector::ModTypeSelector (const juce::String& text, const juce::DrawablePath& iconToShow, int typeToChoose)
    : juce::TextButton (text), icon (std::make_unique<juce::DrawablePath> (iconToShow)), type (typeToChoose)
{
    setName (text);
}

void BlankModUI::ModTypeSelector::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    // Below 20 pixels a side the margins leave no room, so nothing is drawn.
    if (w < 20 || h < 20)
        return;

    g.setColour (findColour (StyleColourIds::panelColourId));
    g.fillRect (2, 2, w - 4, h - 4);

    g.setColour (findColour (StyleColourIds::textColourId));
    g.setFont (StyleSheet::fontWithKerning (12.0f));
    g.drawText (getButtonText(), 0, 0, w, h / 3, juce::Justification::centred, true);

    const auto top = juce::jmin (h, h / 3);
    const juce::Rectangle<float> area (6.0f, (float) (top + 6), (float) juce::jmax (0, w - 12), (float) juce::jmax (0, h - top - 12));
    g.setColour (juce::Colour (0xff555555));
    g.fillRect (area);
    if (! area.isEmpty())
        icon->drawWithin (g, area, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);

    if (isMouseOver())
    {
        g.setColour (findColour (StyleColourIds::accentColourId).withAlpha (0.5f));
        g.drawRect (getLocalBounds(), 3);
    }
}

//==================================================================================================
BlankModUI::BlankModUI (AutoMod::Ptr modulator)
    : mod (std::move (modulator))
{
    auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    // Copies the named icon out of the default look-and-feel, or gives an empty path when that is
    // not a StyleSheet.
    const auto iconOf = [style] (juce::DrawablePath StyleSheet::*member) {
        return style != nullptr ? juce::DrawablePath (style->*member) : juce::DrawablePath();
    };

    const std::tuple<const char*, juce::DrawablePath StyleSheet::*, int> table[] = {
        { "adsr", &StyleSheet::adsrIcon, ModType::adsr },     { "lfo", &StyleSheet::sineIcon, ModType::lfo },
        { "Audio", &StyleSheet::speakerIcon, ModType::audio }, { "env fol", &StyleSheet::followerIcon, ModType::env },
        { "Seq", &StyleSheet::stepsIcon, ModType::seq },      { "Curve", &StyleSheet::followerIcon, ModType::curve },
    };
    for (const auto& [text, icon, type] : table)
    {
        auto* tile = tiles.add (new ModTypeSelector (text, iconOf (icon), type));
        // An init-capture copies the kind, since a structured binding cannot be captured by name
        // before C++20.
        tile->onClick = [this, kind = type] { choose (kind); };
        addAndMakeVisible (tile);
    }
    setSize (250, 150);
}

BlankModUI::~BlankModUI()
{
    tiles.clear();
}

void BlankModUI::choose (int type)
{
    // A click does nothing unless the editor sits inside a ModRow with an effect, and the
    // modulator is still among that effect's modulators.
    auto* row = findParentComponentOfClass<ModRow>();
    auto* effect = row != nullptr ? row->getEffect() : nullptr;
    if (effect == nullptr)
        return;

    const auto index = effect->getMods().indexOf (mod.get());
    if (index >= 0)
        effect->setModType (index, type);
}

void BlankModUI::resized()
{
    const auto w = getWidth(), h = getHeight();
    // Cells are d pixels square with 4-pixel gaps, the largest that fit two rows of three,
    // centred: at 250 × 150, d = 73 and p = 77, so the columns start at 11, 88 and 165 and the
    // rows at 0 and 77.
    const auto d = juce::jmax (0, juce::jmin ((h - 4) / 2, (w - 8) / 3));
    const auto p = d + 4;
    const auto gx = (w - (3 * d + 8)) / 2;
    const auto gy = (h - (2 * d + 4)) / 2;
    for (int i = 0; i < tiles.size(); ++i)
        tiles[i]->setBounds (gx + (i % 3) * p, gy + (i / 3) * p, d, d);
}

void BlankModUI::paint (juce::Graphics&)
{
    updateColours();
}
