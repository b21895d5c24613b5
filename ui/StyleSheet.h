#pragma once

#include <JuceHeader.h>

#include "ui/StyleColourIds.h"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/** The look-and-feel of every own component: a palette derived from one seed colour, published
    under StyleColourIds and the framework's widget colour identifiers, and the icon set.
    Message thread only. */
class StyleSheet : public juce::LookAndFeel_V4,
                   public juce::DeletedAtShutdown
{
public:
    /** The fifteen palette colours P0 to P14. */
    using Palette = std::array<juce::Colour, 15>;

    /** The two embedded typefaces (Poppins SemiBold and SemiBold Italic), one record per module,
        shared by every style sheet. */
    struct Typefaces
    {
        Typefaces();
        juce::Typeface::Ptr regular, italic;
    };

    /** The live typeface record, or a new one when every holder has gone. Any thread. */
    [[nodiscard]] static std::shared_ptr<Typefaces> getSharedTypefaces();

    /** A font of a height with extra kerning, the form every text of the interface uses. */
    [[nodiscard]] static juce::Font fontWithKerning (float height, float kerning = 0.075f,
                                                     int styleFlags = juce::Font::plain);

    /** Builds the default seed colour (a very dark blue-grey), palette and icon set; the
        typefaces come with the first text (getTypefaces). */
    StyleSheet();
    ~StyleSheet() override;

    /** The default seed: sky blue with brightness 0.1 and saturation 0.25. */
    [[nodiscard]] static juce::Colour defaultSeedColour();

    /** Recomputes the palette from the seed and sets every custom colour id, the colour scheme,
        the icons and the framework widget colours. May be called any number of times. */
    void setSeedColour (juce::Colour seed);

    /** The fixed Mute and Solo colours (ids 10028 and 10029), whatever the seed. */
    [[nodiscard]] static juce::Colour fixedYellow() { return juce::Colour (0xffffff00); }
    [[nodiscard]] static juce::Colour fixedLightBlue() { return juce::Colour (0xffadd8e6); }

    /** The palette a seed gives (no state). */
    [[nodiscard]] static Palette makePalette (juce::Colour seed);

    /** The palette of the last setSeedColour. */
    [[nodiscard]] const Palette& getPalette() const noexcept { return palette; }

    /** Sets the framework widget colour identifiers from the stored palette. */
    void applyFrameworkColours();

    /** Builds every icon afresh (those drawn in palette colours follow the seed; the faders and
        noise icons draw new random values). */
    void createIcons();

    /** Replaces the random source (values in [0, 1)) of the two random icons; null restores the
        system's. Takes effect at the next createIcons. */
    void setIconRandomSource (std::function<float()> source);

    /** Every icon that components show, with its name. */
    [[nodiscard]] std::vector<std::pair<juce::String, juce::DrawablePath*>> getShownIcons();

    /** The outline of a modulator type's icon (0 blank, 1 LFO, 2 envelope follower, 3 ADSR,
        4 step sequence, 5 meta, 6 curve, 7 knob, 8 audio); empty for other types. */
    [[nodiscard]] juce::Path getModTypeIconPath (int modType) const;

    /** The drawable of a modulator type's icon, or null for other types. */
    [[nodiscard]] const juce::DrawablePath* getModTypeIcon (int modType) const;

    //==============================================================================================
    // Framework drawing

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool vertical, int thumbStart, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;
    int getDefaultScrollbarWidth() override { return 10; }

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
    void drawDrawableButton (juce::Graphics&, juce::DrawableButton&, bool highlighted, bool down) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawTreeviewPlusMinusBox (juce::Graphics&, const juce::Rectangle<float>& area,
                                   juce::Colour backgroundColour, bool isOpen, bool isMouseOver) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;
    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                           juce::Slider&) override;
    void drawLinearSliderThumb (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                                juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float proportion,
                           float startAngle, float endAngle, juce::Slider&) override;

    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    void drawResizableFrame (juce::Graphics&, int w, int h, const juce::BorderSize<int>&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;

    void drawTableHeaderBackground (juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                                int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                                int columnFlags) override;

    /** The text a label named `name` shows for `text`: one "*" per character when its name
        contains "password", unless the text is exactly "password" or "password (confirm)". */
    [[nodiscard]] static juce::String maskedLabelText (const juce::String& name, const juce::String& text);

    /** A text colour that reads on its background: `text` itself when, drawn over each of the
        opaque `backgrounds`, it reaches `minimumContrast` (WCAG contrast ratio; 3.5 leaves room for
        the anti-aliasing of thin glyphs, so that drawn text reaches 3:1); otherwise the
        closest colour that does, found by moving the text towards black or white (whichever
        stands further from the backgrounds) and, when that is not enough, making it more opaque.
        Translucent (disabled) texts stay as translucent as they can. */
    [[nodiscard]] static juce::Colour readableTextColour (juce::Colour text, std::initializer_list<juce::Colour> backgrounds,
                                                         double minimumContrast = 3.5);

    /** The WCAG contrast ratio of two opaque colours (1 to 21). */
    [[nodiscard]] static double contrastRatio (juce::Colour a, juce::Colour b);

    /** The body colour of a button (before the gradient), as drawButtonBackground computes it. */
    [[nodiscard]] static juce::Colour buttonBodyColour (juce::Component& button, bool toggledOn,
                                                        bool highlightedOrDown);

    /** Fills a button's body: nothing under 10 pixels; "square" gives square corners. */
    static void fillButtonBody (juce::Graphics& g, juce::Component& button, juce::Colour c);

    //==============================================================================================
    // Icons. Each holds its path in a small nominal box, with its fill and stroke.
    juce::DrawablePath metaKnobIcon, knobIcon, lightningIcon, playIcon, crossRedIcon, downloadIcon,
        folderPlusIcon, folderIcon, closeIcon, cycleIcon, muteIcon, swapIcon, squaresIcon,
        listIcon, listOnIcon, menuIcon, stackIcon, homeIcon, homeOnIcon, globeIcon,
        globeOnIcon, pianoIcon, speakerIcon, gridIcon, addIcon, modulatorIcon, fadersIcon,
        flaskIcon, searchIcon, adsrIcon, mixerIcon, noiseIcon, sineIcon, coloursIcon,
        gearIcon, linkIcon, redoIcon, stepsIcon, followerIcon, curveIcon;

    /** The embedded typefaces, obtained on first use. Any thread. */
    const Typefaces& getTypefaces();

private:
    std::once_flag typefacesMade;
    std::shared_ptr<Typefaces> typefaces; // set once, by getTypefaces
    Palette palette;
    std::function<float()> iconRandom;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StyleSheet)
};
