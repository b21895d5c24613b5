#include "ui/StyleSheet.h"

namespace
{
juce::Path segment (float x1, float y1, float x2, float y2, float thickness)
{
    juce::Path p;
    p.addLineSegment ({ x1, y1, x2, y2 }, thickness);
    return p;
}

juce::Path polyline (std::initializer_list<juce::Point<float>> points, bool closed)
{
    juce::Path p;
    bool first = true;
    for (auto pt : points)
    {
        if (first)
            p.startNewSubPath (pt);
        else
            p.lineTo (pt);
        first = false;
    }
    if (closed)
        p.closeSubPath();
    return p;
}

void setIcon (juce::DrawablePath& icon, const juce::Path& path, juce::Colour fill,
              std::optional<juce::Colour> strokeFill, float thickness)
{
    icon.setPath (path);
    icon.setFill (fill);
    if (strokeFill.has_value())
        icon.setStrokeFill (*strokeFill);
    icon.setStrokeThickness (thickness);
}
} // namespace

StyleSheet::StyleSheet()
{
    setSeedColour (defaultSeedColour());
}

StyleSheet::~StyleSheet() = default;

juce::Colour StyleSheet::defaultSeedColour()
{
    return juce::Colour (0xff87ceeb).withBrightness (0.1f).withSaturation (0.25f);
}

StyleSheet::Palette StyleSheet::makePalette (juce::Colour seed)
{
    Palette p;
    p[1] = seed.withAlpha (1.0f);
    p[0] = p[1];

    const auto a = p[1].getBrightness();
    const auto b = p[1].getSaturation();

    if (a >= 0.5f)
    {
        p[2] = p[1].withBrightness ((float) (((double) a - 0.5) * 0.33 + 0.5));
        p[3] = p[2].withMultipliedBrightness (0.3f);
        p[4] = p[2].darker (0.1f);
        p[5] = p[4].darker (0.25f);
        p[6] = p[5].darker (0.4f);
    }
    else
    {
        p[2] = p[1].withBrightness (a * 0.3f + 0.1f);
        p[3] = p[2].darker (0.25f);
        p[4] = p[2].brighter (0.1f);
        p[5] = p[4].brighter (0.25f);
        p[6] = p[5].brighter (0.1f);
    }

    p[8] = p[5].withLightness (0.95f).withAlpha (0.9f);
    p[9] = p[8];

    p[6] = p[6].withSaturation (b);
    p[5] = p[5].withSaturation (0.8f * b).withRotatedHue (0.02f);
    p[4] = p[4].withSaturation (0.8f * b).withRotatedHue (0.02f);
    p[2] = p[2].withSaturation (0.6f * b).withRotatedHue (0.04f);
    p[3] = p[3].withSaturation (0.6f * b).withRotatedHue (0.04f);

    p[7] = p[1].withRotatedHue (0.5f)
               .withSaturation (juce::jlimit (0.5f, 1.0f, b))
               .withBrightness (0.8f)
               .interpolatedWith (juce::Colour (0xffdaa520), 0.15f);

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
    setColour (linkColourId, juce::Colour (0xffaaaaee).interpolatedWith (p[8], 0.3f));
    setColour (deepColourId, p[3]);
    setColour (redColourId, juce::Colour (0xffff0000));
    setColour (orangeRedColourId, juce::Colour (0xffff4500));
    setColour (greenColourId, juce::Colour (0xff008000));
    setColour (blueColourId, juce::Colour (0xff0000ff));
    setColour (greyColourId, juce::Colour (0xff808080));
    setColour (yellowColourId, juce::Colour (0xffffff00));
    setColour (lightBlueColourId, juce::Colour (0xffadd8e6));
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

    createIcons();
    applyFrameworkColours();
}

void StyleSheet::applyFrameworkColours()
{
    const auto& p = palette;
    const auto transparent = juce::Colour (0x00000000);

    const std::pair<int, juce::Colour> frameworkColours[] = {
        { juce::TextButton::buttonColourId, p[5].withAlpha (0.5f) },
        { juce::TextButton::buttonOnColourId, p[5] },
        { juce::TextButton::textColourOffId, p[8] },
        { juce::TextButton::textColourOnId, p[8].withMultipliedBrightness (1.3f) },
        { juce::TextEditor::backgroundColourId, p[2] },
        { juce::TextEditor::textColourId, p[8] },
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

    for (const auto& [id, colour] : frameworkColours)
        setColour (id, colour);
}

void StyleSheet::createIcons()
{
    const auto p8 = palette[8];
    const auto transparent = juce::Colours::transparentBlack;

    {
        juce::Path knob = segment (5.0f, -0.5f, 5.0f, 4.0f, 1.0f);
        const auto start = juce::Point<float> (5.0f, 5.0f).getPointOnCircumference (5.0f, -juce::MathConstants<float>::pi / 4.0f);
        knob.startNewSubPath (start);
        knob.addArc (0.0f, 0.0f, 10.0f, 10.0f, -juce::MathConstants<float>::pi / 4.0f,
                     -7.0f * juce::MathConstants<float>::pi / 4.0f);
        setIcon (metaKnobIcon, knob, juce::Colours::gold, transparent, 1.0f);
        setIcon (knobIcon, knob, juce::Colours::grey, transparent, 1.0f);
    }

    setIcon (lightningIcon, polyline ({ { 5, 0 }, { 0, 8 }, { 6, 8 }, { 0, 16 } }, true),
             juce::Colours::lightblue, juce::Colours::lightblue.withAlpha (0.3f), 2.0f);

    {
        juce::Path cycle;
        cycle.addEllipse (0.0f, 0.0f, 20.0f, 20.0f);
        cycle.addTriangle (17.0f, 10.0f, 23.0f, 10.0f, 20.0f, 14.0f);
        cycle.addTriangle (-3.0f, 10.0f, 3.0f, 10.0f, 0.0f, 6.0f);
        setIcon (cycleIcon, cycle, juce::Colours::yellowgreen, transparent, 3.0f);
    }

    {
        juce::Path mute;
        mute.addEllipse (0.0f, 0.0f, 20.0f, 20.0f);
        mute.addPath (segment (5.0f, 15.0f, 15.0f, 5.0f, 1.0f));
        setIcon (muteIcon, mute, juce::Colours::red, transparent, 3.0f);
    }

    {
        juce::Path add = segment (10.0f, 5.0f, 10.0f, 15.0f, 1.0f);
        add.addPath (segment (5.0f, 10.0f, 15.0f, 10.0f, 1.0f));
        add.startNewSubPath (0.0f, 0.0f);
        add.startNewSubPath (20.0f, 20.0f);
        setIcon (addIcon, add, p8, p8, 0.0f);
    }

    {
        juce::Path mod = polyline ({ { 10, 0 }, { 13, 2 }, { 16, 20 }, { 13, 22 }, { 7, 22 }, { 4, 20 }, { 7, 2 } }, true);
        mod.addPath (polyline ({ { 10, 16 }, { 2, 2 } }, true));
        setIcon (modulatorIcon, mod, juce::Colours::gold, juce::Colours::gold.withAlpha (0.5f), 1.33f);
    }

    {
        juce::Path sine;
        sine.startNewSubPath (0.0f, 0.0f);
        for (int i = 0, j = 0; i <= 40; i += 2, ++j)
            sine.lineTo ((float) j, 10.0f * std::sin ((float) i * juce::MathConstants<float>::pi / 20.0f));
        sine.startNewSubPath (0.0f, 12.0f);
        sine.startNewSubPath (0.0f, -12.0f);
        setIcon (sineIcon, sine, juce::Colours::white, transparent, 1.5f);
    }

    setIcon (adsrIcon, polyline ({ { 0, 10 }, { 2.5f, 0 }, { 6, 5 }, { 10, 5 }, { 15, 10 } }, false),
             juce::Colours::orange, transparent, 1.0f);

    {
        juce::Path steps;
        steps.addRectangle (0.0f, 5.0f, 2.0f, 5.0f);
        steps.addRectangle (2.0f, 2.0f, 2.0f, 8.0f);
        steps.addRectangle (4.0f, 3.0f, 2.0f, 7.0f);
        steps.addRectangle (6.0f, 6.0f, 2.0f, 4.0f);
        setIcon (stepsIcon, steps, juce::Colours::lightgreen, juce::Colours::green, 1.0f);
    }

    setIcon (followerIcon,
             polyline ({ { 0, 10 }, { 2, 6 }, { 4, 8 }, { 6, 4 }, { 8, 2 }, { 10, 5 }, { 12, 3 }, { 14, 8 }, { 16, 10 } }, false),
             juce::Colours::lightgrey.withAlpha (0.8f), transparent, 1.0f);

    setIcon (speakerIcon, polyline ({ { 2.5f, 3 }, { 0, 3 }, { 0, 7 }, { 2.5f, 7 }, { 6, 10 }, { 6, 0 } }, true),
             juce::Colours::salmon, juce::Colours::salmon.withBrightness (0.5f), 1.5f);

    {
        juce::Path squares;
        squares.addRectangle (0.0f, 0.0f, 20.0f, 20.0f);
        squares.addRectangle (5.0f, 5.0f, 10.0f, 10.0f);
        setIcon (squaresIcon, squares, p8, transparent, 1.0f);
    }

    {
        juce::Path close = polyline ({ { 0, 0 }, { 25, 25 } }, true);
        close.addPath (polyline ({ { 0, 25 }, { 25, 0 } }, true));
        setIcon (closeIcon, close, p8, std::nullopt, 6.0f);
    }
}

const juce::DrawablePath* StyleSheet::getModTypeIcon (int modType) const
{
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
    if (const auto* icon = getModTypeIcon (modType))
        return icon->getPath();
    return {};
}
