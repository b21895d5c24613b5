/*
 * Turns one seed colour into a fifteen-colour palette and publishes it. setSeedColour stores
 * makePalette's result, then writes the style colour identifiers, the colour scheme and the
 * framework widget colours from it, and rebuilds the icons, so every step after makePalette reads
 * the stored palette. The constructor runs that path once with the default seed. Typefaces come
 * separately: the first font lookup fetches the record shared by every sheet through
 * sharedWhileHeld and keeps it for the sheet's lifetime, and every font resolves to one of its two
 * faces. The modulator-icon lookups map a type number to one of the icon members.
 */
#include "ui/StyleSheet.h"
#include "ui/SharedWhileHeld.h"

#include <QuenvarResources.h>

#include <iostream>

StyleSheet::StyleSheet()
{
    // The random source has to be in place before setSeedColour, which builds the icons, including
    // the two that draw random values.
    setIconRandomSource (nullptr);
    std::cout << " ::::::: StyleSheet()" << std::endl;
    setSeedColour (defaultSeedColour());
    createIcons();

    // Faces the framework cached for text measured under another look and feel go, so that this
    // sheet's own answer their next lookup.
    juce::Typeface::clearTypefaceCache();
}

const StyleSheet::Typefaces& StyleSheet::getTypefaces()
{
    // Made with the first text drawn or measured, not with the style sheet: every instance of a
    // plug-in builds one long before any editor opens, and the first typeface of a module makes
    // the framework scan every font of the system. This runs inside the framework's typeface
    // lookup, so it must not clear the framework's typeface cache (which setting the look and
    // feel's default typeface does): the sheet answers every font itself (getTypefaceForFont).
    std::call_once (typefacesMade, [this] { typefaces = getSharedTypefaces(); });
    // The member keeps the shared record alive, so the returned reference stays valid for as long
    // as this sheet exists, even after other holders let go.
    return *typefaces;
}

// Loads both faces from embedded font data; it is built only through sharedWhileHeld, so all
// sheets of the module share one pair while any of them holds it.
StyleSheet::Typefaces::Typefaces()
    : regular (juce::Typeface::createSystemTypefaceFor (QuenvarResources::Poppins_600SemiBold_ttf,
                                                        (size_t) QuenvarResources::Poppins_600SemiBold_ttfSize)),
      italic (juce::Typeface::createSystemTypefaceFor (QuenvarResources::Poppins_600SemiBold_Italic_ttf,
                                                       (size_t) QuenvarResources::Poppins_600SemiBold_Italic_ttfSize))
{
}

std::shared_ptr<StyleSheet::Typefaces> StyleSheet::getSharedTypefaces()
{
    return sharedWhileHeld<Typefaces>();
}

juce::Font StyleSheet::fontWithKerning (float height, float kerning, int styleFlags)
{
    // The kerning factor is extra spacing as a proportion of the height: at the default 0.075 and
    // a height of 20, each character gets 1.5 extra pixels.
    return juce::Font (height, styleFlags).withExtraKerningFactor (kerning);
}

juce::Typeface::Ptr StyleSheet::getTypefaceForFont (const juce::Font& font)
{
    const auto& faces = getTypefaces();
    // Every font, whatever its name or weight, resolves to one of the two embedded faces; only the
    // italic flag chooses between them, so a bold request still gets the regular face.
    return font.isItalic() ? faces.italic : faces.regular;
}

StyleSheet::~StyleSheet() = default;

juce::Colour StyleSheet::defaultSeedColour()
{
    return juce::Colour (0xff87ceeb).withBrightness (0.1f).withSaturation (0.25f);
}

StyleSheet::Palette StyleSheet::makePalette (juce::Colour seed)
{
    Palette p;
    // P1 is the seed made opaque; P0 and, further down, P9, P13 and P14 are copies of other
    // entries.
    p[1] = seed.withAlpha (1.0f);
    p[0] = p[1];

    // Brightness a picks the branch and sets the background P2; saturation b is applied again
    // after the shades are built, scaled per shade.
    const auto a = p[1].getBrightness();
    const auto b = p[1].getSaturation();

    if (a >= 0.5f)
    {
        // Light seed: the background is squeezed into brightness 0.5 to about 0.665, and each
        // further shade is darker than the last; for a = 0.8, P2 gets 0.3 × 0.33 + 0.5 = 0.599.
        p[2] = p[1].withBrightness ((float) (((double) a - 0.5) * 0.33 + 0.5));
        p[3] = p[2].withMultipliedBrightness (0.3f);
        p[4] = p[2].darker (0.1f);
        p[5] = p[4].darker (0.25f);
        p[6] = p[5].darker (0.4f);
    }
    else
    {
        // Dark seed: background brightness runs from 0.1 to 0.25 and the shades step brighter
        // instead; the default seed (a about 0.1) gives about 0.1 × 0.3 + 0.1 = 0.13.
        p[2] = p[1].withBrightness (a * 0.3f + 0.1f);
        p[3] = p[2].darker (0.25f);
        p[4] = p[2].brighter (0.1f);
        p[5] = p[4].brighter (0.25f);
        p[6] = p[5].brighter (0.1f);
    }

    // Text is a near-white form of the outline shade at 90 % opacity; it is taken before the
    // saturation pass below changes P5, so it follows the shade as it was built.
    p[8] = p[5].withLightness (0.95f).withAlpha (0.9f);
    p[9] = p[8];

    // The saturation pass: the strong shade keeps the seed's saturation, outline and panel get 80
    // % of it with a small hue turn, background and deep shade 60 % with a larger one; for b =
    // 0.25 these are 0.25, 0.2 and 0.15.
    p[6] = p[6].withSaturation (b);
    p[5] = p[5].withSaturation (0.8f * b).withRotatedHue (0.02f);
    p[4] = p[4].withSaturation (0.8f * b).withRotatedHue (0.02f);
    p[2] = p[2].withSaturation (0.6f * b).withRotatedHue (0.04f);
    p[3] = p[3].withSaturation (0.6f * b).withRotatedHue (0.04f);

    // The accent takes the opposite hue, saturation clamped to 0.5–1 (a seed at 0.25 gives 0.5),
    // brightness 0.8, then a 15 % mix towards a fixed colour.
    p[7] = p[1].withRotatedHue (0.5f)
               .withSaturation (juce::jlimit (0.5f, 1.0f, b))
               .withBrightness (0.8f)
               .interpolatedWith (juce::Colour (0xffdaa520), 0.15f);

    // Three text-to-accent blends at a quarter, half and three quarters, published as the
    // textAccentMix identifiers.
    p[10] = p[8].interpolatedWith (p[7], 0.25f);
    p[11] = p[8].interpolatedWith (p[7], 0.5f);
    p[12] = p[8].interpolatedWith (p[7], 0.75f);
    p[13] = p[8];
    p[14] = p[5];
    return p;
}

void StyleSheet::setSeedColour (juce::Colour seed)
{
    using namespace StyleColourIds;
    // Stored first: applyFrameworkColours and createIcons read the member, not a local copy.
    palette = makePalette (seed);
    const auto& p = palette;

    setColour (seedColourId, p[1]);
    setColour (backgroundColourId, p[2]);
    setColour (panelColourId, p[4]);
    setColour (outlineColourId, p[5]);
    setColour (strongColourId, p[6]);
    setColour (accentColourId, p[7]);
    setColour (textColourId, p[8]);
    setColour (highlightedTextColourId, p[9]);
    setColour (textAccentMix25ColourId, p[10]);
    setColour (textAccentMix50ColourId, p[11]);
    setColour (textAccentMix75ColourId, p[12]);
    setColour (whiteColourId, juce::Colours::white);
    // The link colour must be set before applyFrameworkColours, which reads it back through
    // findColour for hyperlink buttons.
    setColour (linkColourId, juce::Colour (0xffaaaaee).interpolatedWith (p[8], 0.3f));
    setColour (deepColourId, p[3]);
    setColour (redColourId, juce::Colour (0xffff0000));
    setColour (orangeRedColourId, juce::Colour (0xffff4500));
    setColour (greenColourId, juce::Colour (0xff008000));
    setColour (blueColourId, juce::Colour (0xff0000ff));
    setColour (greyColourId, juce::Colour (0xff808080));
    setColour (yellowColourId, fixedYellow());
    setColour (lightBlueColourId, fixedLightBlue());
    setColour (accentWashColourId, p[10].withAlpha (0.15f));
    setColour (paleAccentColourId, p[11].withLightness (0.9f));
    setColour (panelShadeColourId, p[4].darker (0.4f));

    auto scheme = getDarkColourScheme();
    scheme.setUIColour (ColourScheme::windowBackground, p[2]);
    scheme.setUIColour (ColourScheme::widgetBackground, p[2]);
    scheme.setUIColour (ColourScheme::menuText, p[8]);
    scheme.setUIColour (ColourScheme::defaultText, juce::Colour (0xffffff00));
    scheme.setUIColour (ColourScheme::defaultFill, juce::Colour (0xff008000));
    scheme.setUIColour (ColourScheme::menuBackground, juce::Colour (0xff008000));
    setColourScheme (scheme);

    // Icons are rebuilt after the colours so that those drawn in palette colours follow the new
    // seed; this also draws fresh values for the two random icons.
    createIcons();
    applyFrameworkColours();
}

void StyleSheet::applyFrameworkColours()
{
    // Reads the stored palette, so it needs a prior setSeedColour; before that every entry is a
    // default, transparent colour.
    const auto& p = palette;
    const auto transparent = juce::Colour (0x00000000);

    const std::pair<int, juce::Colour> frameworkColours[] = {
        { juce::TextButton::buttonColourId, p[5].withAlpha (0.5f) },
        { juce::TextButton::buttonOnColourId, p[5] },
        { juce::TextButton::textColourOffId, p[8] },
        { juce::TextButton::textColourOnId, p[8].withMultipliedBrightness (1.3f) },
        { juce::TextEditor::backgroundColourId, p[2] },
        // On a light scheme the palette's text would not read on the editor's own background.
        { juce::TextEditor::textColourId, readableTextColour (p[8], { p[2] }) },
        { juce::TextEditor::highlightColourId, p[8].withAlpha (0.4f) },
        { juce::TextEditor::highlightedTextColourId, p[8] },
        { juce::TextEditor::outlineColourId, p[5] },
        { juce::TextEditor::focusedOutlineColourId, p[6] },
        { juce::CaretComponent::caretColourId, p[8] },
        { juce::Label::backgroundColourId, transparent },
        { juce::Label::outlineColourId, transparent },
        { juce::Label::textColourId, p[8] },
        { juce::ScrollBar::backgroundColourId, transparent },
        { juce::ScrollBar::trackColourId, transparent },
        { juce::ScrollBar::thumbColourId, p[5] },
        { juce::TreeView::backgroundColourId, p[4] },
        { juce::TreeView::selectedItemBackgroundColourId, p[5] },
        { juce::TreeView::oddItemsColourId, p[4].withRotatedHue (0.02f) },
        { juce::TreeView::evenItemsColourId, p[4].withRotatedHue (-0.02f) },
        { juce::DirectoryContentsDisplayComponent::highlightColourId, p[4] },
        { juce::DirectoryContentsDisplayComponent::textColourId, p[8].withBrightness (0.8f) },
        { juce::PopupMenu::backgroundColourId, p[3].withAlpha (0.99f) },
        { juce::PopupMenu::textColourId, p[8] },
        { juce::PopupMenu::headerTextColourId, p[8].brighter (0.4f) },
        { juce::PopupMenu::highlightedTextColourId, p[8].brighter (0.4f) },
        { juce::PopupMenu::highlightedBackgroundColourId, p[6].withAlpha (0.5f) },
        { juce::FileChooserDialogBox::titleTextColourId, p[8] },
        { juce::ComboBox::backgroundColourId, p[3].withAlpha (0.75f) },
        { juce::ComboBox::textColourId, p[8].withBrightness (0.8f) },
        { juce::ComboBox::outlineColourId, p[6] },
        { juce::ComboBox::buttonColourId, p[6] },
        { juce::ComboBox::arrowColourId, p[5] },
        { juce::Slider::backgroundColourId, p[3] },
        { juce::Slider::thumbColourId, p[2].withBrightness (0.8f) },
        { juce::Slider::trackColourId, p[2].withBrightness (0.66f) },
        { juce::Slider::rotarySliderFillColourId, p[4].brighter (0.4f) },
        { juce::Slider::rotarySliderOutlineColourId, p[4].brighter (0.4f) },
        { juce::Slider::textBoxTextColourId, p[8].darker (0.4f).withAlpha (0.85f) },
        { juce::Slider::textBoxHighlightColourId, p[8].darker (0.4f).withAlpha (0.85f) },
        { juce::Slider::textBoxBackgroundColourId, p[2].darker (0.4f).withAlpha (0.85f) },
        { juce::Slider::textBoxOutlineColourId, p[5].darker (0.4f).withAlpha (0.85f) },
        { juce::AlertWindow::backgroundColourId, p[2] },
        { juce::AlertWindow::textColourId, p[8] },
        { juce::AlertWindow::outlineColourId, p[5] },
        { juce::ProgressBar::backgroundColourId, p[2] },
        { juce::TooltipWindow::backgroundColourId, p[2] },
        { juce::TooltipWindow::textColourId, p[8] },
        { juce::TooltipWindow::outlineColourId, p[5] },
        { juce::HyperlinkButton::textColourId, findColour (StyleColourIds::linkColourId) },
        { juce::ListBox::backgroundColourId, p[3] },
        { juce::ListBox::outlineColourId, p[6] },
        { juce::ListBox::textColourId, p[8] },
        { juce::KeyboardComponentBase::upDownButtonBackgroundColourId, p[4] },
        { juce::KeyboardComponentBase::upDownButtonArrowColourId, p[8] },
        { juce::FileSearchPathListComponent::backgroundColourId, p[5] },
        { juce::MidiKeyboardComponent::whiteNoteColourId, p[5].withBrightness (0.75f) },
        { juce::MidiKeyboardComponent::blackNoteColourId, p[5].withBrightness (0.1f) },
        { juce::MidiKeyboardComponent::keySeparatorLineColourId, p[3].withAlpha (0.5f) },
        { juce::MidiKeyboardComponent::shadowColourId, p[3].withAlpha (0.5f) },
        { juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, p[7].withAlpha (0.4f) },
        { juce::MidiKeyboardComponent::keyDownOverlayColourId, p[7].withAlpha (0.7f) },
        { juce::ResizableWindow::backgroundColourId, p[5] },
        { juce::DocumentWindow::textColourId, p[8] },
        { juce::TabbedComponent::backgroundColourId, transparent },
        { juce::TabbedComponent::outlineColourId, transparent },
        { juce::TabbedButtonBar::tabOutlineColourId, p[4] },
        { juce::TabbedButtonBar::tabTextColourId, p[8] },
        { juce::TabbedButtonBar::frontOutlineColourId, p[4].withMultipliedBrightness (1.3f) },
        { juce::TabbedButtonBar::frontTextColourId, p[7] },
    };

    // Each identifier is set on the look-and-feel, so components that set no colour of their own
    // pick it up through findColour when they next paint.
    for (const auto& [id, colour] : frameworkColours)
        setColour (id, colour);
}

const juce::DrawablePath* StyleSheet::getModTypeIcon (int modType) const
{
    // Types 2 and 6 share the follower icon; any other number, negative ones included, gives null.
    switch (modType)
    {
        case 0: return &addIcon;
        case 1: return &sineIcon;
        case 2:
        case 6: return &followerIcon;
        case 3: return &adsrIcon;
        case 4: return &stepsIcon;
        case 5: return &metaKnobIcon;
        case 7: return &knobIcon;
        case 8: return &speakerIcon;
        default: return nullptr;
    }
}

juce::Path StyleSheet::getModTypeIconPath (int modType) const
{
    // The path is copied out of the drawable; an unknown type gives an empty path, which draws
    // nothing.
    if (const auto* icon = getModTypeIcon (modType))
        return icon->getPath();
    return {};
}
