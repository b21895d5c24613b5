#include "engine/SharedConstants.h"
#include "presets/PresetFiles.h"
#include "tests/common/QuenvarTest.h"
#include "tests/engine/TestModule.h"

class PresetFilesTest : public QuenvarTest
{
protected:
    juce::File write (const juce::File& root, const juce::String& relativePath, juce::Time modified)
    {
        auto file = root.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("<Preset name=\"x\"/>");
        file.setLastModificationTime (modified);
        return file;
    }
};

TEST_F (PresetFilesTest, DisplayNames)
{
    const std::pair<const char*, const char*> cases[] = {
        { "my_preset", "My Preset" }, { "deepBass", "Deep Bass" }, { "Warm Pad", "Warm Pad" },
        { "fooBar_baz", "Foo Bar Baz" }, { "", "" }, { "_a", " A" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ (toDisplayName (in), juce::String (out)) << in;
}

TEST_F (PresetFilesTest, FindsTheNewestCopyUserFolderFirst)
{
    const auto now = juce::Time::getCurrentTime();
    write (userPresetsFolder(), "Quenvar/Core/Deep Bass.fx", now - juce::RelativeTime::hours (2));
    const auto newer = write (userPresetsFolder(), "Quenvar/User/Deep Bass.fx", now - juce::RelativeTime::hours (1));
    write (machinePresetsFolder(), "Quenvar/Factory/Deep Bass.fx", now);
    const auto machineOnly = write (machinePresetsFolder(), "Quenvar/Factory/Lead.fx", now);

    EXPECT_EQ (findPresetFile ("Quenvar", "deepBass"), newer);
    EXPECT_EQ (findPresetFile ("Quenvar", "Deep Bass"), newer);
    EXPECT_EQ (findPresetFile ("Quenvar", "Lead"), machineOnly);
    EXPECT_FALSE (findPresetFile ("Quenvar", "Missing").existsAsFile());
    EXPECT_FALSE (findPresetFile ("Other", "Lead").existsAsFile());
}

TEST_F (PresetFilesTest, NamesFromOutsideStayInsideTheirFolder)
{
    write (userPresetsFolder(), "Secret.fx", juce::Time::getCurrentTime());
    write (userPresetsFolder(), "Quenvar/User/a*.fx", juce::Time::getCurrentTime());

    EXPECT_FALSE (findPresetFile ("Quenvar", "../Secret").existsAsFile());
    EXPECT_FALSE (findPresetFile ("..", "Secret").existsAsFile());
    EXPECT_FALSE (findPresetFile ("Quenvar", "*").existsAsFile()) << "wildcards are matched literally";
}

TEST_F (PresetFilesTest, UnreadablePresetFilesAreKept)
{
    quenvar::test::TestModule module;
    const auto bad = userPresetsFolder().getChildFile ("TestModule/User/Broken.fx");
    bad.getParentDirectory().createDirectory();
    bad.replaceWithText ("this is not xml");
    EXPECT_FALSE (module.readPresetFile (bad).isValid());
    EXPECT_TRUE (bad.existsAsFile());

    const auto noAttributes = bad.getSiblingFile ("Empty.fx");
    noAttributes.replaceWithText ("<Preset/>");
    EXPECT_FALSE (module.readPresetFile (noAttributes).isValid());
    EXPECT_TRUE (noAttributes.existsAsFile());
}

TEST_F (PresetFilesTest, LoadingAPresetSetsTheMetaTreeAndTheAskedFlag)
{
    quenvar::test::TestModule module;
    const auto file = userPresetsFolder().getChildFile ("TestModule/User/Deep Bass.fx");
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("<Preset name=\"Deep Bass\" pack=\"User\"/>");

    EXPECT_TRUE (module.getLoadedPresetName().isEmpty());
    module.loadPreset ("deepBass", false);
    EXPECT_TRUE (module.presetAskedFor);
    EXPECT_EQ (module.getLoadedPresetName(), "Deep Bass");

    module.resetPresetMeta();
    EXPECT_TRUE (module.getLoadedPresetName().isEmpty());
    EXPECT_EQ (module.getPresetMeta().getType().toString(), "meta");
}
