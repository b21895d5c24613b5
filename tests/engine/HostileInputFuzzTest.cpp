// Seeded mutations of real archives and settings files through their readers: whatever the bytes,
// nothing crashes, no sanitizer or framework assertion reports, and nothing is written outside
// the data root. Run in the address and undefined-behaviour sanitizer build as well.
#include "engine/MySharedData.h"
#include "engine/SafeArchiveExtractor.h"
#include "engine/SafeValueTreeReader.h"
#include "engine/SharedConstants.h"
#include "tests/common/FuzzSupport.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/SeededMutator.h"
#include "tests/engine/TestModule.h"
#include "tests/common/ZipFixtures.h"

using namespace quenvar::test;

namespace
{
constexpr int mutationsPerReader = 3000;

class HostileInputFuzzTest : public QuenvarTest
{
};

void overwrite (const juce::File& file, const juce::MemoryBlock& data)
{
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (out.setPosition (0) && out.truncate().wasOk());
    ASSERT_TRUE (data.isEmpty() || out.write (data.getData(), data.getSize()));
}

} // namespace

TEST_F (HostileInputFuzzTest, ZipExtractor)
{
    // Names one or two byte changes away from an escape, a link, a protected file or a bad
    // encoding; stored and deflated entries; a folder entry.
    juce::MemoryBlock big (4096);
    big.fillWith ('b');
    auto seed = buildArchive ({ textEntry ("Presets/Quenvar/Pack/A.fx", "<Preset name=\"A\"/>"),
                                { "Presets/Quenvar/Pack/B.fx", big, 6 },
                                textEntry ("Folder/", ""),
                                textEntry (".a/.b/c.txt", "dots"),
                                textEntry ("a./b/protected", "guarded"),
                                textEntry ("linkish", "/etc") });

    // The archive is extracted deep inside a folder, so an entry that climbed out of its folder
    // would land where it is seen.
    const MemoryScratchFolder fuzz (userRoot);
    const auto scratch = fuzz.folder;
    const auto destination = scratch.getChildFile ("data/deep/inside/dest");
    ASSERT_TRUE (destination.createDirectory());
    ASSERT_TRUE (scratch.getChildFile ("data/deep/inside/keep.txt").replaceWithText ("keep"));
    const auto archive = scratch.getChildFile ("fuzz.zip");
    const auto before = snapshotBelow (scratch, destination);

    const auto isProtected = [&destination] (const juce::File& target) { return target == destination.getChildFile ("a./b/protected"); };

    int opened = 0, extracted = 0;
    SeededMutator mutator (30001);
    for (int i = 0; i < mutationsPerReader; ++i)
    {
        // Mostly changes in place: a shifted byte breaks every offset after it, and such an
        // archive stops at its directory.
        const auto data = mutator.mutate (seed, {}, i % 4 == 0 ? SeededMutator::Shifts::allowed : SeededMutator::Shifts::none);
        overwrite (archive, data);
        const auto result = SafeArchiveExtractor::extract (archive, destination, isProtected);
        ASSERT_LE (result.numExtracted + result.numFolders + result.numRefused + result.numFailed, SafeArchiveExtractor::maxEntries);
        ASSERT_FALSE (destination.getChildFile ("a./b/protected").exists()) << "iteration " << i;
        opened += result.opened ? 1 : 0;
        extracted += result.numExtracted > 0 ? 1 : 0;
        if (i % 200 == 199)
            ASSERT_TRUE (destination.deleteRecursively() && destination.createDirectory());
    }

    // Many mutations reach the entries rather than stopping at the directory.
    EXPECT_GT (opened, mutationsPerReader / 3);
    EXPECT_GT (extracted, mutationsPerReader / 4);
    std::cout << opened << " of " << mutationsPerReader << " archives opened, " << extracted << " extracted something" << std::endl;

    ASSERT_TRUE (archive.deleteFile());
    EXPECT_EQ (snapshotBelow (scratch, destination), before);
}

TEST_F (HostileInputFuzzTest, SettingsReader)
{
    // The data root on the memory file system (the settings file is rewritten each time).
    const MemoryScratchFolder fuzz (userRoot);
    const auto root = fuzz.folder.getChildFile ("user");
    ::setenv ("QUENVAR_USER_DATA_ROOT", root.getFullPathName().toRawUTF8(), 1);

    // A real settings file: favourites, live mode, learned keys and every parameter's child.
    TestModule module;
    module.loadSettings();
    module.setFavourite (1, "Warm Pad");
    module.setFavourite (9, "Lead");
    module.setLiveMode (true);
    module.armToRec = true;
    module.saveSettings();
    const auto file = settingsFolder().getChildFile ("TestModule.settings");
    juce::MemoryBlock seed;
    ASSERT_TRUE (file.loadFileAsData (seed));

    auto shared = getSharedData();
    auto node = shared->getSettings ("TestModule");
    const auto scratch = userRoot.getParentDirectory();
    const auto before = snapshotBelow (scratch, fuzz.folder);
    const auto beforeBeside = snapshotBelow (fuzz.folder, root);

    int parsed = 0;
    SeededMutator mutator (30002);
    for (int i = 0; i < mutationsPerReader; ++i)
    {
        // Mostly changes in place, every other one small: the format counts its lengths, and a
        // shifted byte breaks them.
        const auto data = mutator.mutate (seed, {}, i % 4 == 0 ? SeededMutator::Shifts::allowed : SeededMutator::Shifts::none,
                                          i % 2 == 0 ? 8 : 1);
        overwrite (file, data);

        // What the shared data does with a settings file at first use, then the module's load.
        const auto stored = SafeValueTreeReader::readFromFile (file);
        parsed += stored.isValid() ? 1 : 0;
        {
            const juce::ScopedLock sl (shared->getSettingsLock());
            node.removeAllProperties (nullptr);
            node.removeAllChildren (nullptr);
            if (stored.isValid())
                node.copyPropertiesAndChildrenFrom (stored, nullptr);
        }
        module.loadSettings();

        // The switch stays a switch whatever the file says.
        const auto& liveRange = module.getLiveParam().getMaxRange();
        ASSERT_EQ (liveRange.start, 0.0f) << "iteration " << i;
        ASSERT_EQ (liveRange.end, 1.0f) << "iteration " << i;
        ASSERT_EQ (module.getEnableParam().buttonMode.load() == ButtonMode::momentary, module.getLiveParam().getPlainValue() != 0.0f);

        if (i % 100 == 0)
            module.saveSettings();
    }

    // Many mutations still read as a tree and reach the module's load.
    EXPECT_GT (parsed, mutationsPerReader / 6);
    std::cout << parsed << " of " << mutationsPerReader << " settings files read as a tree" << std::endl;

    pumpFor (20);
    EXPECT_EQ (snapshotBelow (scratch, fuzz.folder), before);
    EXPECT_EQ (snapshotBelow (fuzz.folder, root), beforeBeside);
}
