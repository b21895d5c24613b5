/*
 * Draws framework widgets through the StyleSheet look-and-feel and checks the resulting pixels.
 * Small helpers attach the sheet, snapshot a component, then measure peak alpha, exact pixel
 * equality or text contrast, and WidgetGallery lays out a board of widgets in their states. The
 * tests cover text contrast under four seed colours, minimum sizes for button bodies and text,
 * button body opacity, password masking, tooltip placement and two saved screenshots with a menu
 * and a tooltip. Each test attaches the sheet before drawing and detaches it afterwards.
 */
#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"

#include "engine/MySharedData.h"
#include "ui/StyleSheet.h"

using quenvar::uitest::findDesktopComponent;

using namespace StyleColourIds;

namespace
{
/** Holds the shared data, whose style sheet is the default look-and-feel that fonts resolve
    their typefaces through. */
class StyleSheetDrawingTest : public quenvar::uitest::SharedDataTest
{
};

// Snapshots the whole component at scale 1, so one image pixel is one component pixel. The sheet
// is detached again before returning, so the component keeps no pointer to a sheet that may be
// destroyed first.
juce::Image render (juce::Component& c, StyleSheet& sheet)
{
    c.setLookAndFeel (&sheet);
    auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    c.setLookAndFeel (nullptr);
    return image;
}

// Peak alpha over every pixel. A result of 0 means every pixel is fully transparent, which the
// tests read as nothing drawn. An empty image also gives 0.
int maxAlpha (const juce::Image& image)
{
    int m = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            m = juce::jmax (m, (int) image.getPixelAt (x, y).getAlpha());
    return m;
}

// Exact comparison. Images of different bounds never match. Otherwise the loop stops at the first
// differing pixel.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Fixed 160 x 24 size, so two labels rendered here can be compared pixel for pixel with
// samePixels.
juce::Image renderLabel (StyleSheet& sheet, const juce::String& name, const juce::String& text)
{
    juce::Label label (name, text);
    label.setSize (160, 24);
    return render (label, sheet);
}

/** Every framework widget the style sheet draws, in its states. */
struct WidgetGallery : juce::Component
{
    WidgetGallery()
    {
        // Button texts. Buttons 1 to 4 each get one state below, and button 0 stays the plain,
        // untoggled one.
        const char* names[] = { "off", "on", "disabled", "square", "alwaysOn" };
        for (int i = 0; i < 5; ++i)
        {
            auto* b = buttons.add (new juce::TextButton (names[i]));
            addAndMakeVisible (b);
            b->setBounds (10 + i * 90, 10, 80, 28);
        }
        buttons[1]->setToggleState (true, juce::dontSendNotification);
        buttons[2]->setEnabled (false);
        // The square and alwaysOn buttons differ from the plain one only by a named component
        // property.
        buttons[3]->getProperties().set ("square", true);
        buttons[4]->getProperties().set ("alwaysOn", true);

        toggle.setButtonText ("toggle on");
        toggle.setToggleState (true, juce::dontSendNotification);
        toggleOff.setButtonText ("toggle off");
        addAndMakeVisible (toggle);
        addAndMakeVisible (toggleOff);
        toggle.setBounds (460, 10, 90, 28);
        toggleOff.setBounds (560, 10, 90, 28);

        label.setText ("A label", juce::dontSendNotification);
        password.setText ("hunter2", juce::dontSendNotification);
        // Named "password" so its text falls under the masking that PasswordLabelsAreMasked
        // checks.
        password.setName ("password");
        for (auto* l : { &label, &password })
            addAndMakeVisible (l);
        label.setBounds (10, 50, 140, 24);
        password.setBounds (160, 50, 140, 24);

        editor.setText ("Text editor");
        readOnly.setText ("Read only");
        readOnly.setReadOnly (true);
        addAndMakeVisible (editor);
        addAndMakeVisible (readOnly);
        editor.setBounds (310, 50, 150, 24);
        readOnly.setBounds (470, 50, 150, 24);

        combo.addItemList ({ "Sine", "Saw", "Square" }, 1);
        combo.setSelectedId (2);
        disabledCombo.addItemList ({ "Disabled" }, 1);
        disabledCombo.setSelectedId (1);
        disabledCombo.setEnabled (false);
        addAndMakeVisible (combo);
        addAndMakeVisible (disabledCombo);
        combo.setBounds (10, 90, 140, 24);
        disabledCombo.setBounds (160, 90, 140, 24);

        horizontal.setSliderStyle (juce::Slider::LinearHorizontal);
        // With the range -1 to 1, the value 0.5 sits three quarters of the way along the track.
        horizontal.setRange (-1.0, 1.0);
        horizontal.setValue (0.5);
        bar.setSliderStyle (juce::Slider::LinearBar);
        bar.setValue (0.3);
        twoValue.setSliderStyle (juce::Slider::TwoValueHorizontal);
        twoValue.setMinAndMaxValues (0.25, 0.7);
        vertical.setSliderStyle (juce::Slider::LinearVertical);
        vertical.setValue (0.6);
        rotary.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        rotary.setName ("Rotary");
        rotary.setValue (0.4);
        disabledSlider.setSliderStyle (juce::Slider::LinearHorizontal);
        disabledSlider.setValue (0.7);
        disabledSlider.setEnabled (false);
        for (auto* s : { &horizontal, &bar, &twoValue, &vertical, &rotary, &disabledSlider })
        {
            // No text box, so each slider's bounds hold only its own drawing.
            s->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
            addAndMakeVisible (s);
        }
        horizontal.setBounds (10, 130, 200, 24);
        bar.setBounds (10, 160, 200, 20);
        twoValue.setBounds (10, 186, 200, 24);
        disabledSlider.setBounds (10, 216, 200, 24);
        vertical.setBounds (220, 130, 30, 110);
        rotary.setBounds (260, 130, 100, 100);

        // The viewed component is larger than the 200 x 110 viewport in both directions, so the
        // viewport has content to scroll either way.
        list.setSize (600, 300);
        viewport.setViewedComponent (&list, false);
        addAndMakeVisible (viewport);
        viewport.setBounds (380, 130, 200, 110);

        header.addColumn ("name", 1, 120);
        header.addColumn ("User_Name", 2, 120);
        header.addColumn ("rating", 3, 100);
        // Sorts by column 2, forwards, so the header also shows its sort indicator.
        header.setSortColumnId (2, true);
        addAndMakeVisible (header);
        header.setBounds (10, 250, 340, 24);

        setSize (660, 420);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (findColour (backgroundColourId));
        // The corner resizer is not a child widget, so the gallery paints it itself, 20 x 20 at
        // its origin, in the idle state with neither mouse-over nor dragging.
        getLookAndFeel().drawCornerResizer (g, 20, 20, false, false);
    }

    juce::OwnedArray<juce::TextButton> buttons;
    juce::ToggleButton toggle, toggleOff;
    juce::Label label, password;
    juce::TextEditor editor, readOnly;
    juce::ComboBox combo, disabledCombo;
    juce::Slider horizontal, bar, twoValue, vertical, rotary, disabledSlider;
    juce::Component list;
    juce::Viewport viewport;
    juce::TableHeaderComponent header;
};
} // namespace

namespace
{
/** The strongest contrast between a pixel of `area` and the background beside the text on the
    same row (the pixel at column `referenceX`): the text's own contrast, measured on its glyphs'
    solid cores. */
double textContrast (const juce::Image& image, juce::Rectangle<int> area, int referenceX)
{
    // Starts at 1.0, the ratio of two equal colours, so an area without any differing pixel scores
    // 1. The background is re-read on each row, so a vertical gradient behind the text does not
    // count as contrast. Taking the maximum lets a glyph's solid core outweigh its anti-aliased
    // edges.
    double best = 1.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        const auto background = image.getPixelAt (referenceX, y);
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = juce::jmax (best, StyleSheet::contrastRatio (image.getPixelAt (x, y), background));
    }
    return best;
}
} // namespace

TEST_F (StyleSheetDrawingTest, EveryWidgetTextStandsOutInEveryScheme)
{
    // The four schemes of the palette screenshots; every text of the widget board, in every
    // state, reaches 3:1 against what lies behind it.
    const std::pair<const char*, juce::Colour> seeds[] = {
        { "default", StyleSheet::defaultSeedColour() },
        { "light", juce::Colour (0xffe0c070) },
        { "grey", juce::Colour (0xff808080) },
        { "dark", juce::Colour (0xff203050) },
    };
    // A fresh sheet and gallery for each seed, so no colour from an earlier scheme carries over.
    for (const auto& [seedName, seed] : seeds)
    {
        StyleSheet sheet;
        sheet.setSeedColour (seed);
        WidgetGallery gallery;
        // Attached before the editor text is recoloured, so findColour resolves through this
        // sheet.
        gallery.setLookAndFeel (&sheet);
        // Text typed into an editor takes the editor's text colour of that moment: as typed
        // under this scheme.
        for (auto* e : { &gallery.editor, &gallery.readOnly })
            e->applyColourToAllText (e->findColour (juce::TextEditor::textColourId));
        // An opaque RGB board cleared at creation, so alpha plays no part in the measured
        // contrast.
        juce::Image board (juce::Image::RGB, gallery.getWidth(), gallery.getHeight(), true);
        {
            juce::Graphics g (board);
            gallery.paintEntireComponent (g, true);
        }

        // Text area (inside each widget's frame) and the column beside the text, per widget.
        std::vector<std::tuple<juce::String, juce::Component*, juce::Rectangle<int>, int>> texts;
        // Button text area inset 6 px left and right and 8 px top and bottom. For an 80 x 28
        // button that is (6, 8, 68, 12), with column 6 of the same rows as background.
        for (auto* b : gallery.buttons)
            texts.emplace_back (b->getButtonText(), b, juce::Rectangle<int> (6, 8, b->getWidth() - 12, b->getHeight() - 16), 6);
        for (auto* t : { &gallery.toggle, &gallery.toggleOff })
            texts.emplace_back (t->getButtonText(), t, juce::Rectangle<int> (4, 6, t->getWidth() - 8, t->getHeight() - 12), 4);
        for (auto* l : { &gallery.label, &gallery.password })
            texts.emplace_back (l->getName() + " label", l, juce::Rectangle<int> (3, 3, l->getWidth() - 6, l->getHeight() - 6), 1);
        for (auto* e : { &gallery.editor, &gallery.readOnly })
            texts.emplace_back (e->getText(), e, juce::Rectangle<int> (2, 2, e->getWidth() - 4, e->getHeight() - 4), 2);
        // The combo's width minus its height leaves out the arrow box on the right. For 140 x 24
        // that gives (3, 3, 110, 18).
        for (auto* c : { &gallery.combo, &gallery.disabledCombo })
            texts.emplace_back (c->getText() + " combo", c, juce::Rectangle<int> (3, 3, c->getWidth() - c->getHeight() - 6, c->getHeight() - 6), 2);
        // For the 100 x 100 rotary, the 40 x 40 middle region is compared with column 20 of the
        // same rows.
        texts.emplace_back ("rotary", &gallery.rotary, juce::Rectangle<int> (30, 18, 40, 40), 20);
        texts.emplace_back ("table header", &gallery.header, juce::Rectangle<int> (4, 6, 100, 12), 2);

        for (const auto& [name, widget, area, referenceX] : texts)
        {
            // The areas are local to each widget. All widgets are direct children of the gallery,
            // so their bounds' position shifts the area and reference column onto the board.
            const auto at = widget->getBounds().getPosition();
            const auto ratio = textContrast (board, area + at, at.x + referenceX);
            EXPECT_GE (ratio, 3.0) << seedName << ": " << name;
        }
        // Detached before the sheet leaves scope at the end of this iteration.
        gallery.setLookAndFeel (nullptr);
    }
}

TEST_F (StyleSheetDrawingTest, ButtonBodyAndTextNeedAMinimumSize)
{
    StyleSheet sheet;
    const struct
    {
        int w, h;
        bool body;
    } bodies[] = {
        { 9, 40, false },
        { 40, 9, false },
        { 10, 10, true },
        { 40, 20, true },
    };
    // A body needs at least 10 px in both dimensions: 9 x 40 and 40 x 9 must leave every pixel
    // transparent, while 10 x 10 must draw something.
    for (const auto& c : bodies)
    {
        juce::TextButton button;
        button.setSize (c.w, c.h);
        EXPECT_EQ (maxAlpha (render (button, sheet)) > 0, c.body) << c.w << " x " << c.h;
    }

    const struct
    {
        int w, h;
        bool text;
    } texts[] = {
        { 40, 11, false },
        { 11, 40, false },
        { 40, 12, true },
        { 12, 40, true },
    };
    // Text needs at least 12 px in both dimensions. It counts as drawn when a button showing "W"
    // renders differently from a blank one of the same size.
    for (const auto& c : texts)
    {
        juce::TextButton blank, withText ("W");
        blank.setSize (c.w, c.h);
        withText.setSize (c.w, c.h);
        EXPECT_EQ (! samePixels (render (blank, sheet), render (withText, sheet)), c.text) << c.w << " x " << c.h;
    }
}

TEST_F (StyleSheetDrawingTest, ButtonBodyIsNeverMoreOpaqueThanAboutAHalf)
{
    StyleSheet sheet;
    for (bool on : { false, true })
    {
        juce::TextButton button;
        // Both colour ids are set to opaque red, so the off and on states use the same colour and
        // differ only by how the sheet draws them.
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::red);
        button.setColour (juce::TextButton::buttonOnColourId, juce::Colours::red);
        button.setToggleState (on, juce::dontSendNotification);
        button.setSize (60, 30);
        const auto alpha = maxAlpha (render (button, sheet));
        // The peak alpha must lie in (60, 116], about 24 % to 45 % of 255, even though the colour
        // given is fully opaque.
        EXPECT_GT (alpha, 60);
        EXPECT_LE (alpha, 116) << "on " << on;
    }
}

TEST_F (StyleSheetDrawingTest, PasswordLabelsAreMasked)
{
    StyleSheet sheet;
    // name, text, what the label shows
    const std::tuple<const char*, const char*, const char*> table[] = {
        { "password", "hunter2", "*******" },
        { "password", "password", "password" },
        { "password", "password (confirm)", "password (confirm)" },
        { "password confirm", "hunter2", "*******" },
        { "password confirm", "password (confirm)", "password (confirm)" },
        { "Password", "my password", "***********" },
        { "new password", "password2", "*********" },
        { "email", "hunter2", "hunter2" },
        { "email", "password", "password" },
    };
    // Each masked row replaces every character with one '*'. For example, "hunter2" has 7
    // characters and gives 7 stars, and "password2" gives 9. The rows named "email" are never
    // masked.
    for (const auto& [name, text, shown] : table)
    {
        SCOPED_TRACE (juce::String (name) + " / " + text);
        EXPECT_EQ (StyleSheet::maskedLabelText (name, text), juce::String (shown));
        // The label drawn under a password name must match, pixel for pixel, a label named "plain"
        // that shows the expected text. The masking therefore happens when drawing, not in the
        // label's stored text.
        EXPECT_TRUE (samePixels (renderLabel (sheet, name, text), renderLabel (sheet, "plain", shown)));
    }
}

TEST_F (StyleSheetDrawingTest, TooltipNearTheBottomRightCornerStaysInside)
{
    StyleSheet sheet;
    const juce::Rectangle<int> area (0, 0, 1280, 1024);
    const auto text = juce::String ("Title\nOne line of explanation that is rather long");

    // Away from the edges, the tooltip sits 12 px right of and 20 px below the given point: (100,
    // 100) gives (112, 120).
    const auto free = sheet.getTooltipBounds (text, { 100, 100 }, area);
    EXPECT_EQ (free.getPosition(), juce::Point<int> (112, 120));
    EXPECT_GT (free.getWidth(), 100);

    // Two points near the bottom-right corner and one outside the top-left. Each must yield bounds
    // fully inside the area and of the same size as the free placement, so only the position may
    // move.
    for (auto corner : { juce::Point<int> (1279, 1023), juce::Point<int> (1270, 1000), juce::Point<int> (-50, -50) })
    {
        const auto bounds = sheet.getTooltipBounds (text, corner, area);
        EXPECT_TRUE (area.contains (bounds)) << bounds.toString();
        EXPECT_EQ (bounds.withZeroOrigin(), free.withZeroOrigin());
    }

    // About a thousand characters of text. The width may not exceed 416 + 1, whatever the text
    // length.
    const auto wide = sheet.getTooltipBounds (juce::String::repeatedString ("word ", 200), { 10, 10 }, area);
    EXPECT_LE (wide.getWidth(), 416 + 1) << "laid out at most 400 wide";
}

TEST_F (StyleSheetDrawingTest, WidgetScreenshotsWithAnOpenMenuAndATooltip)
{
    for (const auto& [name, seed] : { std::pair<const char*, juce::Colour> { "widgets-dark.png", StyleSheet::defaultSeedColour() },
                                      std::pair<const char*, juce::Colour> { "widgets-light.png", juce::Colour (0xffd8d0c0) } })
    {
        StyleSheet sheet;
        sheet.setSeedColour (seed);
        {
            WidgetGallery gallery;
            gallery.setLookAndFeel (&sheet);
            // A real window on the desktop, so the popup menu has an on-screen target and its own
            // desktop window.
            quenvar::uitest::TestWindow window (gallery, 20, 20);
            // Focus on the editor, so the screenshot shows its focused look.
            gallery.editor.grabKeyboardFocus();

            juce::PopupMenu menu;
            menu.addSectionHeader ("Section");
            menu.addItem (1, "First item");
            menu.addItem (2, "Ticked item", true, true);
            menu.addItem (3, "Disabled item", false);
            menu.addSeparator();
            juce::PopupMenu sub;
            sub.addItem (10, "Inner");
            menu.addSubMenu ("Submenu", sub);
            menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&gallery.combo));


            juce::Component* menuWindow = nullptr;
            // Waits up to 2000 for the desktop component named "menu" to appear, then pumps 200
            // more so it can paint before the snapshot.
            pumpUntil ([&] { return (menuWindow = findDesktopComponent ("menu")) != nullptr; }, 2000);
            pumpFor (200);
            ASSERT_NE (menuWindow, nullptr);

            // The menu is a separate desktop window, missing from the gallery snapshot. Its own
            // snapshot is drawn on top, at its screen position converted into gallery coordinates.
            auto image = gallery.createComponentSnapshot (gallery.getLocalBounds(), true, 1.0f);
            {
                juce::Graphics g (image);
                const auto at = gallery.getLocalPoint (nullptr, menuWindow->getScreenPosition());
                g.drawImageAt (menuWindow->createComponentSnapshot (menuWindow->getLocalBounds(), true, 1.0f), at.x, at.y);

                // A tooltip as its window draws it, placed near the bottom-right corner.
                const auto text = juce::String ("Tooltip title\nOne line of explanation");
                // Placed within the gallery's bounds, the same way the tooltip test places it
                // within a screen area.
                const auto tip = sheet.getTooltipBounds (text, { 600, 400 }, gallery.getLocalBounds());
                // Restores the origin and clip when this scope closes, before the Graphics itself
                // is destroyed.
                juce::Graphics::ScopedSaveState save (g);
                g.setOrigin (tip.getPosition());
                g.reduceClipRegion (tip.withZeroOrigin());
                // drawTooltip draws from the origin, using only a width and a height. The shifted
                // origin and reduced clip put it at the computed bounds and keep it inside them.
                sheet.drawTooltip (g, text, tip.getWidth(), tip.getHeight());
            }
            EXPECT_TRUE (quenvar::uitest::saveImage (image, name));

            // Closes the menu and pumps events so its window is gone before the gallery, the
            // window and the sheet are destroyed.
            juce::PopupMenu::dismissAllActiveMenus();
            pumpFor (100);
            gallery.setLookAndFeel (nullptr);
        }
    }
}
