/*
 * Draws the framework's scroll bars, buttons, editors, tree toggles, menus, combo boxes, labels,
 * sliders, window frames, tooltips, tabs and table headers with gradients, rounded shapes and
 * small hue shifts. Text colours go through readableTextColour, which checks a candidate against
 * the colour actually composited behind the text (backgroundBehind plus any washes drawn under it)
 * and moves it towards white or black until it reaches the contrast asked for. positionTint and
 * the similar hue offsets give each widget a slightly different hue from its position or size.
 * Menus, combo boxes, labels and the rotary knob share popupFont. Tooltip sizing and tooltip
 * drawing build one layout from the same attributed text, so they cannot disagree.
 */
#include "ui/StyleSheet.h"

#include <cmath>

// How the style sheet draws the framework widgets the program shows, in the palette and the
// embedded typefaces. Colours come from the widget (so a colour-shifted parent's are used).

using namespace StyleColourIds;

namespace
{
/** Neighbouring widgets differ a little in hue: (x + y) / 15000 of a turn. */
juce::Colour positionTint (juce::Colour c, const juce::Component& widget)
{
    // withRotatedHue takes a fraction of a full turn, so a widget at (200, 100) gets 300 / 15000 =
    // 0.02 of a turn, and the shift stays small across a typical window.
    return c.withRotatedHue ((float) (widget.getX() + widget.getY()) / 15000.0f);
}

// The 12-point kerned font shared by menus, menu section headers, combo boxes, labels and the
// rotary slider's texts.
juce::Font popupFont()
{
    return StyleSheet::fontWithKerning (12.0f);
}
} // namespace

//==================================================================================================
// Readable texts

namespace
{
// Linearises each 8-bit channel (a dark-range linear part, a power curve above it), then weights
// green most and blue least. The result runs from 0 for black to 1 for white. Alpha is ignored, so
// callers composite translucent colours first.
double relativeLuminance (juce::Colour c)
{
    auto channel = [] (juce::uint8 v) {
        const auto s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
}

/** The opaque colour behind a component: its background colour as its parents set it (or the
    look-and-feel's), laid over black where it is translucent. */
juce::Colour backgroundBehind (const juce::Component& c)
{
    // findColour with true searches the parent chain. Overlaying on opaque black makes the result
    // opaque, so luminance comparisons against it are meaningful.
    return juce::Colours::black.overlaidWith (c.findColour (backgroundColourId, true));
}
} // namespace

// Always at least 1 and at most 21, in either argument order: white against black gives (1 + 0.05)
// / (0 + 0.05) = 21.
double StyleSheet::contrastRatio (juce::Colour a, juce::Colour b)
{
    const auto la = relativeLuminance (a), lb = relativeLuminance (b);
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

// Returns text unchanged when it already reads on every background. Otherwise it searches for the
// nearest change that does read, first in colour and then in opacity.
juce::Colour StyleSheet::readableTextColour (juce::Colour text, std::initializer_list<juce::Colour> backgrounds,
                                             double minimumContrast)
{
    // A candidate is judged by what it looks like drawn on each background, not by its own colour,
    // so a faint translucent colour counts as weak even if its hue contrasts strongly.
    const auto reads = [&] (juce::Colour candidate) {
        for (const auto& background : backgrounds)
            if (contrastRatio (background.overlaidWith (candidate), background) < minimumContrast)
                return false;
        return true;
    };
    if (reads (text))
        return text;

    // Towards the extreme that stands further from every background.
    double againstWhite = 21.0, againstBlack = 21.0;
    for (const auto& background : backgrounds)
    {
        againstWhite = juce::jmin (againstWhite, contrastRatio (juce::Colours::white, background));
        againstBlack = juce::jmin (againstBlack, contrastRatio (juce::Colours::black, background));
    }
    const auto extreme = againstWhite >= againstBlack ? juce::Colours::white : juce::Colours::black;

    // For each alpha, 21 steps blend the opaque text colour from 0 % to 100 % of the extreme.
    // Alpha then rises by 0.05, capped at 1. For example, alpha 0.33 tries 0.33, 0.38, ... 0.98
    // and then 1.0. After the last pass at full alpha it returns the pure extreme, so the loop
    // always ends.
    for (auto alpha = text.getFloatAlpha();; alpha = juce::jmin (1.0f, alpha + 0.05f))
    {
        for (int step = 0; step <= 20; ++step)
        {
            const auto candidate = text.withAlpha (1.0f).interpolatedWith (extreme, (float) step / 20.0f).withAlpha (alpha);
            if (reads (candidate))
                return candidate;
        }
        if (alpha >= 1.0f)
            return extreme;
    }
}

// A widget whose name contains "password" in any case shows one asterisk per character, so a label
// named "PasswordField" holding "abc" shows "***". The two literal texts are shown as they are.
juce::String StyleSheet::maskedLabelText (const juce::String& name, const juce::String& text)
{
    if (name.containsIgnoreCase ("password") && text != "password" && text != "password (confirm)")
        return juce::String::repeatedString ("*", text.length());
    return text;
}

//==================================================================================================
// Scroll bars

void StyleSheet::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                bool vertical, int thumbStart, int thumbSize, bool, bool)
{
    // The whole rectangle is filled first, so the rounded track's corners show the bar's
    // background rather than whatever lay underneath.
    g.setColour (bar.findColour (juce::ScrollBar::backgroundColourId));
    g.fillRect (x, y, width, height);

    const auto fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;
    const auto thickness = vertical ? fw : fh;

    juce::Path track, thumb;
    if (vertical)
    {
        // A corner radius of half the thickness turns the track and thumb into pills. The thumb is
        // inset 2 px inside the track's 1 px inset on every side.
        track.addRoundedRectangle (fx + 1.0f, fy + 1.0f, fw - 2.0f, fh - 2.0f, (fw - 2.0f) * 0.5f);
        // A zero or negative thumb size leaves the thumb path empty, and the method returns after
        // drawing the track.
        if (thumbSize > 0)
            thumb.addRoundedRectangle (fx + 2.0f, (float) thumbStart + 2.0f, fw - 4.0f, (float) thumbSize - 4.0f, (fw - 4.0f) * 0.5f);
    }
    else
    {
        track.addRoundedRectangle (fx + 1.0f, fy + 1.0f, fw - 2.0f, fh - 2.0f, (fh - 2.0f) * 0.5f);
        if (thumbSize > 0)
            thumb.addRoundedRectangle ((float) thumbStart + 2.0f, fy + 2.0f, (float) thumbSize - 4.0f, fh - 4.0f, (fh - 4.0f) * 0.5f);
    }

    // A point at a fraction of the bar's thickness, measured from its near edge.
    const auto across = [&] (float fraction) {
        // Gradients run across the bar, not along it. For a vertical bar, 0.6 means 60 % of the
        // way from its left edge.
        return vertical ? juce::Point<float> (fx + fw * fraction, fy) : juce::Point<float> (fx, fy + fh * fraction);
    };

    const auto trackColour = bar.findColour (juce::ScrollBar::trackColourId);
    // Both stops share one colour, so this pass fills the track flatly. The second pass darkens
    // only the far 40 % of its thickness.
    g.setGradientFill (juce::ColourGradient (trackColour, across (0.0f), trackColour, across (0.7f), false));
    g.fillPath (track);
    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, across (0.6f),
                                             juce::Colour (0x19000000), across (1.0f), false));
    g.fillPath (track);

    if (thumb.isEmpty())
        return;

    g.setColour (bar.findColour (juce::ScrollBar::thumbColourId));
    g.fillPath (thumb);
    {
        // The save state restores the clip when the block ends, so the outline stroked after it is
        // not limited to the far half.
        const juce::Graphics::ScopedSaveState save (g);
        // The shading gradient is clipped to the far half of the bar's thickness. For an odd width
        // the far half gets the extra pixel.
        if (vertical)
            g.reduceClipRegion (x + width / 2, y, width - width / 2, height);
        else
            g.reduceClipRegion (x, y + height / 2, width, height - height / 2);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x10000000), across (0.6f),
                                                 juce::Colours::transparentBlack, across (1.0f), false));
        g.fillPath (thumb);
    }
    g.setColour (juce::Colour (0x4c000000));
    g.strokePath (thumb, juce::PathStrokeType (0.4f));
    juce::ignoreUnused (thickness);
}

//==================================================================================================
// Buttons

juce::Colour StyleSheet::buttonBodyColour (juce::Component& button, bool toggledOn, bool highlightedOrDown)
{
    // The order matters. Desaturation applies only when off, "alwaysOn" then replaces the colour
    // outright with the on colour, and only after that come highlighting, dimming and tint.
    auto c = toggledOn ? button.findColour (juce::TextButton::buttonOnColourId)
                       : button.findColour (juce::TextButton::buttonColourId);
    if (! toggledOn)
        c = c.withSaturation (juce::jmin (c.getSaturation(), 0.33f));
    if (button.getProperties().contains ("alwaysOn"))
        c = button.findColour (juce::TextButton::buttonOnColourId);
    if (highlightedOrDown)
        c = c.brighter (0.2f);
    // A disabled button keeps a third of its saturation and alpha and a quarter of its brightness.
    if (! button.isEnabled())
        c = c.withMultipliedSaturation (0.33f).withMultipliedAlpha (0.33f).withMultipliedBrightness (0.25f);
    c = positionTint (c, button);
    // Alpha is capped at 0.45: an opaque colour becomes 0.45 and 0.3 stays 0.3. The body therefore
    // always lets the parent show through, which is why drawButtonText composites it over
    // backgroundBehind.
    return c.withAlpha (juce::jmin (c.getFloatAlpha(), 0.45f));
}

void StyleSheet::fillButtonBody (juce::Graphics& g, juce::Component& button, juce::Colour c)
{
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    // Bodies under 10 px in either dimension are not drawn.
    if (w < 10.0f || h < 10.0f)
        return;

    // A vertical fade from the colour at the top to transparent at y = max(h, w/2). A 40 × 30
    // button fades over 30 px, but an 80 × 30 one only reaches zero at y = 40, below its bottom
    // edge.
    g.setGradientFill (juce::ColourGradient (c, w * 0.5f, 0.0f, c.withAlpha (0.0f), w * 0.5f, juce::jmax (h, w * 0.5f), false));
    // The "square" component property, read as a bool defaulting to false, selects sharp corners.
    // Otherwise the radius is h/3 - 2, so 6 px for a 24 px tall button.
    if ((bool) button.getProperties().getWithDefault ("square", false))
        g.fillRect (1.0f, 1.0f, w - 2.0f, h - 2.0f);
    else
        g.fillRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, h / 3.0f - 2.0f);
}

// The colour passed in by the framework is ignored. The body colour comes from the button's own
// colour ids and toggle state.
void StyleSheet::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                       bool highlighted, bool down)
{
    if (button.getWidth() < 10 || button.getHeight() < 10)
        return;
    // Highlighted and pressed are treated alike, both brightening the body by the same amount.
    fillButtonBody (g, button, buttonBodyColour (button, button.getToggleState(), highlighted || down));
}

void StyleSheet::drawDrawableButton (juce::Graphics& g, juce::DrawableButton& button, bool highlighted, bool down)
{
    drawButtonBackground (g, button, {}, highlighted, down);
}

juce::Font StyleSheet::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The font height is 70 % of the button height, capped at 16: a 20 px button gets 14, while 30
    // px would give 21 and is capped.
    return juce::Font (juce::jmin ((float) buttonHeight * 0.7f, 16.0f));
}

void StyleSheet::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    if (button.getWidth() < 12 || button.getHeight() < 12)
        return;

    // The text starts from the on colour, brightened and set to a fixed high lightness, and is
    // then tinted by position like the body.
    auto c = positionTint (button.findColour (juce::TextButton::buttonOnColourId).brighter (0.3f).withLightness (0.86f), button);
    if (! button.isEnabled())
        c = c.withAlpha (0.33f);
    if (! button.getToggleState())
        c = c.withMultipliedBrightness (0.66f);

    // On a light scheme that text would vanish into the body: it reads wherever the body's
    // gradient lies behind it (from the top of the text to its bottom).
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    // The body colour is recomputed with the same arguments drawButtonBackground uses, so the
    // contrast check sees the body actually drawn behind the text.
    const auto body = buttonBodyColour (button, button.getToggleState(), button.isOver() || button.isDown());
    const auto bodyAt = [&] (float y) {
        // This mirrors fillButtonBody's fade. For a 40 × 30 button the divisor is 30, so y = 4
        // keeps 1 - 4/30 ≈ 0.87 of the body's alpha and y = 26 keeps about 0.13.
        return backgroundBehind (button).overlaidWith (body.withMultipliedAlpha (1.0f - y / juce::jmax (h, w * 0.5f)));
    };
    c = readableTextColour (c, { bodyAt (4.0f), bodyAt (h - 4.0f) });

    g.setFont (getTextButtonFont (button, button.getHeight()));
    g.setColour (c);
    // The text is drawn inside a 4 px margin and may wrap onto at most two lines.
    g.drawFittedText (button.getButtonText(), button.getLocalBounds().reduced (4), juce::Justification::centred, 2);
}

void StyleSheet::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    // An on toggle starts from a fixed colour, and an off toggle from a faint, half-saturated text
    // colour. Either is then adjusted to read against the opaque background behind the button.
    const auto c = readableTextColour (button.getToggleState()
                                           ? juce::Colour (0xffffd700)
                                           : button.findColour (textColourId).withAlpha (0.33f).withMultipliedSaturation (0.5f),
                                       { backgroundBehind (button) });
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    g.setColour (c);
    g.drawRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, 5.0f, 0.7f);
    // The outline and the text share the checked colour. The font is 75 % of the height, capped at
    // 12 points, and the text may take up to 10 lines.
    g.setFont (juce::Font (juce::jmin (h * 0.75f, 12.0f)));
    g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 10);
}

//==================================================================================================
// Text editors and tree views

void StyleSheet::fillTextEditorBackground (juce::Graphics& g, int, int, juce::TextEditor& editor)
{
    // A disabled editor is filled with the panel colour instead of its own background colour.
    g.fillAll (editor.isEnabled() ? editor.findColour (juce::TextEditor::backgroundColourId)
                                  : editor.findColour (panelColourId));
}

void StyleSheet::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    auto c = editor.findColour (juce::TextEditor::outlineColourId);
    if (! editor.isEnabled())
        c = c.withAlpha (0.5f);
    // Focus anywhere in the editor or its children shows the focused outline, even on a disabled
    // editor, whereas a read-only editor keeps its normal outline when focused.
    if (editor.hasKeyboardFocus (true) && ! editor.isReadOnly())
        c = editor.findColour (juce::TextEditor::focusedOutlineColourId);
    g.setColour (c);
    g.drawRect (0, 0, width, height, 1);
}

void StyleSheet::drawTreeviewPlusMinusBox (juce::Graphics& g, const juce::Rectangle<float>& area,
                                           juce::Colour backgroundColour, bool isOpen, bool isMouseOver)
{
    juce::Path p;
    // The triangle is built in a unit square and scaled to the box: open points down, closed
    // points right.
    if (isOpen)
        p.addTriangle (0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 1.0f);
    else
        p.addTriangle (0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 1.0f);

    // The box loses 2 px on each side, and the scaling below keeps only its middle half
    // vertically. Scaling to fit with preserved proportions keeps the triangle
    // equilateral-looking.
    const auto box = area.withTrimmedLeft (2.0f).withWidth (area.getWidth() - 4.0f);
    // A grey of fixed brightness is used, with alpha 0.8 under the pointer and 0.5 otherwise.
    g.setColour (backgroundColour.contrasting().withAlpha (isMouseOver ? 0.8f : 0.5f).withBrightness (0.5f));
    g.fillPath (p, p.getTransformToScaleToFit (box.reduced (0.0f, box.getHeight() * 0.25f), true));
}

//==================================================================================================
// Pop-up menus

void StyleSheet::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const auto w = (float) width, h = (float) height;
    // The hue offset depends on the menu's size, so menus of different sizes differ slightly. A
    // 200 × 100 menu shifts 330 / 15000 = 0.022 of a turn.
    const auto t = (w + h) * 1.1f / 15000.0f;

    // The final true makes this a radial gradient centred at the top-left corner and reaching the
    // opposite corner.
    g.setGradientFill (juce::ColourGradient (findColour (panelColourId), 0.0f, 0.0f,
                                             findColour (backgroundColourId).darker (0.4f).withRotatedHue (t), w, h, true));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    const auto strong = findColour (strongColourId);
    g.setGradientFill (juce::ColourGradient (strong, 0.0f, 0.0f, strong.withRotatedHue (t), w, h, true));
    // Inset by half a pixel so the 1 px stroke lands on whole pixels inside the filled rounded
    // rectangle.
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 4.0f, 1.0f);
}

void StyleSheet::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                             const juce::String& sectionName)
{
    // This uses half of each coordinate, so headers lower in the same menu drift only slowly in
    // hue.
    const auto t = ((float) area.getX() / 2.0f + (float) area.getY() / 2.0f) / 15000.0f;
    g.setColour (findColour (panelColourId).withRotatedHue (t));
    g.fillRect (area);

    g.setFont (popupFont().boldened());
    g.setColour (findColour (juce::PopupMenu::headerTextColourId).withRotatedHue (t));
    // The text is indented 12 px and set against the bottom of the top 80 % of the row, leaving
    // space beneath it before the items.
    g.drawFittedText (sectionName, area.getX() + 12, area.getY(), area.getWidth() - 16,
                      (int) ((float) area.getHeight() * 0.8f), juce::Justification::bottomLeft, 1);
}

juce::Font StyleSheet::getPopupMenuFont()
{
    return popupFont();
}

//==================================================================================================
// Combo boxes and labels

void StyleSheet::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto w = (float) width, h = (float) height;
    // drawLabel adds this same 0.25-alpha wash to the background it checks its text against, so a
    // label inside a combo box sees what is drawn here.
    g.setColour (box.findColour (deepColourId).withAlpha (0.25f));
    g.fillRect (0.0f, 0.0f, w, h);

    const auto outline = box.findColour (outlineColourId);
    g.setGradientFill (juce::ColourGradient (outline.withAlpha (0.0f), 0.0f, 0.0f, outline.withAlpha (0.9f), 0.0f, h, false));
    g.drawRect (0.0f, 0.0f, w, h, 1.0f);

    // Set on every paint, which makes the box's label centred whatever the caller set before.
    box.setJustificationType (juce::Justification::centred);

    // The arrow sits in a square of side min(w, h) at the right edge. For 100 × 20, m = 20 and r =
    // 80, giving a downward triangle with tip (90, 13) and base from (86, 9) to (94, 9).
    const auto m = juce::jmin (w, h);
    const auto r = w - m;
    juce::Path arrow;
    arrow.addTriangle (r + 0.5f * m, 0.65f * m, r + 0.7f * m, 0.45f * m, r + 0.3f * m, 0.45f * m);
    auto alpha = 0.15f;
    // A disabled arrow falls from 0.15 to 0.045 alpha.
    if (! box.isEnabled())
        alpha *= 0.3f;
    g.setColour (box.findColour (textColourId).withAlpha (alpha));
    g.fillPath (arrow);
}

juce::Font StyleSheet::getComboBoxFont (juce::ComboBox&)
{
    return popupFont();
}

void StyleSheet::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // The background is filled even when the label is too small or being edited, in which case
    // nothing else is drawn.
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    if (label.getWidth() <= 9 || label.getHeight() <= 9 || label.isBeingEdited())
        return;

    auto c = label.findColour (juce::Label::textColourId);
    if (! label.isEnabled())
        c = c.withMultipliedAlpha (0.25f);

    // What lies behind the text: the parent's background, a combo box's wash, the label's fill.
    auto behind = backgroundBehind (label);
    // The layers are composited in the order they are painted: parent background, then a combo box
    // parent's wash, then the label's own fill.
    if (auto* box = dynamic_cast<juce::ComboBox*> (label.getParentComponent()))
        behind = behind.overlaidWith (box->findColour (deepColourId).withAlpha (0.25f));
    behind = behind.overlaidWith (label.findColour (juce::Label::backgroundColourId));
    c = readableTextColour (c, { behind });

    const auto font = getLabelFont (label);
    g.setColour (c);
    g.setFont (font);

    const auto area = label.getLocalBounds().reduced (3);
    // The maximum line count is the area height over the font height, but at least 1: a 24 px area
    // in a 12 px font allows two lines.
    g.drawFittedText (maskedLabelText (label.getName(), label.getText()), area, label.getJustificationType(),
                      juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())),
                      label.getMinimumHorizontalScale());

    const auto outline = label.findColour (juce::Label::outlineColourId);
    if (! outline.isTransparent())
    {
        // The outline fades in from transparent at the top to half alpha at the bottom.
        g.setGradientFill (juce::ColourGradient (outline.withAlpha (0.0f), 0.0f, 0.0f,
                                                 outline.withAlpha (0.5f), 0.0f, (float) label.getHeight(), false));
        g.drawRect (label.getLocalBounds(), 1);
    }
}

juce::Font StyleSheet::getLabelFont (juce::Label&)
{
    return popupFont();
}

//==================================================================================================
// The framework's sliders

void StyleSheet::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                   float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                   juce::Slider& slider)
{
    // The slider's alpha is set from its enabled state on every paint. The two-value branch also
    // halves its colours' alpha when disabled.
    slider.setAlpha (slider.isEnabled() ? 1.0f : 0.5f);
    const auto fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;

    // Two- and three-value sliders get a track in the middle half of the thickness and a lighter
    // span between the min and max positions, which are pixel coordinates. Each end is marked with
    // a 3 px line in the span colour. The thumb method is not called for them.
    if (slider.isTwoValue() || slider.isThreeValue())
    {
        const auto enabledScale = slider.isEnabled() ? 1.0f : 0.5f;
        const auto vertical = slider.isVertical();
        const auto track = vertical ? juce::Rectangle<float> (fx + fw * 0.25f, fy, fw * 0.5f, fh)
                                    : juce::Rectangle<float> (fx, fy + fh * 0.25f, fw, fh * 0.5f);
        g.setColour (slider.findColour (deepColourId).withAlpha (0.5f * enabledScale));
        g.fillRoundedRectangle (track, 4.0f);

        const auto lo = juce::jmin (minSliderPos, maxSliderPos), hi = juce::jmax (minSliderPos, maxSliderPos);
        const auto span = vertical ? track.withY (lo).withBottom (hi) : track.withX (lo).withRight (hi);
        g.setColour (slider.findColour (textColourId).withAlpha (0.5f * enabledScale));
        g.fillRoundedRectangle (span, 4.0f);

        for (auto pos : { minSliderPos, maxSliderPos })
        {
            if (vertical)
                g.drawLine (fx, pos, fx + fw, pos, 3.0f);
            else
                g.drawLine (pos, fy, pos, fy + fh, 3.0f);
        }
        return;
    }

    const auto range = slider.getRange();
    const auto v = (float) slider.valueToProportionOfLength (slider.getValue());
    // When the range crosses zero, the fill starts at zero rather than at the range start. For a
    // range of -1 to 1 and a value of 0.5, v = 0.75 and z = 0.5, so the span from 0.5 to 0.75 of
    // the length is filled.
    const auto z = range.getStart() < 0.0 && range.getEnd() > 0.0 ? (float) slider.valueToProportionOfLength (0.0) : 0.0f;
    const auto from = juce::jmin (v, z), to = juce::jmax (v, z);

    if (slider.isVertical())
    {
        const juce::Rectangle<float> track (fx + fw * 0.25f, fy, fw * 0.5f, fh);
        g.setColour (slider.findColour (juce::Slider::backgroundColourId));
        g.fillRect (track);
        g.setColour (slider.findColour (juce::Slider::trackColourId));
        // Proportions run upwards from the bottom, so a proportion p maps to y = fy + fh * (1 -
        // p).
        g.fillRect (track.withTop (fy + fh * (1.0f - to)).withBottom (fy + fh * (1.0f - from)));
    }
    else
    {
        const juce::Rectangle<float> track (fx, fy + fh * 0.25f, fw, fh * 0.5f);
        g.setColour (slider.findColour (juce::Slider::backgroundColourId));
        g.fillRect (track);
        g.setColour (slider.findColour (juce::Slider::trackColourId));
        g.fillRect (track.withX (fx + fw * from).withRight (fx + fw * to));
    }

    drawLinearSliderThumb (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
}

void StyleSheet::drawLinearSliderThumb (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                        float, float, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const auto fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;

    // Bar styles draw only a 2 px inset line at sliderPos, which is a pixel coordinate along the
    // bar.
    if (style == juce::Slider::LinearBar || style == juce::Slider::LinearBarVertical)
    {
        g.setColour (juce::Colours::white.withAlpha (0.66f));
        if (style == juce::Slider::LinearBar)
            g.drawLine (sliderPos, fy + 2.0f, sliderPos, fy + fh - 2.0f);
        else
            g.drawLine (fx + 2.0f, sliderPos, fx + fw - 2.0f, sliderPos);
        return;
    }

    // Unlike positionTint, this tint uses only the slider's x, so sliders in the same column share
    // a hue.
    const auto tint = (float) slider.getX() * 1.1f / 15000.0f;
    const auto background = slider.findColour (backgroundColourId).withRotatedHue (tint);
    const auto outline = slider.findColour (outlineColourId).withRotatedHue (tint);
    const auto panel = slider.findColour (panelColourId).withRotatedHue (tint);
    const auto text = slider.findColour (textColourId).withRotatedHue (tint);

    // The vertical thumb is placed from the slider's current value rather than from sliderPos, and
    // is two stacked halves of width o and height t each.
    if (slider.isVertical())
    {
        const auto o = juce::jmin (30.0f, fw);
        const auto t = o * 0.25f;
        // With fw = 40, o = 30 and t = 7.5, so the thumb needs a track taller than 15 px.
        // Otherwise nothing is drawn.
        if (t >= fh - t)
            return;
        const auto proportion = (float) slider.valueToProportionOfLength (slider.getValue());
        // The centre is clamped so that both halves stay inside the track, at least t from the top
        // and from the bottom.
        const auto centreY = fy + juce::jlimit (t, fh - t, (1.0f - proportion) * fh);
        const auto left = fx + (fw - o) * 0.5f;

        const juce::Rectangle<float> upper (left, centreY - t, o, t), lower (left, centreY, o, t);
        g.setGradientFill (juce::ColourGradient (text, left, upper.getY(), background, left, upper.getBottom(), false));
        g.fillRoundedRectangle (upper, 4.0f);
        g.setGradientFill (juce::ColourGradient (background, left, lower.getY(), panel, left, lower.getBottom(), false));
        g.fillRoundedRectangle (lower, 4.0f);
        g.setColour (outline);
        g.drawRoundedRectangle (upper.getUnion (lower).reduced (3.0f), 4.0f, 1.0f);
        return;
    }

    // The horizontal thumb is fh/2 wide, centred on sliderPos and clamped inside the track. For fh
    // = 24 it is 12 px wide, with grip lines at the centre and at ±2 and ±4 px.
    const auto q = fh / 4.0f;
    const auto centreX = juce::jlimit (fx + q, fx + fw - q, sliderPos);
    const juce::Rectangle<float> thumb (centreX - q, fy, 2.0f * q, fh);

    // The horizontal gradient runs outline, background (flat from 30 % to 60 %), then panel, which
    // shades the thumb like a cylinder.
    juce::ColourGradient body (outline, thumb.getX(), 0.0f, panel, thumb.getRight(), 0.0f, false);
    body.addColour (0.3, background);
    body.addColour (0.6, background);
    g.setGradientFill (body);
    g.fillRoundedRectangle (thumb, 6.0f);

    g.setColour (text.withMultipliedAlpha (0.5f));
    for (auto offset : { 0.0f, fh / 12.0f, -fh / 12.0f, fh / 6.0f, -fh / 6.0f })
        g.drawLine (centreX + offset, fy + 4.0f, centreX + offset, fy + fh - 4.0f, 0.7f);

    // A radial gradient from the thumb's centre to its top-left corner gives the thin border a
    // light centre that darkens outwards.
    g.setGradientFill (juce::ColourGradient (text, thumb.getCentre(), background, thumb.getTopLeft(), true));
    g.drawRoundedRectangle (thumb.reduced (1.0f), 6.0f, 0.5f);
}

void StyleSheet::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float proportion,
                                   float startAngle, float endAngle, juce::Slider& slider)
{
    // The value is drawn inside the knob, so the framework's text box is switched off. The check
    // makes this happen only the first time, not on every paint.
    if (slider.getTextBoxPosition() != juce::Slider::NoTextBox)
        slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);

    // A 3 px inset keeps the 6 px arcs, stroked centred on the radius, at least partly inside the
    // area. The radius is half the smaller side.
    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (3.0f);
    const auto centre = bounds.getCentre();
    const auto radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) * 0.5f;

    juce::Path track, value;
    track.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, startAngle, endAngle, true);
    // The value arc runs from the start angle through the given proportion of the sweep, so 0
    // gives an empty arc and 1 covers the full track.
    value.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, startAngle,
                         startAngle + (endAngle - startAngle) * proportion, true);
    g.setColour (slider.findColour (deepColourId));
    g.strokePath (track, juce::PathStrokeType (6.0f));
    g.setColour (slider.findColour (outlineColourId));
    g.strokePath (value, juce::PathStrokeType (6.0f));

    const auto area = juce::Rectangle<int> (x, y, width, height);
    const auto text = slider.findColour (textColourId);
    const auto behind = backgroundBehind (slider);
    g.setFont (popupFont());
    g.setColour (readableTextColour (text.withAlpha (0.6f), { behind }));
    // The name fills the top half at reduced alpha. The value is centred in the whole area, so it
    // sits below the name.
    g.drawText (slider.getName(), area.withHeight (height / 2), juce::Justification::centred);
    g.setColour (readableTextColour (text, { behind }));
    g.drawText (slider.getTextFromValue (slider.getValue()), area, juce::Justification::centred);
}

//==================================================================================================
// Windows, tooltips, tabs and table headers

void StyleSheet::drawCornerResizer (juce::Graphics& g, int w, int h, bool, bool)
{
    juce::Path p;
    // A right triangle filling the bottom-right corner, inset 2 px from the right and bottom
    // edges.
    p.addTriangle (0.0f, (float) h - 2.0f, (float) w - 2.0f, (float) h - 2.0f, (float) w - 2.0f, 0.0f);
    g.setColour (findColour (textColourId).withAlpha (0.15f));
    g.fillPath (p);
}

void StyleSheet::drawResizableFrame (juce::Graphics& g, int w, int h, const juce::BorderSize<int>& border)
{
    if (border.isEmpty())
        return;
    // Clipping out the content area first keeps the rectangle below, drawn 1 px outside the
    // content, on the border only.
    const auto content = border.subtractedFrom (juce::Rectangle<int> (w, h));
    g.excludeClipRegion (content);
    g.setColour (findColour (backgroundColourId));
    g.drawRect (content.expanded (1), 1);
}

namespace
{
/** A tip's text as it is drawn: the first line of a tip with a line break is the title (bold,
    14) over the rest (12); a tip without a line break is all in 12. The tip is measured from this
    very text: measured in another font, a title wider than the rest wrapped to a further line
    that fell below the tip's bottom edge. The line break opens the rest's run: ending the title's
    run, it counts as a word of its own to the layout, which moved it to an empty line whenever
    the title filled the tip's width. */
juce::AttributedString tooltipText (const juce::String& text)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::topLeft);
    const auto lineBreak = text.indexOfChar ('\n');
    if (lineBreak >= 0)
    {
        s.append (text.substring (0, lineBreak), StyleSheet::fontWithKerning (14.0f, 0.075f, juce::Font::bold), juce::Colours::white);
        s.append (text.substring (lineBreak), StyleSheet::fontWithKerning (12.0f), juce::Colour (0xffd3d3d3));
    }
    else
    {
        s.append (text, StyleSheet::fontWithKerning (12.0f), juce::Colours::white);
    }
    return s;
}

juce::TextLayout layoutTooltip (const juce::String& text, float maxWidth)
{
    juce::TextLayout layout;
    // Both sizing and drawing come through here, so the measured tip and the drawn tip are laid
    // out from identical text.
    layout.createLayout (tooltipText (text), maxWidth);
    return layout;
}
} // namespace

juce::Rectangle<int> StyleSheet::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                   juce::Rectangle<int> parentArea)
{
    // Text wraps at 400 px. The tip adds 16 px horizontally and 12 px vertically around the
    // layout.
    const auto layout = layoutTooltip (tipText, 400.0f);
    const auto w = (int) std::round (layout.getWidth() + 16.0f);
    const auto h = (int) std::round (layout.getHeight() + 12.0f);
    // The preferred position is 12 px right of and 20 px below the pointer, kept inside the parent
    // area.
    const auto below = juce::Rectangle<int> (screenPos.x + 12, screenPos.y + 20, w, h).constrainedWithin (parentArea);
    // Moved back over the pointer by the area's bottom edge, the tip goes above the pointer
    // instead: the pointer over the tip's own window makes the framework hide the tip, which then
    // came and went for as long as the pointer rested.
    if (! below.contains (screenPos))
        return below;
    // The flipped tip's bottom lands 6 px above the pointer. A 50 px tip with the pointer at y =
    // 700 gets y = 644, and is then constrained again.
    return below.withY (screenPos.y - 6 - h).constrainedWithin (parentArea);
}

void StyleSheet::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto w = (float) width, h = (float) height;
    const auto background = findColour (juce::TooltipWindow::backgroundColourId);
    // The fill darkens from the full background colour at the top to 66 % brightness at the
    // bottom.
    g.setGradientFill (juce::ColourGradient (background, 0.0f, 0.0f, background.withMultipliedBrightness (0.66f), 0.0f, h, false));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 5.0f);

    const auto outline = findColour (juce::TooltipWindow::outlineColourId);
    g.setGradientFill (juce::ColourGradient (outline, 0.0f, 0.0f, outline.brighter (0.3f), 0.0f, h, false));
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 5.0f, 1.0f);

    // Since w was the measured width plus 16, the layout width here is the measured width plus 4,
    // so it is never narrower than the width the tip was sized for.
    layoutTooltip (text, w - 12.0f).draw (g, { 8.0f, 8.0f, w - 16.0f, h - 16.0f });
}

int StyleSheet::getTabButtonBestWidth (juce::TabBarButton& button, int tabDepth)
{
    // The label is measured in a font 60 % of the tab depth. With depth 30 the width is clamped to
    // 60–240 before 20 more is added.
    const auto textWidth = juce::Font ((float) tabDepth * 0.6f).getStringWidth (button.getButtonText().trim());
    const auto overlap = getTabButtonOverlap (tabDepth);
    return juce::jlimit (2 * tabDepth, 8 * tabDepth, textWidth + 2 * overlap) + 20;
}

void StyleSheet::drawTableHeaderBackground (juce::Graphics& g, juce::TableHeaderComponent& header)
{
    const auto h = (float) header.getHeight();
    g.setGradientFill (juce::ColourGradient (header.findColour (panelColourId), 0.0f, 0.0f,
                                             header.findColour (outlineColourId), 0.0f, h, false));
    // The header is filled with a vertical gradient from panel at the top to outline at the
    // bottom, and then gets a 1 px panel-coloured line along its bottom edge.
    g.fillAll();
    g.setColour (header.findColour (panelColourId));
    g.fillRect (0, header.getHeight() - 1, header.getWidth(), 1);
}

void StyleSheet::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header,
                                        const juce::String& columnName, int, int width, int height, bool, bool,
                                        int columnFlags)
{
    // A column named "User_Name" is shown as "User". Every name then gets its first character
    // upper-cased, so "date" shows as "Date".
    auto name = columnName == "User_Name" ? juce::String ("User") : columnName;
    if (name.isNotEmpty())
        name = name.substring (0, 1).toUpperCase() + name.substring (1);

    g.setFont (juce::Font (13.0f, juce::Font::italic));
    const auto behind = backgroundBehind (header);
    // The text is checked against both ends of the header's gradient, each composited over the
    // opaque background behind the header.
    g.setColour (readableTextColour (palette[8].withAlpha (0.5f), { behind.overlaidWith (header.findColour (panelColourId)),
                                                                  behind.overlaidWith (header.findColour (outlineColourId)) }));
    g.drawText (name, 4, 4, width - 8, height - 8, juce::Justification::centredLeft, true);

    const auto forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const auto backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;
    if (forwards || backwards)
    {
        const auto w = (float) width, h = (float) height;
        // The sort triangle sits in the h × h square at the right end. Sorted forwards with h =
        // 20, the apex is at y = 7 and the base at y = 13, pointing up. Backwards swaps these,
        // pointing down.
        const auto s = w - h;
        const auto gap = (forwards ? 0.35f : 0.65f) * h;
        juce::Path triangle;
        triangle.addTriangle (s, h - gap, s + h / 4.0f, gap, s + h / 2.0f, h - gap);
        g.setColour (palette[7]);
        g.fillPath (triangle);
    }

    g.setColour (header.findColour (panelColourId));
    // A 1 px column separator at the right edge, 3 px short of the top and bottom.
    g.fillRect (width - 1, 3, 1, height - 6);
}
