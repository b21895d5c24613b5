#include "dsp/WavetableManager.h"
#include "tests/common/QuenvarTest.h"
#include "tests/dsp/RenderedShapes.h"

#include <cmath>
#include <atomic>
#include <fstream>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace
{
constexpr int frameLength = WavetableManager::samplesPerFrame;

/** Complex spectrum magnitudes (bins 0 to 1024) of one 2048-sample frame. */
std::vector<double> binMagnitudes (const float* frame)
{
    juce::dsp::FFT fft (11);
    std::vector<float> work ((size_t) frameLength * 2, 0.0f);
    std::copy (frame, frame + frameLength, work.begin());
    fft.performRealOnlyForwardTransform (work.data());

    std::vector<double> mags ((size_t) frameLength / 2 + 1);
    for (size_t k = 0; k < mags.size(); ++k)
        mags[k] = std::hypot (work[2 * k], work[2 * k + 1]);
    return mags;
}

/** The rendered table of one shape, built once per process (rendering costs a few seconds). */
const WavetableGrid& renderedShape (int type)
{
    return *quenvar::test::renderedShape (type);
}

/** A WAV file of float samples: sample i of the file is valueAt (i). */
juce::File writeWav (const juce::File& file, int numSamples, const std::function<float (int)>& valueAt)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), 48000.0, 1, 32, {}, 0));
    EXPECT_NE (writer, nullptr);

    juce::AudioBuffer<float> buffer (1, 4096);
    for (int start = 0; start < numSamples; start += 4096)
    {
        const int n = std::min (4096, numSamples - start);
        for (int i = 0; i < n; ++i)
            buffer.setSample (0, i, valueAt (start + i));
        writer->writeFromAudioSampleBuffer (buffer, 0, n);
    }
    return file;
}

float fileValue (int i)
{
    // Each frame of 2048 samples carries its number in its level and a few harmonics.
    const int frame = i / frameLength;
    const double x = juce::MathConstants<double>::twoPi * (i % frameLength) / frameLength;
    return (float) (0.001 * frame + 0.1 + 0.5 * std::sin (x) + 0.25 * std::sin (200 * x) + 0.1 * std::cos (1000 * x));
}

/** The square before any correction, at sample j of a frame warped by h. */
float plainSquare (int j, double h)
{
    const double x = juce::MathConstants<double>::twoPi * j / frameLength;
    double a = std::fmod (x + h * std::cos (x), juce::MathConstants<double>::twoPi);
    if (a < 0.0)
        a += juce::MathConstants<double>::twoPi;
    return a < juce::MathConstants<double>::pi ? 1.0f : -1.0f;
}

bool isDefaultSine (const WavetableGrid& grid)
{
    if (grid.numFrames != 1 || ! grid.ready || ! grid.hasData())
        return false;
    for (int level = 0; level < WavetableGrid::numLevels; ++level)
        for (int s = 0; s < frameLength; s += 64)
            if (std::abs (grid.getFrame (0, level)[s] - std::sin (juce::MathConstants<double>::twoPi * s / frameLength)) > 1.0e-6)
                return false;
    return true;
}

class CountingListener final : public juce::ChangeListener
{
public:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};
} // namespace

class WavetableManagerTest : public QuenvarTest
{
};

TEST_F (WavetableManagerTest, UnknownNamesGiveTheOneFrameSineGrid)
{
    WavetableManager manager;
    const auto grid = manager.getTable ("never requested");
    ASSERT_NE (grid, nullptr);
    EXPECT_TRUE (isDefaultSine (*grid));
    EXPECT_EQ (grid, manager.getDefaultGrid());
    EXPECT_EQ (manager.findPublishedShape (2), nullptr);
    EXPECT_EQ (manager.findPublishedShape (-1), nullptr);
    EXPECT_EQ (manager.findPublishedShape (6), nullptr);
}

TEST_F (WavetableManagerTest, ShapeLevelZeroHasNoOffsetNoNyquistAndAFadedTopOctave)
{
    // Rising saw, unwarped middle frame: compare the band-limited level 0 with the raw frame.
    const auto& grid = renderedShape (2);
    ASSERT_EQ (grid.numFrames, 65);

    std::vector<float> raw ((size_t) frameLength);
    juce::Random random (1);
    WavetableManager::renderRawFrame (2, 0.0, raw.data(), random);

    const auto rawBins = binMagnitudes (raw.data());
    const auto bins = binMagnitudes (grid.getFrame (32, 0));

    EXPECT_LT (bins[0], 1.0e-3);
    EXPECT_LT (bins[1024], 1.0e-3);
    EXPECT_NEAR (bins[1] / rawBins[1], 1.0, 1.0e-4);
    EXPECT_NEAR (bins[300] / rawBins[300], 1.0, 1.0e-3);
    EXPECT_NEAR (bins[512] / rawBins[512], 1.0, 1.0e-3);
    EXPECT_NEAR (bins[768] / rawBins[768], 0.5, 1.0e-3);
    EXPECT_NEAR (bins[896] / rawBins[896], (std::cos (0.75 * juce::MathConstants<double>::pi) + 1.0) / 2.0, 2.0e-3);
}

TEST_F (WavetableManagerTest, HigherLevelsKeepTheirBinsFadeAndHoldNothingAboveOrAtNyquist)
{
    const auto& grid = renderedShape (2);

    struct Case
    {
        int level, lastFull, fade;
    };
    static constexpr Case cases[] = { { 1, 512, 64 }, { 2, 256, 64 }, { 3, 128, 64 }, { 4, 64, 32 }, { 5, 32, 16 }, { 6, 16, 8 }, { 7, 8, 4 }, { 8, 4, 4 }, { 9, 2, 4 }, { 10, 1, 4 } };

    for (int frame : { 0, 32, 64 })
    {
        const auto base = binMagnitudes (grid.getFrame (frame, 0));

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String ("frame ") + juce::String (frame) + " level " + juce::String (c.level));
            const auto bins = binMagnitudes (grid.getFrame (frame, c.level));
            const double reference = base[1];

            for (int m = 1; m <= c.lastFull; m += std::max (1, c.lastFull / 8))
            {
                if (base[(size_t) m] > reference * 1.0e-3)
                {
                    EXPECT_NEAR (bins[(size_t) m] / base[(size_t) m], 1.0, 1.0e-3);
                }
            }

            const int middle = c.lastFull + c.fade / 2;
            if (base[(size_t) middle] > reference * 1.0e-3)
            {
                EXPECT_NEAR (bins[(size_t) middle] / base[(size_t) middle], 0.5, 2.0e-3);
            }

            for (int m = c.lastFull + c.fade; m <= 1024; ++m)
                ASSERT_LT (bins[(size_t) m], reference * 1.0e-5) << "bin " << m;
        }
    }

    // Level 10 of the middle frame keeps bin 1 whole and bins 2 to 4 at about 0.854, 0.5, 0.146.
    const auto base = binMagnitudes (grid.getFrame (32, 0));
    const auto top = binMagnitudes (grid.getFrame (32, 10));
    EXPECT_NEAR (top[1] / base[1], 1.0, 1.0e-4);
    EXPECT_NEAR (top[2] / base[2], 0.854, 1.0e-3);
    EXPECT_NEAR (top[3] / base[3], 0.5, 1.0e-3);
    EXPECT_NEAR (top[4] / base[4], 0.146, 1.0e-3);
}

TEST_F (WavetableManagerTest, EverySquareFrameGetsExactlyOneStepCorrection)
{
    for (int c = 0; c < WavetableManager::shapeFrames; ++c)
    {
        const double h = c * 2.0 / 64.0 - 1.0;
        SCOPED_TRACE (h);
        EXPECT_EQ (WavetableManager::findStepCorrections (4, h).size(), 1u);

        for (int type : { 0, 1, 2, 3, 5 })
            EXPECT_TRUE (WavetableManager::findStepCorrections (type, h).empty());
    }
}

TEST_F (WavetableManagerTest, SquareCorrectionPutsItsResidualAroundTheCrossing)
{
    // The corrected edge must keep the area of an ideal step at the crossing: with each sample
    // standing for the interval of one sample around it, the area above -1 ends exactly at the
    // crossing. A mirrored fraction would put it at index + 1 - fraction instead.
    juce::Random random (1);
    std::vector<float> corrected ((size_t) frameLength);

    for (int c = 0; c < WavetableManager::shapeFrames; ++c)
    {
        const double h = c * 2.0 / 64.0 - 1.0;
        SCOPED_TRACE (h);
        const auto steps = WavetableManager::findStepCorrections (4, h);
        ASSERT_EQ (steps.size(), 1u);
        const auto& step = steps.front();
        const double crossing = step.index + step.fraction;

        WavetableManager::renderRawFrame (4, h, corrected.data(), random);

        // Only the two samples around the step differ from the plain square.
        for (int j = 0; j < frameLength; ++j)
        {
            if (j != step.index && j != step.index + 1)
            {
                ASSERT_EQ (corrected[(size_t) j], plainSquare (j, h)) << "sample " << j;
            }
        }

        const int from = step.index - 20;
        double area = 0.0;
        for (int j = from; j < step.index + 20; ++j)
            area += (corrected[(size_t) j] + 1.0) / 2.0;

        EXPECT_NEAR (from - 0.5 + area, crossing, 1.0e-4);

        // The pair brackets the step: above, then below, the midpoint nearer to the crossing.
        EXPECT_GE (corrected[(size_t) step.index], 0.0f - 1.0e-6f);
        EXPECT_LE (corrected[(size_t) step.index + 1], 0.0f + 1.0e-6f);
    }
}

TEST_F (WavetableManagerTest, QueueDropsDuplicatesAndCachedNames)
{
    WavetableManager manager;
    CountingListener listener;
    manager.addChangeListener (&listener);

    EXPECT_TRUE (manager.requestAlgorithmic (2));
    EXPECT_FALSE (manager.requestAlgorithmic (2));
    EXPECT_FALSE (manager.queueRequest ({ "ALG_2", WavetableManager::Source::audioFile, 0, "/some/file.wav" }));
    EXPECT_EQ (manager.getNumQueued(), 1);

    // Nothing is visible before it is rendered.
    EXPECT_EQ (manager.getTable ("ALG_2"), manager.getDefaultGrid());

    manager.startWhenSafe();
    ASSERT_TRUE (pumpUntil ([&] { return manager.getNumRendered() == 1 && listener.count > 0; }, 20000));
    pumpFor (50);
    EXPECT_EQ (manager.getNumRendered(), 1);
    EXPECT_EQ (listener.count, 1);

    const auto grid = manager.getTable ("ALG_2");
    EXPECT_EQ (grid->numFrames, 65);
    EXPECT_TRUE (grid->ready);
    ASSERT_NE (manager.findPublishedShape (2), nullptr);
    EXPECT_EQ (manager.findPublishedShape (2)->get(), grid.get());

    EXPECT_FALSE (manager.requestAlgorithmic (2));
    EXPECT_EQ (manager.getNumQueued(), 0);
    manager.removeChangeListener (&listener);
}

TEST_F (WavetableManagerTest, AShapeRenderedNowIsPublishedOnReturnAndRenderedOnceForConcurrentCallers)
{
    WavetableManager manager; // its thread never starts here: only the calls render
    EXPECT_TRUE (manager.requestAlgorithmic (3));
    ASSERT_EQ (manager.getNumQueued(), 1);

    std::vector<std::thread> callers;
    std::atomic<int> published { 0 };
    for (int i = 0; i < 4; ++i)
        callers.emplace_back ([&] {
            if (manager.renderShapeNow (3) && manager.findPublishedShape (3) != nullptr)
                ++published;
        });
    for (auto& caller : callers)
        caller.join();

    EXPECT_EQ (published.load(), 4) << "every caller finds the shape published when its call returns";
    EXPECT_EQ (manager.getNumRendered(), 1) << "callers that find a render in progress wait for it";
    EXPECT_EQ (manager.getNumQueued(), 0) << "the queued request is dropped";

    const auto& grid = **manager.findPublishedShape (3);
    EXPECT_TRUE (grid.ready);
    EXPECT_EQ (grid.numFrames, WavetableManager::shapeFrames);
    const auto& reference = renderedShape (3);
    for (int level : { 0, 5, 10 })
        for (int frame : { 0, 32, 64 })
            for (int i = 0; i < frameLength; i += 97)
                ASSERT_EQ (grid.getFrame (frame, level)[i], reference.getFrame (frame, level)[i]) << level << " " << frame << " " << i;

    EXPECT_FALSE (manager.renderShapeNow (6));
    EXPECT_FALSE (manager.renderShapeNow (-1));
}

TEST_F (WavetableManagerTest, AShapeStartedOnAThreadOfItsOwnIsTheRenderEveryLaterCallerWaitsFor)
{
    // The module's warm-up starts the sine table before any generator asks for it; a generator's
    // queued request, the render thread and a preparation's render now all wait for that one.
    WavetableManager manager;
    EXPECT_TRUE (manager.requestAlgorithmic (0));
    auto render = manager.startShapeRender (0);
    ASSERT_TRUE (render.joinable());
    EXPECT_FALSE (manager.startShapeRender (0).joinable()) << "one render of a shape at a time";
    manager.startThread (juce::Thread::Priority::normal);

    EXPECT_TRUE (manager.renderShapeNow (0));
    EXPECT_NE (manager.findPublishedShape (0), nullptr) << "published when the call returns";
    render.join();
    for (int i = 0; i < 200 && manager.getNumQueued() > 0; ++i)
        juce::Thread::sleep (5);
    juce::Thread::sleep (50); // the render thread, had it taken the request, would render now
    EXPECT_EQ (manager.getNumRendered(), 1);

    EXPECT_FALSE (manager.startShapeRender (0).joinable()) << "a published shape is not rendered again";
    EXPECT_FALSE (manager.startShapeRender (6).joinable());
    EXPECT_FALSE (manager.startShapeRender (-1).joinable());

    // The table is the same as one rendered on the calling thread.
    const auto& grid = **manager.findPublishedShape (0);
    const auto& reference = renderedShape (0);
    for (int level : { 0, 4, 10 })
        for (int frame : { 0, 17, 33, 64 })
            for (int i = 0; i < frameLength; i += 61)
                ASSERT_NEAR (grid.getFrame (frame, level)[i], reference.getFrame (frame, level)[i], 1.0e-6f) << level << " " << frame << " " << i;
}

TEST_F (WavetableManagerTest, ShapesAboveFiveRenderSilence)
{
    WavetableGrid grid;
    ASSERT_TRUE (WavetableManager::renderAlgorithmic (grid, 9));
    for (float v : grid.data)
        ASSERT_EQ (v, 0.0f);
}

TEST_F (WavetableManagerTest, ImportedFilesGiveTheirFrameCounts)
{
    struct Case
    {
        int numSamples;
        int frames;
    };
    static constexpr Case cases[] = { { 2047, 0 }, { 10 * 2048 + 100, 10 }, { 300 * 2048, 256 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.numSamples);
        const auto file = writeWav (userRoot.getChildFile ("table.wav"), c.numSamples, fileValue);

        WavetableGrid grid;
        ASSERT_TRUE (WavetableManager::renderFromFile (grid, file.getFullPathName()));

        if (c.frames == 0)
        {
            EXPECT_TRUE (isDefaultSine (grid));
            continue;
        }

        ASSERT_EQ (grid.numFrames, c.frames);

        // Level 0 holds the file unchanged.
        for (int f : { 0, c.frames / 2, c.frames - 1 })
            for (int s = 0; s < frameLength; s += 97)
                ASSERT_FLOAT_EQ (grid.getFrame (f, 0)[s], fileValue (f * frameLength + s));

        // Higher levels: no offset, a hard cut above 1024 >> k, nothing at Nyquist.
        const int f = c.frames - 1;
        const auto base = binMagnitudes (grid.getFrame (f, 0));
        for (int level = 1; level < WavetableGrid::numLevels; ++level)
        {
            SCOPED_TRACE (level);
            const auto bins = binMagnitudes (grid.getFrame (f, level));
            const int kept = std::max (1024 >> level, 1);
            EXPECT_LT (bins[0], 1.0e-3);
            EXPECT_LT (bins[1024], 1.0e-3);
            EXPECT_NEAR (bins[1], base[1], base[1] * 1.0e-4);
            if (kept >= 200)
            {
                EXPECT_NEAR (bins[200], base[200], base[200] * 1.0e-3);
            }
            for (int m = kept + 1; m < 1024; m += 7)
                ASSERT_LT (bins[(size_t) m], 1.0e-2) << "bin " << m;
            if (level == 1)
            {
                EXPECT_LT (bins[1000], 1.0e-2); // the cosine at bin 1000 is gone
            }
        }
    }
}

TEST_F (WavetableManagerTest, ImportReadsOnlyTheFramesItCanUse)
{
    // A header that claims about a billion samples: reading the whole file into memory would
    // need gigabytes. The import reads its 256 frames and nothing more.
    auto file = writeWav (userRoot.getChildFile ("huge.wav"), 300 * 2048, fileValue);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    auto* data = static_cast<char*> (bytes.getData());
    int dataChunk = -1;
    for (int i = 12; i + 8 <= (int) bytes.getSize(); ++i)
        if (std::memcmp (data + i, "data", 4) == 0)
        {
            dataChunk = i;
            break;
        }
    ASSERT_GT (dataChunk, 0);
    const unsigned char claimed[4] = { 0xf0, 0xff, 0xff, 0xff }; // little-endian 0xfffffff0
    std::memcpy (data + dataChunk + 4, claimed, 4);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    WavetableGrid grid;
    ASSERT_TRUE (WavetableManager::renderFromFile (grid, file.getFullPathName()));
    ASSERT_EQ (grid.numFrames, 256);
    EXPECT_FLOAT_EQ (grid.getFrame (255, 0)[5], fileValue (255 * frameLength + 5));

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__) // they reserve huge address ranges
    // Measured: in a process allowed only 512 MB more address space, the import still works;
    // reading the claimed length would need 4 GB. Child process, since the limit stays.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            long pages = 0;
            std::ifstream ("/proc/self/statm") >> pages;
            const auto limit = (rlim_t) pages * (rlim_t) sysconf (_SC_PAGESIZE) + ((rlim_t) 512 << 20);
            rlimit addressSpace {};
            addressSpace.rlim_cur = addressSpace.rlim_max = limit;
            setrlimit (RLIMIT_AS, &addressSpace);

            WavetableGrid limited;
            const bool imported = WavetableManager::renderFromFile (limited, file.getFullPathName());
            std::_Exit (imported && limited.numFrames == 256 ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
#endif
}

TEST_F (WavetableManagerTest, ImportedExtremeFloatSamplesGiveFiniteLevels)
{
    // A float file may hold any finite value; near the float limit the band-limiting transform
    // overflows, and every level would then play NaN.
    const auto file = writeWav (userRoot.getChildFile ("extreme.wav"), 2 * 2048, [] (int i) {
        return i % 2048 < 1024 ? 3.0e38f : (i % 7 == 0 ? 0.25f : -3.0e38f);
    });

    WavetableGrid grid;
    ASSERT_TRUE (WavetableManager::renderFromFile (grid, file.getFullPathName()));
    ASSERT_EQ (grid.numFrames, 2);

    for (int level = 0; level < WavetableGrid::numLevels; ++level)
        for (int f = 0; f < grid.numFrames; ++f)
        {
            const auto* frame = grid.getFrame (f, level);
            ASSERT_TRUE (std::all_of (frame, frame + frameLength, [] (float v) { return std::isfinite (v); }))
                << "level " << level << " frame " << f;
        }

    // The file's ordinary values pass unchanged.
    EXPECT_EQ (grid.getFrame (0, 0)[1029], 0.25f);
}

TEST_F (WavetableManagerTest, UnreadableFilesGiveTheDefaultGrid)
{
    const auto garbage = userRoot.getChildFile ("garbage.wav");
    ASSERT_TRUE (garbage.replaceWithText ("RIFF this is not audio at all"));

    const juce::String paths[] = { garbage.getFullPathName(), userRoot.getChildFile ("missing.wav").getFullPathName(),
                                   "relative/table.wav", "" };
    for (const auto& path : paths)
    {
        SCOPED_TRACE (path);
        WavetableGrid grid;
        ASSERT_TRUE (WavetableManager::renderFromFile (grid, path));
        EXPECT_TRUE (isDefaultSine (grid));
    }
}

TEST_F (WavetableManagerTest, ImportedRequestsAreRenderedUnderTheirName)
{
    const auto file = writeWav (userRoot.getChildFile ("user.wav"), 4 * 2048, fileValue);

    WavetableManager manager;
    manager.startWhenSafe();
    EXPECT_TRUE (manager.queueRequest ({ "user table", WavetableManager::Source::audioFile, 0, file.getFullPathName() }));
    ASSERT_TRUE (pumpUntil ([&] { return manager.getNumRendered() == 1; }, 20000));

    const auto grid = manager.getTable ("user table");
    EXPECT_EQ (grid->numFrames, 4);
    EXPECT_FLOAT_EQ (grid->getFrame (3, 0)[10], fileValue (3 * 2048 + 10));
}

TEST_F (WavetableManagerTest, DestroyingWhileRenderingStopsWithinTheTimeOutAndPublishesNothingPartial)
{
    auto manager = std::make_unique<WavetableManager>();
    for (int type = 0; type < 6; ++type)
        manager->requestAlgorithmic (type);

    manager->startWhenSafe();
    ASSERT_TRUE (pumpUntil ([&] { return manager->isThreadRunning() && manager->getNumQueued() < 6; }, 5000));

    EXPECT_EQ (manager->getNumRendered(), 0); // the first shape is still rendering
    const auto start = juce::Time::getMillisecondCounterHiRes();
    manager.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, (double) WavetableManager::stopTimeoutMs);
}

TEST_F (WavetableManagerTest, JuceShutdownStopsTheRenderThreadWithoutKillingIt)
{
    // Runs in a child process, since it shuts JUCE's singletons down.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            WavetableManager manager;
            for (int type = 0; type < 6; ++type)
                manager.requestAlgorithmic (type);
            manager.startWhenSafe();
            pumpUntil ([&] { return manager.isThreadRunning(); }, 5000);

            const bool wasRunning = manager.isThreadRunning();
            juce::DeletedAtShutdown::deleteAll();
            const bool stopped = ! manager.isThreadRunning();
            // The shape cut short stays queued, not published half-rendered.
            const bool nothingPartial = manager.getNumQueued() + manager.getNumRendered() == 6;
            std::_Exit (wasRunning && stopped && nothingPartial ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}

TEST_F (WavetableManagerTest, StartLostToAJuceShutdownIsRetriedInTheNextSession)
{
    // A host that creates and releases an instance without running the message loop (a scan)
    // shuts JUCE down with the start still queued; the module stays loaded, and the next
    // instance must still get a running renderer. Child process: it restarts JUCE.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            WavetableManager manager;
            manager.startWhenSafe();
            juce::shutdownJuce_GUI(); // the queued start is dropped with the message manager
            juce::initialiseJuce_GUI();

            manager.startWhenSafe();
            const bool running = pumpUntil ([&] { return manager.isThreadRunning(); }, 5000);
            juce::DeletedAtShutdown::deleteAll();
            std::_Exit (running && ! manager.isThreadRunning() ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}
