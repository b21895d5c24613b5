#include "engine/SharedConstants.h"
#include "presets/AudioScanner.h"
#include "presets/LibraryManager.h"
#include "online/JsonToJuceReader.h"
#include "presets/PackDownloader.h"
#include "tests/online/WebServiceTest.h"
#include "tests/presets/LibraryTestSupport.h"
#include "tests/presets/PresetTestSupport.h"

#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace quenvar::test;

namespace
{
constexpr double fixtureRate = 8000.0;

/** Writes a mono file of silence of the given length through one of the library's formats, with
    tags (an empty result when the format writes none). */
juce::File writeAudio (const juce::File& file, juce::AudioFormat& format, juce::int64 numSamples,
                       const juce::StringPairArray& tags = {})
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    auto out = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (out.get(), fixtureRate, 1, 16, tags, 0));
    if (writer == nullptr)
        return {};
    out.release();

    juce::AudioBuffer<float> block (1, 4096);
    block.clear();
    for (juce::int64 done = 0; done < numSamples; done += block.getNumSamples())
        writer->writeFromAudioSampleBuffer (block, 0, (int) juce::jmin ((juce::int64) block.getNumSamples(), numSamples - done));
    return file;
}

/** A format of its own, ".tagged": its reader reports the ID3 frames some formats carry. */
class TaggedFormat : public juce::AudioFormat
{
public:
    TaggedFormat() : juce::AudioFormat ("Tagged test format", ".tagged") {}

    juce::Array<int> getPossibleSampleRates() override { return { 8000 }; }
    juce::Array<int> getPossibleBitDepths() override { return { 16 }; }
    bool canDoStereo() override { return false; }
    bool canDoMono() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails) override
    {
        struct Reader : juce::AudioFormatReader
        {
            explicit Reader (juce::InputStream* s) : juce::AudioFormatReader (s, "Tagged test format")
            {
                sampleRate = fixtureRate;
                lengthInSamples = 8000;
                numChannels = 1;
                bitsPerSample = 16;
                metadataValues.set ("TIT2", "Intro");
                metadataValues.set ("TPE1", "The Band");
                metadataValues.set ("genre", "Ambient");
            }
            bool readSamples (int* const* dest, int numDest, int offset, juce::int64, int num) override
            {
                for (int c = 0; c < numDest; ++c)
                    if (dest[c] != nullptr)
                        juce::zeromem (dest[c] + offset, sizeof (int) * (size_t) num);
                return true;
            }
        };

        if (in != nullptr && in->readString() == "TAGGED")
        {
            in->setPosition (0);
            return new Reader (in);
        }
        if (deleteStreamIfOpeningFails)
            delete in;
        return nullptr;
    }

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
};

class LibraryThreadsTest : public WebServiceTest
{
protected:
    void SetUp() override
    {
        WebServiceTest::SetUp();
        library = std::make_unique<LibraryManager>();
        ASSERT_TRUE (pumpUntil ([this] { return library->isLoaded() && ! library->isScanningAudio(); }, 5000));
    }

    void TearDown() override
    {
        library.reset();
        WebServiceTest::TearDown();
    }

    /** Scans a folder and waits for the scan to end. */
    bool scan (const juce::File& folder, int timeoutMs = 20000)
    {
        library->addScanFolder (folder);
        return pumpUntil ([this] { return ! library->isScanningAudio(); }, timeoutMs);
    }

    /** The file names of the entries of a library tree ("Samples" or "Tracks"), sorted. */
    juce::StringArray filed (const juce::String& treeName) const
    {
        juce::StringArray names;
        const juce::ScopedLock sl (library->getLock());
        for (const auto& entry : library->getLibraryTree().getChildWithName (treeName))
            names.add (juce::File (entry.getProperty ("path").toString()).getFileName());
        names.sort (false);
        return names;
    }

    juce::ValueTree entryFor (const juce::String& treeName, const juce::File& file) const
    {
        const juce::ScopedLock sl (library->getLock());
        return library->getLibraryTree().getChildWithName (treeName).getChildWithProperty ("path", file.getFullPathName()).createCopy();
    }

    std::unique_ptr<LibraryManager> library;
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
};

/** Sets up a pack of a module with that many preset names, and a service that answers every
    preset record with one of that pack (whose files go into the pack folder "Deep"). */
void preparePack (LibraryManager& library, quenvar::test::StandInWebService& service, int numPresets)
{
    service.setReply ("/presets/get_preset/",
                      R"({"preset": {"name": "Any", "product_name": "Quenvar", "pack_id": 7, "pack": "Deep", "asset_id": -1}})");
    service.setReply ("/presets/download_preset/", "<Preset name='downloaded'/>");

    juce::String names;
    for (int i = 1; i <= numPresets; ++i)
        names << (i > 1 ? ", " : "") << "\"Preset " << i << "\"";
    juce::ValueTree reply ("response");
    JsonToJuceReader().parse (R"({"plugin": "Quenvar", "id": 7, "name": "Deep", "presets": [)" + names + "]}", reply);
    library.mergePackReply ("Quenvar", reply);
}
} // namespace

//==================================================================================================
// Audio scanner and imports

TEST_F (LibraryThreadsTest, ScannerFilesSamplesAndTracksAndSkipsTheRest)
{
    const auto folder = userRoot.getChildFile ("Audio");
    const auto rate = (juce::int64) fixtureRate;
    ASSERT_NE (writeAudio (folder.getChildFile ("almost.wav"), wav, rate * 599 / 10), juce::File());
    ASSERT_NE (writeAudio (folder.getChildFile ("minute.wav"), wav, rate * 60), juce::File());
    ASSERT_NE (writeAudio (folder.getChildFile ("almost.flac"), flac, rate * 599 / 10), juce::File());
    ASSERT_NE (writeAudio (folder.getChildFile ("minute.flac"), flac, rate * 60), juce::File());
    ASSERT_NE (writeAudio (folder.getChildFile ("Deeper/short.ogg"), ogg, rate), juce::File());
    ASSERT_NE (writeAudio (folder.getChildFile ("Deeper/minute.ogg"), ogg, rate * 60), juce::File());
    ASSERT_NE (writeAudio (folder.getChildFile ("Loop_p.wav"), wav, rate), juce::File());
    ASSERT_NE (writeAudio (folder.getChildFile ("Tessary/hidden.wav"), wav, rate), juce::File());
    ASSERT_TRUE (folder.getChildFile ("not audio.wav").replaceWithText ("RIFF but not really"));
    ASSERT_EQ (::mkfifo (folder.getChildFile ("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);

    // Links that loop, to the folder itself and to a folder above it, end the walk all the same.
    ASSERT_TRUE (folder.createSymbolicLink (folder.getChildFile ("Deeper/again"), true));
    ASSERT_TRUE (userRoot.createSymbolicLink (folder.getChildFile ("Deeper/up"), true));

    ASSERT_TRUE (scan (folder));

    EXPECT_EQ (filed ("Samples"), juce::StringArray ({ "almost.flac", "almost.wav", "short.ogg" }));
    EXPECT_EQ (filed ("Tracks"), juce::StringArray ({ "minute.flac", "minute.ogg", "minute.wav" }));

    const auto sample = entryFor ("Samples", folder.getChildFile ("almost.wav"));
    EXPECT_EQ (sample.getType().toString(), "Sample");
    EXPECT_EQ (sample.getProperty ("title").toString(), "almost");
    EXPECT_EQ (sample.getProperty ("filename").toString(), "almost");
    EXPECT_EQ (sample.getProperty ("artist").toString(), "Audio");
    EXPECT_EQ (sample.getProperty ("source").toString(), folder.getChildFile ("almost.wav").getFullPathName());
    EXPECT_NEAR ((double) sample.getProperty ("duration"), 59.9, 1.0e-6);
    EXPECT_FALSE (sample.hasProperty ("album")); // the scanner reads no tags

    const auto track = entryFor ("Tracks", folder.getChildFile ("Deeper/minute.ogg"));
    EXPECT_EQ (track.getType().toString(), "Track");
    EXPECT_EQ (track.getProperty ("artist").toString(), "Deeper");
    EXPECT_NEAR ((double) track.getProperty ("length"), 60.0, 1.0e-6);

    // A second scan finds the same files and files each once.
    ASSERT_TRUE (scan (folder));
    EXPECT_EQ (filed ("Samples").size(), 3);
    EXPECT_EQ (filed ("Tracks").size(), 3);
}

/** A WAV file of 8 samples of silence with one more chunk before its sound data, whose stored
    length may claim more than it holds. */
juce::MemoryBlock wavWithChunk (const char* type, juce::uint32 claimedLength, int storedBytes, juce::uint32 dataClaim = 16)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (0x7ffffff0);
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt ((int) fixtureRate);
    out.writeInt ((int) fixtureRate * 2);
    out.writeShort (2);
    out.writeShort (16);
    out.write (type, 4);
    out.writeInt ((int) claimedLength);
    // A sample chunk's count of loops (after seven fields) says as many as there can be.
    for (int i = 0; i < storedBytes / 4; ++i)
        out.writeInt (i == 7 ? 0x7fffffff : 0);
    out.write ("data", 4);
    out.writeInt ((int) dataClaim);
    out.writeRepeatedByte (0, 16);
    return out.getMemoryBlock();
}

TEST_F (LibraryThreadsTest, AudioFilesWhoseChunksClaimTooMuchAreSkippedAtOnce)
{
    // The framework's reader would fill its metadata from every few bytes such a chunk claims:
    // over a minute and a gigabyte for a "smpl" claim of 16 MB in an 80-byte file.
    const auto folder = userRoot.getChildFile ("Odd Audio");
    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        bool filed;
    };
    const Case cases[] = {
        { "loops claimed.wav", wavWithChunk ("smpl", 1024 * 1024, 40), false },
        { "list claimed.wav", wavWithChunk ("LIST", 64 * 1024 * 1024, 8), false },
        { "many loops.wav", wavWithChunk ("smpl", 100 * 1024, 100 * 1024), false },
        { "few loops.wav", wavWithChunk ("smpl", 60, 60), true },
        { "cut recording.wav", wavWithChunk ("junk", 4, 4, 100000), true },
    };
    ASSERT_TRUE (folder.createDirectory());
    for (const auto& c : cases)
        ASSERT_TRUE (folder.getChildFile (c.name).replaceWithData (c.data.getData(), c.data.getSize()));

    ASSERT_TRUE (scan (folder, 5000));

    juce::StringArray expected;
    for (const auto& c : cases)
    {
        if (c.filed)
            expected.add (c.name);
        else
            EXPECT_FALSE (library->importTrack (folder.getChildFile (c.name), true).isValid()) << c.name;
    }
    expected.sort (false);
    EXPECT_EQ (filed ("Samples"), expected);
}

TEST_F (LibraryThreadsTest, ImportsMatchByPathAndReadTags)
{
    const auto folder = userRoot.getChildFile ("Tagged");

    juce::StringPairArray wavTags;
    wavTags.set (juce::WavAudioFormat::riffInfoTitle, "Intro");
    wavTags.set (juce::WavAudioFormat::riffInfoArtist, "The Band");
    wavTags.set (juce::WavAudioFormat::riffInfoGenre, "Ambient");
    const auto wavFile = writeAudio (folder.getChildFile ("intro.wav"), wav, 800, wavTags);

    juce::StringPairArray oggTags;
    oggTags.set (juce::OggVorbisAudioFormat::id3title, "Outro");
    oggTags.set (juce::OggVorbisAudioFormat::id3artist, "Another Band");
    oggTags.set (juce::OggVorbisAudioFormat::id3album, "Live");
    oggTags.set (juce::OggVorbisAudioFormat::id3genre, "Drone");
    const auto oggFile = writeAudio (folder.getChildFile ("outro.ogg"), ogg, 8000, oggTags);

    const auto taggedFile = folder.getChildFile ("id3.tagged");
    ASSERT_TRUE (taggedFile.replaceWithText ("TAGGED"));
    library->getFormatManager().registerFormat (new TaggedFormat(), false);

    const auto untagged = writeAudio (folder.getChildFile ("plain.wav"), wav, 800);

    struct Case
    {
        juce::File file;
        bool readTags;
        const char *title, *artist, *album, *genre;
    };
    const Case cases[] = {
        { wavFile, true, "Intro", "The Band", "unknown", "Ambient" },
        { oggFile, true, "Outro", "Another Band", "Live", "Drone" },
        { taggedFile, true, "Intro", "The Band", "unknown", "Ambient" },
        { wavFile, false, "intro", "Tagged", "", "" },
        { untagged, true, "plain", "Tagged", "", "" }, // no tags at all: nothing is read from them
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName() + (c.readTags ? " with tags" : " without tags"));
        ASSERT_TRUE (c.file.existsAsFile());
        {
            const juce::ScopedLock sl (library->getLock());
            library->getLibraryTree().getChildWithName ("Samples").removeAllChildren (nullptr);
        }
        const auto entry = library->importSample (c.file, c.readTags);
        const juce::ScopedLock sl (library->getLock());
        EXPECT_EQ (entry.getProperty ("title").toString(), c.title);
        EXPECT_EQ (entry.getProperty ("artist").toString(), c.artist);
        EXPECT_EQ (entry.getProperty ("album").toString(), c.album);
        EXPECT_EQ (entry.getProperty ("genre").toString(), c.genre);
    }

    // Filed twice, kept once.
    library->importSample (untagged, false);
    library->importSample (untagged, true);
    library->importTrack (untagged, false);
    library->importTrack (untagged, false);
    EXPECT_EQ (filed ("Samples").size(), 1);
    EXPECT_EQ (filed ("Tracks").size(), 1);

    EXPECT_FALSE (library->importSample (folder.getChildFile ("missing.wav"), false).isValid());
    EXPECT_FALSE (library->importTrack (folder.getChildFile ("missing.wav"), false).isValid());

    // An entry whose path is not a file it can read is left as it is.
    juce::ValueTree odd ("Sample");
    odd.setProperty ("path", "relative.wav", nullptr);
    library->readAudioMetadata (odd, true);
    EXPECT_EQ (odd.getNumProperties(), 1);
}

//==================================================================================================
// Pack downloader

TEST_F (LibraryThreadsTest, PackDownloaderNeverHoldsMoreThanTenRequestsAndFilesLandInThePackFolder)
{
    preparePack (*library, *service, 30);
    // Each download is held half-way until the room is full, however slowly a busy machine
    // hands the downloader the next preset records.
    service->setFault ("/presets/download_preset/", Fault::pauseMidBody);

    auto& downloader = library->getPackDownloader();
    std::atomic<bool> watching { true };
    std::atomic<int> most { 0 };
    std::thread watcher ([&] {
        while (watching)
        {
            most = juce::jmax (most.load(), downloader.getWebClient().getNumRequestsInFlight());
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    ASSERT_TRUE (library->downloadPackPresets ("Quenvar", 7));
    EXPECT_TRUE (library->isDownloadingPack (7));
    const auto filled = pumpUntil ([&] { return most.load() >= 5; }, 5000);

    // Then every download goes through: held ones are let go until the run has ended (a request
    // that read its fault just as it was lifted is let go by a later release).
    service->setFault ("/presets/download_preset/", Fault::none);
    const auto done = pumpUntil ([&] {
        service->releaseStalls();
        return ! downloader.isThreadRunning();
    }, 60000);
    watching = false;
    watcher.join();
    EXPECT_TRUE (filled) << "most in flight: " << most.load();
    ASSERT_TRUE (done);

    EXPECT_LE (most.load(), PackDownloader::maxInFlight);
    EXPECT_FLOAT_EQ (library->getDownloadProgress(), 1.0f);
    EXPECT_EQ (service->getLog ("/presets/get_preset/").size(), 30u);
    EXPECT_EQ (service->getLog ("/presets/download_preset/").size(), 30u);

    const auto files = listFilesBelow (userPresetsFolder());
    EXPECT_EQ (files.size(), 30);
    for (const auto& path : files)
        EXPECT_TRUE (path.startsWith ("Quenvar/Deep/Preset ")) << path;
}

TEST_F (LibraryThreadsTest, AStopSendsNothingAfterTheCurrentRequestAndEmptiesTheClient)
{
    preparePack (*library, *service, 30);
    service->setFault ("/presets/download_preset/", Fault::delay, 1500);

    auto& downloader = library->getPackDownloader();
    ASSERT_TRUE (library->downloadPackPresets ("Quenvar", 7));
    ASSERT_TRUE (pumpUntil ([&] { return service->getLog ("/presets/get_preset/").size() >= 4; }, 10000));

    library->stopPackDownloader();
    const auto askedAtStop = service->getLog ("/presets/get_preset/").size();
    ASSERT_TRUE (pumpUntil ([&] { return ! downloader.isThreadRunning(); }, 10000));
    EXPECT_EQ (downloader.getWebClient().getNumQueuedRequests(), 0);

    const auto asked = service->getLog ("/presets/get_preset/").size();
    EXPECT_LE (asked, askedAtStop + 1);
    pumpFor (2000);
    EXPECT_EQ (service->getLog ("/presets/get_preset/").size(), asked);
    EXPECT_EQ (downloader.getWebClient().getNumQueuedRequests(), 0);
    EXPECT_LT (service->getLog ("/presets/download_preset/").size(), 30u);
}

TEST_F (LibraryThreadsTest, AStopBreaksOffTheRequestTheDownloaderWaitsFor)
{
    // The service answers a preset record only after 20 s, far beyond the request's time-out.
    preparePack (*library, *service, 3);
    service->setFault ("/presets/get_preset/", Fault::delay, 20000);
    juce::ValueTree other ("response");
    JsonToJuceReader().parse (R"({"plugin": "Quenvar", "id": 8, "name": "Other", "presets": ["X"]})", other);
    library->mergePackReply ("Quenvar", other);

    auto& downloader = library->getPackDownloader();
    ASSERT_TRUE (library->downloadPackPresets ("Quenvar", 7));
    ASSERT_TRUE (pumpUntil ([&] { return service->getLog ("/presets/get_preset/").size() == 1; }, 5000));

    // Another pack stops the run waiting in its request and takes its place.
    ASSERT_TRUE (library->downloadPackPresets ("Quenvar", 8));
    EXPECT_EQ (downloader.getPackId(), 8);
    ASSERT_TRUE (pumpUntil ([&] { return service->getLog ("/presets/get_preset/").size() == 2; }, 5000));
    EXPECT_EQ (service->getLog ("/presets/get_preset/").back().formValue ("preset_name"), "X");

    // A stop ends it at once (the stop's own wait is 1000 ms, the request's time-out 5000 ms).
    library->stopPackDownloader();
    EXPECT_FALSE (downloader.isThreadRunning());

    // And so does the library's shut-down, which a host's message thread waits for.
    library->mergePackReply ("Quenvar", other);
    ASSERT_TRUE (library->downloadPackPresets ("Quenvar", 8));
    ASSERT_TRUE (pumpUntil ([&] { return service->getLog ("/presets/get_preset/").size() == 3; }, 5000));
    const auto start = juce::Time::getMillisecondCounter();
    library.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2500u);
    EXPECT_EQ (service->getLog ("/presets/get_preset/").size(), 3u);
}

TEST_F (LibraryThreadsTest, AFinishedSampleBankDownloadQueuesItsPreset)
{
    auto& downloader = library->getPackDownloader();
    service->setReply ("/presets/download_preset/", "<Preset name='bank'/>");

    // Downloads are stored with spaces for underscores: both spellings count.
    for (const auto* name : { "Bank_sample.flac", "Other sample.flac", "Plain.flac" })
    {
        const auto file = userDownloadsFolder().getChildFile (name);
        downloader.getWebClient().handleReply (juce::URL (file), file.getFullPathName());
    }
    downloader.changeListenerCallback (&downloader.getWebClient());
    downloader.changeListenerCallback (&downloader.getWebClient()); // handled once

    const auto folder = userPresetsFolder().getChildFile ("SFZ/User");
    ASSERT_TRUE (pumpUntil ([&] { return folder.getChildFile ("Bank.fx").existsAsFile() && folder.getChildFile ("Other.fx").existsAsFile(); }, 5000));
    pumpFor (300);

    juce::StringArray asked;
    for (const auto& entry : service->getLog ("/presets/download_preset/"))
    {
        juce::String preset, product;
        for (const auto& field : entry.query)
            (field.name == "preset_name" ? preset : product) = field.value;
        asked.add (preset + " " + product);
    }
    asked.sort (false);
    EXPECT_EQ (asked, juce::StringArray ({ "Bank SFZ", "Other SFZ" }));
}
