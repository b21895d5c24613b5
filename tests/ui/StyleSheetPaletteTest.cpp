/*
 * Checks the palette StyleSheet::makePalette derives from a seed colour and the colour identifiers
 * a sheet sets from it. The seeds table feeds most tests: each entry carries a name for failure
 * traces and a flag saying whether the seed should take the light or the dark branch. The rule
 * test checks palette invariants for every seed, the identifier test reseeds one sheet through
 * every seed and compares each custom and framework-scheme colour to its palette source, and the
 * widget test does the same for a table of framework colour ids. saveSwatches writes the fifteen
 * palette entries into an image for inspection.
 */
#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"

#include "engine/MySharedData.h"
#include "ui/StyleSheet.h"

#include <functional>

using namespace StyleColourIds;

namespace
{
class StyleSheetPaletteTest : public quenvar::uitest::SharedDataTest
{
};

// One seed under test: name labels failures and light records the branch makePalette is expected
// to take.
struct Seed
{
    const char* name;
    juce::Colour colour;
    // True when the seed should get a mid-brightness background with darker panels, false for a
    // dark background with brighter panels.
    bool light;
};

// Brightness is the largest channel over 255, so the last two seeds straddle the branch point: 127
// / 255 is about 0.498 and 128 / 255 about 0.502.
const Seed seeds[] = {
    { "default", StyleSheet::defaultSeedColour(), false },
    { "black", juce::Colours::black, false },
    { "white", juce::Colours::white, true },
    { "grey", juce::Colour (0xff808080), true },
    { "light", juce::Colour (0xffe0c070), true },
    { "dark", juce::Colour (0xff203050), false },
    { "alpha", juce::Colour (0x4d203050), false },
    { "brightness127", juce::Colour::fromRGB (127, 60, 90), false },
    { "brightness128", juce::Colour::fromRGB (128, 60, 90), true },
};

// Draws the fifteen palette entries side by side, each with its index label, over the palette's
// background colour.
void saveSwatches (StyleSheet& sheet, const juce::String& name)
{
    const auto& p = sheet.getPalette();
    // Fifteen 60-pixel columns make a 900-pixel-wide image; the swatch row, labels and sample line
    // fit in 150 pixels.
    juce::Image image (juce::Image::ARGB, 15 * 60, 150, true);
    juce::Graphics g (image);
    g.fillAll (p[2]);
    g.setFont (StyleSheet::fontWithKerning (12.0f));
    for (int i = 0; i < 15; ++i)
    {
        // Swatch i starts at x = i * 60 + 4 and is 52 wide, leaving an 8-pixel gap; swatch 3 spans
        // 184 to 236.
        const juce::Rectangle<int> box (i * 60 + 4, 4, 52, 80);
        g.setColour (p[(size_t) i]);
        g.fillRect (box);
        // Framed in the text colour: a swatch equal to the background still shows its place.
        g.setColour (p[8].withAlpha (0.5f));
        g.drawRect (box.expanded (1), 1);
        g.setColour (p[8]);
        // The label sits under the swatch at y = 90, in the text colour over the background.
        g.drawText ("P" + juce::String (i), box.withY (90).withHeight (18), juce::Justification::centred);
    }
    g.setColour (p[8]);
    g.drawText ("Text in P8 over the background P2", 8, 118, 500, 24, juce::Justification::centredLeft);
    EXPECT_TRUE (quenvar::uitest::saveImage (image, name));
}
} // namespace

TEST_F (StyleSheetPaletteTest, PaletteRulesHoldForEverySeed)
{
    for (const auto& seed : seeds)
    {
        SCOPED_TRACE (seed.name);
        // makePalette is static, so the rules are checked on the palette alone, without a sheet.
        const auto p = StyleSheet::makePalette (seed.colour);

        // Entry 0 is the seed made opaque, so even the translucent seed gives an opaque entry 0.
        EXPECT_EQ (p[0], seed.colour.withAlpha (1.0f));
        EXPECT_EQ (p[1], p[0]);
        EXPECT_EQ (p[8], p[9]);
        // Text is 90 percent opaque with lightness near 0.95 for every seed, light or dark.
        EXPECT_NEAR (p[8].getFloatAlpha(), 0.9f, 0.005f);
        EXPECT_NEAR (p[8].withAlpha (1.0f).getLightness(), 0.95f, 0.01f);
        // Entries 13 and 14 repeat the text and outline colours.
        EXPECT_EQ (p[13], p[8]);
        EXPECT_EQ (p[14], p[5]);

        // Light seeds sit the background at mid brightness with darker panels; dark seeds get a
        // dark background with brighter panels.
        if (seed.light)
        {
            EXPECT_GE (p[2].getBrightness(), 0.49f);
            EXPECT_LE (p[4].getBrightness(), p[2].getBrightness());
        }
        else
        {
            EXPECT_LE (p[2].getBrightness(), 0.41f);
            EXPECT_GE (p[4].getBrightness(), p[2].getBrightness());
        }

        // The accent has a hue even for a grey seed (black has no brightness for the colour
        // operations to keep a saturation in).
        if (seed.colour.getBrightness() > 0.0f)
            EXPECT_GT (p[7].getSaturation(), 0.3f);
        // The whole palette must not depend on the seed's alpha: a seed at alpha 0.3 gives exactly
        // the same fifteen entries.
        EXPECT_EQ (StyleSheet::makePalette (seed.colour.withAlpha (0.3f)), p);
    }
}

TEST_F (StyleSheetPaletteTest, FixedAndDerivedIdentifiers)
{
    // One sheet is reseeded through every seed, so each pass also checks that reseeding overwrites
    // every identifier.
    StyleSheet sheet;
    for (const auto& seed : seeds)
    {
        SCOPED_TRACE (seed.name);
        sheet.setSeedColour (seed.colour);
        const auto& p = sheet.getPalette();

        // Most ids read a palette entry directly; the fixed colours stay the same whatever the
        // seed, and the last four are derived from palette entries.
        const std::pair<int, juce::Colour> expected[] = {
            { seedColourId, p[1] },
            { backgroundColourId, p[2] },
            { panelColourId, p[4] },
            { outlineColourId, p[5] },
            { strongColourId, p[6] },
            { accentColourId, p[7] },
            { textColourId, p[8] },
            { highlightedTextColourId, p[9] },
            { textAccentMix25ColourId, p[10] },
            { textAccentMix50ColourId, p[11] },
            { textAccentMix75ColourId, p[12] },
            { deepColourId, p[3] },
            { redColourId, juce::Colour (0xffff0000) },
            { greenColourId, juce::Colour (0xff008000) },
            { blueColourId, juce::Colour (0xff0000ff) },
            { greyColourId, juce::Colour (0xff808080) },
            { yellowColourId, juce::Colour (0xffffff00) },
            { lightBlueColourId, juce::Colour (0xffadd8e6) },
            { orangeRedColourId, juce::Colour (0xffff4500) },
            { whiteColourId, juce::Colour (0xffffffff) },
            { linkColourId, juce::Colour (0xffaaaaee).interpolatedWith (p[8], 0.3f) },
            { accentWashColourId, p[10].withAlpha (0.15f) },
            { paleAccentColourId, p[11].withLightness (0.9f) },
            { panelShadeColourId, p[4].darker (0.4f) },
        };
        for (const auto& [id, colour] : expected)
            EXPECT_EQ (sheet.findColour (id), colour) << id;

        // The colour scheme keeps the yellow default text and the green menu background.
        const auto scheme = sheet.getCurrentColourScheme();
        EXPECT_EQ (scheme.getUIColour (juce::LookAndFeel_V4::ColourScheme::defaultText), juce::Colour (0xffffff00));
        EXPECT_EQ (scheme.getUIColour (juce::LookAndFeel_V4::ColourScheme::menuBackground), juce::Colour (0xff008000));
        // The scheme's window background and menu text do follow the palette.
        EXPECT_EQ (scheme.getUIColour (juce::LookAndFeel_V4::ColourScheme::windowBackground), p[2]);
        EXPECT_EQ (scheme.getUIColour (juce::LookAndFeel_V4::ColourScheme::menuText), p[8]);
    }
}

TEST_F (StyleSheetPaletteTest, FrameworkWidgetColours)
{
    // A mid-blue seed gives a palette whose entries differ from each other, so a wrong entry shows
    // up as a mismatch.
    StyleSheet sheet;
    sheet.setSeedColour (juce::Colour (0xff5070a0));
    const auto& p = sheet.getPalette();
    const auto transparent = juce::Colour (0x00000000);

    using Rule = std::pair<int, juce::Colour>;
    // Each framework colour id is paired with the palette entry and adjustment the sheet is
    // expected to set; a transparent colour means the widget part is not painted.
    const Rule table[] = {
        { 0x1000100, p[5].withAlpha (0.5f) },
        { 0x1000101, p[5] },
        { 0x1000102, p[8] },
        { 0x1000103, p[8].withMultipliedBrightness (1.3f) },
        { 0x1000200, p[2] },
        { 0x1000201, p[8] },
        { 0x1000202, p[8].withAlpha (0.4f) },
        { 0x1000203, p[8] },
        { 0x1000205, p[5] },
        { 0x1000206, p[6] },
        { 0x1000204, p[8] },
        { 0x1000280, transparent },
        { 0x1000282, transparent },
        { 0x1000281, p[8] },
        { 0x1000300, transparent },
        { 0x1000401, transparent },
        { 0x1000400, p[5] },
        { 0x1000500, p[4] },
        { 0x1000503, p[5] },
        { 0x1000504, p[4].withRotatedHue (0.02f) },
        { 0x1000505, p[4].withRotatedHue (-0.02f) },
        { 0x1000540, p[4] },
        { 0x1000541, p[8].withBrightness (0.8f) },
        { 0x1000700, p[3].withAlpha (0.99f) },
        { 0x1000600, p[8] },
        { 0x1000601, p[8].brighter (0.4f) },
        { 0x1000800, p[8].brighter (0.4f) },
        { 0x1000900, p[6].withAlpha (0.5f) },
        { 0x1000850, p[8] },
        { 0x1000b00, p[3].withAlpha (0.75f) },
        { 0x1000a00, p[8].withBrightness (0.8f) },
        { 0x1000c00, p[6] },
        { 0x1000d00, p[6] },
        { 0x1000e00, p[5] },
        { 0x1001200, p[3] },
        { 0x1001300, p[2].withBrightness (0.8f) },
        { 0x1001310, p[2].withBrightness (0.66f) },
        { 0x1001311, p[4].brighter (0.4f) },
        { 0x1001312, p[4].brighter (0.4f) },
        { 0x1001400, p[8].darker (0.4f).withAlpha (0.85f) },
        { 0x1001600, p[8].darker (0.4f).withAlpha (0.85f) },
        { 0x1001500, p[2].darker (0.4f).withAlpha (0.85f) },
        { 0x1001700, p[5].darker (0.4f).withAlpha (0.85f) },
        { 0x1001800, p[2] },
        { 0x1001810, p[8] },
        { 0x1001820, p[5] },
        { 0x1001900, p[2] },
        { 0x1001b00, p[2] },
        { 0x1001c00, p[8] },
        { 0x1001c10, p[5] },
        { 0x1001f00, sheet.findColour (linkColourId) },
        { 0x1002800, p[3] },
        { 0x1002810, p[6] },
        { 0x1002820, p[8] },
        { 0x1004000, p[4] },
        { 0x1004001, p[8] },
        { 0x1004100, p[5] },
        { 0x1005000, p[5].withBrightness (0.75f) },
        { 0x1005001, p[5].withBrightness (0.1f) },
        { 0x1005002, p[3].withAlpha (0.5f) },
        { 0x1005006, p[3].withAlpha (0.5f) },
        { 0x1005003, p[7].withAlpha (0.4f) },
        { 0x1005004, p[7].withAlpha (0.7f) },
        { 0x1005700, p[5] },
        { 0x1005701, p[8] },
        { 0x1005800, transparent },
        { 0x1005801, transparent },
        { 0x1005812, p[4] },
        { 0x1005813, p[8] },
        { 0x1005814, p[4].withMultipliedBrightness (1.3f) },
        { 0x1005815, p[7] },
    };
    for (const auto& [id, colour] : table)
        EXPECT_EQ (sheet.findColour (id), colour) << juce::String::toHexString (id);
}

TEST_F (StyleSheetPaletteTest, PaletteScreenshots)
{
    // One sheet is reseeded for each screenshot, so each image reflects the reseeding path as
    // well.
    StyleSheet sheet;
    const std::pair<const char*, juce::Colour> shots[] = {
        { "default", StyleSheet::defaultSeedColour() },
        { "light", juce::Colour (0xffe0c070) },
        { "grey", juce::Colour (0xff808080) },
        { "dark", juce::Colour (0xff203050) },
    };
    for (const auto& [name, colour] : shots)
    {
        sheet.setSeedColour (colour);
        saveSwatches (sheet, juce::String ("palette-") + name + ".png");
    }
}
