// The content rescanner's steps on a module of their own: which presets an export takes and
// where it puts them, and how a new mode stops the running one.
#include "tests/engine/TestModule.h"
#include "tests/online/WebServiceTest.h"
#include "tests/presets/LibraryTestSupport.h"
#include "tests/presets/PresetTestSupport.h"

#include "engine/SharedConstants.h"
#include "presets/PresetSearcher.h"
#include "presets/Preset_Scanner.h"
#include "tests/common/SmallVolume.h"

#include <atomic>
#include <thread>

using namespace quenvar::test;

namespace
{
class PresetExportTest : public WebServiceTest
{
protected:
    void SetUp() override
    {
        WebServiceTest::SetUp();
        InternalPlugin::setLastRequestedDownload ({});
    }

    void TearDown() override
    {
        scanner.reset();
        module.reset();
        WebServiceTest::TearDown();
    }

    /** The module, its folders listed by its searcher, and a rescanner of it whose steps the test
        calls on its own thread. */
    void makeModule()
    {
        module = std::make_unique<TestModule>();
        module->setAsMasterProcessor (true);
        setDeveloperMode (*module, true);
        auto* searcher = module->getPresetSearcher();
        ASSERT_TRUE (pumpUntil ([searcher] { return searcher->done.load() && ! searcher->isThreadRunning(); }, 10000));
        ASSERT_TRUE (pumpUntil ([this] { return ! module->isLoadingOrSaving(); }));
        scanner = std::make_unique<InternalPlugin::Preset_Scanner> (*module);
    }

    /** Runs a step of the rescanner on a thread of its own, as the rescanner's thread does (a load
        waits for the message loop, which runs here meanwhile). */
    void onWorker (const std::function<void()>& step)
    {
        std::atomic<bool> finished { false };
        std::thread worker ([&] {
            step();
            finished = true;
        });
        EXPECT_TRUE (pumpUntil ([&] { return finished.load(); }, 60000));
        worker.join();
    }

    juce::File packFolder (const juce::String& pack) const
    {
        return desktop.getChildFile ("pack_installers/TestModule").getChildFile (pack);
    }

    std::unique_ptr<TestModule> module;
    std::unique_ptr<InternalPlugin::Preset_Scanner> scanner;
};
} // namespace

TEST_F (PresetExportTest, OnlyPresetsOfPackFoldersGoAndEachToItsPathBelowItsOwnRoot)
{
    writePresetFixture (testModulePresets ("User").getChildFile ("Mine.fx"), "Mine", { { "pack", "User" } });
    writePresetFixture (testModulePresets().getChildFile ("Loose.fx"), "Loose", { { "pack", "Core" } });
    const auto deep = writePresetFixture (machinePresetsFolder().getChildFile ("TestModule/Core/Deep.fx"), "Deep", { { "pack", "Core" } });
    const auto kept = writePresetFixture (testModulePresets ("Core").getChildFile ("Kept.fx"), "Kept", { { "pack", "Core" } });
    makeModule();

    // An export that is there already is not written again.
    const auto keptTarget = packFolder ("Core").getChildFile ("Presets/TestModule/Core/Kept.fx");
    ASSERT_TRUE (keptTarget.getParentDirectory().createDirectory());
    ASSERT_TRUE (keptTarget.replaceWithText ("exported before"));

    for (const auto* name : { "Mine", "Loose", "Deep", "Kept", "Nowhere", "" })
        onWorker ([&] { scanner->exportPreset (name); });

    // The machine-wide preset lies below the machine root as the user's below theirs, so an
    // installer puts it where a user preset of its pack goes; nothing lands outside its pack.
    EXPECT_EQ (listFilesBelow (desktop.getChildFile ("pack_installers")),
               juce::StringArray ({ "TestModule/Core/Presets/TestModule/Core/Deep.fx", "TestModule/Core/Presets/TestModule/Core/Kept.fx" }));
    EXPECT_EQ (fileBytes (packFolder ("Core").getChildFile ("Presets/TestModule/Core/Deep.fx")), fileBytes (deep));
    EXPECT_EQ (keptTarget.loadFileAsString(), "exported before");
    EXPECT_TRUE (kept.existsAsFile());
}

TEST_F (PresetExportTest, APresetWhosePackIsNotItsFolderIsSavedIntoItsFolderFirst)
{
    writePresetFixture (testModulePresets ("Core").getChildFile ("Moved.fx"), "Moved", { { "pack", "Elsewhere" } });
    makeModule();

    onWorker ([&] { scanner->exportPreset ("Moved"); });

    const auto exported = packFolder ("Core").getChildFile ("Presets/TestModule/Core/Moved.fx");
    ASSERT_TRUE (exported.existsAsFile());
    EXPECT_EQ (module->readPresetFile (exported).getProperty ("pack").toString(), "Core");
    EXPECT_EQ (module->readPresetFile (testModulePresets ("Core").getChildFile ("Moved.fx")).getProperty ("pack").toString(), "Core");
    EXPECT_TRUE (service->getLog ("/presets/upload_preset/").empty()) << "an export saves without uploading";
}

TEST_F (PresetExportTest, RefreshingAllSkipsAPresetThatDoesNotLoad)
{
    // In the list's order: "Alpha" loads, then the damaged "Broken" does not.
    writePresetFixture (testModulePresets ("Core").getChildFile ("Alpha.fx"), "Alpha", { { "pack", "Core" } });
    ASSERT_TRUE (testModulePresets ("Core").getChildFile ("Broken.fx").replaceWithText ("<Preset name=\"Broken\" pack=\"Core\""));
    makeModule();
    module->setPresetList ({ "Alpha", "Broken" });
    ASSERT_EQ (module->getPresetList(), juce::StringArray ({ "Alpha", "Broken" }));
    service->clearLog();

    onWorker ([&] { scanner->refreshAll(); });

    // "Broken" left "Alpha" loaded: that is not saved and uploaded a second time in its place.
    juce::StringArray uploaded;
    for (const auto& entry : service->getLog ("/presets/upload_preset/"))
        uploaded.add (entry.formValue ("name"));
    EXPECT_EQ (uploaded, juce::StringArray ({ "Alpha" }));
}

TEST_F (PresetExportTest, APresetThatDoesNotLoadLeavesTheLoadedOneAsItWas)
{
    // The export learns an unknown pack by loading the preset. When the load does not happen (a
    // damaged file), the loaded preset is another one: its record must not be given this folder's
    // pack and saved, and nothing is exported.
    const auto other = writePresetFixture (testModulePresets ("Keep").getChildFile ("Other.fx"), "Other", { { "pack", "Keep" } });
    const auto broken = testModulePresets ("Core").getChildFile ("Broken.fx");
    ASSERT_TRUE (broken.create().wasOk() && broken.replaceWithText ("<Preset name=\"Broken\" pack=\"Core\""));
    makeModule();
    module->loadPreset ("Other", InternalPlugin::IfAlreadyLoaded::reload);
    ASSERT_TRUE (pumpUntil ([this] { return module->getLoadedPresetName() == "Other" && ! module->isLoadingOrSaving(); }, 10000));
    const auto otherBytes = fileBytes (other);

    onWorker ([&] { scanner->exportPreset ("Broken"); });
    pumpFor (100);

    EXPECT_EQ (module->getLoadedPresetName(), "Other");
    EXPECT_EQ (module->getPresetMeta().getProperty ("pack").toString(), "Keep");
    EXPECT_EQ (fileBytes (other), otherBytes);
    EXPECT_FALSE (testModulePresets ("Core").getChildFile ("Other.fx").exists());
    EXPECT_TRUE (listFilesBelow (desktop.getChildFile ("pack_installers")).isEmpty());
}

TEST_F (PresetExportTest, ARefreshSavesAndUploadsOnlyThePresetsThatLoaded)
{
    // A refresh loads each listed preset, asks the service about it, saves and uploads it. A
    // preset that does not load (a damaged file) leaves another one loaded: that one is neither
    // saved nor uploaded in its place, and the damaged file stays as it is.
    writePresetFixture (testModulePresets ("Keep").getChildFile ("Other.fx"), "Other", { { "pack", "Keep" } });
    writePresetFixture (testModulePresets ("Core").getChildFile ("Good.fx"), "Good", { { "pack", "Core" } });
    const auto broken = writePresetFixture (testModulePresets ("Core").getChildFile ("Broken.fx"), "Broken", { { "pack", "Core" } });
    makeModule();
    module->rescanPresetFolders();
    ASSERT_TRUE (pumpUntil ([this] { return module->getPresetList().size() == 3 && ! module->getPresetSearcher()->isThreadRunning(); }, 10000))
        << module->getPresetList().joinIntoString (",");
    module->loadPreset ("Other", InternalPlugin::IfAlreadyLoaded::reload);
    ASSERT_TRUE (pumpUntil ([this] { return module->getLoadedPresetName() == "Other" && ! module->isLoadingOrSaving(); }, 10000));
    // Damaged after the library listed it.
    ASSERT_TRUE (broken.replaceWithText ("<Preset name=\"Broken\" pack=\"Core\""));
    const auto brokenBytes = fileBytes (broken);

    const auto uploadedNames = [this] {
        juce::StringArray names;
        for (const auto& entry : service->getLog ("/presets/upload_preset/"))
            for (const auto& file : entry.files)
                names.add (juce::File::createFileWithoutCheckingPath (file.fileName).getFileNameWithoutExtension());
        return names;
    };
    service->clearLog();
    onWorker ([&] { scanner->refreshAll(); });
    pumpFor (100);

    auto names = uploadedNames();
    names.sort (true);
    EXPECT_EQ (names.joinIntoString (","), "Good,Other") << "each preset that loaded goes up once";
    EXPECT_EQ (fileBytes (broken), brokenBytes);
}

TEST_F (PresetExportTest, ZipsHoldEachPackFolderAtItsPathsAndReplaceOlderOnes)
{
    makeModule();
    const auto core = packFolder ("Core");
    ASSERT_TRUE (core.getChildFile ("Presets/TestModule/Core/A.fx").getParentDirectory().createDirectory());
    ASSERT_TRUE (core.getChildFile ("Presets/TestModule/Core/A.fx").replaceWithText ("a"));
    ASSERT_TRUE (core.getChildFile ("Downloads/clip.wav").getParentDirectory().createDirectory());
    ASSERT_TRUE (core.getChildFile ("Downloads/clip.wav").replaceWithText ("clip"));
    const auto zip = core.getSiblingFile ("Core.zip");
    ASSERT_TRUE (zip.replaceWithText ("an older installer"));

    scanner->zipPackInstallers();

    juce::ZipFile archive (zip);
    juce::StringArray names;
    for (int i = 0; i < archive.getNumEntries(); ++i)
        names.add (archive.getEntry (i)->filename);
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "Downloads/clip.wav", "Presets/TestModule/Core/A.fx" }));
}

TEST_F (PresetExportTest, OnAFullDiskTheOlderZipStaysByteForByte)
{
    makeModule();
    // The module's export folder on a small volume that something else has filled.
    const auto core = packFolder ("Core");
    const SmallVolume volume (core.getParentDirectory(), (juce::int64) 4 << 20, 0);
    const auto zip = core.getSiblingFile ("Core.zip");

    // Noise, which the zip cannot make smaller.
    juce::Random random (55);
    const auto putNoise = [&] (const juce::String& path, int bytes) {
        juce::MemoryBlock noise ((size_t) bytes);
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        const auto file = core.getChildFile (path);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (noise.getData(), noise.getSize()));
    };
    putNoise ("Presets/TestModule/Core/A.fx", 12000);
    scanner->zipPackInstallers();
    juce::MemoryBlock earlier;
    ASSERT_TRUE (zip.loadFileAsData (earlier));
    ASSERT_GT (earlier.getSize(), 12000u);

    // A second preset since: the new zip is about twice the older one.
    putNoise ("Presets/TestModule/Core/B.fx", 12000);

    const auto zipFails = [&] (const std::string& what) {
        SCOPED_TRACE (what);
        scanner->zipPackInstallers();
        juce::MemoryBlock kept;
        EXPECT_TRUE (zip.loadFileAsData (kept));
        EXPECT_EQ (kept.getSize(), earlier.getSize());
        EXPECT_TRUE (kept == earlier) << "the bytes differ";
        // Nothing half-written is left beside it either.
        for (const auto& f : core.getParentDirectory().findChildFiles (juce::File::findFiles, false))
            EXPECT_TRUE (f == zip || f.getFileName() == "filler") << f.getFileName();
    };

    volume.forEachFullDisk (zip, (juce::int64) earlier.getSize() * 2, zipFails);

    // With room again, the new zip replaces the older one, whole.
    scanner->zipPackInstallers();
    juce::ZipFile archive (zip);
    ASSERT_EQ (archive.getNumEntries(), 2);
    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        std::unique_ptr<juce::InputStream> entry (archive.createStreamForEntry (i));
        ASSERT_TRUE (entry != nullptr);
        juce::MemoryBlock unpacked;
        entry->readIntoMemoryBlock (unpacked);
        EXPECT_EQ (unpacked.getSize(), 12000u) << archive.getEntry (i)->filename;
    }
}

TEST_F (PresetExportTest, ALinkRoundToAFolderAboveEndsAndEachFileGoesOnce)
{
    makeModule();
    const auto core = packFolder ("Core");
    const auto presets = core.getChildFile ("Presets/TestModule/Core");
    ASSERT_TRUE (presets.createDirectory());
    ASSERT_TRUE (presets.getChildFile ("A.fx").replaceWithText ("a"));
    // Links back to the pack folder, from inside it and from below.
    ASSERT_TRUE (core.createSymbolicLink (presets.getChildFile ("again"), true));
    ASSERT_TRUE (core.createSymbolicLink (core.getChildFile ("self"), true));

    onWorker ([this] { scanner->zipPackInstallers(); });

    juce::ZipFile archive (core.getSiblingFile ("Core.zip"));
    juce::StringArray names;
    for (int i = 0; i < archive.getNumEntries(); ++i)
        names.add (archive.getEntry (i)->filename);
    EXPECT_EQ (names, juce::StringArray ({ "Presets/TestModule/Core/A.fx" }));
}

TEST_F (PresetExportTest, ANewModeStopsTheRunningOneFirstAndTheClipListStartsEmptyOnce)
{
    makeModule();
    const auto brokenClips = desktop.getChildFile ("broken clip list.txt");
    ASSERT_TRUE (brokenClips.replaceWithText ("from an earlier session"));

    // The pack's list never comes: the first mode waits for it.
    module->getPresetMeta().setProperty ("pack", "Core", nullptr);
    service->setFault ("/presets/get_pack/", Fault::stallAfterHeaders);
    module->startContentRescan ((int) InternalPlugin::Preset_Scanner::Mode::packFromServer);
    EXPECT_EQ (brokenClips.getSize(), 0);
    ASSERT_TRUE (service->waitForRequests (1, 5000));
    ASSERT_TRUE (module->getContentRescanner()->isThreadRunning());

    ASSERT_TRUE (brokenClips.replaceWithText ("noted by the first mode"));
    module->startContentRescan ((int) InternalPlugin::Preset_Scanner::Mode::exportAll);
    ASSERT_TRUE (pumpUntil ([this] { return ! module->getContentRescanner()->isThreadRunning(); }, 15000));

    EXPECT_TRUE (desktop.getChildFile ("pack_installers/TestModule").isDirectory()) << "the export ran";
    EXPECT_EQ (brokenClips.loadFileAsString(), "noted by the first mode") << "only a new rescanner starts a new list";
    service->releaseStalls();
}
