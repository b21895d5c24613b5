#include "dsp/BlepTable.h"
#include "dsp/WaveGenerator.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"
#include "tests/dsp/RenderedShapes.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;

/** A ready grid whose every sample of frame f at level k reads f + 100 k. */
WavetableGrid::Ptr markedGrid (int frames)
{
    auto grid = std::make_shared<WavetableGrid>();
    grid->setSize (2048, frames);
    for (int level = 0; level < WavetableGrid::numLevels; ++level)
        for (int f = 0; f < frames; ++f)
            std::fill_n (grid->getFrame (f, level), 2048, (float) (f + 100 * level));
    grid->ready = true;
    return grid;
}

using quenvar::test::renderedShape;

/** Highest harmonic at least -80 dB below the strongest, of a wave read at a fixed phase step. */
int highestHarmonic (const WaveGenerator& gen, const WavetableGrid::Ptr& grid, float ratio)
{
    // 64 cycles of 1024 samples: harmonics fall exactly on bins 64 k.
    const int n = 65536, period = 1024;
    std::vector<float> signal ((size_t) n);
    for (int i = 0; i < n; ++i)
        signal[(size_t) i] = gen.sample (grid, twoPi * (float) (i % period) / period, ratio);

    juce::dsp::FFT fft (16);
    std::vector<float> work ((size_t) n * 2, 0.0f);
    std::copy (signal.begin(), signal.end(), work.begin());
    fft.performFrequencyOnlyForwardTransform (work.data());

    float strongest = 0.0f;
    for (int h = 1; h < 512; ++h)
        strongest = std::max (strongest, work[(size_t) (64 * h)]);

    int highest = 0;
    for (int h = 1; h < 512; ++h)
        if (work[(size_t) (64 * h)] > strongest * 1.0e-4f)
            highest = h;
    return highest;
}
} // namespace

class WaveGeneratorTest : public QuenvarTest
{
};

TEST_F (WaveGeneratorTest, SkewSelectsTheMorphFrameAndWarpsOnlyAtRatioOne)
{
    WaveGenerator gen;
    gen.setBlepOvertoneDepth (0.0f); // level 0: the marks read as the frame number
    const auto grid = markedGrid (65);

    struct Case
    {
        float skew, ratio;
        float expected;
    };
    static constexpr Case cases[] = { { -1.0f, 1.0f, 0.0f }, { 0.0f, 1.0f, 32.0f }, { 1.0f, 1.0f, 64.0f }, { 0.5f, 1.0f, 48.0f }, { -1.0f, 1.0001f, 0.0f }, { 1.0f, 1.0001f, 64.0f } };
    for (const auto& c : cases)
    {
        gen.setSkew (c.skew);
        EXPECT_FLOAT_EQ (gen.sample (grid, 1.0f, c.ratio), c.expected) << c.skew << " " << c.ratio;
    }

    // On the one-frame sine grid skew only warps, and only at ratio exactly 1.
    const auto sine = gen.getManager()->getDefaultGrid();
    gen.setSkew (0.5f);
    for (float angle : { 0.3f, 2.0f, 4.5f })
    {
        EXPECT_NEAR (gen.sample (sine, angle, 1.0f), std::sin (angle + 0.5f * std::cos (angle)), 1.0e-4f);
        EXPECT_NEAR (gen.sample (sine, angle, 1.0001f), std::sin (angle), 1.0e-4f);
    }
}

TEST_F (WaveGeneratorTest, LevelMovesTowardsFewerOvertonesOneLevelPerOctave)
{
    WaveGenerator gen;
    const auto grid = markedGrid (1);

    struct Case
    {
        float depth, ratio;
        int level;
    };
    static constexpr Case cases[] = { { 50.0f, 1.0f, 5 }, { 50.0f, 2.0f, 6 }, { 50.0f, 4.0f, 7 }, { 50.0f, 8.0f, 8 }, { 50.0f, 1000.0f, 10 }, { 50.0f, 0.5f, 5 }, { 100.0f, 1.0f, 10 }, { 0.0f, 1.0f, 0 }, { 0.0f, 2.0f, 1 }, { 73.0f, 1.0f, 7 } };
    for (const auto& c : cases)
    {
        gen.setBlepOvertoneDepth (c.depth);
        EXPECT_FLOAT_EQ (gen.sample (grid, 2.0f, c.ratio), 100.0f * (float) c.level) << c.depth << " " << c.ratio;
    }
}

TEST_F (WaveGeneratorTest, SyncedSlaveReadsFewerHarmonics)
{
    WaveGenerator gen;
    gen.setBlepOvertoneDepth (40.0f); // level 4 at ratio 1: 64 full harmonics, fading to 96
    const auto saw = renderedShape (2);

    const int atOne = highestHarmonic (gen, saw, 1.0f);
    const int atTwo = highestHarmonic (gen, saw, 2.0f);
    const int atFour = highestHarmonic (gen, saw, 4.0f);
    EXPECT_GE (atOne, 64);
    EXPECT_LT (atOne, 96);
    EXPECT_GE (atTwo, 32);
    EXPECT_LT (atTwo, 48);
    EXPECT_GE (atFour, 16);
    EXPECT_LT (atFour, 24);
}

TEST_F (WaveGeneratorTest, AngleOfTwoPiReadsLikeZero)
{
    WaveGenerator gen;
    const auto saw = renderedShape (2);
    for (float skew : { 0.0f, 0.3f })
    {
        gen.setSkew (skew);
        EXPECT_NEAR (gen.sample (saw, twoPi, 1.0f), gen.sample (saw, 0.0f, 1.0f), 1.0e-4f);
        EXPECT_EQ (gen.sample (saw, twoPi, 1.5f), gen.sample (saw, 0.0f, 1.5f));
    }
}

TEST_F (WaveGeneratorTest, ReadingABlockOfAnglesGivesEachSampleToTheBit)
{
    // Angles across the cycle, at its edges, outside it and not finite, in runs that do and do
    // not fill whole groups of four; with a table (plain and warped playback) and without one.
    std::vector<float> angles;
    juce::Random random (17);
    for (int i = 0; i < 257; ++i)
        angles.push_back (random.nextFloat() * twoPi);
    for (const auto a : { 0.0f, std::nextafter (twoPi, 0.0f), twoPi, -0.25f, 7.5f, -20.0f,
                          std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.0e-30f })
        angles.push_back (a);
    angles.push_back (1.0f);
    angles.push_back (2.0f);

    WaveGenerator gen;
    const auto saw = renderedShape (2);
    for (const auto& [grid, skew] : { std::pair { saw, 0.0f }, std::pair { saw, 0.4f }, std::pair { WavetableGrid::Ptr {}, 0.0f } })
    {
        gen.setSkew (skew);
        const auto reader = gen.readerFor (grid.get(), 1.0f);
        for (const auto n : { (int) angles.size(), (int) angles.size() - 2, 3 })
        {
            auto block = angles;
            reader.atEach (block.data(), n);
            int differences = 0;
            for (int i = 0; i < n; ++i)
            {
                const auto expected = reader.at (angles[(size_t) i]);
                differences += std::memcmp (&block[(size_t) i], &expected, sizeof (float)) != 0;
            }
            EXPECT_EQ (differences, 0) << "skew " << skew << ", " << n << " angles";
        }
    }
}

TEST_F (WaveGeneratorTest, PlainShapesServeWithoutAReadyTable)
{
    WaveGenerator gen;
    auto notReady = std::make_shared<WavetableGrid> (*markedGrid (1));
    notReady->ready = false;
    const WavetableGrid::Ptr none;

    struct Case
    {
        int type;
        float angle;
        float expected;
    };
    const Case cases[] = { { 0, pi / 2, 1.0f }, { 1, pi / 2, 0.5f }, { 1, 1.5f * pi, -0.5f }, { 2, pi / 2, -0.5f }, { 3, 0.0f, -1.0f }, { 3, pi, 1.0f }, { 3, pi / 2, 0.0f }, { 4, 1.0f, 1.0f }, { 4, 4.0f, -1.0f }, { 5, pi / 2, 1.0f } };
    for (const auto& c : cases)
    {
        gen.setWaveType (c.type);
        EXPECT_NEAR (gen.sample (none, c.angle, 1.0f), c.expected, 1.0e-5f) << c.type << " " << c.angle;
        EXPECT_NEAR (gen.sample (notReady, c.angle, 1.0f), c.expected, 1.0e-5f) << c.type << " " << c.angle;
    }

    // Skew warps the plain shape at any ratio.
    gen.setWaveType (0);
    gen.setSkew (0.5f);
    EXPECT_NEAR (gen.sample (none, 1.0f, 2.0f), std::sin (1.0f + 0.5f * std::cos (1.0f)), 1.0e-5f);

    // Non-finite input never yields non-finite output.
    EXPECT_TRUE (std::isfinite (gen.sample (none, std::numeric_limits<float>::quiet_NaN(), 1.0f)));
    EXPECT_TRUE (std::isfinite (gen.sample (renderedShape (4), std::numeric_limits<float>::infinity(), 1.0f)));
}

TEST_F (WaveGeneratorTest, GetWavetableFollowsTheTypeAndPicksUpRenderedTables)
{
    WaveGenerator gen;
    auto manager = gen.getManager();

    // Until a type's table is rendered the generator holds the default sine grid.
    gen.setWaveType (4);
    if (manager->findPublishedShape (4) == nullptr)
    {
        EXPECT_EQ (gen.getWavetable(), manager->getDefaultGrid());
    }

    gen.updateWavetable();
    ASSERT_TRUE (pumpUntil ([&] { return manager->findPublishedShape (4) != nullptr; }, 30000));

    // Same wave type, newly rendered table: picked up on the next call.
    const auto square = gen.getWavetable();
    EXPECT_EQ (square.get(), manager->findPublishedShape (4)->get());
    EXPECT_EQ (square->numFrames, 65);

    gen.setWaveType (0);
    const auto other = gen.getWavetable();
    EXPECT_NE (other.get(), square.get());
}

TEST_F (WaveGeneratorTest, AudioThreadCallsDoNotAllocate)
{
    WaveGenerator gen;
    const auto table = gen.getWavetable();

    quenvar::test::AllocationCounter counter;
    float sum = 0.0f;
    for (int type = 0; type < 6; ++type)
    {
        gen.setWaveType (type);
        const auto t = gen.getWavetable();
        for (int i = 0; i < 256; ++i)
            sum += gen.sample (t, (float) i * 0.1f, i % 2 == 0 ? 1.0f : 2.0f);
    }
    EXPECT_EQ (counter.count(), 0);
    EXPECT_TRUE (std::isfinite (sum));
}

TEST_F (WaveGeneratorTest, StateKeysDefaultsAndOrder)
{
    WaveGenerator gen;
    gen.setWaveType (3);
    gen.setVolume (0.25f);
    gen.setPan (0.75f);
    gen.setSkew (-0.5f);
    gen.setBlepOvertoneDepth (80.0f);
    gen.setPhaseAngleTarget (1.5f);
    gen.setStereo (true);
    gen.setToneRatio (2.0f);

    juce::ValueTree tree ("WaveGenProcessor");
    gen.saveState (tree);

    const char* expectedOrder[] = { "waveType", "volume", "pan", "skew", "blepOvertoneDepth",
                                    "phaseAngleTarget", "stereo", "hardSync", "toneOffset" };
    ASSERT_EQ (tree.getNumProperties(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (tree.getPropertyName (i).toString(), juce::String (expectedOrder[i]));
    EXPECT_TRUE (tree["waveType"].isInt());
    EXPECT_TRUE (tree["volume"].isDouble());
    EXPECT_TRUE (tree["stereo"].isBool());
    EXPECT_DOUBLE_EQ ((double) tree["toneOffset"], 12.0);

    WaveGenerator restored;
    restored.setHardSync (false);
    restored.loadState (tree);
    EXPECT_EQ (restored.getWaveType(), 3);
    EXPECT_FLOAT_EQ (restored.getVolume(), 0.25f);
    EXPECT_FLOAT_EQ (restored.getPan(), 0.75f);
    EXPECT_FLOAT_EQ (restored.getSkew(), -0.5f);
    EXPECT_FLOAT_EQ (restored.getBlepOvertoneDepth(), 80.0f);
    EXPECT_FLOAT_EQ (restored.getPhaseAngleTarget(), 1.5f);
    EXPECT_TRUE (restored.isStereo());
    EXPECT_TRUE (restored.isHardSync());
    EXPECT_FLOAT_EQ (restored.getToneRatio(), 2.0f);
    EXPECT_FLOAT_EQ (restored.getToneOffset(), 12.0f);

    // An empty tree gives the defaults, keeping the current volume, pan and phase target;
    // hardSync is set whether stored or not.
    WaveGenerator fresh;
    fresh.setVolume (0.4f);
    fresh.setPan (0.1f);
    fresh.setPhaseAngleTarget (0.7f);
    fresh.setWaveType (2);
    fresh.setSkew (0.9f);
    fresh.setStereo (true);
    fresh.setHardSync (false);
    fresh.loadState (juce::ValueTree ("WaveGenProcessor"));
    EXPECT_EQ (fresh.getWaveType(), 0);
    EXPECT_FLOAT_EQ (fresh.getVolume(), 0.4f);
    EXPECT_FLOAT_EQ (fresh.getPan(), 0.1f);
    EXPECT_FLOAT_EQ (fresh.getPhaseAngleTarget(), 0.7f);
    EXPECT_FLOAT_EQ (fresh.getSkew(), 0.0f);
    EXPECT_FLOAT_EQ (fresh.getBlepOvertoneDepth(), 50.0f);
    EXPECT_FALSE (fresh.isStereo());
    EXPECT_TRUE (fresh.isHardSync());
    EXPECT_FLOAT_EQ (fresh.getToneRatio(), 1.0f);
}

TEST_F (WaveGeneratorTest, BadStoredValuesFallBackOrAreClamped)
{
    juce::ValueTree tree ("WaveGenProcessor");
    tree.setProperty ("waveType", 99, nullptr);
    tree.setProperty ("volume", std::numeric_limits<double>::quiet_NaN(), nullptr);
    tree.setProperty ("skew", 7.0, nullptr);
    tree.setProperty ("blepOvertoneDepth", -30.0, nullptr);
    tree.setProperty ("toneOffset", 1.0e9, nullptr);

    WaveGenerator gen;
    gen.setVolume (0.6f);
    gen.loadState (tree);
    EXPECT_EQ (gen.getWaveType(), 5);
    EXPECT_FLOAT_EQ (gen.getVolume(), 0.6f);
    EXPECT_FLOAT_EQ (gen.getSkew(), 1.0f);
    EXPECT_FLOAT_EQ (gen.getBlepOvertoneDepth(), 0.0f);
    EXPECT_TRUE (std::isfinite (gen.getToneRatio()));
}

TEST_F (WaveGeneratorTest, HasZeroLevelsOnlyAtVolumeZero)
{
    WaveGenerator gen;
    EXPECT_FALSE (gen.hasZeroLevels());
    gen.setVolume (0.0f);
    EXPECT_TRUE (gen.hasZeroLevels());
    gen.setVolume (0.001f);
    EXPECT_FALSE (gen.hasZeroLevels());
}

TEST_F (WaveGeneratorTest, DisplayCycleWithoutSyncIsOneAndAHalfPlainCycles)
{
    WaveGenerator gen;
    gen.setWaveType (0);
    juce::AudioBuffer<float> buffer;
    const int n = 600;
    gen.renderDisplayCycle (buffer, n);
    ASSERT_EQ (buffer.getNumChannels(), 1);
    ASSERT_EQ (buffer.getNumSamples(), n);

    // Whatever sine table is current (rendered or default), the display is the sine sampled at
    // the master phase, starting a quarter cycle before its reset.
    int resets = 0;
    for (int c = 0; c < n; ++c)
    {
        double u = (double) c / n * 1.5 - 0.25;
        u -= std::floor (u);
        EXPECT_NEAR (buffer.getSample (0, c), std::sin (juce::MathConstants<double>::twoPi * u), 5.0e-3) << c;
        if (c > 0 && buffer.getSample (0, c) < buffer.getSample (0, c - 1) - 0.5f)
            ++resets;
    }
    EXPECT_EQ (resets, 0); // a sine has no jump at its reset

    gen.renderDisplayCycle (buffer, 0);
    EXPECT_EQ (buffer.getNumSamples(), n); // n of 0 renders nothing
}

TEST_F (WaveGeneratorTest, DisplayCorrectionsSoftenTheSlaveResetOnlyWhereTheCurveFits)
{
    // Ratio 2.25: at each master reset the slave jumps from a quarter cycle back to its start.
    WaveGenerator gen;
    gen.setWaveType (0);
    gen.setToneRatio (2.25f);
    const int n = 600;
    const int reset = n / 6; // first sample after the master's reset

    juce::AudioBuffer<float> corrected, plain;
    gen.setBlepOvertoneDepth (0.0f); // display level 6: a 5750-point curve, 225 points per sample
    gen.renderDisplayCycle (corrected, n);
    gen.setBlepOvertoneDepth (100.0f); // display level 0: 89 points, too short for any ratio above 1
    gen.renderDisplayCycle (plain, n);

    const float plainJump = std::abs (plain.getSample (0, reset) - plain.getSample (0, reset - 1));
    const float correctedJump = std::abs (corrected.getSample (0, reset) - corrected.getSample (0, reset - 1));
    EXPECT_GT (plainJump, 0.8f);
    EXPECT_LT (correctedJump, 0.2f * plainJump);

    // The correction has died out well before the next reset.
    EXPECT_NEAR (corrected.getSample (0, reset + 60), plain.getSample (0, reset + 60), 0.1f);
    EXPECT_TRUE (quenvar::test::allFinite (corrected));
}

TEST_F (WaveGeneratorTest, PreparationBuildsTheStepTablesSoNoAudioBlockDoes)
{
    // Each case runs in a fresh child process, where the tables do not exist yet.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    // After a generator has been prepared, the first look-up from the audio side allocates nothing.
    EXPECT_EXIT (
        {
            WaveGenerator generator;
            generator.prepare ({ 48000.0, 512, 2 });
            quenvar::test::AllocationCounter counter;
            const auto& tables = getBlepTables();
            std::_Exit (counter.count() == 0 && tables[10].length == 80500 ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");

    // Without one, the first look-up builds them (the work the generator takes off the audio thread).
    EXPECT_EXIT (
        {
            quenvar::test::AllocationCounter counter;
            (void) getBlepTables();
            std::_Exit (counter.count() > 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}
