// Figures of the state-variable topologies, measured on processed sines.
#include "tests/common/QuenvarTest.h"
#include "tests/dsp/filters/FilterTestKit.h"

#include "dsp/filters/CleanSVF.h"
#include "dsp/filters/MetamorphFilter.h"
#include "dsp/filters/MirrorCascade.h"
#include "dsp/filters/SaturatedSVF.h"
#include "dsp/filters/UnifiedSVF.h"

using namespace filtertest;

namespace
{
// Every test here runs at this rate unless it passes another one.
constexpr double fs = 44100.0;

/** The resonance control at which CleanSVF leaves the Butterworth qualities unscaled. */
constexpr float butterworthResonance = (3.0f - 20.0f * 0.150515f) / 2.7f;

// The dynamic_cast on a reference throws std::bad_cast if the index made a different topology, so
// a mismatched index fails the test rather than reading a wrong type.
template <typename T>
T& as (std::unique_ptr<FilterTopology>& t)
{
    return dynamic_cast<T&> (*t);
}
} // namespace

TEST (SoftClip, IsMonotonicWithUnitSlopeAtZeroAndLimitsOfOne)
{
    EXPECT_NEAR (filtermath::softClipSlope (0.0f), 1.0f, 1.0e-6f);
    float previous = filtermath::softClip (-10.0f);
    EXPECT_EQ (previous, -1.0f);
    // The 0.01 steps accumulate in float, so the loop may stop just short of 10; the exact limit
    // at 10 is checked separately after the loop.
    for (float v = -10.0f; v <= 10.0f; v += 0.01f)
    {
        const auto y = filtermath::softClip (v);
        ASSERT_GE (y, previous) << v;
        ASSERT_LE (std::abs (y), 1.0f) << v;
        previous = y;
    }
    EXPECT_EQ (filtermath::softClip (10.0f), 1.0f);
}

TEST (CleanSVF, EveryStageCountGivesAButterworthLowPass)
{
    // n stages at Butterworth qualities: |H (f)|^2 = 1 / (1 + (f / fc)^(4n)).
    for (int n = 1; n <= 8; ++n)
    {
        // The fourth control is 12 dB per stage, so a slope of 12n asks for n stages, each at its
        // Butterworth quality.
        auto t = makeTopology (0, 1, { 1000.0f, butterworthResonance, 0.0f, 12.0f * (float) n }, fs);
        ASSERT_EQ (as<CleanSVF> (t).getNumStages(), n);
        for (double ratio : { 0.5, 1.0, 1.5 })
        {
            // The bilinear prewarp maps the test frequency onto the analogue axis. At ratio 1 the
            // warped value is 1, so every n expects 1/sqrt(2), about -3.01 dB.
            const auto warped = std::tan (juce::MathConstants<double>::pi * 1000.0 * ratio / fs)
                                / std::tan (juce::MathConstants<double>::pi * 1000.0 / fs);
            const auto expected = 1.0 / std::sqrt (1.0 + std::pow (warped, 4.0 * n));
            // measureGain keeps the filter's state, so each frequency starts from a cleared
            // filter.
            t->reset();
            EXPECT_NEAR (dB (measureGain (*t, 1000.0 * ratio, fs, 0.5f)), dB (expected), 0.1) << n << " stages at " << ratio;
        }
    }
}

TEST (CleanSVF, FractionalSlopesBlendTheNextStageInWithInterpolatedQualities)
{
    auto t = makeTopology (0, 1, { 1000.0f, butterworthResonance, 0.0f, 18.0f }, fs);
    auto& svf = as<CleanSVF> (t);
    // A slope of 18 dB is 1.5 stages. It uses two stages, with the second one half wet.
    EXPECT_EQ (svf.getNumStages(), 2);
    EXPECT_FLOAT_EQ (svf.getStageWetness (0), 1.0f);
    EXPECT_FLOAT_EQ (svf.getStageWetness (1), 0.5f);
    // Stage 0 takes the mean of the one-stage quality 0.70711 and the first two-stage quality
    // 0.54120, about 0.624. The half-wet stage takes the second two-stage quality.
    EXPECT_NEAR (svf.getStageQuality (0), 0.5f * (0.70711f + 0.54120f), 1.0e-3f);
    EXPECT_NEAR (svf.getStageQuality (1), 1.30656f, 1.0e-3f);

    // A slope beyond the control's range is limited to eight stages, not read past the tables.
    auto steep = makeTopology (0, 1, { 1000.0f, 0.707f, 0.0f, 500.0f }, fs);
    // 500 dB would be about 41.7 stages.
    EXPECT_EQ (as<CleanSVF> (steep).getNumStages(), 8);
    EXPECT_TRUE (allFinite (run (*steep, logSweep (4096, fs, 0.5f))));
}

TEST (CleanSVF, FullSpreadMovesLeftAndRightHalfAnOctaveApart)
{
    // A spread of 100 moves each side half an octave from the cutoff: 1000/sqrt(2), about 707 Hz,
    // at side 0 and 1000*sqrt(2), about 1414 Hz, at side 1.
    const Controls spread { 1000.0f, 0.707f, 100.0f, 24.0f };
    auto left = makeTopology (0, 1, spread, fs, 0.0f);
    auto right = makeTopology (0, 1, spread, fs, 1.0f);
    auto lower = makeTopology (0, 1, { 1000.0f / std::sqrt (2.0f), 0.707f, 0.0f, 24.0f }, fs);
    auto upper = makeTopology (0, 1, { 1000.0f * std::sqrt (2.0f), 0.707f, 0.0f, 24.0f }, fs);

    // Each side is compared with a plain filter at its shifted cutoff, one test tone below and one
    // above.
    for (double hz : { 700.0, 1400.0 })
    {
        EXPECT_NEAR (measureGain (*left, hz, fs, 0.5f), measureGain (*lower, hz, fs, 0.5f), 1.0e-3) << hz;
        EXPECT_NEAR (measureGain (*right, hz, fs, 0.5f), measureGain (*upper, hz, fs, 0.5f), 1.0e-3) << hz;
    }
}

TEST (CleanSVF, PeakQualityFollowsSlopeAndBoostAndMode11IsAFlatGain)
{
    // +12 dB at the cutoff; at 96 dB the quality is 10 x 10^0.3, so 5 % off the cutoff the
    // boost has mostly gone, while at 12 dB (quality 0.707 x 10^0.3) it is still nearly full.
    for (auto [slope, minDb, maxDb] : { std::tuple { 96.0f, 0.0f, 9.0f }, std::tuple { 12.0f, 11.0f, 12.1f } })
    {
        // Mode 7 reads the second control as a boost of 12 dB. 10^0.3 is about 2, so at 96 dB the
        // quality is about 20 and the bell is narrow.
        auto t = makeTopology (0, 7, { 1000.0f, 12.0f, 0.0f, slope }, fs);
        EXPECT_NEAR (dB (measureGain (*t, 1000.0, fs, 0.1f)), 12.0, 0.1) << slope;
        t->reset();
        // 1050 Hz is 5 % above the cutoff.
        const auto off = dB (measureGain (*t, 1050.0, fs, 0.1f));
        EXPECT_GT (off, minDb) << slope;
        EXPECT_LT (off, maxDb) << slope;
    }

    // Mode 11 uses only the second control, as a flat gain of -9 dB at every test frequency.
    auto flat = makeTopology (0, 11, { 1000.0f, -9.0f, 0.0f, 96.0f }, fs);
    for (double hz : { 60.0, 1000.0, 9000.0 })
        EXPECT_NEAR (dB (measureGain (*flat, hz, fs, 0.1f)), -9.0, 0.05) << hz;
}

TEST (SaturatedSVF, ComponentTolerancesAreWithinOneAndAHalfPercentAndDifferPerInstance)
{
    SaturatedSVF a, b;
    bool differ = false, spreadOut = false;
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_GE (a.getTolerance (i), 0.985f);
        EXPECT_LE (a.getTolerance (i), 1.015f);
        // The two instances must differ in at least one of the eight values, and one instance must
        // not hold all-equal values.
        differ = differ || a.getTolerance (i) != b.getTolerance (i);
        spreadOut = spreadOut || a.getTolerance (i) != a.getTolerance (0);
    }
    EXPECT_TRUE (differ);
    EXPECT_TRUE (spreadOut);

    auto x = makeTopology (1, 1, { 1000.0f, 5.0f, 0.0f, 96.0f }, fs);
    auto y = makeTopology (1, 1, { 1000.0f, 5.0f, 0.0f, 96.0f }, fs);
    // Two topologies with the same index and controls report different magnitudes at the cutoff,
    // so the spread reaches the response.
    EXPECT_NE (x->getMagnitudeForFrequency (1000.0f, (float) fs), y->getMagnitudeForFrequency (1000.0f, (float) fs));
}

TEST (SaturatedSVF, LowShelfRaisesTheBassByTheBoostAndLoudInputStaysBounded)
{
    auto shelf = makeTopology (1, 5, { 1000.0f, 12.0f, 0.0f, 12.0f }, fs);
    // 40 Hz is far below the 1 kHz shelf, and the 0.02 amplitude keeps the saturation from
    // lowering the +12 dB.
    EXPECT_NEAR (dB (measureGain (*shelf, 40.0, fs, 0.02f)), 12.0, 0.5);

    auto driven = makeTopology (1, 1, { 300.0f, 10.0f, 100.0f, 48.0f }, fs);
    const auto y = run (*driven, logSweep (44100, fs, 4.0f));
    EXPECT_TRUE (allFinite (y));
    // An amplitude-4 sweep at high resonance and full third control must stay below four times its
    // input peak.
    EXPECT_LT (peakOf (y), 16.0f);
}

TEST (SaturatedStageSVF, LouderInputNeverComesOutQuieterAndSilenceSettlesToZero)
{
    for (float drive : { 0.0f, 50.0f, 100.0f })
    {
        double previous = 0.0;
        for (float level : { 0.25f, 0.5f, 1.0f, 2.0f, 4.0f })
        {
            // A fresh topology for each level keeps one level's state from carrying into the next.
            auto t = makeTopology (2, 1, { 2000.0f, 0.707f, drive, 24.0f }, fs);
            // Gain times level is the output's RMS in input-amplitude units. It may drop at most 2
            // % from the previous, quieter level.
            const auto out = measureGain (*t, 200.0, fs, level) * level;
            EXPECT_GE (out, previous * 0.98) << "drive " << drive << " level " << level;
            previous = out;
        }
    }

    auto t = makeTopology (2, 1, { 2000.0f, 2.0f, 100.0f, 48.0f }, fs);
    run (*t, logSweep (8192, fs, 1.0f));
    // One second of silence follows a loud resonant sweep, and its last 1000 samples must have
    // decayed below 1e-3.
    const auto tail = run (*t, std::vector<float> (44100, 0.0f));
    EXPECT_LT (peakOf (std::vector<float> (tail.end() - 1000, tail.end())), 1.0e-3f);
}

TEST (UnifiedSVF, ZeroDelayLoopSolutionSatisfiesTheLoopEquation)
{
    for (float slope : { 24.0f, 42.0f, 96.0f })
    {
        auto t = makeTopology (3, 1, { 2000.0f, 0.707f, 100.0f, slope }, fs);
        auto& u = as<UnifiedSVF> (t);
        // A feedback above 0.3 makes sure the loop is active, so the residual checks a real solve.
        EXPECT_GT (u.getFeedback(), 0.3f);
        const auto input = logSweep (4096, fs, 0.8f);
        double worst = 0.0;
        for (auto x : input)
        {
            t->processSample (x);
            // The residual is read after every sample, and the worst value over the whole sweep is
            // kept.
            worst = std::max (worst, std::abs (u.getLoopResidual()));
        }
        EXPECT_LT (worst, 1.0e-9) << slope;
    }
}

TEST (UnifiedSVF, SlopeSetsTheOrderAndTheGlobalFeedbackLowersTheBass)
{
    // A slope of 12 dB is one stage, without the loop: unity at low frequencies whatever the drive.
    for (float drive : { 0.0f, 100.0f })
    {
        auto t = makeTopology (3, 1, { 2000.0f, 0.707f, drive, 12.0f }, fs);
        // A slope of 12 dB gives order 1. That is a single stage, so the drive cannot lower the 30
        // Hz gain.
        EXPECT_FLOAT_EQ (as<UnifiedSVF> (t).getOrder(), 1.0f);
        EXPECT_NEAR (measureGain (*t, 30.0, fs, 0.5f), 1.0, 0.01) << drive;
    }
    // Two stages in the loop: the bass drops to 1 / (1 + f). Full drive takes the feedback close
    // to the loop's stability edge, where the resonance rises but the filter stays stable.
    auto looped = makeTopology (3, 1, { 2000.0f, 0.707f, 100.0f, 24.0f }, fs);
    auto& u = as<UnifiedSVF> (looped);
    EXPECT_FLOAT_EQ (u.getOrder(), 2.0f);
    EXPECT_GT (u.getFeedback(), 0.3f);
    // For a feedback k the bass falls to 1/(1+k); k = 0.5, for example, gives about 0.667.
    EXPECT_NEAR (measureGain (*looped, 30.0, fs, 0.5f), 1.0 / (1.0 + u.getFeedback()), 0.01);
    const auto tail = run (*looped, std::vector<float> (44100, 0.0f));
    // The looped filter at full drive must decay to below 1e-4 within one second of silence.
    EXPECT_LT (peakOf (std::vector<float> (tail.end() - 1000, tail.end())), 1.0e-4f);

    // Shelving: the boost is in dB.
    auto shelf = makeTopology (3, 5, { 2000.0f, -6.0206f, 0.0f, 12.0f }, fs);
    // -6.0206 dB is a gain of 0.5, reached at 30 Hz far below the 2 kHz shelf.
    EXPECT_NEAR (measureGain (*shelf, 30.0, fs, 0.5f), 0.5, 0.01);
}

TEST (UnifiedSVF, FractionalOrderIsTheBlendOfTheNeighbouringTaps)
{
    // Low shelf, far below the cutoff: every stage's low output is its input, so the tap after
    // m stages is 1 + m (G - 1), and order 2.5 plays the mean of the two- and three-stage taps.
    const auto G = std::pow (10.0, 9.0 / 20.0);
    // G is about 2.818. Order 2 expects 1 + 2(1.818), about 4.64; order 2.5 expects about 5.55;
    // order 3 expects about 6.45.
    for (auto [slope, stages] : { std::pair { 24.0f, 2.0 }, std::pair { 30.0f, 2.5 }, std::pair { 36.0f, 3.0 } })
    {
        // 15 Hz against a 5 kHz cutoff keeps every stage's low output equal to its input.
        auto t = makeTopology (3, 5, { 5000.0f, 9.0f, 0.0f, slope }, fs);
        EXPECT_NEAR (measureGain (*t, 15.0, fs, 0.1f), 1.0 + stages * (G - 1.0), 0.01) << slope;
    }
}

TEST (MirrorSVF, FilterBMirrorsTheCutoffAboutTheCentre)
{
    auto atCentre = makeTopology (16, 1, { 800.0f, 0.707f, 50.0f, 12.0f }, fs);
    auto& m = as<MirrorCascade> (atCentre);
    // The range's top is 0.49 fs, above 20 kHz: the mel centre of 20 Hz .. 20 kHz is 800 Hz.
    EXPECT_NEAR (m.getFrequencyB(), m.getFrequencyA(), 1.0f);

    // Starting high lets the first cutoff pass. B must then fall as the cutoff rises, mirroring A.
    float previousB = 1.0e9f;
    for (float cutoff : { 200.0f, 500.0f, 2000.0f, 5000.0f })
    {
        auto t = makeTopology (16, 1, { cutoff, 0.707f, 50.0f, 12.0f }, fs);
        const auto b = as<MirrorCascade> (t).getFrequencyB();
        EXPECT_LT (b, previousB) << cutoff;
        previousB = b;
    }
}

TEST (MirrorSVF, NotchDepthFollowsTheResonance)
{
    auto deep = makeTopology (16, 4, { 200.0f, 10.0f, 50.0f, 12.0f }, fs);
    const auto fB = (double) as<MirrorCascade> (deep).getFrequencyB();
    // The expected notch gain, 1 - depth, is 10^-1.2, about 0.063, at A's 200 Hz and at B alike.
    const auto depth = 1.0 - std::pow (10.0, -1.2);
    EXPECT_NEAR (measureGain (*deep, 200.0, fs, 0.5f), 1.0 - depth, 0.01);
    deep->reset();
    EXPECT_NEAR (measureGain (*deep, fB, fs, 0.5f), 1.0 - depth, 0.01);

    // With zero resonance the notches vanish, so the gain stays within 1e-3 of unity at both
    // centres and between them.
    auto none = makeTopology (16, 4, { 200.0f, 0.0f, 50.0f, 12.0f }, fs);
    for (double hz : { 200.0, 1000.0, fB })
        EXPECT_NEAR (measureGain (*none, hz, fs, 0.5f), 1.0, 1.0e-3) << hz;
}

TEST (SkewedMirror, CrossfadesFromFilterAAtTheBottomToFilterBAtTheTopAndReadsTheBoostInDecibels)
{
    auto bottom = makeTopology (17, 1, { 20.0f, 0.707f, 50.0f, 12.0f }, fs);
    EXPECT_FLOAT_EQ (as<MirrorCascade> (bottom).getSkewA(), 1.0f);
    // 0.49 fs is about 21.6 kHz, the top of the cutoff range, where only B is heard.
    auto top = makeTopology (17, 1, { 0.49f * (float) fs, 0.707f, 50.0f, 12.0f }, fs);
    EXPECT_FLOAT_EQ (as<MirrorCascade> (top).getSkewB(), 1.0f);
    // Only B, a high-pass near 20 Hz, is heard at the top: the mids pass.
    EXPECT_NEAR (measureGain (*top, 1000.0, fs, 0.5f), 1.0, 0.01);

    for (int mode : { 5, 6, 7, 11 })
    {
        // A boost of 0 dB in the shelving, peak and flat-gain modes must leave every test tone
        // unchanged.
        auto flat = makeTopology (17, mode, { 700.0f, 0.0f, 50.0f, 24.0f }, fs);
        for (double hz : { 80.0, 700.0, 6000.0 })
            EXPECT_NEAR (measureGain (*flat, hz, fs, 0.5f), 1.0, 1.0e-3) << mode << " " << hz;
    }
}

TEST (MetamorphFilter, MorphModeTurnsFromLowPassToHighPassAsTheCutoffRises)
{
    // A quarter of the mel scale is about 190 Hz; three quarters about 3.5 kHz.
    auto low = makeTopology (14, 9, { 120.0f, 0.707f, 0.0f, 24.0f }, fs);
    // At 120 Hz, below the quarter point, the morph is exactly 0, so the filter is a plain
    // low-pass.
    EXPECT_EQ (as<MetamorphFilter> (low).getMorph(), 0.0f);
    EXPECT_NEAR (measureGain (*low, 30.0, fs, 0.1f), 1.0, 0.1);
    EXPECT_LT (measureGain (*low, 2000.0, fs, 0.1f), 0.01);

    auto high = makeTopology (14, 9, { 6000.0f, 0.707f, 0.0f, 24.0f }, fs);
    // At 6 kHz, above the three-quarter point, the morph is exactly 1: a high-pass that blocks 500
    // Hz and passes 18 kHz.
    EXPECT_EQ (as<MetamorphFilter> (high).getMorph(), 1.0f);
    EXPECT_LT (measureGain (*high, 500.0, fs, 0.1f), 0.01);
    EXPECT_NEAR (measureGain (*high, 18000.0, fs, 0.1f), 1.0, 0.1);
    EXPECT_TRUE (high->supportsMorph());
}
