// Damaged and hostile library files and downloaded pack installers, through the library itself:
// seeded mutations, truncations and huge counts. Run under AddressSanitizer these also show that
// nothing is read or written out of bounds, nothing leaks and nothing is sized from an unchecked
// count. (The extractor on its own is fuzzed with many more archives in the engine's tests.)

#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "online/API_Adaptor.h"
#include "presets/LibraryManager.h"
#include "tests/common/FuzzSupport.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/SeededMutator.h"
#include "tests/common/ZipFixtures.h"
#include "tests/presets/LibraryTestSupport.h"

#include <functional>

using namespace quenvar::test;

namespace
{
class LibraryFuzzTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        // One shared data for the whole test: notices never build another library meanwhile.
        shared = getSharedData();
        ASSERT_TRUE (pumpUntil ([this] { return shared->getLibraryManager()->isLoaded(); }, 5000));
    }

    void TearDown() override
    {
        shared.reset();
        QuenvarTest::TearDown();
    }

    /** Everything beside the user data root (the machine root, the desktop, the scratch folder). */
    juce::StringArray outside() const { return snapshotBelow (userRoot.getParentDirectory(), userRoot); }

    std::shared_ptr<MySharedData> shared;
};

/** One of the five library trees, with entries of several kinds of values and some depth. */
juce::MemoryBlock validTreeFile (const juce::String& name, juce::Random& random)
{
    juce::ValueTree tree (name);
    juce::ValueTree module ("TestModule");
    for (int i = 0; i < 12; ++i)
    {
        juce::ValueTree entry (name == "Samples" ? "Sample" : "Preset");
        entry.setProperty ("name", "Entry " + juce::String (i), nullptr);
        entry.setProperty ("id", random.nextInt (1000), nullptr);
        entry.setProperty ("path", "/audio/" + juce::String (i) + ".wav", nullptr);
        entry.setProperty ("duration", random.nextDouble() * 100.0, nullptr);
        entry.setProperty ("checkedServer", true, nullptr);
        juce::ValueTree presets ("presets");
        presets.appendChild (juce::ValueTree ("preset").setProperty ("name", "Inner", nullptr), nullptr);
        entry.appendChild (presets, nullptr);
        (i % 2 == 0 ? tree : module).appendChild (entry, nullptr);
    }
    tree.appendChild (module, nullptr);

    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

/** A tree whose counts claim far more than the file holds. */
juce::MemoryBlock hugeCountFile (const juce::String& name, int variant)
{
    juce::MemoryOutputStream out;
    out.writeString (name);
    if (variant == 0)
    {
        out.writeCompressedInt (0x7fffffff); // properties
    }
    else if (variant == 1)
    {
        out.writeCompressedInt (0);
        out.writeCompressedInt (0x7ffffff0); // children
        out.writeString ("child");
    }
    else
    {
        out.writeCompressedInt (1);
        out.writeString ("blob");
        out.writeCompressedInt (0x7ffffff0); // a value's length
        out.writeByte (5);
    }
    return out.getMemoryBlock();
}
} // namespace

TEST_F (LibraryFuzzTest, DamagedLibraryFilesNeverCrashLeakOrWriteOutsideTheRoot)
{
    const auto before = outside();
    juce::Random random (0x5eed1);
    SeededMutator mutator (0x5eed1);

    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        libraryFolder().deleteRecursively();
        ASSERT_TRUE (libraryFolder().createDirectory());
        for (const auto& name : LibraryManager::treeNames)
        {
            const auto data = round % 10 == 9 ? hugeCountFile (name, random.nextInt (3)) : mutator.mutate (validTreeFile (name, random));
            ASSERT_TRUE (libraryFolder().getChildFile (name).replaceWithData (data.getData(), data.getSize()));
        }

        {
            LibraryManager library;
            ASSERT_TRUE (pumpUntil ([&] { return library.isLoaded(); }, 10000));
            const juce::ScopedLock sl (library.getLock());
            int entries = 0;
            std::function<void (const juce::ValueTree&)> visit = [&] (const juce::ValueTree& tree) {
                ++entries;
                for (const auto& child : tree)
                    visit (child);
            };
            visit (library.getLibraryTree());
            EXPECT_GT (entries, 5);
        }

        // Whatever was damaged is aside; what is written reads back.
        for (const auto& name : LibraryManager::treeNames)
            EXPECT_TRUE (readLibraryFile (name).isValid()) << name;
    }
    EXPECT_EQ (outside(), before);
}

TEST_F (LibraryFuzzTest, DamagedPackDownloadsNeverCrashLeakOrWriteOutsideTheRoot)
{
    ASSERT_TRUE (settingsFolder().createDirectory());
    ASSERT_TRUE (accountFile().replaceWithText ("account"));
    auto seed = buildArchive ({ textEntry ("Presets/Quenvar/Pack/One.fx", juce::String::repeatedString ("<Preset a='1'/>", 40)),
                                      textEntry ("Presets/Quenvar/Pack/Two.fx", "<Preset b='2'/>"),
                                      textEntry ("Samples/Downloads/loop.txt", juce::String::repeatedString ("abc", 300)),
                                      textEntry ("Settings/user", "hijacked"),
                                      textEntry ("linkOut", "/etc") });
    ASSERT_FALSE (seed.isEmpty());
    markLinks (seed);
    const auto before = outside();

    LibraryManager library;
    ASSERT_TRUE (pumpUntil ([&] { return library.isLoaded(); }, 5000));
    SeededMutator mutator (0x5eed2);
    const auto zip = userDownloadsFolder().getChildFile ("fuzz.zip");
    ASSERT_TRUE (zip.getParentDirectory().createDirectory());

    int installedSomething = 0;
    for (int round = 0; round < 200; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        userPresetsFolder().deleteRecursively();
        const auto data = mutator.mutate (seed, {}, round % 4 == 0 ? SeededMutator::Shifts::allowed : SeededMutator::Shifts::none);
        ASSERT_TRUE (zip.replaceWithData (data.getData(), data.getSize()));
        library.getWebClient().handleReply (juce::URL (zip), zip.getFullPathName());
        library.changeListenerCallback (&library.getWebClient());
        EXPECT_FALSE (zip.exists());
        EXPECT_EQ (accountFile().loadFileAsString(), "account");
        installedSomething += userPresetsFolder().exists() ? 1 : 0;
    }
    EXPECT_GT (installedSomething, 20); // the mutations reach past the archive's structure
    EXPECT_FALSE (userRoot.getChildFile ("linkOut").exists());
    EXPECT_EQ (outside(), before);
}
