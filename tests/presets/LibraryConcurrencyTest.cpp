// The content library's threads (reader, audio scanner, pack downloader) and a module's preset
// searcher run while the message thread merges replies, looks entries up and saves presets, and
// another thread looks entries up too; then everything shuts down. Under ThreadSanitizer this
// shows the absence of data races and of lock-order inversions.

#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "online/JsonToJuceReader.h"
#include "presets/LibraryManager.h"
#include "presets/PackDownloader.h"
#include "presets/PresetSearcher.h"
#include "tests/engine/TestModule.h"
#include "tests/online/WebServiceTest.h"
#include "tests/presets/LibraryTestSupport.h"
#include "tests/presets/PresetTestSupport.h"

#include <atomic>
#include <thread>

using namespace quenvar::test;

namespace
{
// Adds nothing to TestModule except stopping its threads in the destructor.
class BusyModule : public TestModule
{
public:
    // Stops the module's threads in the destructor, so no thread of it is still running while the
    // module is being taken apart.
    ~BusyModule() override { stopThreads(); }
};

// Skips WebServiceTest's own setup so that the library files exist before the shared data, and
// with it the library, is created.
class LibraryConcurrencyTest : public WebServiceTest
{
protected:
    void SetUp() override
    {
        // Only the base test setup runs here; the shared data and the service are created at the
        // end, once every file is in place.
        QuenvarTest::SetUp();

        // Large library files keep the reader busy while the test begins.
        juce::ValueTree presets ("Presets"), samples ("Samples");
        juce::ValueTree module ("TestModule");
        // 1500 presets and 1500 samples make the files large enough that the reader is still
        // working when the test starts.
        for (int i = 0; i < 1500; ++i)
        {
            module.appendChild (presetEntry ("Stored " + juce::String (i), { { "pack", "Core" }, { "id", i } }), nullptr);
            // These sample paths do not need to exist; they only add size to the Samples file.
            samples.appendChild (juce::ValueTree ("Sample").setProperty ("path", "/audio/" + juce::String (i) + ".wav", nullptr), nullptr);
        }
        presets.appendChild (module, nullptr);
        // The five-tree layout is not complete here: only Presets and Samples are written, and the
        // reader has to fill in the others.
        writeTreeFile (libraryFolder().getChildFile ("Presets"), presets);
        writeTreeFile (libraryFolder().getChildFile ("Samples"), samples);

        // Presets on disk for the searcher's folder pass and for imports.
        for (int i = 0; i < 12; ++i)
            writePresetFixture (testModulePresets ("User").getChildFile ("disk_" + juce::String (i) + ".fx"), "disk_" + juce::String (i));

        // A few short audio files for the scanner.
        juce::WavAudioFormat wav;
        // Each clip is 800 silent samples at 8000 Hz, which is 0.1 s of mono 16-bit audio.
        for (int i = 0; i < 8; ++i)
        {
            const auto file = userSamplesFolder().getChildFile ("Downloads/clip" + juce::String (i) + ".wav");
            file.getParentDirectory().createDirectory();
            // In JUCE, a writer that is created takes ownership of its stream, so the unique_ptr
            // gives the stream up only after the writer exists.
            auto out = std::make_unique<juce::FileOutputStream> (file);
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), 8000.0, 1, 16, {}, 0));
            out.release();
            juce::AudioBuffer<float> silence (1, 800);
            silence.clear();
            writer->writeFromAudioSampleBuffer (silence, 0, 800);
        }

        // Created only now, so the library's reader starts on the files written above.
        shared = getSharedData();
        service = std::make_unique<quenvar::test::StandInWebService>();
        setBaseAddress (service->getBaseAddress());
        // Installs the test's account, so that requests from the library and the module are sent
        // as a user.
        API_Adaptor::setUserData (account);
    }
};
} // namespace

TEST_F (LibraryConcurrencyTest, ThreadsRunWhileTheMessageThreadMergesLooksUpAndSaves)
{
    auto* library = shared->getLibraryManager();
    // The preset reply names the product "Quenvar" and pack 7, the same as the pack merged below,
    // so downloader requests resolve to it.
    service->setReply ("/presets/get_preset/",
                       R"({"preset": {"name": "Any", "product_name": "Quenvar", "pack_id": 7, "pack": "Deep", "asset_id": -1}})");
    service->setReply ("/presets/download_preset/", "<Preset name='downloaded' product_name='TestModule'/>");
    // A 30 ms delay on each download keeps the downloader busy during the loop and possibly during
    // shutdown.
    service->setFault ("/presets/download_preset/", Fault::delay, 30);

    auto module = std::make_unique<BusyModule>();
    module->setAsMasterProcessor (true);
    // A fixed name for the module's preset, used by the repeated saves in the loop.
    module->getPresetMeta().setProperty ("name", "Saved Often", nullptr);

    // A pack for the downloader (the merge waits for the reader, which holds the lock).
    juce::ValueTree pack ("response");
    juce::String names;
    for (int i = 0; i < 12; ++i)
        names << (i > 0 ? ", " : "") << "\"Pack Preset " << i << "\"";
    // Twelve preset names give the downloader twelve files to fetch.
    JsonToJuceReader().parse (R"({"plugin": "Quenvar", "id": 7, "name": "Deep", "presets": [)" + names + "]}", pack);

    std::atomic<bool> running { true };
    // A second thread does lookups and asset merges the whole time, racing the message thread and
    // the library's own threads.
    std::thread other ([&] {
        for (int i = 0; running; ++i)
        {
            // Cycles through the 1500 stored names, and through five module entries below; the
            // seven pack names are not in the library, so those lookups add entries.
            library->findPresetEntry ("TestModule", "Stored " + juce::String (i % 1500));
            library->getPackEntry ("Quenvar", "Other " + juce::String (i % 7));
            // Asset ids repeat from 5000 to 5019, so most calls merge into a sample that already
            // exists.
            library->addAssetToSamples (juce::ValueTree ("asset").setProperty ("id", 5000 + i % 20, nullptr));
            module->getPresetEntry ("Threaded " + juce::String (i % 5));
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    // Merging the pack here may have to wait while the reader still holds the library's lock.
    library->mergePackReply ("Quenvar", pack);
    library->downloadPackPresets ("Quenvar", 7);
    library->addScanFolder (userSamplesFolder());

    // The message thread keeps up its mix of work for about 2.5 seconds while the other threads
    // run.
    const auto until = juce::Time::getMillisecondCounter() + 2500;
    for (int i = 0; juce::Time::getMillisecondCounter() < until; ++i)
    {
        // Starting a folder pass in every iteration makes the searcher restart over and over,
        // racing the saves and the imports.
        module->rescanPresetFolders();

        juce::ValueTree record ("preset");
        record.setProperty ("name", "Server " + juce::String (i % 9), nullptr)
            .setProperty ("product_name", "TestModule", nullptr)
            .setProperty ("id", 100 + i, nullptr);
        module->applyPresetInfo (record, InternalPlugin::PresetRecordSource::server);
        // Replies are handed to the web clients directly, each with a different id, so each merge
        // changes the trees.
        module->getWebClient().handleReply (at ("presets/get_preset/"), R"({"preset": {"name": "Web", "product_name": "TestModule", "id": )" + juce::String (i) + "}}");
        module->getWebClient().handleReply (at ("presets/get_pack/"), R"({"name": "Deep", "id": 7})");
        library->getWebClient().handleReply (at ("presets/get_pack/"), R"({"plugin": "TestModule", "name": "Mine", "id": )" + juce::String (i % 3) + "}");

        module->getPacksTree();
        library->findPresetEntry ("TestModule", "Server 1");
        module->mergeAssetInfo (juce::ValueTree ("asset").setProperty ("id", i % 4, nullptr), InternalPlugin::AssetReplacement::sameOrUnknown);
        // Saves every tenth iteration and imports every seventh, so file writes overlap the
        // searcher's folder pass.
        if (i % 10 == 0)
            module->savePreset();
        if (i % 7 == 0)
            module->importPresetFile (testModulePresets ("User").getChildFile ("Disk " + juce::String (i % 12) + ".fx"));
        library->importSample (userSamplesFolder().getChildFile ("Downloads/clip" + juce::String (i % 8) + ".wav"), true);

        // Lets the message thread deliver the callbacks that the threads have posted.
        pumpFor (5);
    }

    // The other thread must stop before the checks, because it still uses the library and the
    // module.
    running = false;
    other.join();

    EXPECT_TRUE (library->isLoaded());
    // Stops the other thread first, then checks that the library loaded and the searcher finished,
    // and that the module's presets tree is the library's.
    EXPECT_TRUE (module->getPresetSearcher()->done.load());
    ASSERT_TRUE (pumpUntil ([&] { return ! module->getPresetSearcher()->isThreadRunning(); }, 10000));
    EXPECT_EQ (module->getPresetsTree(), library->getPresetsTreeFor ("TestModule"));

    // Shut-down with the downloader possibly still at work.
    module.reset();
    // Dropping the last reference destroys the shared data; findSharedData returning null confirms
    // that nothing else held it.
    shared.reset();
    ASSERT_EQ (findSharedData(), nullptr);
    // Every library file written during the shutdown must still read back as a valid tree.
    for (const auto& name : LibraryManager::treeNames)
        EXPECT_TRUE (readLibraryFile (name).isValid()) << name;
}
