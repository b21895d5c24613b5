#include "engine/DiskSpaceBudget.h"
#include "engine/SharedConstants.h"
#include "presets/LibraryManager.h"
#include "tests/common/NoticeFinder.h"
#include "tests/common/SmallVolume.h"
#include "tests/common/ZipFixtures.h"
#include "tests/online/WebServiceTest.h"

#include <atomic>
#include <thread>

using namespace quenvar::test;

namespace
{
constexpr juce::int64 mebibyte = 1024 * 1024;

/** The least free space a volume had while it was watched (every millisecond, on a thread of its
    own). */
class FreeSpaceWatch
{
public:
    explicit FreeSpaceWatch (const SmallVolume& v)
        : volume (v), least (v.getFreeBytes()), thread ([this] {
              while (! done.load())
              {
                  const auto free = volume.getFreeBytes();
                  for (auto seen = least.load(); free < seen && ! least.compare_exchange_weak (seen, free);)
                  {
                  }
                  std::this_thread::sleep_for (std::chrono::milliseconds (1));
              }
          })
    {
    }

    ~FreeSpaceWatch()
    {
        done = true;
        thread.join();
    }

    [[nodiscard]] juce::int64 getLeast() const { return least.load(); }

private:
    const SmallVolume& volume;
    std::atomic<bool> done { false };
    std::atomic<juce::int64> least;
    std::thread thread;
};
} // namespace

/** The user data root is a volume of 60 MiB, of which downloads and unpacking keep 16 free. */
class SmallVolumeDownloadsTest : public WebServiceTest
{
protected:
    static constexpr juce::int64 reserve = 16 * mebibyte;

    SmallVolumeDownloadsTest() : volume (userRoot, 60 * mebibyte, reserve) {}

    void SetUp() override
    {
        WebServiceTest::SetUp();
        presetFolder = userPresetsFolder().getChildFile ("Quenvar").getChildFile ("Pack A");
        ASSERT_TRUE (presetFolder.createDirectory());
    }

    /** Runs the message loop until the client's downloads have all ended. */
    bool waitForDownloadsToEnd (API_Adaptor& client, int timeoutMs)
    {
        return pumpUntil ([&] { return client.getNumDownloadTasks() > 0 && ! client.isDownloading ({})
                                       && ! client.isThreadRunning() && client.getNumQueuedRequests() == 0; },
                          timeoutMs);
    }

    /** The temporary files of downloads below a folder that hold at least this many bytes. */
    static int downloadsHolding (const juce::File& folder, juce::int64 bytes)
    {
        int count = 0;
        for (const auto& f : quenvar::test::temporaryFilesBelow (folder))
            count += f.getSize() >= bytes ? 1 : 0;
        return count;
    }

    SmallVolume volume;
    juce::File presetFolder;
};

TEST_F (SmallVolumeDownloadsTest, FourDownloadsAndAnUnpackAtOnceNeverTakeTheVolumeBelowTheReserve)
{
    // Four presets of 12 MiB, each held halfway until all have begun: three fit above the
    // reserve together, the fourth does not (whichever asks last). Each would fit alone.
    const auto path = juce::String ("/presets/download_preset/");
    juce::MemoryBlock body ((size_t) (12 * mebibyte));
    body.fillWith ('p');
    service->setFile (path, body);
    service->setFault (path, Fault::holdMidBody);

    const juce::StringArray names { "One", "Two", "Three", "Four" };
    for (const auto& name : names)
        ASSERT_TRUE (presetFolder.getChildFile (name + ".fx").replaceWithText ("<old/>"));

    const FreeSpaceWatch watch (volume);
    API_Adaptor client;
    for (const auto& name : names)
        client.downloadPreset (name, "Quenvar", "Pack A");

    ASSERT_TRUE (pumpUntil ([&] { return service->getLog (path).size() == (size_t) names.size() && client.getNumQueuedRequests() == 0
                                         && downloadsHolding (presetFolder, 6 * mebibyte) >= 3
                                         && (client.getNumRunningDownloads() == 3 || downloadsHolding (presetFolder, 6 * mebibyte) == 4); },
                            30000));

    // Meanwhile a pack arrives whose archive is small but declares 10 MiB: with the three
    // downloads' remaining bytes counted, it would take the volume below the reserve.
    std::vector<FixtureEntry> parts;
    for (int i = 0; i < 5; ++i)
        parts.push_back (zerosEntry ("Presets/Quenvar/Big Pack/part" + juce::String (i) + ".fx", (size_t) (2 * mebibyte)));
    service->setFile ("/media/Big_Pack.zip", buildArchive (parts));
    shared->getLibraryManager()->downloadPack (at ("media/Big_Pack.zip"));
    ASSERT_TRUE (pumpUntil ([] { return findNotice ("Install Failed") != nullptr || findNotice ("New Presets Installed") != nullptr; }, 10000));
    EXPECT_NE (findNotice ("Install Failed"), nullptr);
    EXPECT_FALSE (userPresetsFolder().getChildFile ("Quenvar/Big Pack").exists());

    service->releaseStalls();
    ASSERT_TRUE (waitForDownloadsToEnd (client, 60000));

    // Three complete presets and one earlier file kept, whose refusal was told.
    juce::StringArray replaced, kept;
    for (const auto& name : names)
    {
        const auto file = presetFolder.getChildFile (name + ".fx");
        if (file.getSize() == 12 * mebibyte)
            replaced.add (name);
        else if (file.getSize() == 6 && file.loadFileAsString() == "<old/>")
            kept.add (name);
    }
    EXPECT_EQ (replaced.size(), 3) << replaced.joinIntoString (", ");
    ASSERT_EQ (kept.size(), 1) << kept.joinIntoString (", ");
    EXPECT_TRUE (pumpUntil ([&] { return findNotice (API_Adaptor::notEnoughRoomNotice + kept[0] + ".fx") != nullptr; }, 2000));
    EXPECT_TRUE (quenvar::test::temporaryFilesBelow (presetFolder).isEmpty());

    EXPECT_GE (watch.getLeast(), reserve) << "least free: " << watch.getLeast() / 1024 << " KiB";
    EXPECT_GE (volume.getFreeBytes(), reserve);
    EXPECT_EQ (DiskSpaceBudget::getInstance().getNumReservations(), 0);
}

TEST_F (SmallVolumeDownloadsTest, ADownloadWithoutALengthGoesOnUntilTheReserveAndNoFurther)
{
    // An endless body of unknown length: written as long as it stays above the reserve (about
    // 44 MiB here), then broken off, its partial file removed and the refusal told.
    service->setFault ("/media/endless.wav", Fault::hugeBodyNoLength);
    const FreeSpaceWatch watch (volume);
    API_Adaptor client;
    client.download (at ("media/endless.wav"));
    ASSERT_TRUE (waitForDownloadsToEnd (client, 60000));

    EXPECT_GT (service->getBodyBytesSent(), 32 * mebibyte);
    EXPECT_GE (watch.getLeast(), reserve) << "least free: " << watch.getLeast() / 1024 << " KiB";
    EXPECT_TRUE (userRoot.findChildFiles (juce::File::findFiles, true, "endless*").isEmpty());
    EXPECT_TRUE (pumpUntil ([] { return findNotice (juce::String (API_Adaptor::notEnoughRoomNotice) + "endless.wav") != nullptr; }, 2000));
    EXPECT_EQ (DiskSpaceBudget::getInstance().getNumReservations(), 0);
}
