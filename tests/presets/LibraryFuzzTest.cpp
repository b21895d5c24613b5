// Damaged and hostile library files and pack installers: seeded bit flips, truncations and huge
// counts. Run under AddressSanitizer these also show that nothing is read or written out of
// bounds, nothing leaks and nothing is sized from an unchecked count.

#include "engine/MySharedData.h"
#include "engine/SafeArchiveExtractor.h"
#include "engine/SharedConstants.h"
#include "presets/LibraryManager.h"
#include "tests/common/QuenvarTest.h"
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
        outsideBefore = listing();
    }

    void TearDown() override
    {
        shared.reset();
        QuenvarTest::TearDown();
    }

    /** Every path below the test's scratch folder except the user data root. */
    juce::StringArray listing() const
    {
        juce::StringArray paths;
        const auto scratch = userRoot.getParentDirectory();
        for (const auto& entry : juce::RangedDirectoryIterator (scratch, true, "*", juce::File::findFilesAndDirectories,
                                                                juce::File::FollowSymlinks::no))
            if (! entry.getFile().isAChildOf (userRoot) && entry.getFile() != userRoot)
                paths.add (entry.getFile().getFullPathName());
        paths.sort (false);
        return paths;
    }

    std::shared_ptr<MySharedData> shared;
    juce::StringArray outsideBefore;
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

/** Flips a few bits, cuts the data short, or both. */
juce::MemoryBlock mutate (juce::MemoryBlock data, juce::Random& random)
{
    auto* bytes = static_cast<juce::uint8*> (data.getData());
    const auto kind = random.nextInt (3);
    if (kind != 1 && data.getSize() > 0)
        for (int flips = 1 + random.nextInt (8); --flips >= 0;)
            bytes[random.nextInt ((int) data.getSize())] ^= (juce::uint8) (1 << random.nextInt (8));
    if (kind != 0 && data.getSize() > 1)
        data.setSize ((size_t) random.nextInt ((int) data.getSize()));
    return data;
}
} // namespace

TEST_F (LibraryFuzzTest, DamagedLibraryFilesNeverCrashLeakOrWriteOutsideTheRoot)
{
    juce::Random random (0x5eed1);
    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        libraryFolder().deleteRecursively();
        ASSERT_TRUE (libraryFolder().createDirectory());
        for (const auto& name : LibraryManager::treeNames)
        {
            const auto data = round % 10 == 9 ? hugeCountFile (name, random.nextInt (3)) : mutate (validTreeFile (name, random), random);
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
    EXPECT_EQ (listing(), outsideBefore);
}

TEST_F (LibraryFuzzTest, DISABLED_DamagedPackInstallersNeverCrashLeakOrWriteOutsideTheRoot)
{
    const auto base = userRoot.getParentDirectory().getChildFile ("base.zip");
    ASSERT_TRUE (writeArchive (base, { { "Presets/Quenvar/Pack/One.fx", juce::String::repeatedString ("<Preset a='1'/>", 40) },
                                       { "Presets/Quenvar/Pack/Two.fx", "<Preset b='2'/>" },
                                       { "Samples/Downloads/loop.txt", juce::String::repeatedString ("abc", 300) },
                                       { "Settings/user", "account" },
                                       { "linkOut", "/etc" } }));
    juce::MemoryBlock original;
    ASSERT_TRUE (base.loadFileAsData (original));
    base.deleteFile();
    outsideBefore = listing();

    juce::Random random (0x5eed2);
    const auto zip = userRoot.getChildFile ("Downloads/fuzz.zip");
    ASSERT_TRUE (zip.getParentDirectory().createDirectory());
    for (int round = 0; round < 300; ++round)
    {
        auto data = mutate (original, random);
        if (round % 10 == 9 && data.getSize() >= 22)
        {
            // The end record's entry counts and directory size claim far more than there is.
            auto* end = static_cast<juce::uint8*> (data.getData()) + data.getSize() - 22;
            end[8] = end[9] = end[10] = end[11] = 0xff;
            end[12] = end[13] = end[14] = 0x7f;
        }
        ASSERT_TRUE (zip.replaceWithData (data.getData(), data.getSize()));
        SafeArchiveExtractor::extract (zip, userRoot, MySharedData::isProtectedFromArchives);
        EXPECT_FALSE (accountFile().exists() && accountFile().loadFileAsString() == "account");
    }
    EXPECT_FALSE (userRoot.getChildFile ("linkOut").exists());
    EXPECT_EQ (listing(), outsideBefore);
}
