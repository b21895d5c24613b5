#include "ui/MV_Slider.h"
#include "ui/SharedWhileHeld.h"

#include "engine/AutoMod.h"
#include "engine/MySharedData.h"
#include "engine/ObjectWithParamArray.h"
#include "ui/CustomMenuItem.h"
#include "ui/KnobImageCache.h"
#include "ui/ParamLinkHost.h"
#include "ui/ParameterEditor.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

#include <QuenvarResources.h>

#include <array>
#include <cmath>
#include <utility>

using namespace StyleColourIds;

namespace
{
constexpr float startAngle = 3.9269907f; // 225 degrees, clockwise from 12 o'clock
constexpr float travel = 4.712389f;      // 270 degrees

float angleOf (float v) { return v * travel + startAngle; }

juce::Path pie (juce::Rectangle<float> square, float from, float to, float inner)
{
    juce::Path p;
    p.addPieSegment (square, from, to, inner);
    return p;
}

juce::String svgText (int layer)
{
    switch (layer)
    {
        case 0: return juce::String::fromUTF8 (QuenvarResources::knob_ring_svg, QuenvarResources::knob_ring_svgSize);
        case 1: return juce::String::fromUTF8 (QuenvarResources::knob_body_svg, QuenvarResources::knob_body_svgSize);
        case 2: return juce::String::fromUTF8 (QuenvarResources::knob_rim_svg, QuenvarResources::knob_rim_svgSize);
        default: return juce::String::fromUTF8 (QuenvarResources::knob_glow_svg, QuenvarResources::knob_glow_svgSize);
    }
}

/** How a tinted image is drawn: over what lies beneath, or adding its light to it. */
enum class TintBlend
{
    over,
    additive
};

/** Every pixel with alpha takes the tint at the pixel's own brightness and alpha. With
    `TintBlend::additive` the result is stored with alpha 0, so drawing the image adds its light
    to what lies beneath (premultiplied colour over a zero alpha). */
void tintPixels (juce::Image& image, juce::Colour tint, TintBlend blend)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    const auto hue = tint.getHue(), saturation = tint.getSaturation();
    // A pixel's colour depends on its brightness alone (a byte): each of the 256 is converted
    // from hue, saturation and brightness once, not once for every pixel of the picture.
    std::array<juce::Colour, 256> byBrightness;
    for (int b = 0; b < 256; ++b)
        byBrightness[(size_t) b] = juce::Colour::fromHSV (hue, saturation, (float) b / 255.0f, 1.0f);
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
        {
            auto* px = reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y));
            const auto alpha = px->getAlpha();
            if (alpha == 0)
                continue;
            auto plain = *px;
            plain.unpremultiply();
            const auto brightness = juce::jmax (plain.getRed(), plain.getGreen(), plain.getBlue());
            const auto coloured = byBrightness[brightness].withAlpha (alpha);
            auto result = coloured.getPixelARGB();
            result.premultiply();
            if (blend == TintBlend::additive)
                result.setARGB (0, result.getRed(), result.getGreen(), result.getBlue());
            *px = result;
        }
}
/** The smallest rectangle that holds every pixel of `image` with alpha. */
juce::Rectangle<int> drawnBounds (const juce::Image& image)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    int left = data.width, top = data.height, right = -1, bottom = -1;
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
            if (data.getPixelColour (x, y).getAlpha() != 0)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }
    return right < left ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}

/** Draws a picture rendered in the context's own pixels (`scale` of them per component pixel),
    with its top left at `origin` in those pixels, as a plain copy: a context whose origin lies
    between pixels (an editor scaled between the integer scales) puts it on the nearest whole
    pixel instead of resampling it for the fraction. */
void drawInContextPixels (juce::Graphics& g, const juce::Image& image, juce::Point<int> origin, float scale)
{
    const juce::Graphics::ScopedSaveState save (g);
    g.addTransform (juce::AffineTransform::scale (1.0f / scale));
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageAt (image, origin.x, origin.y);
}

/** Draws `image` at the origin (through its copy at the context's scale), only its part `drawn`
    (and the pixel around it, which a scaled context's smoothing reaches): the rest is transparent,
    and blending it would change nothing. */
void drawPart (juce::Graphics& g, ScaledImageCopy& copy, const juce::Image& image, juce::Rectangle<int> drawn,
               juce::Graphics::ResamplingQuality quality)
{
    if (drawn.isEmpty())
        return;
    const juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (drawn.expanded (1));
    copy.draw (g, image, {}, quality);
}
} // namespace

//==================================================================================================
std::shared_ptr<SharedKnobCache> SharedKnobCache::get()
{
    return sharedWhileHeld<SharedKnobCache>();
}

//==================================================================================================
MV_Slider::MV_Slider (MidiParam* p)
    : shared (getSharedData()), knobCache (SharedKnobCache::get()), knobImages (KnobImageCache::get()), label (this, "name")
{
    setName ("noname");
    if (p != nullptr)
    {
        setName (p->getDisplayName());
        label.setName (p->getDisplayName());
    }
    setRepaintsOnMouseActivity (true);
    setOpaque (false);
    setWantsKeyboardFocus (true);
    addAndMakeVisible (label);
    label.setJustificationType (juce::Justification::centred);
    label.setWantsKeyboardFocus (false);
    label.addListener (this);
    setParameter (p, Caption::keep);
    if (isReadyToDraw() && p != nullptr && p->getValueObject() != nullptr)
        handleAsyncUpdate();
    startTimer (stepMilliseconds);
}

MV_Slider::~MV_Slider()
{
    stopTimer();
    cancelPendingUpdate();
    if (auto* p = param.get())
        p->removeChangeListener (this);
    label.removeListener (this);
    if (gestureOpen)
        endEdit();
}

void MV_Slider::setParameter (MidiParam* p, Caption caption)
{
    if (p != param.get())
    {
        if (auto* old = param.get())
            old->removeChangeListener (this);
        param = p;
        if (p != nullptr)
        {
            p->addChangeListener (this);
            if (auto* vo = p->getValueObject())
            {
                p->setValueObject (vo, MidiParam::LinkRefresh::refresh);
                handleAsyncUpdate();
                setEnabled (p->isEnabled());
            }
            else
            {
                setName ({});
            }
        }
    }

    if (p == nullptr)
        setName ("-");
    else if (caption == Caption::fromParameter)
        setName (p->getDisplayName());
    updateLabel();
}

void MV_Slider::setCaption (const juce::String& caption)
{
    if (caption != getName())
    {
        setName (caption);
        updateLabel();
    }
}

void MV_Slider::updateLabel()
{
    auto* p = param.get();
    juce::String caption = getName();
    if (caption.isEmpty() && p != nullptr)
        caption = p->getDisplayName();

    label.listenTo (p);
    label.setName (caption);
    label.setVisible (showLabel && isVisible() && ! isSwitch());
}

void MV_Slider::colourChanged()
{
    // The label takes the slider's own text colours when they change, not in every paint: a
    // colour's look-up builds its property name from a string each time.
    for (auto id : { (int) juce::Label::textColourId, (int) textColourId })
        if (isColourSpecified (id))
            label.setColour (id, findColour (id));
}

ParamLinkHost* MV_Slider::findLinkHost() const
{
    return findParentComponentOfClass<ParamLinkHost>();
}

bool MV_Slider::isSwitch() const
{
    auto* p = param.get();
    if (p == nullptr || p->getValueObject() == nullptr || ! p->getValueObject()->isSwitchParam)
        return false;
    const auto range = p->getCurrentRange();
    return range.start == 0.0f && range.end == 1.0f;
}

void MV_Slider::changeListenerCallback (juce::ChangeBroadcaster*)
{
    triggerAsyncUpdate();
}

void MV_Slider::handleAsyncUpdate()
{
    auto* p = param.get();
    if (! isReadyToDraw() || p == nullptr || p->getValueObject() == nullptr)
        return;
    if (paramOwner != nullptr || followParamName)
    {
        setCaption (p->getDisplayName());
        updateLabel();
    }
    // A change the slider's pixels cannot show (a value that moved less than a pixel along the
    // slider) leaves the picture as it is. One they can show waits for the editor's next frame:
    // a parameter the host automates changes with every audio block, and its slider repaints at
    // the pace of the frames, in the same paint as everything else that moves. A slider that
    // shows no one look yet (never painted whole) is painted as soon as the window paints.
    if (getLook() == paintedLook)
        return;
    if (paintedLook.valid)
        repaintPending = repaintForValue = true;
    else
        repaint();
}

MV_Slider::Look MV_Slider::getLook() const
{
    Look look;
    auto* p = param.get();
    auto* vo = p != nullptr ? p->getValueObject() : nullptr;
    if (vo == nullptr)
        return look;

    // More steps than the slider has pixels along its travel: the knob's arc is shorter than
    // 2.5 times its longer side, a bar as long as it; the knob's body turns in its own steps.
    const auto steps = juce::jmax (1.0f, std::ceil (2.5f * (float) juce::jmax (getWidth(), getHeight()) * paintScale));
    const auto v = p->getValue();
    const auto d = juce::jlimit (0.0f, 1.0f, v + p->getModulationOffset());
    const auto range = p->getCurrentRange(), full = p->getMaxRange();
    look.value = juce::roundToInt (v * steps);
    look.shown = juce::roundToInt (d * steps);
    look.angleIndex = juce::jlimit (0, 127, juce::roundToInt (v * 127.0f));
    look.rangeStart = juce::roundToInt (ParameterValueObject::toProportion (full, range.start) * steps);
    look.rangeEnd = juce::roundToInt (ParameterValueObject::toProportion (full, range.end) * steps);
    look.colour = vo->colour.getARGB();
    look.modColour = p->getModColour().getARGB();
    look.recording = vo->isBeingRecorded.load();
    look.enabled = p->isEnabled();
    look.waiting = p->isWaitingForMidi();
    look.mapped = p->isMapped();
    look.valid = true;
    return look;
}

bool MV_Slider::Look::operator== (const Look& other) const noexcept
{
    return valid && other.valid && value == other.value && shown == other.shown && angleIndex == other.angleIndex
           && rangeStart == other.rangeStart && rangeEnd == other.rangeEnd && colour == other.colour && modColour == other.modColour
           && recording == other.recording && enabled == other.enabled && waiting == other.waiting && mapped == other.mapped;
}

void MV_Slider::setVisible (bool shouldBeVisible)
{
    juce::Component::setVisible (shouldBeVisible);
    label.setVisible (shouldBeVisible && showLabel);
}

void MV_Slider::enablementChanged()
{
    setAlpha (isEnabled() ? 1.0f : 0.5f);
}

void MV_Slider::lookAndFeelChanged()
{
    updateLabel();
    for (auto& layer : layers)
        layer.dirty = true;
    repaint();
}

void MV_Slider::moved()
{
    layers[rimLayer].dirty = true;
    repaint();
}

//==================================================================================================
// Gestures

void MV_Slider::beginEdit()
{
    if (auto* p = param.get(); p != nullptr && ! gestureOpen)
    {
        p->beginGesture();
        gestureOpen = true;
    }
}

void MV_Slider::endEdit()
{
    if (! gestureOpen)
        return;
    gestureOpen = false;
    if (auto* p = param.get())
        p->endGesture();
}

void MV_Slider::setValueInGesture (float normalised)
{
    if (auto* p = param.get())
    {
        p->beginGesture();
        p->setNormalisedValue (normalised, Notify::yes, 0.0);
        p->endGesture();
    }
}

void MV_Slider::focusLost (FocusChangeType)
{
    endEdit();
}

//==================================================================================================
// Mouse

void MV_Slider::mouseEnter (const juce::MouseEvent&)
{
    label.showValueFor (500);
}

void MV_Slider::mouseDown (const juce::MouseEvent& e)
{
    plainPress = false;
    auto* p = param.get();
    if (p == nullptr || p->getValueObject() == nullptr || ! p->isEnabled() || ! isEnabled())
        return;

    shared->setLastTouchedParam (p);
    if (shared->isLinkModeOn())
        return;

    if (e.mods.isCtrlDown())
    {
        if (auto* host = findLinkHost())
            host->openLinkViewer (*p, *this);
        return;
    }

    if (e.mods.isAltDown())
    {
        setValueInGesture (p->applySkew (p->getDefaultValue()));
        return;
    }

    if (e.mods.isPopupMenu())
    {
        juce::Component::SafePointer<MV_Slider> safe (this);
        buildContextMenu (shared->isDeveloperMode()).showMenuAsync (juce::PopupMenu::Options(), [safe] (int result) {
            if (auto* slider = safe.getComponent())
                slider->handleMenuResult (result);
        });
        return;
    }

    if (p->isWaitingForMidi())
    {
        p->startMidiLearn();
        return;
    }

    if (isSwitch())
    {
        setValueInGesture (p->getValue() > 0.0f ? 0.0f : 1.0f);
        return;
    }

    beginEdit();
    plainPress = true;
    dragStart = p->getValue();
    mouseDrag (e);
}

void MV_Slider::mouseDrag (const juce::MouseEvent& e)
{
    auto* p = param.get();
    if (p == nullptr || ! p->isEnabled() || ! isEnabled() || shared->isLinkModeOn() || isSwitch() || ! gestureOpen)
        return;

    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto x = (float) e.x, y = (float) e.y;
    float r = 0.0f;
    bool relative = false;
    if (style == 1)
        r = (h - y) / h;
    else if (w >= 2.0f * h && ! alwaysKnob)
        r = x / w;
    else if (h < 2.0f * w || alwaysKnob)
        relative = true;
    else
        r = (h - y) / h;

    if (relative)
    {
        // A reversed knob mirrors the movement, not the value it starts from: a click without
        // movement leaves the value where it is.
        const auto moved = ((float) e.getDistanceFromDragStartX() - (float) e.getDistanceFromDragStartY()) / 300.0f;
        r = juce::jlimit (0.0f, 1.0f, dragStart + (reversed ? -moved : moved));
    }
    else
    {
        r = juce::jlimit (0.0f, 1.0f, r);
        if (reversed)
            r = 1.0f - r;
    }
    if (e.mods.isShiftDown() || e.mods.isCtrlDown() || e.mods.isAltDown())
        r = dragStart + (r - dragStart) / 10.0f;

    p->setNormalisedValue (r, Notify::yes, 0.0);
    setMouseCursor (juce::MouseCursor::NoCursor);
    repaint();
}

void MV_Slider::mouseUp (const juce::MouseEvent& e)
{
    auto* p = param.get();
    const auto wasPlainPress = std::exchange (plainPress, false);
    if (p == nullptr || shared->isLinkModeOn())
    {
        endEdit();
        return;
    }

    const auto moved = e.mouseWasDraggedSinceMouseDown();
    if (wasPlainPress && ! moved && p->getNumMenuEntries() > 0 && ! p->valueNames.isEmpty())
    {
        const auto n = p->getNumMenuEntries();
        const auto count = p->valueNames.size();
        juce::PopupMenu menu;
        for (int c = 1; c <= n; ++c)
            menu.addItem (c, p->valueNames[(int) ((float) (count - 1) * (float) c / (float) n)]);
        juce::Component::SafePointer<MV_Slider> safe (this);
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this), [safe] (int result) {
            if (auto* slider = safe.getComponent())
                slider->handleValueMenuResult (result);
        });
    }

    endEdit();

    if (wasPlainPress && moved)
        juce::Desktop::setMousePosition (e.getMouseDownScreenPosition());
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void MV_Slider::handleValueMenuResult (int k)
{
    auto* p = param.get();
    if (p == nullptr || k < 1 || p->valueNames.isEmpty())
        return;

    const auto count = p->valueNames.size();
    if (p->valueNamesAreValues)
    {
        const auto n = juce::jmax (1, p->getNumMenuEntries());
        const auto name = p->valueNames[(int) ((float) (count - 1) * (float) k / (float) n)].trim();
        float plain;
        if (name == "off")
            plain = 0.0f;
        else if (name.startsWith ("1/"))
            plain = 1.0f / name.substring (2).getFloatValue();
        else
            plain = name.getFloatValue();
        if (! std::isfinite (plain))
            return;
        p->beginGesture();
        p->setPlainValue (plain);
        p->endGesture();
        return;
    }

    const auto a = count > 1 ? (float) (k - 1) / (float) (count - 1) : 0.0f;
    if (a >= 0.0f)
        setValueInGesture (a);
}

void MV_Slider::mouseDoubleClick (const juce::MouseEvent&)
{
    auto* p = param.get();
    if (p == nullptr || ! isEnabled() || ! label.isVisible())
        return;
    endEdit();
    label.setText (juce::String (p->getPlainValue()), juce::dontSendNotification);
    label.showEditor();
}

void MV_Slider::editorHidden (juce::Label*, juce::TextEditor& editor)
{
    if (! label.wasEscaped())
        applyTypedValue (editor.getText());
}

void MV_Slider::applyTypedValue (const juce::String& typed)
{
    auto* p = param.get();
    const auto text = typed.trim();
    if (p == nullptr || text.isEmpty() || ! text.containsOnly ("0123456789.-"))
        return;

    // Exactly one finite number: "-", ".", "1-2" or "1.2.3" are refused.
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    const auto x = std::strtod (utf8.c_str(), &end);
    if (end == utf8.c_str() || *end != '\0' || ! std::isfinite (x))
        return;

    double plain = x;
    if (p->valueFormat == ":1")
    {
        if (x < 1.0)
            return;
        plain = 1.0 - 1.0 / x;
    }

    p->beginGesture();
    p->setPlainValue ((float) plain);
    p->endGesture();
}

//==================================================================================================
// Menus

namespace
{
/** A rhythm mode of the beat quantisation: its QIndex and its name. */
struct RhythmMode
{
    int qIndex;
    const char* name;
};

constexpr RhythmMode rhythmModes[] = {
    { 0, "none" }, { 2, "dotted" }, { 3, "straight" }, { 4, "triplets" }, { 5, "common" }, { 6, "all ints" },
};

/** A scale of the pitch quantisation: bit k of the mask allows the note k semitones above the
    base key. */
struct Scale
{
    const char* name;
    int mask;
};

constexpr Scale scales[] = {
    { "none", 1 },
    { "semis", 4095 },
    { "major", 2741 },
    { "minor", 1453 },
    { "maj pent", 661 },
    { "min pent", 1193 },
    { "maj blue", 669 },
    { "min blue", 1257 },
    { "spanish", 1459 },
    { "gypsy", 2483 },
    { "mixolydian", 1717 },
    { "dorian", 1709 },
    { "phrygian", 1451 },
    { "locrian", 1387 }, // 0 1 3 5 6 8 10
    { "whole tone", 1365 },
    { "diminished", 2925 },
    { "half Dim", 1755 },
    { "Mel Minor Asc", 2733 },
};

constexpr const char* noteNames[] = { "C ", "C#", "D ", "Eb", "E ", "F ", "F#", "G ", "Ab", "A ", "Bb", "B " };

/** True when `id` lies in [base, base + 9999] (tested unsigned, so ids below the base fail). */
constexpr bool inBlock (int id, int base) noexcept
{
    return (unsigned int) (id - base) <= 9999u;
}

juce::String identifierText (const MidiParam& p)
{
    const auto id = p.getIdentifier();
    return id.isEmpty() ? juce::String ("invalid") : id;
}
} // namespace

juce::PopupMenu MV_Slider::buildContextMenu (bool developer)
{
    juce::PopupMenu menu;
    auto* p = param.get();
    if (p == nullptr)
        return menu;

    auto* vo = p->getValueObject();
    auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel());
    const auto subMenu = [&] (const juce::String& title, juce::PopupMenu content, juce::DrawablePath* icon) {
        juce::PopupMenu::Item item (title);
        item.subMenu = std::make_unique<juce::PopupMenu> (std::move (content));
        if (icon != nullptr)
            item.image = icon->createCopy();
        menu.addItem (std::move (item));
    };
    const auto customItem = [&] (int id, juce::DrawablePath* icon, const juce::String& text, bool ticked) {
        if (icon != nullptr)
            menu.addCustomItem (id, std::make_unique<CustomMenuItem> (*icon, text, ticked), nullptr, text);
        else
            menu.addItem (id, text, true, ticked);
    };

    if (developer)
    {
        const auto current = p->getCurrentRange(), full = p->getMaxRange();
        menu.addItem (1111, p->getDisplayName().substring (0, 10) + "(" + identifierText (*p) + ")");
        menu.addItem (1112, "range: [" + juce::String (current.start) + " " + juce::String (current.end) + "] / ["
                                + juce::String (full.start) + " " + juce::String (full.end) + "]");
        menu.addItem (1113, "units: " + p->getUnits());
        menu.addItem (1114, "skew: " + juce::String (full.skew));
        menu.addItem (1115, "val: " + juce::String (p->getPlainValue()) + " Prop: " + juce::String (p->getValue()));
        if (auto* linked = p->getLinkedParam())
            menu.addItem (1117, "master: " + identifierText (*linked));
        menu.addItem (1120, "DEBUG Param", true, vo != nullptr && vo->debugParam);
        menu.addSeparator();
    }

    subMenu ("Learn", p->getTriggerMenu (firstMappedMenuId), sheet != nullptr ? &sheet->pianoIcon : nullptr);

    if (vo != nullptr)
    {
        const bool beat = vo->beatSet.available, pitch = vo->pitchSet.available;
        auto* grid = sheet != nullptr ? &sheet->gridIcon : nullptr;

        if (beat)
        {
            juce::PopupMenu rhythms;
            const auto q = vo->getQIndex();
            for (const auto& mode : rhythmModes)
            {
                // "all ints" switches on whole numbers without becoming the QIndex.
                const bool ticked = mode.qIndex == 0 ? q <= 0 : (mode.qIndex == 6 ? vo->isInteger() : q == mode.qIndex);
                rhythms.addItem (rhythmBaseId + mode.qIndex, mode.name, true, ticked);
            }
            subMenu (pitch ? "Beat Quantization" : "Quantization", std::move (rhythms), grid);
        }

        if (pitch)
        {
            juce::PopupMenu scaleMenu;
            const auto mask = vo->getPitchQIndex();
            for (const auto& scale : scales)
                scaleMenu.addItem (scaleBaseId + scale.mask, scale.name, true, mask == scale.mask);
            subMenu (beat ? "Pitch Quantization" : "Quantization", std::move (scaleMenu), grid);

            if (vo->pitchSet.rootKeySelectable)
            {
                juce::PopupMenu keys;
                const auto root = vo->pitchSet.rootKey;
                for (int k = 0; k < 12; ++k)
                    keys.addColouredItem (baseKeyBaseId + k, noteNames[k], juce::Colour (0xffadd8e6).withRotatedHue ((float) k * 0.02f),
                                          true, root == k);
                subMenu ("Base Key", std::move (keys), nullptr);
            }
        }
    }

    menu.addSectionHeader ("Mods");
    customItem (11, sheet != nullptr ? &sheet->curveIcon : nullptr, "Mix Mods", false);

    const bool inverted = p->isOrientationInverted();
    if (p->getDisplayName().substring (0, 10) == "Crossfade")
    {
        menu.addItem (12, "Hamster Style (inverted)", true, inverted);
    }
    else
    {
        menu.addSectionHeader ("Invert");
        customItem (12, sheet != nullptr ? &sheet->swapIcon : nullptr, "Invert", inverted);
    }

    // The parameter editor opens as an overlay of the editor around the slider.
    if (findLinkHost() != nullptr)
        customItem (13, sheet != nullptr ? &sheet->fadersIcon : nullptr, "Edit Parameter", false);

    if (paramOwner != nullptr)
    {
        auto params = createParamMenu (paramOwner, p);
        if (params.getNumItems() > 0)
            subMenu ("Parameter", std::move (params), sheet != nullptr ? &sheet->gearIcon : nullptr);
    }
    return menu;
}

void MV_Slider::handleMenuResult (int id)
{
    auto* p = param.get();
    if (id <= 0 || p == nullptr)
        return;

    if (id == 221)
    {
        p->startMidiLearn();
    }
    else if (id == 222)
    {
        p->clearMap();
        p->sendChangeMessage();
        repaint();
    }
    else if (id == 223)
    {
        p->handleTriggerMenuResult (223);
    }
    else if (inBlock (id, firstMappedMenuId))
    {
        // A mapped MIDI entry of the Learn submenu: shown, not acted on.
    }
    else if (inBlock (id, paramBaseId))
    {
        if (auto* source = paramOwner != nullptr ? paramOwner->getParam (id - paramBaseId) : nullptr)
        {
            const auto copyName = p->getDisplayName().substring (0, 10).startsWith ("Mod") ? MidiParam::CopyName::no
                                                                                           : MidiParam::CopyName::yes;
            p->setSourceParam (source, copyName, MidiParam::CopyRanges::yes);
            handleAsyncUpdate();
        }
    }
    else if (inBlock (id, rhythmBaseId))
    {
        // A new grid can move the value: the host hears it as the user's edit.
        p->beginGesture();
        p->setQIndex (id - rhythmBaseId);
        p->endGesture();
        handleAsyncUpdate();
    }
    else if (inBlock (id, scaleBaseId))
    {
        p->beginGesture();
        p->setPitchQIndex (id - scaleBaseId);
        p->endGesture();
        handleAsyncUpdate();
    }
    else if (inBlock (id, baseKeyBaseId))
    {
        p->setRootKey ((id - (baseKeyBaseId - 12)) % 12);
    }
    else if (id == 11)
    {
        if (auto* host = findLinkHost())
            host->openLinkViewer (*p, *this);
    }
    else if (id == 12)
    {
        p->setInverted (! p->isInverted());
        repaint();
    }
    else if (id == 13)
    {
        if (auto* host = findLinkHost())
            host->openOverlay ("Parameter", new ParameterEditor (p));
    }
    else if (id == 1120)
    {
        if (auto* vo = p->getValueObject())
            vo->debugParam = ! vo->debugParam;
    }
}

//==================================================================================================
// Timer: modulation trail

void MV_Slider::timerCallback()
{
    // While the window's blanks come, the trail steps on them.
    const auto now = juce::Time::getMillisecondCounterHiRes() * 0.001;
    const auto sinceBlank = now - lastBlankTime;
    if (sinceBlank >= 0.0 && sinceBlank < 2.0 * blankWatchMilliseconds * 0.001)
        return;
    if (getTimerInterval() != stepMilliseconds)
        startTimer (stepMilliseconds);
    lastStepTime = now;
    stepTrail (now);
    showPendingChanges (now);
}

void MV_Slider::blankArrived (double nowSeconds)
{
    lastBlankTime = nowSeconds;
    if (getTimerInterval() != blankWatchMilliseconds)
        startTimer (blankWatchMilliseconds);

    // The trail keeps its pace of about one step per 33 ms, on the blank that comes closest.
    // The editor's animated components make their frames together on one blank, at most 40
    // times a second (SyncRepaintComponent): the trail steps on a blank on which one made its
    // frame already, or on which the one that made the last frame is due to make the next
    // (blanks reach the components of a window in no set order). Without any, every 33 ms.
    // Changes of the value are shown on those blanks too, so that they join the frame's paint
    // instead of being a paint of their own between two frames. A slider that steps on a blank
    // when a frame is due makes it the frame's blank for the others too: while animation waits
    // for its allowance, the sliders still step together, one paint for all of them, instead of
    // each on a blank of its own (a host that automates every knob had a frame on every blank).
    // The frame's blank is the process's, but each window's blanks come from a timer of its own:
    // a window whose blanks always fall a few milliseconds after those of another editor's
    // window, whose sliders make them the frames' blanks, would never meet one. Its sliders step
    // anyway once a step and a half is over.
    auto& frameBlank = shared->lastFrameBlank;
    const auto joins = FrameBudget::joinsTheFrames (nowSeconds, frameBlank);
    const auto overdue = nowSeconds - lastStepTime >= 1.5 * stepMilliseconds * 0.001;
    if (! joins && ! overdue)
        return;
    if (joins && ! FrameBudget::isOnTheSameBlank (nowSeconds, frameBlank))
        frameBlank = nowSeconds;
    if (nowSeconds - lastStepTime >= 0.75 * stepMilliseconds * 0.001)
    {
        lastStepTime = nowSeconds;
        stepTrail (nowSeconds);
    }
    showPendingChanges (nowSeconds);
}

void MV_Slider::showPendingChanges (double nowSeconds)
{
    // What is not shown in this frame waits for the next one the budget admits: a value, or link
    // mode, in any frame; the trail alone in the frames animation may take part in.
    const auto work = repaintForValue ? FrameBudget::Work::control : FrameBudget::Work::animation;
    if (! repaintPending || ! frameBudget.admit (nowSeconds, work))
        return;

    repaintPending = repaintForValue = false;
    repaint (repaintWhole ? getLocalBounds() : getValueArea());
    repaintWhole = false;
}

juce::Rectangle<int> MV_Slider::getValueArea() const
{
    // The knob's drawing keeps to its square (the value arc's outline reaches half a pixel past
    // it); a slider drawn any other way may change anywhere.
    const auto w = getWidth(), h = getHeight();
    const auto knob = style == 7 && ! labelOnly && w > 25 && h > 25 && ! isSwitch()
                      && (alwaysKnob || ((float) w < 2.0f * (float) h && (float) h <= 2.0f * (float) w));
    const auto gSize = (float) juce::jmin (h - 18, w - 8);
    if (! knob || gSize < 10.0f)
        return getLocalBounds();
    const juce::Rectangle<float> square ((float) w / 2.0f - gSize / 2.0f, 4.0f, gSize, gSize);
    return square.expanded (2.0f).getSmallestIntegerContainer().getIntersection (getLocalBounds());
}

void MV_Slider::stepTrail (double nowSeconds)
{
    // Link mode starts and ends elsewhere (a container, the meta panel, a load): a slider drawn
    // from an image of itself shows it, or stops showing it, at once.
    const auto* linkModeNow = shared->linkMode.load() && shared->isLinkModeOn() ? static_cast<const void*> (shared->getSelectedMod()) : nullptr;
    if (linkModeNow != linkModeDrawn)
        repaintPending = repaintWhole = repaintForValue = true;

    auto* p = param.get();
    auto* vo = p != nullptr ? p->getValueObject() : nullptr;
    if (vo == nullptr)
        return;

    const auto screen = getScreenPosition();
    if (screen != lastScreenPosition)
    {
        lastScreenPosition = screen;
        layers[rimLayer].dirty = true;
    }

    if (p->isModulationActive())
        repaintPending = true;

    // A host's write tells no one (its automation moves a value with every audio block): the
    // steps look at the value and show, with the frame, what the slider's pixels can show. The
    // first step only notes the value (the first paint is still to come). A modulated slider
    // repaints anyway, but a move of its value is what a host did: it is shown in any frame, not
    // only in those its modulation may take part in.
    // Once a value the host moved comes to rest, the slider is drawn once more with it: a paint
    // that raced the last writes (they land on the audio thread at any moment of a paint) never
    // leaves it showing an earlier one.
    // The host's automation moves a value with every audio block: its moves are shown at their
    // own pace (hostMovePaceSeconds), every other step, where that still shows the host's latest
    // value within hostMoveLatencySeconds. A move left for the next step may have been written
    // right after the last repaint that showed one; it waits for the next step, then for the
    // pause after a frame and for its own paint (each up to the costliest frame of late), and for
    // the blank the paint comes on: where frames cost more (a large window), every step shows the
    // moves.
    // A slider whose own pace is not over yet shows a move early on a step on which another one
    // shows the host's moves (the shared data's lastHostMoveStep): a host that automates every
    // knob then costs a frame every other step, all of its knobs in one paint, instead of a frame
    // on every step with half of them. (Sliders of windows whose blanks come at other moments
    // never meet on a step and keep their own pace.)
    if (! repaintForValue)
    {
        const auto step = stepMilliseconds * 0.001;
        const auto mayWait = nowSeconds - lastHostMoveRepaint + step + 2.0 * frameBudget.getRecentFrameWork() + 0.01
                             < hostMoveLatencySeconds;
        const auto value = p->getValue();
        const auto moved = valueStepped && value != steppedValue;
        const auto shownMove = moved && getLook() != paintedLook;
        if (shownMove || (valueSettling && ! moved))
            hostMoveOwed = true;
        valueSettling = shownMove || (valueSettling && moved);
        steppedValue = value;
        valueStepped = true;

        auto& shownStep = shared->lastHostMoveStep;
        const auto joinsShown = FrameBudget::isOnTheSameBlank (nowSeconds, shownStep);
        const auto paceOver = nowSeconds - lastHostMoveRepaint >= hostMovePaceSeconds;
        if (hostMoveOwed && (! mayWait || joinsShown || paceOver))
        {
            hostMoveOwed = false;
            lastHostMoveRepaint = nowSeconds;
            if (! joinsShown)
                shownStep = nowSeconds;
            repaintPending = repaintForValue = true;
        }
    }

    const auto upper = vo->modulationMax.load (std::memory_order_relaxed);
    const auto lower = vo->modulationMin.load (std::memory_order_relaxed);

    if (std::abs (upper) > 1e-6f || std::abs (lower) > 1e-6f)
    {
        liveUpper[(size_t) (liveCount % trailSize)] = upper;
        liveLower[(size_t) (liveCount % trailSize)] = lower;
        fadingCount = 0;
        fade = 0.0f;
        ++liveCount;
        repaintPending = true;
    }
    else if (liveCount > 0)
    {
        const auto n = juce::jmin (liveCount, trailSize);
        for (int i = 0; i < n; ++i)
        {
            const auto slot = (size_t) ((liveCount - n + i) % trailSize);
            fadingUpper[(size_t) i] = liveUpper[slot];
            fadingLower[(size_t) i] = liveLower[slot];
        }
        fade = 1.0f;
        fadingCount = n;
        liveCount = 0;
        repaintPending = true;
    }

    if (fadingCount > 0)
    {
        fade *= 0.9f;
        if (fade < 0.001f)
        {
            fadingCount = 0;
            fade = 0.0f;
        }
        repaintPending = true;
    }
}

template <typename Draw>
void MV_Slider::forEachTrailSpan (Draw&& draw, float d) const
{
    const bool live = fadingCount < 1;
    const auto n = live ? juce::jmin (liveCount, trailSize) : fadingCount;
    for (int i = 0; i < n; ++i)
    {
        float up, low;
        if (live)
        {
            const auto slot = (size_t) ((liveCount - n + i) % trailSize);
            up = liveUpper[slot];
            low = liveLower[slot];
        }
        else
        {
            up = fadingUpper[(size_t) i];
            low = fadingLower[(size_t) i];
        }
        if (up == 0.0f && low == 0.0f)
            continue;
        const auto lowerEnd = juce::jmax (d + low, 0.0f), upperEnd = juce::jmin (d + up, 1.0f);
        if (upperEnd <= lowerEnd)
            continue;
        const auto weight = (float) i / (float) n;
        draw (lowerEnd, upperEnd, weight, live ? 1.0f : fade);
    }
}

//==================================================================================================
// Drawing

void MV_Slider::updateSliderColours()
{
    auto* p = param.get();
    auto* vo = p != nullptr ? p->getValueObject() : nullptr;
    const auto base = vo != nullptr && vo->colour.getAlpha() > 0 ? vo->colour : findColour (outlineColourId);
    auto main = base.withBrightness (0.75f);
    if (! isEnabled())
        main = main.withMultipliedSaturation (0.5f);
    if (main != storedMain)
    {
        storedMain = main;
        loadKnobDrawables (KnobLayers::missingOnly);
    }
    auto mid = main.withMultipliedBrightness (0.5f);
    auto dark = main.withMultipliedBrightness (0.25f);

    if (isEnabled() && (isMouseOverOrDragging()))
    {
        main = main.withMultipliedBrightness (1.3f);
        mid = mid.withMultipliedBrightness (1.3f);
        dark = dark.withMultipliedBrightness (1.3f);
    }
    if (p != nullptr && p->isWaitingForMidi())
    {
        const auto towards = p->isMapped() ? juce::Colour (0xffffa500) : juce::Colour (0xff008000);
        main = main.interpolatedWith (towards, 0.3f);
        mid = mid.interpolatedWith (towards, 0.3f);
        dark = dark.interpolatedWith (towards, 0.3f);
    }
    mainColour = main;
    midColour = mid;
    darkColour = dark;
}

void MV_Slider::loadKnobDrawables (KnobLayers which)
{
    for (int i = 0; i < 4; ++i)
    {
        auto& layer = layers[(size_t) i];
        if (layer.drawable != nullptr && which == KnobLayers::missingOnly)
            continue;
        layer.svg = juce::parseXML (svgText (i));
        layer.drawable = layer.svg != nullptr ? juce::Drawable::createFromSVG (*layer.svg) : nullptr;
        layer.dirty = true;
    }

    if (knobCache->filled || layers[bodyLayer].drawable == nullptr)
        return;

    juce::Image body (juce::Image::ARGB, 80, 80, true);
    {
        juce::Graphics g (body);
        layers[bodyLayer].drawable->drawWithin (g, { 0.0f, 0.0f, 80.0f, 80.0f }, juce::RectanglePlacement::centred, 1.0f);
    }
    for (int j = 0; j < 128; ++j)
    {
        juce::Image rotated (juce::Image::ARGB, 80, 80, true);
        juce::Graphics g (rotated);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImageTransformed (body, juce::AffineTransform::rotation ((float) j / 127.0f * travel + startAngle, 40.0f, 40.0f));
        knobCache->images[(size_t) j] = rotated;
    }
    knobCache->filled = true;
}

void MV_Slider::renderLayer (int index, juce::Rectangle<float> square)
{
    auto& layer = layers[(size_t) index];
    const auto w = juce::jmin (getWidth(), 120), h = juce::jmin (getHeight(), 120);
    if (layer.image.getWidth() != w || layer.image.getHeight() != h)
        layer.image = juce::Image (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true);
    else
        layer.image.clear (layer.image.getBounds());

    layer.drawn = {};
    layer.copy.forget();
    if (layer.drawable == nullptr)
        return;

    juce::Graphics g (layer.image);
    auto& drawable = *layer.drawable;
    const auto bounds = drawable.getDrawableBounds();

    if (index == ringLayer)
    {
        const auto transform = juce::RectanglePlacement (juce::RectanglePlacement::xMid | juce::RectanglePlacement::yTop)
                                   .getTransformToFit (bounds, square);
        auto outline = drawable.getOutlineAsPath();
        g.setColour (findColour (deepColourId));
        g.fillPath (outline, transform);
        drawable.draw (g, 1.0f, transform);
        tintPixels (layer.image, darkColour, TintBlend::over);
    }
    else if (index == rimLayer)
    {
        const auto screen = getScreenBounds().toFloat();
        const auto knobCentre = screen.getPosition() + square.getCentre();
        auto display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        const auto area = display != nullptr ? display->userArea.toFloat() : juce::Rectangle<float> (1280.0f, 1024.0f);
        const auto towardsTop = std::atan2 (area.getCentreX() - knobCentre.x, knobCentre.y - area.getY());
        const auto transform = juce::RectanglePlacement (juce::RectanglePlacement::centred).getTransformToFit (bounds, square).rotated (towardsTop, square.getCentreX(), square.getCentreY());
        drawable.draw (g, 1.0f, transform);
        tintPixels (layer.image, mainColour, TintBlend::over);
    }
    layer.drawn = drawnBounds (layer.image);
}

void MV_Slider::paint (juce::Graphics& g)
{
    // What the slider shows after this paint. A paint of less than its value area (for its
    // label, or for something behind or over it) leaves the rest as an earlier paint drew it:
    // showing anything else there, the slider shows no one look.
    paintScale = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    bodyScale = juce::jlimit (0.25f, 8.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto look = getLook();
    if (g.getClipBounds().contains (getValueArea()))
    {
        paintedLook = look;
        hostMoveOwed = false; // shown by this paint; a later move, or its rest, asks again
    }
    else if (look != paintedLook)
        paintedLook = Look();

    const auto linkModeOn = shared->isLinkModeOn();
    linkModeDrawn = linkModeOn ? static_cast<const void*> (shared->getSelectedMod()) : nullptr;

    auto* p = param.get();
    if (p == nullptr)
    {
        g.fillAll (findColour (deepColourId).withAlpha (0.75f));
        return;
    }

    if (isEnabled() != p->isEnabled())
        setEnabled (p->isEnabled());
    updateColours();
    updateSliderColours();
    updateLabel();

    if (getWidth() < 5 || getHeight() < 5 || labelOnly)
        return;

    auto* vo = p->getValueObject();
    if (vo == nullptr)
    {
        g.setColour (findColour (deepColourId).withAlpha (0.5f));
        g.fillRect (getLocalBounds().reduced (2));
        return;
    }

    const auto w = (float) getWidth(), h = (float) getHeight();
    if (isSwitch())
        drawSwitch (g, *vo, *p);
    else if (style == 7)
    {
        if (w >= 2.0f * h && ! alwaysKnob)
            drawBar (g, *vo, *p, w, h);
        else if (h > 2.0f * w && ! alwaysKnob)
        {
            const juce::Graphics::ScopedSaveState save (g);
            g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi).translated (0.0f, h));
            drawBar (g, *vo, *p, h, w);
        }
        else
            drawKnob (g, *vo, *p);
    }
    else
        drawFader (g, *p);

    if (linkModeOn)
        drawLinkOverlay (g, *p);
}

void MV_Slider::drawKnob (juce::Graphics& g, ParameterValueObject& vo, MidiParam& p)
{
    if (getWidth() <= 25 || getHeight() <= 25)
        return;
    const auto gSize = (float) juce::jmin (getHeight() - 18, getWidth() - 8);
    if (gSize < 10.0f)
        return;
    const juce::Rectangle<float> square ((float) getWidth() / 2.0f - gSize / 2.0f, 4.0f, gSize, gSize);

    const auto v = p.getValue();
    const auto angle = angleOf (v);
    const auto d = juce::jlimit (0.0f, 1.0f, v + p.getModulationOffset());

    if (layers[ringLayer].dirty)
    {
        renderLayer (ringLayer, square);
        layers[ringLayer].dirty = false;
    }
    if (layers[ringLayer].drawable != nullptr)
        drawPart (g, layers[ringLayer].copy, layers[ringLayer].image, layers[ringLayer].drawn, juce::Graphics::mediumResamplingQuality);

    if (valueRingAngle != angle || valueRingX != square.getX() || valueRingY != square.getY()
        || valueRingSize != gSize)
    {
        valueRing = pie (square, startAngle, angle, 0.8f);
        valueRingAngle = angle;
        valueRingX = square.getX();
        valueRingY = square.getY();
        valueRingSize = gSize;
    }
    g.setColour (vo.isBeingRecorded.load() ? juce::Colour (0xffff0000).withAlpha (0.5f)
                                           : mainColour.withBrightness (v * 0.65f + 0.35f));
    g.fillPath (valueRing);

    const auto current = p.getCurrentRange(), full = p.getMaxRange();
    if (current.start != full.start || current.end != full.end)
    {
        const auto from = ParameterValueObject::toProportion (full, current.start);
        const auto to = ParameterValueObject::toProportion (full, current.end);
        g.setColour (juce::Colour (0xffffff00).withAlpha (0.3f));
        g.fillPath (pie (square, angleOf (from), angleOf (to), 0.8f));
    }

    forEachTrailSpan ([&] (float lower, float upper, float weight, float fadeFactor) {
        g.setColour (mainColour.withAlpha ((weight * 0.05f + 0.005f) * fadeFactor));
        g.fillPath (pie (square, angleOf (lower), angleOf (upper), 0.7f));
    },
                      d);

    if (d != v)
    {
        const auto mod = p.getModColour();
        g.setColour (mod.withAlpha (0.5f));
        g.fillPath (pie (square, angle, angleOf (d), 0.45f));
        g.setColour (mod);
        g.strokePath (pie (square, angle, angleOf (d), 0.8f), juce::PathStrokeType (1.0f));
    }

    // Images are drawn at the context's opacity, which the translucent arcs above have lowered:
    // the body, rim and glow are always drawn whole.
    g.setOpacity (1.0f);

    const auto body = square.reduced (gSize / 8.0f);
    const auto t = juce::jlimit (0, 127, juce::roundToInt ((angle - startAngle) / travel * 127.0f));
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    if (knobCache->filled)
    {
        findBody (body, t);
        drawInContextPixels (g, bodyImage, bodyOrigin, bodyScale);
    }

    if (layers[rimLayer].dirty)
    {
        renderLayer (rimLayer, body);
        layers[rimLayer].dirty = false;
    }
    drawPart (g, layers[rimLayer].copy, layers[rimLayer].image, layers[rimLayer].drawn, juce::Graphics::highResamplingQuality);

    auto& glow = layers[glowLayer];
    if (glow.dirty || glow.angleIndex != t || glow.colour != (int) mainColour.getARGB() || ! glowImage.isValid() || glowScale != bodyScale)
    {
        findGlow (body, t);
        glowScale = bodyScale;
        glow.dirty = false;
        glow.angleIndex = t;
        glow.colour = (int) mainColour.getARGB();
    }
    drawInContextPixels (g, glowImage, glowOrigin, bodyScale);
}

void MV_Slider::findBody (juce::Rectangle<float> body, int angleIndex)
{
    // The body in the main colour, stretched to the body square with high quality, rendered
    // once for every slider whose square lies the same way on the pixels of its context (size
    // and fraction of a pixel), instead of being stretched again in every paint.
    const auto scale = bodyScale;
    const auto shown = body.transformedBy (juce::AffineTransform::scale (scale));
    const auto area = shown.getSmallestIntegerContainer();
    const auto tint = mainColour;
    if (angleIndex == bodyIndex && tint == bodyColour && area.getPosition() == bodyOrigin && bodyImage.isValid()
        && bodyImage.getBounds() == area.withZeroOrigin() && bodyShown == shown)
        return;

    const auto& rotated = knobCache->images[(size_t) angleIndex];
    const auto offset = shown - area.getPosition().toFloat();
    const KnobImageCache::Key key { KnobImageCache::Key::Kind::body, tint.getARGB(), angleIndex, area.getWidth(), area.getHeight(),
                                    offset.getX(), offset.getY(), offset.getWidth() };
    auto& images = *knobImages;
    bodyImage = images.find (key, [&images, &rotated, tint, angleIndex, area, offset] {
        // Tinted once per colour and angle, then stretched once per size.
        const auto tinted = images.find ({ KnobImageCache::Key::Kind::body, tint.getARGB(), angleIndex }, [&rotated, tint] {
            auto copy = rotated.createCopy();
            tintPixels (copy, tint, TintBlend::over);
            return copy;
        });
        juce::Image image (juce::Image::ARGB, juce::jmax (1, area.getWidth()), juce::jmax (1, area.getHeight()), true);
        juce::Graphics g (image);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (tinted, offset, juce::RectanglePlacement::stretchToFit);
        return image;
    });
    bodyIndex = angleIndex;
    bodyColour = tint;
    bodyOrigin = area.getPosition();
    bodyShown = shown;
}

void MV_Slider::findGlow (juce::Rectangle<float> body, int angleIndex)
{
    // The glow turns with the body, by the angle of its index, and never reaches further from
    // the body's centre than the corners of the body's square (and a pixel of smoothing): it is
    // rendered into that part of the layer alone, in the pixels of the last paint's context
    // (bodyScale) like the body, so that a paint copies it instead of resampling it. Its angle
    // follows the value: a knob a host automates takes another glow on almost every paint.
    const auto scale = bodyScale;
    const auto w = juce::jmax (1, juce::jmin (getWidth(), 120)), h = juce::jmax (1, juce::jmin (getHeight(), 120));
    const auto shown = body.transformedBy (juce::AffineTransform::scale (scale));
    const auto reach = shown.getWidth() * 0.7072f + 2.0f * scale;
    const auto limit = juce::Rectangle<float> ((float) w, (float) h).transformedBy (juce::AffineTransform::scale (scale)).getSmallestIntegerContainer();
    const auto area = juce::Rectangle<float> (shown.getCentreX() - reach, shown.getCentreY() - reach, 2.0f * reach, 2.0f * reach)
                          .getSmallestIntegerContainer()
                          .getIntersection (limit);
    glowOrigin = area.getPosition();

    const auto tint = mainColour;
    const auto* drawable = layers[glowLayer].drawable.get();
    const auto offset = shown - area.getPosition().toFloat();
    const KnobImageCache::Key key { KnobImageCache::Key::Kind::glow, tint.getARGB(), angleIndex, area.getWidth(), area.getHeight(),
                                    offset.getX(), offset.getY(), offset.getWidth() };
    glowImage = knobImages->find (key, [drawable, area, offset, angleIndex, tint] {
        juce::Image image (juce::Image::ARGB, juce::jmax (1, area.getWidth()), juce::jmax (1, area.getHeight()), true);
        if (drawable == nullptr || area.isEmpty())
            return image;
        {
            juce::Graphics g (image);
            const auto angle = (float) angleIndex / 127.0f * travel + startAngle;
            const auto transform = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                                       .getTransformToFit (drawable->getDrawableBounds(), offset)
                                       .rotated (angle, offset.getCentreX(), offset.getCentreY());
            drawable->draw (g, 1.0f, transform);
        }
        tintPixels (image, tint, TintBlend::additive);
        return image;
    });
}

void MV_Slider::drawBar (juce::Graphics& g, ParameterValueObject& vo, MidiParam& p, float length, float thickness)
{
    const juce::Graphics::ScopedSaveState save (g);
    if (reversed)
        g.addTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::pi, length / 2.0f, thickness / 2.0f));

    const auto v = p.getValue();
    const auto offset = p.getModulationOffset();
    const auto d = juce::jlimit (0.0f, 1.0f, v + offset);

    g.setColour (findColour (deepColourId));
    g.fillRect (0.0f, 0.0f, length, thickness);
    g.setColour (midColour.withMultipliedBrightness (v * 0.4f + 0.5f));
    g.fillRect (1.5f, 1.5f, v * length, thickness - 3.0f);

    forEachTrailSpan ([&] (float lower, float upper, float weight, float fadeFactor) {
        g.setColour (mainColour.withAlpha ((weight * 0.025f + 0.005f) * fadeFactor));
        g.fillRect (lower * length, 0.0f, (upper - lower) * length, thickness);
    },
                      d);

    if (vo.isBeingRecorded.load())
    {
        g.setColour (juce::Colour (0xffff0000).withAlpha (0.5f));
        g.fillRect (1.5f, 1.5f, (length - 8.0f) * v, thickness - 3.0f);
    }
    else if (offset != 0.0f)
    {
        const auto from = juce::jmin (v, d) * length, to = juce::jmax (v, d) * length;
        const auto mod = p.getModColour();
        g.setGradientFill (juce::ColourGradient (mod.withAlpha (0.33f), v * length, 0.0f, mod.withAlpha (0.0f), d * length, 0.0f, false));
        g.fillRect (from, 0.0f, to - from, thickness);
        g.drawRect (from, 0.0f, to - from, thickness, 2.0f);
    }

    g.setGradientFill (juce::ColourGradient (midColour.withBrightness (0.8f).withAlpha (0.2f), 0.0f, 0.0f,
                                             midColour.withBrightness (0.0f).withAlpha (0.2f), 0.0f, thickness, false));
    g.drawRect (-0.5f, -0.5f, length + 1.0f, thickness + 1.0f, 1.0f);
}

void MV_Slider::drawFader (juce::Graphics& g, MidiParam& p)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    auto v = p.getValue();
    if (p.isInverted())
        v = 1.0f - v;

    if (w > h)
    {
        const juce::Rectangle<float> groove (2.0f, h / 2.0f - 5.0f, w - 4.0f, 10.0f);
        g.setColour (findColour (deepColourId).withAlpha (0.75f));
        g.fillRoundedRectangle (groove, 5.0f);
        g.setGradientFill (juce::ColourGradient (findColour (backgroundColourId), 0.0f, groove.getY(),
                                                 findColour (panelColourId), 0.0f, groove.getBottom(), false));
        g.drawRoundedRectangle (groove, 5.0f, 1.0f);
        const auto x = juce::jlimit (6.0f, w - 6.0f, v * w) - 6.0f;
        const juce::Rectangle<float> thumb (x, 1.0f, 12.0f, h - 2.0f);
        g.setGradientFill (juce::ColourGradient (findColour (outlineColourId), 0.0f, 1.0f, findColour (deepColourId), 0.0f, h - 1.0f, false));
        g.fillRoundedRectangle (thumb, 5.0f);
        g.setColour (findColour (outlineColourId));
        g.drawRoundedRectangle (thumb.reduced (0.5f), 5.0f, 1.0f);
        return;
    }

    const auto labelHeight = label.isVisible() ? (float) label.getHeight() : 0.0f;
    const auto top = labelHeight + 2.0f;
    const auto trackLength = h - 4.0f - labelHeight;
    if (h - 4.0f < 24.0f || trackLength < 20.0f)
        return;

    const juce::Rectangle<float> track (w / 2.0f - 3.0f, top, 6.0f, trackLength);
    const auto deep = findColour (deepColourId);
    g.setColour (deep.withAlpha (0.66f));
    g.fillRoundedRectangle (track, 3.0f);
    g.setGradientFill (juce::ColourGradient (deep.withBrightness (std::fmod (deep.getBrightness() + 0.3f, 1.0f)), 0.0f, track.getY(),
                                             deep.withBrightness (std::fmod (deep.getBrightness() + 0.5f, 1.0f)), 0.0f, track.getBottom(), false));
    g.drawRoundedRectangle (track, 3.0f, 1.3f);

    const auto thumbHeight = juce::jmax (h / 20.0f, 10.0f);
    const auto centre = juce::jlimit (track.getY() + thumbHeight / 2.0f, track.getBottom() - thumbHeight / 2.0f,
                                      track.getY() + (1.0f - v) * track.getHeight());

    const auto offset = p.getModulationOffset();
    if (offset != 0.0f)
    {
        const auto modded = juce::jlimit (0.0f, 1.0f, v + offset);
        const auto y1 = track.getY() + (1.0f - v) * track.getHeight();
        const auto y2 = track.getY() + (1.0f - modded) * track.getHeight();
        const auto mod = p.getModColour();
        g.setGradientFill (juce::ColourGradient (mod.withAlpha (0.5f), 0.0f, y1, mod.withAlpha (0.0f), 0.0f, y2, false));
        g.fillRect (juce::Rectangle<float> (track.getX() - 2.0f, juce::jmin (y1, y2), 10.0f, std::abs (y2 - y1)));
    }

    const juce::Rectangle<float> thumb (w / 2.0f - 12.0f, centre - thumbHeight / 2.0f, 24.0f, thumbHeight);
    g.setColour (darkColour.withAlpha (0.9f));
    g.fillRoundedRectangle (thumb, 3.0f);
    g.setColour (findColour (backgroundColourId).withAlpha (0.6f));
    g.fillRoundedRectangle (thumb, 3.0f);
    g.setColour (findColour (outlineColourId).withMultipliedBrightness (1.25f));
    g.drawRoundedRectangle (thumb, 3.0f, 1.25f);
}

void MV_Slider::drawSwitch (juce::Graphics& g, ParameterValueObject& vo, MidiParam& p)
{
    label.setVisible (false);
    auto area = getLocalBounds().toFloat();
    if (getHeight() >= 25)
    {
        g.setFont (StyleSheet::fontWithKerning (10.0f));
        g.setColour (findColour (textColourId).withMultipliedAlpha (0.7f));
        g.drawText (getName(), juce::Rectangle<float> (0.0f, 0.0f, area.getWidth(), 10.0f), juce::Justification::centred, true);
        area.removeFromTop ((float) juce::jmin (getHeight(), 12));
    }
    area = { area.getX() + 2.0f, area.getY() + 2.0f, area.getWidth() - 4.0f, area.getHeight() - 4.0f };

    const bool on = p.getValue() == 1.0f;
    const auto& path = on ? vo.secondaryIconPath : vo.iconPath;
    if (path.isEmpty() || area.isEmpty())
        return;

    const auto bounds = path.getBounds();
    auto fitted = bounds.withSizeKeepingCentre (bounds.getWidth(), bounds.getHeight());
    const auto scale = juce::jmin (1.0f, area.getWidth() / juce::jmax (1.0f, bounds.getWidth()),
                                   area.getHeight() / juce::jmax (1.0f, bounds.getHeight()));
    const auto transform = juce::AffineTransform::translation (-bounds.getCentre()).scaled (scale).translated (area.getCentre());
    juce::ignoreUnused (fitted);

    g.setFillType (vo.fills[on ? 2 : 0]);
    g.fillPath (path, transform);
    g.setFillType (vo.fills[on ? 3 : 1]);
    g.strokePath (path, juce::PathStrokeType (1.75f), transform);
}

void MV_Slider::drawLinkOverlay (juce::Graphics& g, MidiParam& p)
{
    // Out of reach: another instance's controls (link mode belongs to one effect) and, for an
    // audio modulator, controls that take no audio-rate modulation.
    auto* vo = p.getValueObject();
    auto* selected = shared->getSelectedMod();
    if (! shared->isLinkTarget (&p)
        || (selected != nullptr && selected->getType() == ModType::audio && (vo == nullptr || ! vo->hasSampleModulation())))
    {
        g.fillAll (juce::Colours::black.withAlpha (0.5f));
        return;
    }

    if (isMouseOver())
    {
        g.fillAll (shared->linkColour.withAlpha (0.3f));
        g.setColour (shared->linkColour);
        g.drawRect (getLocalBounds(), 1);
    }
    else if (vo != nullptr && vo->hasModLinks())
    {
        auto c = p.getModColour();
        if (const auto audioColour = vo->getModulationColour(); audioColour == juce::Colour (0xffffff00))
            c = c.interpolatedWith (audioColour, 0.3f);
        g.fillAll (c.withAlpha (0.3f));
    }
    else
    {
        g.fillAll (juce::Colours::white.withAlpha (0.125f));
    }
}

void MV_Slider::resized()
{
    const auto w = getWidth(), h = getHeight();
    if (w == 0 || h == 0)
        return;

    if (style == 7)
    {
        for (auto& layer : layers)
            layer.dirty = true;
        bodyIndex = -1;
        const auto ratio = (float) w / (float) h;
        if (! labelOnly && (alwaysKnob || (h >= 35 && ratio > 0.5f && ratio < 2.0f)))
            label.setBounds (0, juce::jmin (w, h - 12), w, 12);
        else
            label.setBounds (0, 0, w, h);
        label.setJustificationType (juce::Justification::centredBottom);
    }
    else
    {
        label.setBounds (0, 0, w, 15);
    }
}
