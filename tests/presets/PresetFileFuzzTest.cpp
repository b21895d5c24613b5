// Seeded mutations of a real preset file through the preset reader and import: whatever the
// text, nothing crashes, no sanitizer or framework assertion reports, nothing outside the data
// root is read into a preset or written. Run in the address and undefined-behaviour sanitizer
// build as well.
#include "presets/PresetFiles.h"
#include "tests/common/FuzzSupport.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/SeededMutator.h"
#include "tests/engine/TestModule.h"
#include "tests/presets/PresetTestSupport.h"

using namespace quenvar::test;

namespace
{
class PresetFileFuzzTest : public QuenvarTest
{
};

bool anyPropertyContains (const juce::ValueTree& tree, const juce::String& text)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (tree.getProperty (tree.getPropertyName (i)).toString().contains (text))
            return true;
    for (const auto& child : tree)
        if (anyPropertyContains (child, text))
            return true;
    return false;
}
} // namespace

TEST_F (PresetFileFuzzTest, PresetReaderAndImport)
{
    // The data root on the memory file system (the preset file is rewritten and moved each time).
    const MemoryScratchFolder fuzz (userRoot);
    const auto root = fuzz.folder.getChildFile ("user");
    ::setenv ("QUENVAR_USER_DATA_ROOT", root.getFullPathName().toRawUTF8(), 1);

    const auto secret = fuzz.folder.getChildFile ("secret.txt");
    ASSERT_TRUE (secret.replaceWithText ("TOPSECRET"));

    // A real preset file as a save writes it.
    TestModule module;
    auto meta = module.getPresetMeta();
    meta.setProperty ("name", "Seed", nullptr);
    meta.setProperty ("pack", "Core", nullptr);
    meta.setProperty ("tags", "warm,pad", nullptr);
    meta.setProperty ("comments", juce::String (juce::CharPointer_UTF8 ("A & B <seed> \"quoted\" caf\xc3\xa9\ttab")), nullptr);
    ASSERT_TRUE (module.savePreset());
    juce::MemoryBlock seed;
    ASSERT_TRUE (testModulePresets ("User").getChildFile ("Seed.fx").loadFileAsData (seed));

    const juce::StringArray snippets { "<!DOCTYPE Preset [<!ENTITY % p SYSTEM \"" + secret.getFullPathName() + "\"> <!ENTITY c %p; >]>",
                                       "&c;", "&#x10FFFF;", "&#99999999999;", "&#0;", "&", "&amp;", "<a>", "</a>", "<a/>",
                                       "<![CDATA[", "]]>", "<!--", "-->", "<?", "?>", "\"", "'", "=", "pack=\"../..\" ",
                                       "name=\"../../x\" " };

    // Loose in the module's folder, so that each import also moves the file into its pack.
    const auto file = testModulePresets().getChildFile ("Fuzz.fx");
    const auto scratch = userRoot.getParentDirectory();
    const auto before = snapshotBelow (scratch, fuzz.folder);
    const auto beforeBeside = snapshotBelow (fuzz.folder, root);

    int accepted = 0;
    SeededMutator mutator (30003);
    for (int i = 0; i < 3000; ++i)
    {
        // Every other mutation is small, so that many still read as a preset and reach the import.
        const auto data = mutator.mutate (seed, snippets, SeededMutator::Shifts::allowed, i % 2 == 0 ? 8 : 1);
        {
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk() && out.setPosition (0) && out.truncate().wasOk());
            ASSERT_TRUE (data.isEmpty() || out.write (data.getData(), data.getSize()));
        }

        const auto tree = module.readPresetFile (file);
        accepted += tree.isValid() ? 1 : 0;
        ASSERT_FALSE (anyPropertyContains (tree, "TOPSECRET")) << "iteration " << i;
        module.importPresetFile (file);
    }

    // Many mutations still read as a preset and reach the import.
    EXPECT_GT (accepted, 3000 / 6);
    std::cout << accepted << " of 3000 mutated presets read" << std::endl;
    EXPECT_FALSE (anyPropertyContains (module.getPresetsTree(), "TOPSECRET"));
    EXPECT_EQ (snapshotBelow (scratch, fuzz.folder), before);
    EXPECT_EQ (snapshotBelow (fuzz.folder, root), beforeBeside);
}
