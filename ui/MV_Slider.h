#pragma once

#include <JuceHeader.h>

#include "engine/MidiParam.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/FrameBudget.h"
#include "ui/NameAndValueLabel.h"
#include "ui/ParamLinkableComponent.h"
#include "ui/ScaledImageCopy.h"

#include <array>
#include <memory>

class KnobImageCache;
class ObjectWithParamArray;
class ParamLinkHost;

/** The knob bodies of every slider, pre-rotated: 128 images of 80 × 80 pixels over the knob's
    270 degrees of travel. One per process, shared while any slider holds it. */
struct SharedKnobCache
{
    std::array<juce::Image, 128> images;
    bool filled = false;

    /** The live cache, or a new one when every holder has gone. Message thread. */
    [[nodiscard]] static std::shared_ptr<SharedKnobCache> get();
};

/** The control with which every panel shows and edits a continuous parameter: a rotary knob
    drawn from four layered drawings, a horizontal or vertical bar, a fader, a two-icon switch or
    a bare name-and-value field. Bound to one MidiParam by weak reference; every user edit is one
    gesture. Shows live modulation with a fading trail, the narrowed range, MIDI-learn state and
    link mode, and opens the context menu, the link viewer and a typed-value editor.
    Message thread. */
class MV_Slider : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  public ParamLinkableComponent,
                  public juce::SettableTooltipClient,
                  public juce::Timer,
                  public juce::Label::Listener,
                  public juce::AsyncUpdater
{
public:
    /** A slider bound to `p` (may be null). */
    explicit MV_Slider (MidiParam* p = nullptr);
    ~MV_Slider() override;

    /** 7: knob, horizontal or vertical bar by aspect ratio; 1: vertical absolute fader; any other
        value: fader with a thumb. */
    int style = 7;
    /** Knob drawing and relative dragging whatever the aspect ratio; label under the knob. */
    bool alwaysKnob = false;
    /** Draws nothing itself: the label shows name and value side by side. */
    bool labelOnly = false;
    /** The child label is visible. */
    bool showLabel = true;
    /** The caption follows the parameter's display name on every change. */
    bool followParamName = false;
    /** Value 1 at the start: drag direction and bars mirrored. */
    bool reversed = false;
    /** Source of the "Parameter" submenu; also makes the caption follow the parameter name. */
    ObjectWithParamArray* paramOwner = nullptr;

    /** Whether binding a parameter makes its display name the caption. */
    enum class Caption
    {
        keep,
        fromParameter
    };

    /** Binds another parameter (or none). */
    void setParameter (MidiParam* p, Caption caption);
    /** The bound parameter, or null when none or gone. */
    [[nodiscard]] MidiParam* getParam() const noexcept { return param.get(); }

    void setCaption (const juce::String& caption);
    void updateLabel();

    /** The nearest enclosing editor part that serves link features (the layout), or null. */
    [[nodiscard]] ParamLinkHost* findLinkHost() const;

    /** True for a parameter marked as a switch whose current range is exactly 0 to 1. */
    [[nodiscard]] bool isSwitch() const;

    [[nodiscard]] NameAndValueLabel& getLabel() noexcept { return label; }

    /** Item ids of the context menu's blocks: rhythm modes (+ QIndex), scales (+ mask), base
        keys (+ key), the owner's parameters (+ index) and the Learn submenu's mapped MIDI entries
        (+ position), which do nothing when chosen. */
    static constexpr int rhythmBaseId = 50000, scaleBaseId = 40000, baseKeyBaseId = 60000,
                         paramBaseId = 30000, firstMappedMenuId = 70000;

    /** The context menu: developer items (when asked for), "Learn", the beat and pitch
        quantisation and base key the value object allows, "Mix Mods", "Invert", "Edit Parameter"
        (inside an editor) and the owner's "Parameter" submenu. */
    [[nodiscard]] juce::PopupMenu buildContextMenu (bool developer);
    /** Acts on a context-menu item id; nothing when the parameter is gone. */
    void handleMenuResult (int id);
    /** Acts on value-menu item k (1-based). */
    void handleValueMenuResult (int k);
    /** Applies text typed into the value editor: one finite number, else nothing. */
    void applyTypedValue (const juce::String& typed);

    /** What a change of the value, the modulation or its trail can change of the slider's
        pixels: a knob's square (the label below it keeps its text), else the whole slider. */
    [[nodiscard]] juce::Rectangle<int> getValueArea() const;

    /** Live and fading modulation trails (for drawing and tests). */
    [[nodiscard]] int getLiveTrailCount() const noexcept { return liveCount; }
    [[nodiscard]] int getFadingTrailCount() const noexcept { return fadingCount; }
    [[nodiscard]] float getTrailFade() const noexcept { return fade; }
    /** When a step last asked to show the host's silent writes (seconds, high-resolution clock). */
    [[nodiscard]] double getLastHostMoveShown() const noexcept { return lastHostMoveRepaint; }

    /** The pictures the knob last drew its body and glow from: every knob of the process that
        shows the same colour and angle (and, for the glow, the same size) draws from the same
        ones. Null before the first paint as a knob. */
    [[nodiscard]] juce::Image getBodyPicture() const noexcept { return bodyImage; }
    [[nodiscard]] juce::Image getGlowPicture() const noexcept { return glowImage; }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void setVisible (bool shouldBeVisible) override;
    void lookAndFeelChanged() override;
    void colourChanged() override;
    void enablementChanged() override;
    void paint (juce::Graphics&) override;
    void focusLost (FocusChangeType) override;
    void resized() override;
    void moved() override;

    /** A change of the parameter: folded through the async updater. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    /** Steps the modulation trail every 33 ms while the slider's window sends no vertical blanks
        (it has none, or it is hidden), and shows what changed when the frame budget admits it;
        while blanks come, both happen on them instead (blankArrived) and the timer only watches
        that they keep coming. */
    void timerCallback() override;

    /** A vertical blank of the slider's window at `nowSeconds` (high-resolution clock): steps
        the modulation trail when a step is due and the animated components of the editor make
        a frame on this blank (or are due to), so that its repaint joins that frame's paint
        instead of being a paint of its own between two frames; then shows what changed when the
        frame budget admits it. */
    void blankArrived (double nowSeconds);

    /** True while a step of the trail waits for the next frame. */
    [[nodiscard]] bool hasPendingChange() const noexcept { return repaintPending; }

    /** Timer periods: the trail's own step, and the watch while blanks step it. */
    static constexpr int stepMilliseconds = 33, blankWatchMilliseconds = 100;

    /** The least time between two repaints that show the host's silent writes (seconds): a
        host's automation moves a value with every audio block, and at this pace a step shows
        it every other step of the trail, while that still shows the host's latest write within
        hostMoveLatencySeconds. */
    static constexpr double hostMovePaceSeconds = 0.045;
    /** How soon a repaint shows the host's latest write at the latest (seconds). */
    static constexpr double hostMoveLatencySeconds = 0.1;
    void labelTextChanged (juce::Label*) override {}
    void editorHidden (juce::Label*, juce::TextEditor&) override;
    void handleAsyncUpdate() override;

private:
    struct KnobLayer
    {
        bool dirty = true;
        std::unique_ptr<juce::XmlElement> svg;
        std::unique_ptr<juce::Drawable> drawable;
        juce::Image image { juce::Image::ARGB, 50, 50, true };
        float lastValue = -1.0f;
        int angleIndex = -1;
        int colour = -1;
        juce::Path path;
        /** The part of the image that holds any drawn pixel (the rest is transparent). */
        juce::Rectangle<int> drawn;
        /** The image as the last paint's context drew it. */
        ScaledImageCopy copy;
    };
    enum LayerIndex
    {
        ringLayer,
        bodyLayer,
        rimLayer,
        glowLayer
    };

    void beginEdit();
    void endEdit();
    void setValueInGesture (float normalised);
    /** Which knob layers `loadKnobDrawables` parses: those not loaded yet, or all again. */
    enum class KnobLayers
    {
        missingOnly,
        all
    };
    void loadKnobDrawables (KnobLayers which);
    /** Renders the ring or the rim into its layer image (the component's size, at most 120 × 120). */
    void renderLayer (int index, juce::Rectangle<float> square);
    /** Takes the body for this body square and angle index, in the main colour, rendered at the
        square's size in the pixels of the last paint's context (bodyScale), from the shared
        pictures (bodyImage, drawn at bodyOrigin in those pixels). */
    void findBody (juce::Rectangle<float> body, int angleIndex);
    /** Takes the indicator glow for this body square and angle index, in the main colour, rendered
        in the pixels of the last paint's context (bodyScale), from the shared pictures (glowImage,
        drawn at glowOrigin in those pixels). */
    void findGlow (juce::Rectangle<float> body, int angleIndex);
    void updateSliderColours();
    void drawKnob (juce::Graphics&, ParameterValueObject&, MidiParam&);
    void drawBar (juce::Graphics&, ParameterValueObject&, MidiParam&, float length, float thickness);
    void drawFader (juce::Graphics&, MidiParam&);
    void drawSwitch (juce::Graphics&, ParameterValueObject&, MidiParam&);
    void drawLinkOverlay (juce::Graphics&, MidiParam&);
    template <typename Draw>
    void forEachTrailSpan (Draw&& draw, float d) const;
    /** One step of the modulation trail at `nowSeconds` (high-resolution clock): records the
        block's modulation range, looks at the value (which a host writes without telling
        anyone), and notes a repaint when the picture changed (for the host's moves, at their
        pace). */
    void stepTrail (double nowSeconds);
    /** Repaints for a trail step when the frame budget admits a frame at `nowSeconds`;
        otherwise it waits for a later call. */
    void showPendingChanges (double nowSeconds);

    /** What a paint shows of the parameter, in the steps the slider's pixels can show. Two
        looks are equal only when both are valid. */
    struct Look
    {
        int value = 0, shown = 0, angleIndex = 0, rangeStart = 0, rangeEnd = 0;
        juce::uint32 colour = 0, modColour = 0;
        bool recording = false, enabled = false, waiting = false, mapped = false, valid = false;

        bool operator== (const Look& other) const noexcept;
        bool operator!= (const Look& other) const noexcept { return ! operator== (other); }
    };
    [[nodiscard]] Look getLook() const;

    juce::WeakReference<MidiParam> param;
    std::shared_ptr<MySharedData> shared;
    std::shared_ptr<SharedKnobCache> knobCache;
    std::shared_ptr<KnobImageCache> knobImages;
    std::array<KnobLayer, 4> layers;

    float dragStart = 0.0f;
    bool gestureOpen = false;
    bool plainPress = false;

    juce::Path valueRing;
    float valueRingAngle = -1.0f, valueRingX = 0.0f, valueRingY = 0.0f, valueRingSize = 0.0f;

    static constexpr int trailSize = 48;
    std::array<float, trailSize> liveUpper {}, liveLower {}, fadingUpper {}, fadingLower {};
    int liveCount = 0, fadingCount = 0;
    float fade = 0.0f;

    /** When the trail last stepped, and when the last blank came (seconds, high-resolution
        clock). */
    double lastStepTime = -1.0e9, lastBlankTime = -1.0e9;

    /** The trail changed and no frame has shown it yet; whether more than the value area waits
        to be shown (link mode started or ended); and whether what waits is more than the trail (a
        value a user or host moved, or link mode), which any frame shows. */
    bool repaintPending = false, repaintWhole = false, repaintForValue = false;
    FrameBudget::Client frameBudget;

    juce::Point<int> lastScreenPosition;
    /** Link mode as the last paint drew it: the modulator holding it, null while it is off (only
        compared, never followed). */
    const void* linkModeDrawn = nullptr;
    juce::Image bodyImage;
    int bodyIndex = -1;
    juce::Colour bodyColour;
    /** Where the body picture goes and what it shows, in the pixels of the paint's context, and
        that context's pixels per pixel. */
    juce::Point<int> bodyOrigin;
    juce::Rectangle<float> bodyShown;
    float bodyScale = 1.0f;
    /** The glow's shared picture and where it goes, in the pixels of the paint's context. */
    juce::Image glowImage;
    juce::Point<int> glowOrigin;
    /** The context's pixel scale the glow was taken for. */
    float glowScale = 0.0f;
    /** What the last paint of the whole slider showed, and its physical pixels per pixel. */
    Look paintedLook;
    /** The parameter's value at the last step of the trail that looked at it. */
    float steppedValue = 0.0f;
    bool valueStepped = false;
    /** Steps have seen the value make a move the slider showed: the first step that sees it rest
        repaints once. */
    bool valueSettling = false;
    /** A move of the value (or its rest) waits for its pace to be shown; and when a step last
        asked to show one (seconds, high-resolution clock). */
    bool hostMoveOwed = false;
    double lastHostMoveRepaint = -1.0e9;
    float paintScale = 1.0f;

    NameAndValueLabel label;
    juce::VBlankAttachment vblank { this, [this] { blankArrived (juce::Time::getMillisecondCounterHiRes() * 0.001); } };
    juce::Colour mainColour { 0x00000000 }, midColour { 0x00000000 }, darkColour { 0x00000000 };
    juce::Colour storedMain { 0x00000000 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MV_Slider)
};
