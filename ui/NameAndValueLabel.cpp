/*
 * Shows a slider's caption and, for a while after its bound parameter changes, the parameter's
 * formatted value. It listens to one MidiParam by weak reference. A change writes the value text,
 * and revertAfter arms a timer that puts the caption back; while revertAt still lies ahead, the
 * timer re-arms itself instead of being restarted for each change. formatValue turns the plain
 * value into text with value names, reciprocal and ratio prefixes, triplet and dotted marks, unit
 * scaling and note names. paint picks a layout from the owning slider's aspect ratio and style,
 * and drawInline draws the name and the value side by side for label-only sliders.
 */
#include "ui/NameAndValueLabel.h"

#include "ui/MV_Slider.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

#include <cmath>

namespace
{
bool isPowerOfTwo (double x)
{
    // The cast truncates, so 4.9 is tested as 4. Zero and negative values are false. n & (n - 1)
    // clears the lowest set bit, so 8 & 7 gives 0.
    const auto n = (juce::int64) x;
    return n > 0 && (n & (n - 1)) == 0;
}

/** Whole number within a hundredth: a musical mark is shown only for values that are one. */
bool nearWhole (double x, double whole)
{
    return std::abs (x - whole) < 0.01;
}

juce::String formatNumber (double d)
{
    // The number of decimals depends on the magnitude: whole numbers and anything above 10 get
    // none, values above 1 get one, others two. A fraction smaller than the step shown is dropped:
    // 3.05 gives "3", 3.4 gives "3.4" and 0.256 gives "0.26".
    const auto magnitude = std::abs (d);
    const auto fraction = std::fmod (magnitude, 1.0);
    const auto integerPart = juce::String ((juce::int64) d);
    if (fraction == 0.0 || magnitude > 10.0)
        return (d < 0.0 && (juce::int64) d == 0 ? "-" : "") + integerPart;
    if (magnitude > 1.0)
        return fraction < 0.1 ? integerPart : juce::String (d, 1);
    return fraction < 0.01 ? integerPart : juce::String (d, 2);
}
} // namespace

NameAndValueLabel::NameAndValueLabel (MV_Slider* ownerSlider, const juce::String& name)
    : juce::Label (name, name), owner (ownerSlider), caption (name)
{
    setJustificationType (juce::Justification::centred);
    // The label takes no clicks, so presses fall through to the slider.
    setInterceptsMouseClicks (false, false);
    setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::TextEditor::textColourId, getLookAndFeel().findColour (juce::TextEditor::textColourId));
    setFont (StyleSheet::fontWithKerning (12.0f));
    setWantsKeyboardFocus (false);
    setSize (50, 10);
    if (owner != nullptr)
        listenTo (owner->getParam());
}

NameAndValueLabel::~NameAndValueLabel()
{
    // Stops listening, so the parameter never calls back into a destroyed label.
    listenTo (nullptr);
}

void NameAndValueLabel::setName (const juce::String& newCaption)
{
    caption = newCaption;
    juce::Component::setName (newCaption);
    // While an edit is open or the value is showing, the new caption is only stored; the timer
    // restores it when the value stops showing.
    if (! isBeingEdited() && ! isTimerRunning())
        setText (newCaption, juce::sendNotification);
}

void NameAndValueLabel::listenTo (MidiParam* p)
{
    // Binding the same parameter again does nothing, which keeps the listener from being added
    // twice.
    if (p == param.get())
        return;
    if (auto* old = param.get())
        old->removeChangeListener (this);
    param = p;
    if (p != nullptr)
        p->addChangeListener (this);
}

void NameAndValueLabel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto* p = param.get();
    // Values that are not finite, and values equal to the one last shown, are skipped, so
    // notifications without a new value do not extend the display.
    if (p == nullptr || ! std::isfinite (p->getValue()) || p->getValue() == lastShownValue)
        return;
    // The user's typing is never replaced.
    if (isBeingEdited())
        return;
    setText (getValueText(), juce::dontSendNotification);
    // The value stays visible for one second after the last change.
    revertAfter (1000);
}

void NameAndValueLabel::editorShown (juce::TextEditor* editor)
{
    // Cleared at the start of every edit, so that it tells afterwards whether this edit ended with
    // Escape.
    escaped = false;
    // Clicks go through to the slider, except into the open editor: a press there places the
    // caret and neither moves the value nor closes the editor.
    setInterceptsMouseClicks (false, true);
    juce::Label::editorShown (editor);
}

void NameAndValueLabel::editorAboutToBeHidden (juce::TextEditor* editor)
{
    // Returns to taking no clicks at all once the editor closes.
    setInterceptsMouseClicks (false, false);
    juce::Label::editorAboutToBeHidden (editor);
}

void NameAndValueLabel::textEditorEscapeKeyPressed (juce::TextEditor& editor)
{
    escaped = true;
    juce::Label::textEditorEscapeKeyPressed (editor);
}

void NameAndValueLabel::showValueFor (int milliseconds)
{
    if (isBeingEdited() || param.get() == nullptr)
        return;
    setText (getValueText(), juce::dontSendNotification);
    // Unlike revertAfter, this always restarts the timer with the given period.
    revertAt = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    startTimer (milliseconds);
}

void NameAndValueLabel::revertAfter (int milliseconds)
{
    // An automated parameter changes with every block: the running timer is not started again
    // for each change (which re-sorts the process's timers); it looks at the time when it fires.
    revertAt = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    if (! isTimerRunning())
        startTimer (milliseconds);
}

void NameAndValueLabel::timerCallback()
{
    // The timer keeps firing while an edit is open, but the caption only comes back after the edit
    // ends.
    if (isBeingEdited())
        return;
    // When later changes pushed revertAt back, the timer re-arms for what is left. For example, a
    // value shown at 0 ms and changed again at 400 ms fires at 1000 ms with 400 ms left, and waits
    // 400 ms more.
    const auto left = revertAt - juce::Time::getMillisecondCounterHiRes();
    if (left >= 1.0)
    {
        startTimer (juce::jmax (1, (int) left));
        return;
    }
    // Putting the caption back notifies listeners, while value text is set without notifying.
    setText (caption, juce::sendNotification);
    stopTimer();
}

juce::String NameAndValueLabel::getValueText()
{
    auto* p = param.get();
    if (p == nullptr)
        return {};
    // Records the raw value, so changeListenerCallback can skip repeats of it.
    lastShownValue = p->getValue();
    return formatValue (*p);
}

juce::String NameAndValueLabel::formatValue (MidiParam& p)
{
    auto* vo = p.getValueObject();
    auto d = (double) p.getPlainValue();
    // The prefix and the unit apply only when the parameter has a value object.
    juce::String prefix = vo != nullptr ? p.valueFormat : juce::String();
    juce::String unit = vo != nullptr ? p.getUnits() : juce::String();

    // Values with QIndex 6 or with integer value objects are rounded before any formatting.
    if (vo != nullptr && (vo->getQIndex() == 6 || vo->isInteger()))
        d = std::round (d);

    if (! p.valueNames.isEmpty() && ! p.valueNamesAreValues)
    {
        // The name is picked by the value's share of the range: with 3 names and a share of 0.5,
        // (2 × 0.5 + 0.0001) truncates to index 1.
        const auto proportion = juce::jlimit (0.0f, 1.0f, ParameterValueObject::toProportion (p.getNormalisableRange(), (float) d));
        // A hair above the exact share, so a name's own value never rounds down to its neighbour.
        return p.valueNames[(int) ((float) (p.valueNames.size() - 1) * proportion + 1.0e-4f)];
    }

    // Beat lengths show as reciprocals, except when QIndex is 0.
    if (unit == "meas")
        prefix = vo != nullptr && vo->getQIndex() != 0 ? "1/" : "";

    bool ratio = false;
    if (prefix == ":1")
    {
        // Shown as the ratio r:1: d = 0.75 gives r = 4, so the text reads "4.0:1". With d = 1, r
        // is infinite and a sign takes its place. ratio keeps the thousands scaling from touching
        // it.
        const auto r = 1.0 / (1.0 - d);
        prefix = (std::isinf (r) ? juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x9e")) : juce::String (r, 1)) + ":";
        d = 1.0;
        ratio = true;
    }
    else if (prefix == "1/" || prefix == "1:")
    {
        juce::String sign;
        if (d < 0.0)
        {
            sign = "-";
            d = -d;
        }
        // Values near zero, and those at or above 1, are not inverted, which avoids dividing by
        // almost zero.
        if (d < 0.0001 || d + 0.0001 > 1.0)
        {
            // Shown as a plain number, keeping its sign.
            prefix = sign;
        }
        else
        {
            prefix = sign + prefix;
            // The value becomes its reciprocal without a unit: 0.25 reads "1/4".
            d = 1.0 / d;
            unit = {};
            // Triplets: 1/12 inverts to 12; 12 / 3 = 4 is a whole power of two above 1, so d
            // becomes 2 × 12 / 3 = 8 and the text reads "1/8 trip".
            const auto h = std::round (d / 3.0);
            if (h > 1.0 && isPowerOfTwo (h) && nearWhole (d / 3.0, h))
            {
                d = std::round (2.0 * d / 3.0);
                unit = "trip";
            }
            // Dotted lengths, tested on d as the triplet step left it: 3/16 inverts to 5.333; 3 ×
            // 5.333 = 16 is a power of two, so d becomes 1.5 × 5.333 = 8, giving "1/8 dot".
            const auto n = std::round (3.0 * d);
            if (n >= 2.0 && isPowerOfTwo (n) && nearWhole (3.0 * d, n))
            {
                d = std::round (1.5 * d);
                unit = "dot";
            }
        }
    }

    if (! ratio && d >= 1000.0)
    {
        // Thousands move to a larger unit: 2500 ms becomes 2.5 s, and any other unit takes a "k"
        // in front (2500 Hz gives 2.5 kHz).
        unit = unit == "ms" ? juce::String ("s") : "k" + unit;
        d /= 1000.0;
    }

    if (unit == "ms" && d <= 0.01)
    {
        d *= 1000.0;
        unit = juce::String (juce::CharPointer_UTF8 ("\xc2\xb5s"));
    }

    // A value just under a whole number snaps up to it, so 2.9995 shows "3" rather than "3.0".
    if (std::abs (1.0 - std::fmod (std::abs (d), 1.0)) < 0.001)
        d = std::round (d);

    if (unit == "semis")
    {
        const auto full = p.getMaxRange();
        // Semitone values are shown as flat note names with middle C in octave 4 (61 gives "Db4"),
        // but only when the full range starts at zero or above and reaches past 24.
        if (full.start >= 0.0f && full.end > 24.0f)
            return juce::MidiMessage::getMidiNoteName ((int) d, false, true, 4);
    }

    return prefix + formatNumber (d) + " " + unit;
}

void NameAndValueLabel::paint (juce::Graphics& g)
{
    auto c = findColour (juce::Label::textColourId);
    // A disabled slider's text is desaturated and faded.
    if (owner != nullptr && ! owner->isEnabled())
        c = c.withMultipliedSaturation (0.5f).withAlpha (0.4f);
    auto font = getFont();
    // While editing, the label's own text is made invisible, so only the editor's text shows.
    if (isBeingEdited())
    {
        c = c.withAlpha (0.0f);
        font = getLookAndFeel().getLabelFont (*this);
    }

    const auto text = getText();
    if (owner != nullptr && owner->labelOnly)
    {
        drawInline (g, c);
        return;
    }

    // The owner's width divided by its height; 1 when there is no owner or its height is zero.
    const auto r = owner != nullptr && owner->getHeight() > 0 ? (float) owner->getWidth() / (float) owner->getHeight() : 1.0f;
    g.setColour (c);
    g.setFont (font);

    if (r > 0.5f && r < 2.0f)
    {
        g.drawText (text, getLocalBounds(), juce::Justification::centredBottom, true);
    }
    else if (r >= 2.0f)
    {
        if (getWidth() >= 20 && getHeight() >= 10)
            g.drawFittedText (StyleSheet::maskedLabelText (getName(), text), getLocalBounds().reduced (3),
                              juce::Justification::centred, 1, getMinimumHorizontalScale());
    }
    else if (owner != nullptr && owner->style == 7)
    {
        // For a tall knob, the text is rotated a quarter turn anticlockwise around (w/2, h - w/2).
        // This makes an h-by-w rectangle fill the whole w-by-h label, with the text reading
        // upward.
        const auto w = (float) getWidth(), h = (float) getHeight();
        const juce::Graphics::ScopedSaveState save (g);
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, w / 2.0f, h - w / 2.0f));
        g.drawText (text, juce::Rectangle<float> (0.0f, h - w, h, w), juce::Justification::centred, true);
    }
    else
    {
        // Other tall sliders cap the font at 12 pixels or the label's height, whichever is
        // smaller.
        g.setFont (font.withHeight (juce::jmin (12.0f, (float) getHeight())));
        g.drawText (text, getLocalBounds(), juce::Justification::centred, false);
    }
}

void NameAndValueLabel::drawInline (juce::Graphics& g, juce::Colour c)
{
    if (getText().isEmpty())
        return;

    const auto nameFont = StyleSheet::fontWithKerning (9.0f);
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto x = (float) nameFont.getStringWidth (caption);
    // The value text is cut at its first space, which drops the unit; this call also updates
    // lastShownValue.
    const auto value = getValueText().upToFirstOccurrenceOf (" ", false, false);

    juce::Rectangle<float> nameArea, box;
    juce::Justification nameJustification = juce::Justification::centredLeft;
    // At a width of at least 1.5 times the height, the name sits left at its own width with the
    // value box beside it; otherwise the two are stacked in halves with a 4-pixel gap between
    // them.
    if (w >= 1.5f * h)
    {
        nameArea = { 0.0f, 0.0f, x, h };
        box = { x + 2.0f, 0.0f, w - x - 4.0f, h };
    }
    else
    {
        nameArea = { 0.0f, 0.0f, w, h / 2.0f - 2.0f };
        box = { 0.0f, h / 2.0f + 2.0f, w, h / 2.0f - 2.0f };
        nameJustification = juce::Justification::centredBottom;
    }

    g.setFont (nameFont);
    g.setColour (c.withMultipliedAlpha (0.7f));
    g.drawText (caption, nameArea, nameJustification, true);
    g.setColour (c.withAlpha (0.1f));
    g.fillRect (box);
    g.setColour (c);
    g.setFont (StyleSheet::fontWithKerning (11.0f));
    g.drawText (value, box, juce::Justification::centred, true);
}
