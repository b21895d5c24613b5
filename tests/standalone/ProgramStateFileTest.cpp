// The program's own state file: the effect's sound stored at close and restored at the next start;
// a damaged file is set aside whole and the effect starts from its defaults.
#include "dsp/QuenvarProcessor.h"
#include "engine/SharedConstants.h"
#include "standalone/ProgramStateFile.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/SmallVolume.h"

namespace
{
class ProgramStateFileTest : public QuenvarTest
{
protected:
    // Restoring can start loads that finish later, so this pumps the message loop for up to 5000
    // ms until the processor is no longer loading, and fails the test if it never stops.
    void waitForLoads (InternalPlugin& module)
    {
        ASSERT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading(); }, 5000));
    }

    /** A sound far from the defaults: every product control moved, another wave, a link. */
    void shape (QuenvarProcessor& source)
    {
        // Alternates high and low values so that neighbouring controls differ: index 0 gets 0.8, 1
        // gets 0.14, 2 gets 0.74 and 3 gets 0.22.
        for (int i = 0; i < QuenvarProcessor::numProductParams; ++i)
            source.params[i]->setNormalisedValue (i % 2 == 0 ? 0.8f - 0.03f * (float) i : 0.1f + 0.04f * (float) i, Notify::yes, 0.0);
        // A wave type that is checked again after every restore.
        source.getCarrier().getGenerator()->setWaveType (3);
        // The modulation list is changed under its own lock; the link targets the chorus depth
        // control so that the restore can be checked to re-point it.
        const juce::ScopedLock sl (source.getMods().getLock());
        source.getMods()[0]->links.add ({ source.params[QuenvarProcessor::chorusDepthIndex], 0.3f });
    }
};
} // namespace

TEST_F (ProgramStateFileTest, TheStoredSoundComesBackInAFreshProcessor)
{
    // The store is named after the program; the expected path is Quenvar.state in the settings
    // folder.
    auto file = ProgramStateFile::forProgram ("Quenvar");
    EXPECT_EQ (file.getFile(), settingsFolder().getChildFile ("Quenvar.state"));

    {
        QuenvarProcessor fresh;
        // Before anything is stored, restore reports nothingStored rather than damage.
        EXPECT_EQ (file.restoreInto (fresh), ProgramStateFile::Restored::nothingStored);
    }

    QuenvarProcessor source;
    shape (source);
    pumpFor (100); // the sub-modules follow their controls on the message thread
    ASSERT_TRUE (file.storeFrom (source));
    ASSERT_TRUE (file.getFile().existsAsFile());
    EXPECT_FALSE (file.getFile().getSiblingFile ("Quenvar.settings").existsAsFile()) << "the shared settings file is not the store";

    QuenvarProcessor restored;
    EXPECT_EQ (file.restoreInto (restored), ProgramStateFile::Restored::restored);
    // Restore may finish asynchronously, so values are read only after the loads end.
    waitForLoads (restored);
    for (int i = 0; i < QuenvarProcessor::numProductParams; ++i)
        EXPECT_NEAR (restored.params[i]->getValue(), source.params[i]->getValue(), 1.0e-5f) << restored.params[i]->getName (100);
    EXPECT_EQ (restored.getCarrier().getGenerator()->getWaveType(), 3);
    const juce::ScopedLock sl (restored.getMods().getLock());
    ASSERT_EQ (restored.getMods()[0]->links.size(), 1);
    // The link must point at the restored processor's own parameter, not at the source's, so
    // restore resolves targets again.
    EXPECT_EQ (restored.getMods()[0]->links[0].target.get(), restored.params[QuenvarProcessor::chorusDepthIndex]);
}

TEST_F (ProgramStateFileTest, ADamagedFileIsSetAsideWholeAndTheDefaultsStay)
{
    juce::MemoryBlock good;
    {
        QuenvarProcessor source;
        shape (source);
        pumpFor (100);
        // The good state comes straight from a processor, so cutting it in half gives a realistic
        // truncated file.
        source.getStateInformation (good);
    }
    // A readable serialized tree of another type: bytes that decode yet are not a sound.
    juce::ValueTree foreign ("settings");
    foreign.setProperty ("width", 800, nullptr);
    juce::MemoryOutputStream foreignBytes;
    foreign.writeToStream (foreignBytes);

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
    };
    const Case cases[] = {
        { "empty", {} },
        { "text", juce::MemoryBlock ("not a state at all", 18) },
        { "cut in half", juce::MemoryBlock (good.getData(), good.getSize() / 2) },
        { "another tree", foreignBytes.getMemoryBlock() },
    };

    // Each case writes its bytes at the store's path, restores into a new processor, then checks
    // that processor and the set-aside copy.
    for (const auto& c : cases)
    {
        auto file = ProgramStateFile::forProgram ("Quenvar");
        // The settings folder may not exist yet, and a file cannot be written into a missing
        // folder.
        ASSERT_TRUE (file.getFile().getParentDirectory().createDirectory());
        // (the framework deletes a file it is asked to fill with nothing)
        ASSERT_TRUE (c.bytes.isEmpty() ? file.getFile().create().wasOk() : file.getFile().replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        ASSERT_TRUE (file.getFile().existsAsFile());

        QuenvarProcessor target;
        // The defaults are read before the restore so that the check after it shows no value was
        // applied, not even partly.
        std::vector<float> defaults;
        for (int i = 0; i < QuenvarProcessor::numProductParams; ++i)
            defaults.push_back (target.params[i]->getValue());

        // Every damaged form gives the same outcome, damagedSetAside.
        EXPECT_EQ (file.restoreInto (target), ProgramStateFile::Restored::damagedSetAside) << c.what;
        waitForLoads (target);
        for (int i = 0; i < QuenvarProcessor::numProductParams; ++i)
            EXPECT_EQ (target.params[i]->getValue(), defaults[(size_t) i]) << c.what << ": " << target.params[i]->getName (100);

        // Kept whole beside the store, and out of the next start's way.
        EXPECT_FALSE (file.getFile().exists()) << c.what;
        // The set-aside copy must hold exactly the bytes written, even in the empty case. It is
        // deleted afterwards so that the next case starts with neither file.
        juce::MemoryBlock kept;
        ASSERT_TRUE (file.getSetAsideFile().existsAsFile()) << c.what;
        EXPECT_TRUE (file.getSetAsideFile().loadFileAsData (kept));
        EXPECT_EQ (kept, c.bytes) << c.what;
        EXPECT_TRUE (file.getSetAsideFile().deleteFile());
    }
}

TEST_F (ProgramStateFileTest, AFolderInTheStoresPlaceIsSetAsideSoThatTheSoundCanBeStored)
{
    // Left there by hand or by another program: with it in place no sound could ever be stored.
    auto file = ProgramStateFile::forProgram ("Quenvar");
    // A folder holding a file sits at the store's path, so setting it aside must move a whole
    // directory.
    ASSERT_TRUE (file.getFile().createDirectory());
    ASSERT_TRUE (file.getFile().getChildFile ("notes.txt").replaceWithText ("mine"));

    QuenvarProcessor target;
    // A folder counts as damage just as unreadable bytes do.
    EXPECT_EQ (file.restoreInto (target), ProgramStateFile::Restored::damagedSetAside);
    ASSERT_TRUE (file.getSetAsideFile().isDirectory());
    EXPECT_EQ (file.getSetAsideFile().getChildFile ("notes.txt").loadFileAsString(), "mine");

    QuenvarProcessor source;
    shape (source);
    pumpFor (100);
    // Once the folder has moved, storing writes a regular file at the freed path.
    ASSERT_TRUE (file.storeFrom (source));
    QuenvarProcessor restored;
    EXPECT_EQ (file.restoreInto (restored), ProgramStateFile::Restored::restored);
    waitForLoads (restored);
    EXPECT_EQ (restored.getCarrier().getGenerator()->getWaveType(), 3);
}

TEST_F (ProgramStateFileTest, OnAFullDiskTheStoredSoundStaysByteForByte)
{
    // The "Settings" folder on a small volume that something else has filled.
    const quenvar::test::SmallVolume volume (settingsFolder(), (juce::int64) 4 << 20, 0);
    // The volume holds 4 << 20 = 4194304 bytes.
    auto file = ProgramStateFile::forProgram ("Quenvar");

    QuenvarProcessor processor;
    shape (processor);
    pumpFor (100);
    ASSERT_TRUE (file.storeFrom (processor));
    juce::MemoryBlock earlier;
    // The bytes of the first store are the reference that every failed store is compared with.
    ASSERT_TRUE (file.getFile().loadFileAsData (earlier));

    // Another sound since.
    processor.getCarrier().getGenerator()->setWaveType (5);
    {
        const juce::ScopedLock sl (processor.getMods().getLock());
        processor.getMods()[0]->links.add ({ processor.params[QuenvarProcessor::flangerFeedbackIndex], 0.6f });
    }
    pumpFor (100);
    juce::MemoryBlock now;
    processor.getStateInformation (now);
    // The sound must have changed, or a failed store could not be told apart from one that wrote
    // the same bytes.
    ASSERT_NE (now, earlier);

    // Run for each full-disk situation: the store must report failure and leave the earlier bytes
    // intact, with only the store and the filler in the folder.
    const auto storeFails = [&] (const std::string& what) {
        SCOPED_TRACE (what);
        EXPECT_FALSE (file.storeFrom (processor));
        juce::MemoryBlock kept;
        EXPECT_TRUE (file.getFile().loadFileAsData (kept));
        EXPECT_EQ (kept.getSize(), earlier.getSize());
        EXPECT_TRUE (kept == earlier) << "the bytes differ";
        // Nothing half-written is left beside it either.
        for (const auto& f : settingsFolder().findChildFiles (juce::File::findFiles, false))
            EXPECT_TRUE (f == file.getFile() || f.getFileName() == "filler") << f.getFileName();
    };

    // Calls storeFails once for each full-disk situation the volume sets up, given the store file
    // and the size the new state needs.
    volume.forEachFullDisk (file.getFile(), (juce::int64) now.getSize(), storeFails);

    // With room again, the new sound is stored whole.
    ASSERT_TRUE (file.storeFrom (processor));
    juce::MemoryBlock stored;
    ASSERT_TRUE (file.getFile().loadFileAsData (stored));
    // Equality with the processor's current state shows that the stored file is complete.
    EXPECT_EQ (stored, now);
}
