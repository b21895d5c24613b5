/*
 * Drives CreativeFilterEngine through its public controls and compares its output with standalone
 * topologies built by the test kit. A type change takes three steps in order: setFilterType, then
 * prepareFilterType for the new pair, then raising typeChangePending. Only once the flag is raised
 * does getFilterType report the new type, and the next process call crossfades old into new over
 * 441 frames at 44.1 kHz. Further tests cover control limits and ramp lengths, the mono and
 * multi-channel paths, silencing of non-finite input, allocation on the audio thread, display
 * reads from another thread, out-of-range controls for every type and click-free changes between
 * types.
 */
#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"
#include "tests/dsp/filters/FilterTestKit.h"

#include <limits>
#include <thread>

using namespace filtertest;

namespace
{
// Processes frames start to start + count - 1 of every channel in place, so a test can feed one
// buffer in pieces and read the joined result.
void processStereo (CreativeFilterEngine& engine, juce::AudioBuffer<float>& buffer, int start, int count)
{
    juce::dsp::AudioBlock<float> block (buffer);
    auto piece = block.getSubBlock ((size_t) start, (size_t) count);
    engine.process (juce::dsp::ProcessContextReplacing<float> (piece));
}

// Channel 0 holds left and every other channel holds right, so with more than two channels the
// extra ones repeat right.
juce::AudioBuffer<float> constant (int channels, int n, float left, float right = 0.0f)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), ch == 0 ? left : right, n);
    return b;
}
} // namespace

TEST (CreativeFilterEngine, StartsWithTheLinearCascadeAndThePeakModeAndIgnoresUnknownTypes)
{
    CreativeFilterEngine engine;
    // A fresh engine reports type 13 and mode 7, and its display magnitude is finite even before
    // prepare.
    EXPECT_EQ (engine.getFilterType(), 13);
    EXPECT_EQ (engine.getFilterMode(), 7);
    EXPECT_FALSE (engine.isCrossfading());
    EXPECT_TRUE (std::isfinite (engine.getMagnitudeForFrequency (1000.0f, 44100.0f)));

    // 19, 99 and -1 are all rejected, so the type stays 13.
    for (int bad : { 19, 99, -1 })
        engine.setFilterType (bad);
    EXPECT_EQ (engine.getFilterType(), 13);

    // Raised without a prepared pair, the flag is simply lowered and nothing changes.
    engine.prepare ({ 44100.0, 512, 2 });
    engine.typeChangePending.store (true);
    // Unlike after prepareFilterType, a raised flag on its own leaves getFilterType at 13.
    EXPECT_EQ (engine.getFilterType(), 13);
    auto buffer = constant (2, 64, 0.5f, 0.5f);
    processStereo (engine, buffer, 0, 64);
    EXPECT_FALSE (engine.typeChangePending.load());
    EXPECT_FALSE (engine.isCrossfading());
    EXPECT_EQ (engine.getFilterType(), 13);
}

TEST (CreativeFilterEngine, ThreeStepTypeChangeFadesLinearlyOver441FramesAt44k1)
{
    // Old pair (LinearSVF) settled on DC, new pair (CleanSVF) fresh: a 20 Hz low-pass, so the
    // new pair's output rises slowly and every frame of the fade is visible. Reference
    // instances with the same controls replay what each pair hears.
    constexpr double fs = 44100.0;
    // The four fields go to setCutoff, setResonance, setDrive and setOrder in that order, and the
    // reference topologies get the same values.
    const Controls controls { 20.0f, 0.707f, 0.0f, 12.0f };

    CreativeFilterEngine engine;
    engine.setCutoff (controls.cutoff);
    engine.setResonance (controls.second);
    engine.setDrive (controls.third);
    engine.setOrder (controls.fourth);
    // The controls are set before prepare, so no ramp is running; reset then clears the state, so
    // engine and references start alike.
    engine.prepare ({ fs, 512, 2 });
    engine.setFilterMode (1);
    engine.reset();

    // One reference per channel; the two differ only in the last argument.
    auto oldLeft = makeTopology (13, 1, controls, fs, 0.0f);
    auto oldRight = makeTopology (13, 1, controls, fs, 1.0f);

    // 4096 frames of DC, 1.0 on the left and -0.5 on the right, settle the old pair; the
    // references are fed the same samples.
    auto settle = constant (2, 4096, 1.0f, -0.5f);
    processStereo (engine, settle, 0, 4096);
    for (int i = 0; i < 4096; ++i)
    {
        oldLeft->processSample (1.0f);
        oldRight->processSample (-0.5f);
    }

    engine.setFilterType (0);
    EXPECT_EQ (engine.getFilterType(), 13);
    engine.prepareFilterType (0);
    EXPECT_EQ (engine.getFilterType(), 13);
    engine.typeChangePending.store (true, std::memory_order_release);
    // The reported type changes as soon as the flag is raised, before any audio is processed.
    EXPECT_EQ (engine.getFilterType(), 0);

    auto newLeft = makeTopology (0, 1, controls, fs, 0.0f);
    auto newRight = makeTopology (0, 1, controls, fs, 1.0f);

    auto fade = constant (2, 441, 1.0f, -0.5f);
    // The fade spans 441 frames (0.01 x 44100): after 300 and then 140 frames, 440 in all, it is
    // still running, and the 441st frame ends it, across three calls of different sizes.
    processStereo (engine, fade, 0, 300);
    EXPECT_TRUE (engine.isCrossfading());
    processStereo (engine, fade, 300, 140);
    EXPECT_TRUE (engine.isCrossfading());
    processStereo (engine, fade, 440, 1);
    EXPECT_FALSE (engine.isCrossfading());
    EXPECT_EQ (engine.getFilterType(), 0);

    for (int j = 0; j < 441; ++j)
    {
        // Frame j weights the new pair by j / 441, so frame 0 is all old pair and frame 440 is
        // 440/441 new.
        const auto g = (float) j / 441.0f;
        const auto l = (1.0f - g) * oldLeft->processSample (1.0f) + g * newLeft->processSample (1.0f);
        const auto r = (1.0f - g) * oldRight->processSample (-0.5f) + g * newRight->processSample (-0.5f);
        ASSERT_NEAR (fade.getSample (0, j), l, 1.0e-5f) << j;
        ASSERT_NEAR (fade.getSample (1, j), r, 1.0e-5f) << j;
    }
    // At frame 220 the weight is about 0.5, and the fresh 20 Hz pair has barely risen, which pulls
    // the blend below 0.9.
    EXPECT_LT (fade.getSample (0, 220), 0.9f); // the fade is really there
}

TEST (CreativeFilterEngine, CutoffIsLimitedAndControlsRampOverTheirLengths)
{
    CreativeFilterEngine engine;
    engine.setCutoff (5.0f);
    // Cutoff targets are clamped to 20 to 20000 Hz: 5 becomes 20 and 50000 becomes 20000.
    EXPECT_EQ (engine.getCutoffTarget(), 20.0f);
    engine.setCutoff (50000.0f);
    EXPECT_EQ (engine.getCutoffTarget(), 20000.0f);
    engine.setResonance (-3.0f); // the second control is not limited
    EXPECT_EQ (engine.getResonanceTarget(), -3.0f);

    // Before prepare a new target takes effect at once.
    EXPECT_FALSE (engine.isSmoothing());

    engine.prepare ({ 44100.0, 512, 2 });
    EXPECT_FALSE (engine.isSmoothing());

    // Cutoff and resonance ramp over floor (0.005 fs) = 220 frames, drive and order over 2205.
    struct Case
    {
        // A pointer to the noexcept setter under test, so every case runs the same ramp check.
        void (CreativeFilterEngine::*set) (float) noexcept;
        float value;
        int steps;
    };
    for (const auto& c : { Case { &CreativeFilterEngine::setCutoff, 2000.0f, 220 },
                           Case { &CreativeFilterEngine::setResonance, 2.0f, 220 },
                           Case { &CreativeFilterEngine::setDrive, 50.0f, 2205 },
                           Case { &CreativeFilterEngine::setOrder, 48.0f, 2205 } })
    {
        (engine.*c.set) (c.value);
        auto buffer = constant (2, c.steps, 0.1f, 0.1f);
        // steps - 1 frames leave the ramp one step short, and the single frame after them must end
        // it, which pins the length exactly.
        processStereo (engine, buffer, 0, c.steps - 1);
        EXPECT_TRUE (engine.isSmoothing()) << c.steps;
        processStereo (engine, buffer, c.steps - 1, 1);
        EXPECT_FALSE (engine.isSmoothing()) << c.steps;
    }

    // reset snaps every ramp to its target.
    engine.setCutoff (300.0f);
    // Two ramps of different lengths are started together, and one reset ends both.
    engine.setOrder (96.0f);
    EXPECT_TRUE (engine.isSmoothing());
    engine.reset();
    EXPECT_FALSE (engine.isSmoothing());
}

TEST (CreativeFilterEngine, ModeChangesAndTheEndOfASlopeRampReachTheStages)
{
    // CleanSVF lays out its cascade only on every 64th control update; while the controls are
    // still, no update comes. The engine makes mode changes and the settled value of a ramp land.
    constexpr double fs = 44100.0;
    CreativeFilterEngine engine;
    engine.setCutoff (1000.0f);
    engine.setOrder (12.0f);
    engine.prepare ({ fs, 512, 2 });
    engine.setFilterMode (1);
    // The kit's selectType brings the engine to type 0 before anything is measured.
    selectType (engine, 0, fs);

    auto gainAt = [&] (double hz) {
        auto sine = quenvar::test::makeSine (2, 8192, hz, fs);
        for (int start = 0; start < 8192; start += 512)
            processStereo (engine, sine, start, 512);
        // The RMS over the second half of 8192 frames, past the start-up transient, divided by
        // sqrt(0.5), the RMS of a unit sine, gives the gain as a ratio.
        return sine.getRMSLevel (0, 4096, 4096) / std::sqrt (0.5f);
    };

    EXPECT_GT (gainAt (100.0), 0.9f);
    engine.setFilterMode (2);
    EXPECT_LT (gainAt (100.0), 0.05f); // high-pass at once

    engine.setFilterMode (1);
    engine.setOrder (96.0f); // ramps over 2205 samples, most of them between cascade updates
    const auto measured = gainAt (1500.0);
    // A fresh topology built directly at the settled controls gives the expected 1500 Hz gain; if
    // the last ramp value never reached the cascade, the engine would measure a different slope.
    auto reference = makeTopology (0, 1, { 1000.0f, 0.707f, 1.0f, 96.0f }, fs);
    const auto expected = measureGain (*reference, 1500.0, fs, 1.0f);
    EXPECT_NEAR (dB (measured), dB (expected), 0.3);
    // The display must agree with the reference within 3 % of its gain.
    EXPECT_NEAR (engine.getMagnitudeForFrequency (1500.0f, (float) fs), (float) expected, 0.03f * (float) expected);
}

TEST (CreativeFilterEngine, OneChannelBlocksUseTheMonoPathAndExtraChannelsPassUnchanged)
{
    constexpr double fs = 44100.0;
    CreativeFilterEngine a, b;
    for (auto* e : { &a, &b })
    {
        e->setCutoff (500.0f);
        e->prepare ({ fs, 512, 2 });
        e->setFilterMode (1);
        e->reset();
    }

    auto mono = quenvar::test::makeSine (1, 512, 2000.0, fs);
    // An identical copy goes through processMono on a second engine prepared the same way.
    auto viaMono = mono;
    juce::dsp::AudioBlock<float> block (mono);
    a.process (juce::dsp::ProcessContextReplacing<float> (block));
    b.processMono (viaMono.getWritePointer (0), 512);
    // ASSERT_EQ demands bit-identical output, so a one-channel block must give exactly what
    // processMono gives.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (mono.getSample (0, i), viaMono.getSample (0, i));
    // A 2000 Hz tone through the 500 Hz low-pass must fall below 0.3 RMS.
    EXPECT_LT (mono.getRMSLevel (0, 256, 256), 0.3f);

    auto three = quenvar::test::makeSine (3, 512, 2000.0, fs);
    const auto original = three;
    juce::dsp::AudioBlock<float> block3 (three);
    a.process (juce::dsp::ProcessContextReplacing<float> (block3));
    // The third channel must come out bit for bit unchanged, while channel 1 is still filtered.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (three.getSample (2, i), original.getSample (2, i));
    EXPECT_LT (three.getRMSLevel (1, 256, 256), 0.3f);
}

TEST (CreativeFilterEngine, MonoFadeOverABlockLongerThanPreparedMatchesThePiecewiseRun)
{
    // The fade scratch holds the prepared block; a longer mono block is faded in pieces.
    constexpr double fs = 44100.0;
    CreativeFilterEngine whole, pieces;
    std::vector<float> a (8192), b (8192);
    for (int i = 0; i < 8192; ++i)
        a[(size_t) i] = b[(size_t) i] = std::sin (0.05f * (float) i);

    for (auto* e : { &whole, &pieces })
    {
        // Both engines are prepared for 256-frame blocks and start the same change to type 0;
        // whole then receives 8192 frames in one call, 32 times the prepared size.
        e->prepare ({ fs, 256, 2 });
        e->setFilterMode (1);
        e->setFilterType (0);
        e->prepareFilterType (0);
        e->typeChangePending.store (true);
    }
    whole.processMono (a.data(), 8192);
    for (int start = 0; start < 8192; start += 100)
        pieces.processMono (b.data() + start, std::min (100, 8192 - start));

    EXPECT_FALSE (whole.isCrossfading());
    // Only the 441 faded samples are compared, since these are the ones that pass through the fade
    // scratch.
    for (size_t i = 0; i < 441; ++i)
        ASSERT_NEAR (a[i], b[i], 1.0e-6f) << i;
}

TEST (CreativeFilterEngine, ANonFiniteSampleSilencesTheWholeBlockInBothChannels)
{
    CreativeFilterEngine engine;
    engine.prepare ({ 44100.0, 512, 2 });
    engine.setFilterMode (1);
    auto block = quenvar::test::makeSine (2, 512, 440.0, 44100.0);
    // A single NaN at frame 10 of the left channel must zero all 512 frames of both channels, not
    // only the bad sample.
    block.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    processStereo (engine, block, 0, 512);
    EXPECT_EQ (block.getMagnitude (0, 0, 512), 0.0f);
    EXPECT_EQ (block.getMagnitude (1, 0, 512), 0.0f);
}

TEST (CreativeFilterEngine, ProcessingAndTypeChangesAllocateNothingOnTheAudioThread)
{
    constexpr double fs = 48000.0;
    CreativeFilterEngine engine;
    engine.prepare ({ fs, 512, 2 });
    auto block = quenvar::test::makeSine (2, 1024, 300.0, fs);
    auto mono = block;

    // Types 0, 13 and 0 cover both directions of a change, and each pass commits one change inside
    // the counted region.
    for (int type : { 0, 13, 0 })
    {
        engine.setFilterType (type);
        engine.prepareFilterType (type);
        engine.typeChangePending.store (true);
        // From here on, the commit and fade, two ramps, a block twice the prepared size, the mono
        // path and a mode change must all run without allocating.
        const quenvar::test::AllocationCounter counter;
        processStereo (engine, block, 0, 64);
        engine.setCutoff (3000.0f);
        engine.setOrder (60.0f);
        processStereo (engine, block, 0, 1024); // longer than prepared
        engine.processMono (mono.getWritePointer (0), 1024);
        engine.setFilterMode (3);
        processStereo (engine, block, 0, 512);
        EXPECT_EQ (counter.count(), 0) << type;
    }
}

TEST (CreativeFilterEngine, InterfaceReadsTheDisplayWhileTheAudioThreadProcessesAndTypesChange)
{
    CreativeFilterEngine engine;
    engine.prepare ({ 48000.0, 256, 2 });
    std::atomic<bool> done { false };

    // The audio thread processes 256-frame blocks in a loop until done is set, so every change
    // below is committed while it runs.
    std::thread audio ([&] {
        auto block = quenvar::test::makeSine (2, 256, 300.0, 48000.0);
        while (! done.load())
        {
            juce::dsp::AudioBlock<float> b (block);
            engine.process (juce::dsp::ProcessContextReplacing<float> (b));
        }
    });

    // 200 changes alternate between types 0 and 13, each followed by display reads at ten
    // frequencies from 20 to 10240 Hz in octaves, and every read must be finite.
    for (int k = 0; k < 200; ++k)
    {
        const auto type = k % 2 == 0 ? 0 : 13;
        engine.prepareFilterType (type);
        engine.typeChangePending.store (true, std::memory_order_release);
        for (float hz = 20.0f; hz < 20000.0f; hz *= 2.0f)
            ASSERT_TRUE (std::isfinite (engine.getMagnitudeForFrequency (hz, 48000.0f)));
    }
    done.store (true);
    audio.join();
}

TEST (CreativeFilterEngine, PreparingAtAHigherRateAfterAFadeLeavesNoFadeRunning)
{
    CreativeFilterEngine engine;
    engine.prepare ({ 44100.0, 512, 2 });
    filtertest::selectType (engine, 0);
    ASSERT_FALSE (engine.isCrossfading());

    // The fade started by selectType has ended, and a second prepare at a different rate must not
    // leave a fade running.
    engine.prepare ({ 96000.0, 512, 2 });
    EXPECT_FALSE (engine.isCrossfading());
}

namespace
{
/** Level of the left output (dBFS-like, floored) over the second half of 8192 samples of a 0.25
    sine at 300 Hz, and whether every sample was finite. */
std::pair<float, bool> levelOfSine (CreativeFilterEngine& engine)
{
    auto sine = quenvar::test::makeSine (2, 8192, 300.0, 44100.0);
    sine.applyGain (0.25f);
    for (int start = 0; start < 8192; start += 512)
        processStereo (engine, sine, start, 512);
    // Only the left channel's second half is measured, after the filter has settled.
    return { dB (sine.getRMSLevel (0, 4096, 4096)), quenvar::test::allFinite (sine) };
}
} // namespace

TEST (CreativeFilterEngine, ControlsOutsideTheirRangeActAsTheRangesLimitsForEveryType)
{
    // +-1e6 written into the second to fourth controls (as targets or as modulation) sound as
    // the descriptor's maximum or minimum for the running type and mode; a NaN as the default.
    enum class Feed
    {
        targets,
        modulation,
        nan
    };
    // Every type runs in modes 1 and 7 with four feeds: +1e6 as targets, -1e6 as targets, +1e6 as
    // modulation and NaN as targets.
    for (int type = 0; type < numFilterTypes; ++type)
        for (int mode : { 1, 7 })
            for (auto [feed, sign] : { std::pair { Feed::targets, 1.0f }, std::pair { Feed::targets, -1.0f },
                                       std::pair { Feed::modulation, 1.0f }, std::pair { Feed::nan, 1.0f } })
            {
                const auto topology = createFilterTopology (type);
                // Shelving modes read the shelf descriptor and the others the main one; entries 1
                // to 3 describe the second to fourth controls, so limits[i] pairs with d[i + 1].
                const auto& d = filtermath::isShelvingMode (mode) ? topology->getShelfParams() : topology->getMainParams();
                std::array<float, 3> limits;
                for (size_t i = 0; i < 3; ++i)
                    limits[i] = feed == Feed::nan ? d[i + 1].defaultValue : (sign > 0.0f ? d[i + 1].max : d[i + 1].min);

                // tame gets the expected limits directly and wild the out-of-range values, so
                // their output levels must match.
                CreativeFilterEngine wild, tame;
                for (auto* e : { &wild, &tame })
                {
                    e->prepare ({ 44100.0, 512, 2 });
                    e->setFilterMode (mode);
                    selectType (*e, type);
                }
                const auto huge = sign * 1.0e6f;
                const auto nan = std::numeric_limits<float>::quiet_NaN();
                if (feed == Feed::modulation)
                {
                    // Modulation holds for one block at a time: both engines get it every block.
                    const std::vector<float> wildValues (512, huge);
                    std::array<std::vector<float>, 3> tameValues;
                    for (size_t i = 0; i < 3; ++i)
                        tameValues[i].assign (512, limits[i]);
                    auto wildSine = quenvar::test::makeSine (2, 8192, 300.0, 44100.0);
                    wildSine.applyGain (0.25f);
                    auto tameSine = wildSine;
                    for (int start = 0; start < 8192; start += 512)
                    {
                        // The first lane is passed as nullptr and the other three carry the
                        // values, renewed before every block.
                        wild.setModulation (nullptr, wildValues.data(), wildValues.data(), wildValues.data(), 512);
                        processStereo (wild, wildSine, start, 512);
                        tame.setModulation (nullptr, tameValues[0].data(), tameValues[1].data(), tameValues[2].data(), 512);
                        processStereo (tame, tameSine, start, 512);
                    }
                    ASSERT_TRUE (quenvar::test::allFinite (wildSine)) << type << " mode " << mode;
                    const auto wildLevel = dB (wildSine.getRMSLevel (0, 4096, 4096));
                    const auto tameLevel = dB (tameSine.getRMSLevel (0, 4096, 4096));
                    // Pairs where both engines sit at or below -60 dB are skipped; otherwise the
                    // two levels must be within 1 dB.
                    if (tameLevel > -60.0f || wildLevel > -60.0f)
                        EXPECT_NEAR (wildLevel, tameLevel, 1.0f) << "type " << type << " mode " << mode << " (modulation)";
                    continue;
                }

                tame.setResonance (limits[0]);
                tame.setDrive (limits[1]);
                tame.setOrder (limits[2]);
                // reset snaps each ramp to its target, so the measured half runs at the final
                // values from the start.
                tame.reset();

                const auto value = feed == Feed::nan ? nan : huge;
                wild.setResonance (value);
                wild.setDrive (value);
                wild.setOrder (value);
                wild.reset();

                const auto [wildLevel, wildFinite] = levelOfSine (wild);
                const auto [tameLevel, tameFinite] = levelOfSine (tame);
                // Both outputs must be finite before their levels are compared.
                ASSERT_TRUE (wildFinite && tameFinite) << type << " mode " << mode << " value " << value;
                if (tameLevel > -60.0f || wildLevel > -60.0f)
                    EXPECT_NEAR (wildLevel, tameLevel, 1.0f) << "type " << type << " mode " << mode << " value " << value;
            }
}

TEST (CreativeFilterEngine, TypeChangesAreClickFreeIntoAndOutOfEveryType)
{
    // A 100 Hz sine at 0.5 with the change committed at its crest: the largest step between
    // neighbouring output samples around the change stays near the largest step of the old and
    // the new type running steadily. A type whose output is a delayed copy of the input would
    // start with a step one period after the commit, after the fade.
    constexpr double fs = 44100.0, hz = 100.0;
    constexpr int block = 256;

    struct Run
    {
        // sample and phase keep the sine continuous across calls, and previous and started carry
        // the last output across blocks and calls, so the step at every boundary is counted.
        long sample = 0;
        double phase = 0.0;
        float previous = 0.0f;
        bool started = false;

        float largestStep (CreativeFilterEngine& engine, int blocks)
        {
            juce::AudioBuffer<float> buffer (2, block);
            float largest = 0.0f;
            for (int k = 0; k < blocks; ++k, sample += block)
            {
                for (int i = 0; i < block; ++i)
                {
                    // Both channels get the same sine of peak 0.5, whose own largest step is 0.5 x
                    // 2 pi x 100 / 44100, about 0.0071.
                    const auto v = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) (sample + i) / fs + phase);
                    buffer.setSample (0, i, v);
                    buffer.setSample (1, i, v);
                }
                juce::dsp::AudioBlock<float> b (buffer);
                engine.process (juce::dsp::ProcessContextReplacing<float> (b));
                for (int i = 0; i < block; ++i)
                {
                    const auto y = buffer.getSample (0, i);
                    // The very first sample has no neighbour, so it gives no step.
                    if (started)
                        largest = std::max (largest, std::abs (y - previous));
                    previous = y;
                    started = true;
                }
            }
            return largest;
        }
    };

    for (int from = 0; from < numFilterTypes; ++from)
        for (int to : { 10, (from + 1) % numFilterTypes, from == 10 ? 0 : -1 })
        {
            if (to < 0 || to == from)
                continue;
            CreativeFilterEngine engine;
            engine.prepare ({ fs, block, 2 });
            engine.setFilterMode (1);
            selectType (engine, from, fs);

            Run run;
            constexpr int settleBlocks = 96, measureBlocks = 32;
            // The crest of the sine falls on the first sample of the block that commits the change.
            const auto commitSample = (double) ((settleBlocks + measureBlocks) * block);
            run.phase = juce::MathConstants<double>::halfPi - juce::MathConstants<double>::twoPi * hz * commitSample / fs;
            run.largestStep (engine, settleBlocks);
            const auto steadyOld = run.largestStep (engine, measureBlocks);

            engine.setFilterType (to);
            engine.prepareFilterType (to);
            engine.typeChangePending.store (true, std::memory_order_release);
            // 32 blocks of 256 give 8192 frames, which cover the 441-frame fade with a wide
            // margin.
            const auto around = run.largestStep (engine, 32); // 186 ms

            run.largestStep (engine, settleBlocks);
            const auto steadyNew = run.largestStep (engine, measureBlocks);
            // Around the change the step may be at most 25 % above the larger steady step, plus an
            // absolute margin of 1e-4.
            EXPECT_LE (around, 1.25f * std::max (steadyOld, steadyNew) + 1.0e-4f)
                << from << " -> " << to << ": steady " << steadyOld << " / " << steadyNew;
        }
}
