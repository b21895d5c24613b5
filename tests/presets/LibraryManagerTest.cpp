#include "engine/SharedConstants.h"
#include "presets/LibraryManager.h"
#include "tests/common/QuenvarTest.h"

class LibraryManagerTest : public QuenvarTest
{
};

TEST_F (LibraryManagerTest, ReaderLoadsTheLibraryFilesAndClearsServerMarks)
{
    ASSERT_TRUE (libraryFolder().createDirectory());
    juce::ValueTree packs ("Packs");
    juce::ValueTree quenvar ("Quenvar");
    juce::ValueTree pack ("pack");
    pack.setProperty ("name", "Deep Bass", nullptr).setProperty ("checkedServer", true, nullptr);
    quenvar.appendChild (pack, nullptr);
    packs.appendChild (quenvar, nullptr);
    {
        juce::FileOutputStream out (libraryFolder().getChildFile ("Packs"));
        packs.writeToStream (out);
    }
    ASSERT_TRUE (libraryFolder().getChildFile ("Samples").replaceWithText ("damaged"));

    LibraryManager library;
    ASSERT_TRUE (pumpUntil ([&] { return library.isLoaded(); }, 5000));

    const juce::ScopedLock sl (library.getLock());
    const auto tree = library.getLibraryTree();
    EXPECT_EQ (tree.getNumChildren(), 5);
    EXPECT_EQ (tree.getChild (0).getType().toString(), "AudioPacks");
    const auto loadedPack = tree.getChildWithName ("Packs").getChildWithName ("Quenvar").getChild (0);
    EXPECT_EQ (loadedPack.getProperty ("name").toString(), "Deep Bass");
    EXPECT_FALSE (loadedPack.hasProperty ("checkedServer"));

    // A damaged file is kept for the user to inspect, not deleted.
    EXPECT_TRUE (libraryFolder().getChildFile ("Samples").existsAsFile());
    EXPECT_EQ (tree.getChildWithName ("Samples").getNumChildren(), 0);
}

TEST_F (LibraryManagerTest, StartsWithoutFilesAndStopsCleanly)
{
    auto library = std::make_unique<LibraryManager>();
    EXPECT_TRUE (pumpUntil ([&] { return library->isLoaded(); }, 5000));
    library.reset();
    EXPECT_FALSE (libraryFolder().exists());
}
