/*
 * Checks a freshly built StyleSheet: which custom colour ids it sets, the default seed and the
 * text and background it yields, the brightness point where makePalette changes branch, the accent
 * for a grey seed, reseeding, and the icons given per modulator type. Each test builds its own
 * sheet or calls the static palette function directly, so no state passes between tests.
 */
#include "tests/common/QuenvarTest.h"
#include "ui/StyleSheet.h"

class StyleSheetTest : public QuenvarTest
{
};

TEST_F (StyleSheetTest, EveryCustomIdIsSetAfterConstruction)
{
    StyleSheet sheet;
    // These ids must have a colour after construction; the ids in the next loop fall in the gaps
    // and must stay unset.
    const int used[] = { 10000, 10001, 10002, 10005, 10006, 10007, 10008, 10009, 10010, 10017, 10020, 10021,
                         10023, 10024, 10025, 10026, 10027, 10028, 10029, 10030, 10031, 10032, 10033, 10034 };
    for (auto id : used)
        EXPECT_TRUE (sheet.isColourSpecified (id)) << id;
    for (auto id : { 10003, 10004, 10011, 10016, 10018, 10019, 10022 })
        EXPECT_FALSE (sheet.isColourSpecified (id)) << id;

    EXPECT_EQ (sheet.findColour (StyleColourIds::yellowColourId), juce::Colour (0xffffff00));
    EXPECT_EQ (sheet.findColour (StyleColourIds::lightBlueColourId), juce::Colour (0xffadd8e6));
    // A new sheet starts from the default seed, stored unchanged as the seed colour.
    EXPECT_EQ (sheet.findColour (StyleColourIds::seedColourId), StyleSheet::defaultSeedColour());
}

TEST_F (StyleSheetTest, DefaultSeedIsDarkWithLightText)
{
    const auto seed = StyleSheet::defaultSeedColour();
    // The default seed is dark, which puts a new sheet on the dark branch.
    EXPECT_NEAR (seed.getBrightness(), 0.1f, 0.01f);
    EXPECT_NEAR (seed.getSaturation(), 0.25f, 0.03f); // 8-bit channels at this low brightness

    StyleSheet sheet;
    const auto background = sheet.findColour (StyleColourIds::backgroundColourId);
    const auto text = sheet.findColour (StyleColourIds::textColourId);
    EXPECT_LT (background.getBrightness(), 0.3f);
    EXPECT_GT (text.getBrightness(), 0.8f);
    EXPECT_NEAR (text.getFloatAlpha(), 0.9f, 0.01f);
}

TEST_F (StyleSheetTest, PaletteBranchesAtHalfBrightnessAndIgnoresAlpha)
{
    const auto light = StyleSheet::makePalette (juce::Colour::fromHSV (0.6f, 0.5f, 0.5f, 1.0f));
    // Both seeds share hue and saturation and differ only in brightness, so they isolate the 0.5
    // branch point.
    const auto dark = StyleSheet::makePalette (juce::Colour::fromHSV (0.6f, 0.5f, 0.4999f, 1.0f));
    // Light seeds get a mid background and darker panels; dark seeds a dark background and
    // brighter panels.
    EXPECT_LT (light[4].getBrightness(), light[2].getBrightness());
    EXPECT_GT (dark[4].getBrightness(), dark[2].getBrightness());
    // Dark background brightness follows 0.3 times the seed brightness plus 0.1: 0.4999 * 0.3 +
    // 0.1 is about 0.25.
    EXPECT_NEAR (dark[2].getBrightness(), 0.4999f * 0.3f + 0.1f, 0.01f);
    EXPECT_NEAR (light[2].getBrightness(), 0.5f, 0.01f);

    const auto seed = juce::Colour (0xff336699);
    EXPECT_EQ (StyleSheet::makePalette (seed.withAlpha (0.3f)), StyleSheet::makePalette (seed));
    const auto p = StyleSheet::makePalette (seed);
    EXPECT_EQ (p[8], p[9]);
    EXPECT_EQ (p[13], p[8]);
    EXPECT_EQ (p[14], p[5]);
}

TEST_F (StyleSheetTest, GreySeedStillGivesAnAccentWithHue)
{
    const auto p = StyleSheet::makePalette (juce::Colour (0xff808080));
    // The background keeps the grey seed's zero saturation; only the accent gains a hue.
    EXPECT_NEAR (p[2].getSaturation(), 0.0f, 0.01f);
    EXPECT_GT (p[7].getSaturation(), 0.3f);
}

TEST_F (StyleSheetTest, ReseedingReplacesColoursAndIconsFollowTheText)
{
    StyleSheet sheet;
    sheet.setSeedColour (juce::Colours::orange);
    const auto first = sheet.findColour (StyleColourIds::panelColourId);
    const auto closeFill = sheet.closeIcon.getFill().colour;
    const auto muteFill = sheet.muteIcon.getFill().colour;
    // Reseeding with the same colour must reproduce the same panel colour.
    sheet.setSeedColour (juce::Colours::orange);
    EXPECT_EQ (sheet.findColour (StyleColourIds::panelColourId), first);

    sheet.setSeedColour (juce::Colours::darkblue);
    EXPECT_NE (sheet.findColour (StyleColourIds::panelColourId), first);
    // The close icon follows the text colour, while the mute icon keeps its fill across seeds.
    EXPECT_NE (sheet.closeIcon.getFill().colour, closeFill);
    EXPECT_EQ (sheet.muteIcon.getFill().colour, muteFill);
    EXPECT_EQ (sheet.findColour (juce::Label::textColourId), sheet.getPalette()[8]);
    // Framework widget ids are refreshed on reseed too, not only the custom ids.
    EXPECT_EQ (sheet.findColour (juce::PopupMenu::backgroundColourId), sheet.getPalette()[3].withAlpha (0.99f));
}

TEST_F (StyleSheetTest, ModulatorTypeIcons)
{
    StyleSheet sheet;
    // Types 0 to 8 each have a path; anything outside that range, above or below, gives an empty
    // path.
    for (int type = 0; type <= 8; ++type)
        EXPECT_FALSE (sheet.getModTypeIconPath (type).isEmpty()) << type;
    EXPECT_TRUE (sheet.getModTypeIconPath (9).isEmpty());
    EXPECT_TRUE (sheet.getModTypeIconPath (-1).isEmpty());
    // Types 2 and 6 share one icon, while 5 and 7 get different ones.
    EXPECT_EQ (sheet.getModTypeIcon (2), sheet.getModTypeIcon (6));
    EXPECT_NE (sheet.getModTypeIcon (5), sheet.getModTypeIcon (7));
    EXPECT_FALSE (sheet.lightningIcon.getPath().isEmpty());
    EXPECT_FALSE (sheet.modulatorIcon.getPath().isEmpty());
    EXPECT_FALSE (sheet.cycleIcon.getPath().isEmpty());
}
