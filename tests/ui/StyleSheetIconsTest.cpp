/*
 * Checks the icons and typefaces a StyleSheet builds: the bounds of each icon path, which icons
 * take their colour from the seed, how an injected random source shapes the random icons, and how
 * one shared typeface record reaches every sheet and the framework's typeface cache. Tests that
 * touch the process-wide default look and feel first remove any default StyleSheet with
 * WithoutDefaultStyleSheet, so only the sheets they make hold the typeface record, and a fresh
 * default is put back when the guard leaves scope. hasGlyph probes a typeface for one character,
 * and saveIconSheet draws every shown icon into a labelled grid image.
 */
#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"

#include "ui/StyleSheet.h"

#include <atomic>
#include <map>
#include <thread>

using namespace StyleColourIds;

namespace
{
class StyleSheetIconsTest : public QuenvarTest
{
};

/** Takes the process default style sheet away for a test (it holds the typeface record) and
    puts a new one back afterwards. */
struct WithoutDefaultStyleSheet
{
    // Acts only when the current default is a StyleSheet; any other default look and feel is left
    // alone and hadOne stays false.
    WithoutDefaultStyleSheet()
    {
        if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        {
            // The default is cleared before the delete so the framework never holds a pointer to
            // the deleted sheet.
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
            delete sheet;
            hadOne = true;
        }
    }
    // Puts a new sheet back only if one was removed, so a process that had no default sheet ends
    // the test without one too.
    ~WithoutDefaultStyleSheet()
    {
        if (hadOne)
            juce::LookAndFeel::setDefaultLookAndFeel (new StyleSheet());
    }
    bool hadOne = false;
};

// Asks the face to lay out a one-character string and reads back the glyph indices it chose.
bool hasGlyph (juce::Typeface& face, juce::juce_wchar c)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    face.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
    // Exactly one glyph with an index above 0 is required, because glyph 0 is a font's
    // missing-glyph slot; a face without the character fails here.
    return glyphs.size() == 1 && glyphs[0] > 0;
}

void saveIconSheet (StyleSheet& sheet, const juce::String& name)
{
    auto icons = sheet.getShownIcons();
    const int columns = 8, cell = 90;
    // Rounds the row count up: for 20 icons, (20 + 7) / 8 = 3 rows, giving a 720 by 270 image.
    const int rows = ((int) icons.size() + columns - 1) / columns;
    juce::Image image (juce::Image::ARGB, columns * cell, rows * cell, true);
    juce::Graphics g (image);
    g.fillAll (sheet.findColour (backgroundColourId));
    for (size_t i = 0; i < icons.size(); ++i)
    {
        // Icon i sits at column i % 8 and row i / 8: icon 10 gets the cell at (180, 90).
        juce::Rectangle<float> box ((float) ((int) i % columns * cell), (float) ((int) i / columns * cell), (float) cell, (float) cell);
        g.setColour (sheet.findColour (panelColourId));
        g.fillRoundedRectangle (box.reduced (3.0f), 4.0f);
        // The icon is drawn inside the cell inset by 22 horizontally and 14 vertically, with 12
        // more trimmed off the bottom so it stays clear of the label strip.
        icons[i].second->drawWithin (g, box.reduced (22.0f, 14.0f).withTrimmedBottom (12.0f), juce::RectanglePlacement::centred, 1.0f);
        g.setColour (sheet.findColour (textColourId));
        g.setFont (juce::Font (sheet.getTypefaceForFont (juce::Font (11.0f))).withHeight (11.0f));
        // removeFromBottom shrinks box, so it must come after the icon and panel are drawn from
        // the full cell.
        g.drawText (icons[i].first, box.removeFromBottom (20.0f), juce::Justification::centred);
    }
    EXPECT_TRUE (quenvar::uitest::saveImage (image, name));
}
} // namespace

TEST_F (StyleSheetIconsTest, IconShapesSitInTheirNominalBoxes)
{
    // The expected rectangles are in each path's own coordinates, before any drawable transform or
    // scaling.
    StyleSheet sheet;
    // Bounds of each path (segments overhang by half their thickness, hence the tolerance).
    const std::tuple<juce::DrawablePath*, juce::Rectangle<float>, float> table[] = {
        { &sheet.knobIcon, { 0, -0.5f, 10, 10.5f }, 0.6f },
        { &sheet.lightningIcon, { 0, 0, 6, 16 }, 0.01f },
        { &sheet.playIcon, { 0, 0, 35, 40 }, 0.01f },
        { &sheet.crossRedIcon, { 0, 0, 20, 20 }, 0.6f },
        { &sheet.downloadIcon, { 0, 0, 10, 10 }, 0.01f },
        { &sheet.folderPlusIcon, { 0, 0, 20, 20 }, 0.01f },
        { &sheet.folderIcon, { 0, 0, 20, 20 }, 0.01f },
        { &sheet.closeIcon, { 0, 0, 25, 25 }, 0.01f },
        { &sheet.cycleIcon, { -3, 0, 26, 20 }, 0.01f },
        { &sheet.muteIcon, { 0, 0, 20, 20 }, 0.01f },
        { &sheet.swapIcon, { 0, -3, 20, 11 }, 0.6f },
        { &sheet.squaresIcon, { 0, 0, 20, 20 }, 0.01f },
        { &sheet.listIcon, { 0, -1, 20, 18 }, 0.01f },
        { &sheet.menuIcon, { 0, -2, 25, 24 }, 0.01f },
        { &sheet.stackIcon, { 0, 0, 30, 30 }, 0.6f },
        { &sheet.homeIcon, { 3, 2, 14, 15 }, 0.01f },
        { &sheet.globeIcon, { 2, 2, 16, 16 }, 0.01f },
        { &sheet.pianoIcon, { 0, 0, 24, 15 }, 0.01f },
        { &sheet.speakerIcon, { 0, 0, 6, 10 }, 0.01f },
        { &sheet.gridIcon, { 0, 0, 15, 15 }, 0.01f },
        { &sheet.addIcon, { 0, 0, 20, 20 }, 0.01f },
        { &sheet.modulatorIcon, { 2, 0, 14, 22 }, 0.01f },
        { &sheet.fadersIcon, { 3.5f, 0, 18, 20 }, 0.6f },
        { &sheet.searchIcon, { 0, 0, 15, 15 }, 0.6f },
        { &sheet.adsrIcon, { 0, 0, 15, 10 }, 0.01f },
        { &sheet.mixerIcon, { 3, 0, 25, 15 }, 0.01f },
        { &sheet.noiseIcon, { 0, 0, 200, 100 }, 0.01f },
        { &sheet.sineIcon, { 0, -12, 20, 24 }, 0.01f },
        { &sheet.coloursIcon, { 0, 0, 10, 10 }, 0.01f },
        { &sheet.gearIcon, { 0.49f, 0, 19.51f, 20 }, 0.05f }, // its radius-10 arcs miss the far left
        { &sheet.linkIcon, { 0, 0, 15, 15 }, 0.05f },
        { &sheet.redoIcon, { 0, 0, 23, 20 }, 0.05f },
        { &sheet.stepsIcon, { 0, 2, 8, 8 }, 0.01f },
        { &sheet.followerIcon, { 0, 2, 16, 8 }, 0.01f },
        { &sheet.curveIcon, { 0, 2, 12, 10 }, 0.01f },
    };

    for (const auto& [icon, expected, tolerance] : table)
    {
        // Only the path geometry is measured, not the stroked outline, which is why stroked icons
        // need the 0.6 tolerance.
        const auto bounds = icon->getPath().getBounds();
        SCOPED_TRACE (bounds.toString() + " expected " + expected.toString());
        // All four edges are checked separately, so an icon that is shifted or resized fails even
        // if its width or height still matches.
        EXPECT_NEAR (bounds.getX(), expected.getX(), tolerance);
        EXPECT_NEAR (bounds.getY(), expected.getY(), tolerance);
        EXPECT_NEAR (bounds.getRight(), expected.getRight(), tolerance);
        EXPECT_NEAR (bounds.getBottom(), expected.getBottom(), tolerance);
    }

    // The flask is turned by 30 degrees about (10, 10): its stem no longer points straight down.
    const auto flask = sheet.flaskIcon.getPath().getBounds();
    // Unrotated, the shape's left edge would sit further right; the rotation pushes part of it
    // left of x = 4.
    EXPECT_LT (flask.getX(), 4.0f);
    EXPECT_FALSE (sheet.flaskIcon.getPath().contains (10.0f, 19.0f));

    // The close and swap icons keep the framework's black stroke.
    EXPECT_EQ (sheet.closeIcon.getStrokeFill().colour, juce::Colours::black);
    EXPECT_EQ (sheet.swapIcon.getStrokeFill().colour, juce::Colours::black);
    // The swap icon's fill is a gradient, not a flat colour, so it is not one of the seed-coloured
    // icons.
    EXPECT_TRUE (sheet.swapIcon.getFill().isGradient());
}

TEST_F (StyleSheetIconsTest, ReseedingChangesOnlyTheTextColouredIcons)
{
    StyleSheet sheet;
    // A constant source makes any random icon rebuilt on reseeding come out with the same shape,
    // so the path comparison below can hold.
    sheet.setIconRandomSource ([] { return 0.5f; });
    sheet.setSeedColour (juce::Colour (0xff203050));

    struct Look
    {
        juce::FillType fill, stroke;
        juce::Path path;
    };
    // Snapshots each shown icon by name, so the second pass can match icons even if their order
    // changes.
    std::map<juce::String, Look> before;
    for (auto& [name, icon] : sheet.getShownIcons())
        before[name] = { icon->getFill(), icon->getStrokeFill(), icon->getPath() };

    // The second seed is a light one, so the text colour it derives differs from the dark first
    // seed's and the three icons must change.
    sheet.setSeedColour (juce::Colour (0xffe0c070));
    const juce::StringArray textColoured { "close", "squares", "add" };
    for (auto& [name, icon] : sheet.getShownIcons())
    {
        SCOPED_TRACE (name);
        const auto& old = before[name];
        if (textColoured.contains (name))
        {
            EXPECT_NE (icon->getFill(), old.fill);
            // Palette entry 8 is the text colour, so these icons are filled with the current text
            // colour.
            EXPECT_EQ (icon->getFill().colour, sheet.getPalette()[8]);
        }
        else
        {
            // Every other shown icon keeps its fill, stroke and path exactly.
            EXPECT_EQ (icon->getFill(), old.fill);
            EXPECT_EQ (icon->getStrokeFill(), old.stroke);
            EXPECT_EQ (icon->getPath(), old.path) << "same random source, same shape";
        }
    }
}

TEST_F (StyleSheetIconsTest, RandomIconsTakeTheInjectedSource)
{
    StyleSheet sheet;
    float next = 0.0f;
    // next is captured by reference, so changing it between createIcons calls changes what the
    // icons are built from.
    sheet.setIconRandomSource ([&next] { return next; });
    sheet.createIcons();
    // Every fader knob at r = int (16 × 0 + 2) = 2.
    EXPECT_NEAR (sheet.fadersIcon.getPath().getBounds().getY(), 0.0f, 0.01f);
    EXPECT_TRUE (sheet.fadersIcon.getPath().contains (6.2f, 2.0f));

    // A value just under 1 puts the knob near the bottom of its travel without reaching the next
    // integer.
    next = 0.99f;
    sheet.createIcons();
    // r = int (16 × 0.99 + 2) = 17.
    EXPECT_TRUE (sheet.fadersIcon.getPath().contains (6.2f, 17.0f));
    EXPECT_FALSE (sheet.fadersIcon.getPath().contains (6.2f, 2.0f));

    // flatNoise is the path built while every draw returned 0.99.
    const auto flatNoise = sheet.noiseIcon.getPath();
    int n = 0;
    // This source cycles through 0, 0.2, 0.4, 0.6, 0.8 and repeats, so successive points of the
    // noise path differ.
    sheet.setIconRandomSource ([&n] { return (float) (n++ % 5) / 5.0f; });
    sheet.createIcons();
    EXPECT_NE (sheet.noiseIcon.getPath(), flatNoise);
    // However the points vary, the noise path's bounds stay at exactly 200 by 100.
    EXPECT_EQ (sheet.noiseIcon.getPath().getBounds(), juce::Rectangle<float> (0.0f, 0.0f, 200.0f, 100.0f));
}

TEST_F (StyleSheetIconsTest, TypefacesGiveSemiBoldAndItalicWithTheSpecialGlyphs)
{
    StyleSheet sheet;
    const auto faces = StyleSheet::getSharedTypefaces();
    ASSERT_NE (faces->regular, nullptr);
    ASSERT_NE (faces->italic, nullptr);
    EXPECT_NE (faces->regular.get(), faces->italic.get());

    // Bold and plain text share the regular face; the name of the test calls it semi-bold, so no
    // separate bold face exists.
    EXPECT_EQ (sheet.getTypefaceForFont (juce::Font (12.0f, juce::Font::bold)).get(), faces->regular.get());
    EXPECT_EQ (sheet.getTypefaceForFont (juce::Font (12.0f)).get(), faces->regular.get());
    EXPECT_EQ (sheet.getTypefaceForFont (juce::Font (12.0f, juce::Font::italic)).get(), faces->italic.get());
    // Italic wins over bold: a bold italic font still gets the italic face.
    EXPECT_EQ (sheet.getTypefaceForFont (juce::Font (12.0f, juce::Font::bold | juce::Font::italic)).get(), faces->italic.get());
    EXPECT_TRUE (faces->regular->getName().containsIgnoreCase ("Poppins"));

    // Both faces must cover the same special characters, since either can be chosen for the same
    // text.
    for (auto* face : { faces->regular.get(), faces->italic.get() })
    {
        EXPECT_TRUE (hasGlyph (*face, 0x00b5)) << "micro sign";
        EXPECT_TRUE (hasGlyph (*face, 0x221e)) << "infinity";
        EXPECT_TRUE (hasGlyph (*face, 'A'));
    }

    // Fonts with extra kerning are wider than the plain ones.
    const auto poppins = juce::Font (faces->regular).withHeight (12.0f);
    // A kerning factor of 0.075 adds spacing between letters, so the same seven-letter word must
    // measure wider.
    EXPECT_GT (poppins.withExtraKerningFactor (0.075f).getStringWidthFloat ("Kerning"), poppins.getStringWidthFloat ("Kerning"));
}

TEST_F (StyleSheetIconsTest, AFreshSheetsFirstTextIsCachedByTheFramework)
{
    // The sheet takes its typefaces with its first text, from inside the framework's typeface
    // lookup, which must find the cache it fills still in place: the lookup after it is a hit.
    struct CountingSheet : StyleSheet
    {
        // Counts every lookup the framework makes through this sheet before passing on to the real
        // one.
        juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override
        {
            ++lookups;
            return StyleSheet::getTypefaceForFont (font);
        }
        int lookups = 0;
    };

    // The guard is declared before the sheet, so the sheet is destroyed first and the guard then
    // installs a fresh default.
    const WithoutDefaultStyleSheet noDefault;
    CountingSheet sheet;
    // The framework does not take ownership here; the sheet stays a local and must be removed as
    // default before it goes.
    juce::LookAndFeel::setDefaultLookAndFeel (&sheet);

    for (int i = 0; i < 3; ++i)
        EXPECT_GT (juce::Font (13.0f).getStringWidthFloat ("Quenvar"), 0.0f);
    // Three measurements but one lookup: the second and third were served from the framework's
    // cache filled during the first.
    EXPECT_EQ (sheet.lookups, 1);
    // The cached typeface is the sheet's regular face, not one the framework picked on its own.
    EXPECT_EQ (juce::Font (13.0f).getTypefacePtr().get(), sheet.getTypefaces().regular.get());

    // Cleared before the local sheet is destroyed, so the default never points at a dead object.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    // Drops the cached faces from this sheet so later tests look their typefaces up again.
    juce::Typeface::clearTypefaceCache();
}

TEST_F (StyleSheetIconsTest, StyleSheetsShareOneTypefaceRecordRenewedAfterAllHaveGone)
{
    // With the default sheet removed, only the sheets made here hold the record, so it can expire
    // at the end of the block.
    const WithoutDefaultStyleSheet noDefault;
    std::weak_ptr<StyleSheet::Typefaces> first;
    {
        // Two sheets made before the first request show the record is shared, not made per sheet.
        StyleSheet a, b;
        const auto fromA = StyleSheet::getSharedTypefaces();
        first = fromA;
        // A sheet made while the record is held gets the same record rather than a new one.
        StyleSheet c;
        EXPECT_EQ (StyleSheet::getSharedTypefaces(), fromA);
    }
    // Once the three sheets and fromA have gone, nothing holds the record and the weak pointer
    // expires.
    EXPECT_TRUE (first.expired());

    // Threads racing for the record all receive the one made.
    constexpr int numThreads = 8;
    // Counts threads that have started; each spins until all eight have arrived so the requests
    // overlap as much as possible.
    std::atomic<int> ready { 0 };
    std::vector<std::shared_ptr<StyleSheet::Typefaces>> results (numThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < numThreads; ++i)
        threads.emplace_back ([&, i] {
            ++ready;
            while (ready.load() < numThreads)
            {
            }
            // Each thread writes only its own slot, so the vector needs no lock.
            results[(size_t) i] = StyleSheet::getSharedTypefaces();
        });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
    {
        // No thread may get a null record or a second copy; every result must be the same pointer
        // as the first.
        ASSERT_NE (r, nullptr);
        EXPECT_EQ (r, results[0]);
    }
}

TEST_F (StyleSheetIconsTest, IconScreenshots)
{
    StyleSheet sheet;
    // The mutable lambda keeps its own counter, giving 0, 0.37, 0.74, 0.11 and so on, so the
    // images are the same on every run.
    sheet.setIconRandomSource ([n = 0]() mutable { return (float) ((n++ * 37) % 100) / 100.0f; });
    sheet.setSeedColour (StyleSheet::defaultSeedColour());
    saveIconSheet (sheet, "icons-dark.png");
    // The same sheet is reseeded with a light colour, so the second image shows the icons
    // recoloured for a light background.
    sheet.setSeedColour (juce::Colour (0xffd8d0c0));
    saveIconSheet (sheet, "icons-light.png");
}
