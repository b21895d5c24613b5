// Checks every topology meets the library's contract: impulse responses finite and bounded in
// every mode, a 20 Hz - 20 kHz sweep bounded at maximum resonance and slope, non-finite input
// never leaving the engine, reset clearing the state, and the reported magnitude agreeing with
// the measured steady-state gain of sines.
#include "tests/common/QuenvarTest.h"
#include "tests/dsp/filters/FilterTestKit.h"

#include <limits>

using namespace filtertest;

namespace
{
struct TopologyCase
{
    int index;
    const char* name;
    float sweepBound;          // output allowed for a 0.5 sweep at full resonance beyond the design's own gain
    double magnitudeTolerance; // relative error of the reported magnitude
    float measureLevel;        // sine amplitude of the magnitude check (small for driven designs)
    std::vector<int> magnitudeModes;
    float second = 2.0f;               // second control of the magnitude check outside the shelving modes
    float largestDesignGain = 1000.0f; // the response's peak at extreme controls may not exceed this
};

const std::vector<TopologyCase>& cases()
{
    static const std::vector<TopologyCase> all {
        { 0, "CleanSVF", 40.0f, 0.01, 0.1f, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
        { 13, "LinearSVF", 40.0f, 0.01, 0.1f, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
        { 1, "SaturatedSVF", 40.0f, 0.05, 0.005f, { 1, 2, 3, 4, 5, 6, 7 } },
        { 2, "SaturatedStageSVF", 40.0f, 0.1, 0.05f, { 1, 2, 3, 4, 5, 6, 7, 9, 11 } },
        { 3, "UnifiedSVF", 40.0f, 0.01, 0.1f, { 1, 2, 3, 4, 5, 6, 7 } },
        { 14, "MetamorphFilter", 40.0f, 0.01, 0.1f, { 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 } },
        { 16, "MirrorSVF", 40.0f, 0.01, 0.1f, { 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 } },
        { 17, "SkewedMirror", 40.0f, 0.01, 0.1f, { 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 } },
        { 4, "OberheimFilter", 40.0f, 0.05, 0.01f, { 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 } },
        { 5, "Korg35Filter", 40.0f, 0.05, 0.05f, { 1 }, 0.5f },
        { 6, "BiquadFilter", 40.0f, 0.01, 0.1f, { 0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 } },
        { 7, "SallenKeyFilter", 200.0f, 0.05, 0.002f, { 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 } },
        { 8, "MultiPeakFilter", 40.0f, 0.02, 0.05f, { 1, 2, 3, 4, 7 } },
        { 9, "CombResonator", 40.0f, 0.05, 0.05f, { 1 }, 2.0f, 1.0e4f }, // a resonator by design
        { 10, "AdvancedComb", 40.0f, 0.1, 0.05f, { 1, 2, 3, 4, 5, 6, 7 }, 60.0f },
        { 11, "LadderFilter", 40.0f, 0.05, 0.01f, { 1, 2, 3, 4, 5, 6, 7, 11 } },
        { 12, "ModernLadderFilter", 40.0f, 0.05, 0.01f, { 1, 2, 3, 4, 5, 6, 7, 11 } },
        { 15, "FormantFilter", 40.0f, 0.01, 0.1f, { 1 } },
        { 18, "MorphFilter", 40.0f, 0.01, 0.1f, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
    };
    return all;
}

std::string caseName (const testing::TestParamInfo<TopologyCase>& info) { return info.param.name; }

void PrintTo (const TopologyCase& c, std::ostream* os) { *os << c.name; }

class TopologyContract : public testing::TestWithParam<TopologyCase>
{
};

/** Controls that push a topology hard in a mode: maximum resonance (or boost), the third
    control at its descriptor maximum, the steepest slope. */
Controls extremeControls (int index, int mode, float cutoff)
{
    auto t = createFilterTopology (index);
    const auto& d = filtermath::isShelvingMode (mode) ? t->getShelfParams() : t->getMainParams();
    return { cutoff, d[1].max, d[2].max, d[3].max };
}
} // namespace

TEST_P (TopologyContract, ImpulseResponseIsFiniteBoundedAndDecaysInEveryMode)
{
    const auto& c = GetParam();
    for (int mode = 0; mode <= 12; ++mode)
    {
        auto t = makeTopology (c.index, mode, defaultControls (c.index, mode));
        std::vector<float> impulse (16384, 0.0f);
        impulse[0] = 1.0f;
        const auto y = run (*t, impulse);
        ASSERT_TRUE (allFinite (y)) << "mode " << mode;
        EXPECT_LE (peakOf (y), 4.0f) << "mode " << mode;
        const std::vector<float> tail (y.end() - 1024, y.end());
        EXPECT_LT (peakOf (tail), 1.0e-3f) << "mode " << mode;
    }
}

TEST_P (TopologyContract, SweepAtFullResonanceStaysBounded)
{
    const auto& c = GetParam();
    const auto sweep = logSweep (48000, 48000.0, 0.5f);
    for (int mode : { 1, 2, 3, 4, 5, 7, 9 })
        for (float cutoff : { 80.0f, 1000.0f, 12000.0f })
        {
            auto t = makeTopology (c.index, mode, extremeControls (c.index, mode, cutoff), 48000.0);

            // The design's own largest gain bounds a linear filter's output; no design exceeds 60 dB.
            float largestGain = 0.0f;
            for (double hz = 20.0; hz < 20000.0; hz *= 1.02)
                largestGain = std::max (largestGain, t->getMagnitudeForFrequency ((float) hz, 48000.0f));
            EXPECT_LE (largestGain, c.largestDesignGain) << "mode " << mode << " cutoff " << cutoff;

            const auto y = run (*t, sweep);
            ASSERT_TRUE (allFinite (y)) << "mode " << mode << " cutoff " << cutoff;
            EXPECT_LE (peakOf (y), std::max (c.sweepBound, 0.5f * 1.5f * largestGain + 0.25f)) << "mode " << mode << " cutoff " << cutoff;
            EXPECT_GT (peakOf (y), 1.0e-3f) << "mode " << mode << " cutoff " << cutoff;
        }
}

TEST_P (TopologyContract, NonFiniteInputNeverLeavesTheEngineAndTheFilterRecovers)
{
    const auto& c = GetParam();
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity() })
    {
        CreativeFilterEngine engine;
        engine.prepare ({ 44100.0, 512, 2 });
        engine.setFilterMode (1);
        engine.setOrder (24.0f);
        selectType (engine, c.index);

        auto block = quenvar::test::makeSine (2, 512, 300.0, 44100.0);
        block.setSample (0, 100, bad);
        block.setSample (1, 300, bad);
        juce::dsp::AudioBlock<float> b (block);
        engine.process (juce::dsp::ProcessContextReplacing<float> (b));
        EXPECT_TRUE (quenvar::test::allFinite (block)) << bad;

        float mono[256];
        for (int i = 0; i < 256; ++i)
            mono[i] = i == 10 ? bad : 0.5f;
        engine.processMono (mono, 256);
        for (auto v : mono)
            ASSERT_TRUE (std::isfinite (v)) << bad;

        // The next clean block is filtered again, not stuck in silence.
        for (int k = 0; k < 8; ++k)
        {
            block = quenvar::test::makeSine (2, 512, 300.0, 44100.0);
            juce::dsp::AudioBlock<float> again (block);
            engine.process (juce::dsp::ProcessContextReplacing<float> (again));
        }
        EXPECT_TRUE (quenvar::test::allFinite (block));
        EXPECT_GT (block.getRMSLevel (0, 0, 512), 0.01f) << bad;
        EXPECT_GT (block.getRMSLevel (1, 0, 512), 0.01f) << bad;
    }
}

TEST_P (TopologyContract, ResetClearsTheSignalState)
{
    const auto& c = GetParam();
    for (int mode : { 1, 3, 5 })
    {
        auto t = makeTopology (c.index, mode, defaultControls (c.index, mode));
        juce::Random random (7);
        for (int i = 0; i < 4096; ++i)
            t->processSample (random.nextFloat() * 2.0f - 1.0f);
        t->reset();
        const auto y = run (*t, std::vector<float> (512, 0.0f));
        EXPECT_LT (peakOf (y), 1.0e-4f) << "mode " << mode;
    }
}

TEST_P (TopologyContract, ReportedMagnitudeMatchesTheMeasuredGain)
{
    const auto& c = GetParam();
    constexpr double fs = 44100.0;

    for (int mode : c.magnitudeModes)
        for (float slope : { 12.0f, 30.0f, 48.0f })
        {
            auto controls = defaultControls (c.index, mode);
            controls.cutoff = 1200.0f;
            if (filtermath::isShelvingMode (mode))
                controls.second = 9.0f;
            else
                controls.second = c.second;
            if (createFilterTopology (c.index)->getMainParams()[3].unit == "dB")
                controls.fourth = slope;

            for (double hz : { 150.0, 600.0, 1200.0, 2000.0, 6000.0 })
            {
                auto t = makeTopology (c.index, mode, controls, fs);
                const auto predicted = (double) t->getMagnitudeForFrequency ((float) hz, (float) fs);
                const auto measured = measureGain (*t, hz, fs, c.measureLevel);
                EXPECT_NEAR (measured, predicted, c.magnitudeTolerance * predicted + 2.0e-3)
                    << "mode " << mode << " slope " << slope << " at " << hz << " Hz";
            }
        }
}

TEST_P (TopologyContract, AnAbsurdInputSampleIsForgottenWithinTenMilliseconds)
{
    // One sample of +-1e30 in a 0.3 sine: a linear design would ring it down for hundreds of
    // milliseconds (seconds in some modes) at levels of 1e20 and more.
    const auto& c = GetParam();
    constexpr double fs = 44100.0;
    constexpr int spikeAt = 1000, quietFrom = spikeAt + 441;
    const auto slopes = createFilterTopology (c.index)->getMainParams()[3].unit == "dB" ? std::vector<float> { 12.0f, 96.0f }
                                                                                        : std::vector<float> { -1.0f };
    for (int mode = 0; mode <= 11; ++mode)
        for (auto slope : slopes)
            for (float spike : { 1.0e30f, -1.0e30f })
            {
                auto controls = defaultControls (c.index, mode);
                if (slope > 0.0f)
                    controls.fourth = slope;
                auto t = makeTopology (c.index, mode, controls, fs);
                float loudest = 0.0f;
                for (int i = 0; i < quietFrom + 4096; ++i)
                {
                    const auto x = 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * 200.0 * i / fs);
                    const auto y = t->processSample (i == spikeAt ? spike : x);
                    ASSERT_TRUE (std::isfinite (y)) << "mode " << mode << " sample " << i;
                    if (i >= quietFrom)
                        loudest = std::max (loudest, std::abs (y));
                }
                EXPECT_LE (loudest, 2.0f) << "mode " << mode << " slope " << slope << " spike " << spike;
            }
}

TEST_P (TopologyContract, StaysStableAndSaneAtExtremeSettingsAndEverySampleRate)
{
    // The top of the cutoff range lies near Nyquist at the low rates (0.49 fs at 22.05 kHz),
    // where a stage's integrator gain exceeds 30. The saturating designs at full drive and a
    // 24 dB shelf overshoot their linear gain, to about +40 dB on the 0.5 sweep.
    const auto& c = GetParam();
    const auto bound = std::max (c.sweepBound, 60.0f);
    for (double fs : { 22050.0, 32000.0, 44100.0, 96000.0 })
    {
        const auto sweep = logSweep ((int) fs / 4, fs, 0.5f);
        for (int mode : { 1, 2, 3, 5, 6, 7 })
            for (float cutoff : { 1000.0f, 20000.0f })
                for (bool thirdAtMax : { false, true })
                {
                    auto controls = extremeControls (c.index, mode, cutoff);
                    if (! thirdAtMax)
                    {
                        auto t = createFilterTopology (c.index);
                        controls.third = (filtermath::isShelvingMode (mode) ? t->getShelfParams() : t->getMainParams())[2].min;
                    }
                    auto t = makeTopology (c.index, mode, controls, fs);
                    float largestGain = 0.0f;
                    for (double hz = 20.0; hz < 0.49 * fs; hz *= 1.02)
                        largestGain = std::max (largestGain, t->getMagnitudeForFrequency ((float) hz, (float) fs));

                    const auto y = run (*t, sweep);
                    ASSERT_TRUE (allFinite (y)) << fs << " Hz, mode " << mode << " cutoff " << cutoff;
                    EXPECT_LE (peakOf (y), std::max (bound, 0.5f * 1.5f * largestGain + 0.25f))
                        << fs << " Hz, mode " << mode << " cutoff " << cutoff << " third at max " << thirdAtMax;
                }
    }
}

INSTANTIATE_TEST_SUITE_P (CreativeFilters, TopologyContract, testing::ValuesIn (cases()), caseName);
