// Figures of the ladder, Oberheim, Korg35, Sallen-Key, biquad, comb, formant and morph
// topologies, measured on processed signals.
#include "tests/common/QuenvarTest.h"
#include "tests/dsp/filters/FilterTestKit.h"

#include "dsp/filters/AdvancedComb.h"
#include "dsp/filters/CombResonator.h"
#include "dsp/filters/FormantFilter.h"
#include "dsp/filters/Korg35Filter.h"
#include "dsp/filters/LadderBase.h"
#include "dsp/filters/MorphFilter.h"
#include "dsp/filters/OberheimFilter.h"
#include "dsp/filters/SallenKeyFilter.h"

using namespace filtertest;

namespace
{
// Sample rate shared by every test here; the period and warped-frequency figures below are worked
// at this value.
constexpr double fs = 44100.0;

template <typename T>
T& as (std::unique_ptr<FilterTopology>& t)
{
    // A dynamic_cast to a reference throws std::bad_cast when the topology is not a T, so a wrong
    // index fails the test at once instead of reading another type's getters.
    return dynamic_cast<T&> (*t);
}
} // namespace

TEST (Ladder, DitherStaysFaintAndFullResonanceFeedsBackByTheLaw)
{
    // Both ladder indices are checked with an all-zero input, so any output is the dither alone:
    // its peak must be above zero yet under 1e-4, about -80 dBFS.
    for (int index : { 11, 12 })
    {
        auto t = makeTopology (index, 1, { 1000.0f, 10.0f, 0.0f, 48.0f }, fs);
        const auto y = run (*t, std::vector<float> (8192, 0.0f));
        EXPECT_GT (peakOf (y), 0.0f) << index;    // the dither is there
        EXPECT_LT (peakOf (y), 1.0e-4f) << index; // and faint
    }

    // Deep in the pass band the loop gives 1 / (1 + k) behind the input stage's 0.75; the modern
    // ladder scales its output back up by (1 + k).
    auto classic = makeTopology (11, 1, { 2000.0f, 10.0f, 0.0f, 48.0f }, fs);
    // Resonance 10 sets the classic ladder's feedback to 3.75, so a 30 Hz tone, far below the 2
    // kHz cutoff, comes out at 0.75 / (1 + 3.75) = 0.75 / 4.75, about 0.158.
    EXPECT_FLOAT_EQ (as<LadderBase> (classic).getFeedbackGain(), 3.75f);
    EXPECT_NEAR (measureGain (*classic, 30.0, fs, 0.05f), 0.75 / 4.75, 0.005);
    auto modern = makeTopology (12, 1, { 2000.0f, 10.0f, 0.0f, 48.0f }, fs);
    // With feedback 3 the loop alone would give 0.75 / 4; scaling by 1 + 3 = 4 brings the output
    // back to the input stage's 0.75.
    EXPECT_FLOAT_EQ (as<LadderBase> (modern).getFeedbackGain(), 3.0f);
    EXPECT_NEAR (measureGain (*modern, 30.0, fs, 0.05f), 0.75, 0.01);
}

TEST (Ladder, FractionalSlopeIsTheMeanOfTheNeighbouringPoleCounts)
{
    for (int index : { 11, 12 })
    {
        // A fourth control of 24 is two poles and 36 is three (12 each); 30 lies halfway, and the
        // per-sample tolerance of 1e-5 asks for the exact mean of the two outputs, not merely a
        // similar response.
        auto two = makeTopology (index, 1, { 800.0f, 3.0f, 20.0f, 24.0f }, fs);
        auto three = makeTopology (index, 1, { 800.0f, 3.0f, 20.0f, 36.0f }, fs);
        auto between = makeTopology (index, 1, { 800.0f, 3.0f, 20.0f, 30.0f }, fs);
        // The same sweep feeds all three filters, so their outputs line up sample by sample.
        const auto input = logSweep (4096, fs, 0.7f);
        const auto a = run (*two, input), b = run (*three, input), c = run (*between, input);
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_NEAR (c[i], 0.5f * (a[i] + b[i]), 1.0e-5f) << index << " at " << i;
    }
}

TEST (Ladder, ShelvesWithoutBoostPassTheInputAndMode11PassesIt)
{
    // Modes 5 to 7 get a gain of 0, which must leave the signal as it was; mode 11 gets 12 in the
    // second control and must still pass the input within 1e-6, at both ends of the fourth
    // control.
    for (int mode : { 5, 6, 7, 11 })
        for (float shape : { 0.0f, 100.0f })
        {
            auto t = makeTopology (11, mode, { 1000.0f, mode == 11 ? 12.0f : 0.0f, 50.0f, shape }, fs);
            const auto input = logSweep (2048, fs, 0.5f);
            const auto y = run (*t, input);
            for (size_t i = 0; i < input.size(); ++i)
                ASSERT_NEAR (y[i], input[i], 1.0e-6f) << mode << " shape " << shape;
        }
}

TEST (OberheimFilter, FractionalSectionCountBlendsTheLastSectionIn)
{
    // A fourth control of 30 asks for 30 / 12 = 2.5 sections: the first two run fully, the third
    // at half and the remaining five of the eight not at all.
    auto t = makeTopology (4, 1, { 1000.0f, 0.707f, 0.0f, 30.0f }, fs);
    auto& o = as<OberheimFilter> (t);
    EXPECT_FLOAT_EQ (o.getSectionBlend (0), 1.0f);
    EXPECT_FLOAT_EQ (o.getSectionBlend (1), 1.0f);
    EXPECT_FLOAT_EQ (o.getSectionBlend (2), 0.5f);
    for (int i = 3; i < 8; ++i)
        EXPECT_FLOAT_EQ (o.getSectionBlend (i), 0.0f);

    // +12 dB over two sections: the low shelf lifts the bass by 12 dB (each section by 6) on
    // top of the sections' input stages.
    auto flat = makeTopology (4, 5, { 1000.0f, 0.0f, 0.0f, 24.0f }, fs);
    auto shelf = makeTopology (4, 5, { 1000.0f, 12.0f, 0.0f, 24.0f }, fs);
    EXPECT_NEAR (dB (measureGain (*shelf, 30.0, fs, 0.01f)) - dB (measureGain (*flat, 30.0, fs, 0.01f)), 12.0, 0.3);
}

TEST (Korg35Filter, IsALowPassWhoseFeedbackApproachesSelfOscillationAtTheLimit)
{
    // With resonance 0 the low-pass sits at unity at 100 Hz, far below its 1 kHz cutoff.
    auto gentle = makeTopology (5, 1, { 1000.0f, 0.0f, 0.0f, 12.0f }, fs);
    EXPECT_NEAR (measureGain (*gentle, 100.0, fs, 0.1f), 1.0, 0.02);
    // Clears the state left by the 100 Hz run, so the 8 kHz measurement starts from rest.
    gentle->reset();
    // Two poles at the cutoff: 1 / (1 + r^2), r the warped frequency ratio.
    const auto r = std::tan (juce::MathConstants<double>::pi * 8000.0 / fs) / std::tan (juce::MathConstants<double>::pi * 1000.0 / fs);
    // Here r is about 0.641 / 0.0714 = 8.98, so the expected gain is 1 / (1 + 80.7), near -38 dB.
    EXPECT_NEAR (dB (measureGain (*gentle, 8000.0, fs, 0.1f)), dB (1.0 / (1.0 + r * r)), 0.2);

    // Resonance 0.99, 2 and 10 all give the same feedback of 1.98, so any setting from 0.99 up is
    // held at that ceiling.
    for (float resonance : { 0.99f, 2.0f, 10.0f })
    {
        auto t = makeTopology (5, 1, { 1000.0f, resonance, 0.0f, 12.0f }, fs);
        EXPECT_DOUBLE_EQ (as<Korg35Filter> (t).getFeedback(), 1.98);
    }
    // Quality 1 / (2 - 1.98) = 50 at the cutoff, for signals small enough not to clip.
    auto sharp = makeTopology (5, 1, { 1000.0f, 1.0f, 0.0f, 12.0f }, fs);
    // The tiny 1e-3 level keeps the resonant peak of about 50 below where the filter would clip.
    EXPECT_NEAR (measureGain (*sharp, 1000.0, fs, 1.0e-3f, 44100), 50.0, 5.0);

    auto low = makeTopology (5, 1, { 1000.0f, 0.7f, 0.0f, 12.0f }, fs);
    // Drive 0 gives a drive gain of 0.5 and drive 100 gives 4, the two ends of the range.
    EXPECT_FLOAT_EQ (as<Korg35Filter> (low).getDriveGain(), 0.5f);
    auto high = makeTopology (5, 1, { 1000.0f, 0.7f, 100.0f, 12.0f }, fs);
    EXPECT_FLOAT_EQ (as<Korg35Filter> (high).getDriveGain(), 4.0f);
}

TEST (SallenKeyFilter, ResonanceMapsToTheFeedbackRangeAndMode11IsALowPass)
{
    struct Case
    {
        float resonance;
        double k;
        double leak;
    };
    // Resonance 0.1 and 0.5 both give feedback 1, so low settings share the bottom of the range;
    // resonance 10 reaches 2.9, with a leak of 1 - 8 x 0.00015 = 0.9988.
    for (const auto& c : { Case { 0.1f, 1.0, 1.0 }, Case { 0.5f, 1.0, 1.0 }, Case { 10.0f, 2.9, 1.0 - 8.0 * 0.00015 } })
    {
        auto t = makeTopology (7, 1, { 1000.0f, c.resonance, 0.0f, 0.0f }, fs);
        EXPECT_NEAR (as<SallenKeyFilter> (t).getFeedback(), c.k, 1.0e-9) << c.resonance;
        EXPECT_NEAR (as<SallenKeyFilter> (t).getLeak(), c.leak, 1.0e-9) << c.resonance;
    }
    // Mode 11 with a 1 kHz cutoff must pass 100 Hz near unity and hold 10 kHz below 0.02, about
    // -34 dB.
    auto lowPass = makeTopology (7, 11, { 1000.0f, 0.707f, 0.0f, 0.0f }, fs);
    EXPECT_NEAR (measureGain (*lowPass, 100.0, fs, 0.05f), 1.0, 0.05);
    EXPECT_LT (measureGain (*lowPass, 10000.0, fs, 0.05f), 0.02);
}

TEST (BiquadFilter, MakeUpGainStopsTheResonancePeakAt24Decibels)
{
    struct Case
    {
        float q;
        float slope;
        double passBandDb;
    };
    // With the third control at 24, a Q of 0.707 lifts the pass band by the full 24 dB at slopes
    // 12 and 48; a Q of 10 already peaks near 20 dB, so only about 4 dB of make-up is added.
    for (const auto& c : { Case { 0.707f, 12.0f, 24.0 }, Case { 0.707f, 48.0f, 24.0 }, Case { 10.0f, 12.0f, 4.0 } })
    {
        auto t = makeTopology (6, 1, { 4000.0f, c.q, 24.0f, c.slope }, fs);
        EXPECT_NEAR (dB (measureGain (*t, 100.0, fs, 0.01f)), c.passBandDb, 0.1) << c.q << " " << c.slope;
    }
    // Mode 0 adds no make-up: 100 Hz comes out at 0 dB despite the third control of 24.
    auto none = makeTopology (6, 0, { 4000.0f, 0.707f, 24.0f, 12.0f }, fs);
    EXPECT_NEAR (dB (measureGain (*none, 100.0, fs, 0.1f)), 0.0, 0.1);

    for (int mode : { 1, 2, 5 })
    {
        auto t = makeTopology (6, mode, { 1000.0f, 0.707f, 0.0f, 12.0f }, fs);
        // At 0 Hz mode 2 must be exactly 0 and modes 1 and 5 exactly 1, compared with EXPECT_EQ
        // rather than within a tolerance.
        EXPECT_EQ (t->getMagnitudeForFrequency (0.0f, (float) fs), mode == 2 ? 0.0f : 1.0f) << mode;
    }
}

TEST (CombResonator, TunesItsPeriodToThePitchAndClearsOnlyOnJumps)
{
    auto t = makeTopology (9, 1, { 440.0f, 20.0f, 50.0f, 100.0f }, fs);
    auto& comb = as<CombResonator> (t);
    // At 440 Hz the period is 44100 / 440 = 100.227 samples; with a fourth control of 100 the
    // damping sits at 0.45 fs, about 19845 Hz.
    EXPECT_NEAR (comb.getPeriod(), 100.227f, 0.001f);
    EXPECT_NEAR (comb.getFeedbackAmount(), 0.999f, 1.0e-6f);
    EXPECT_NEAR (comb.getDampingCutoff(), 0.45f * (float) fs, 1.0f);

    // The impulse response repeats every period.
    std::vector<float> impulse (2000, 0.0f);
    impulse[0] = 0.5f;
    const auto y = run (*t, impulse);
    // The largest magnitude between samples 50 and 150 must be the first echo, within one sample
    // of the 100-sample period.
    const auto echo = std::max_element (y.begin() + 50, y.begin() + 150, [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_NEAR ((double) std::distance (y.begin(), echo), 100.0, 1.0);

    // Runs 500 samples of silence through the same instance and returns their peak, so each pitch
    // step is judged on what the impulse and earlier tails left in the delay line.
    const auto ringing = [&] {
        const auto tail = run (*t, std::vector<float> (500, 0.0f));
        return peakOf (tail);
    };
    t->setTargetPitch (450.0f); // 2.2 %: glides on
    EXPECT_GT (ringing(), 0.01f);
    t->setTargetPitch (500.0f); // 11 %: starts from silence
    EXPECT_EQ (ringing(), 0.0f);

    // A second control of 0.1 drops the feedback to exactly 0.
    auto zero = makeTopology (9, 1, { 440.0f, 0.1f, 50.0f, 100.0f }, fs);
    EXPECT_EQ (as<CombResonator> (zero).getFeedbackAmount(), 0.0f);
}

TEST (AdvancedComb, TuningSpansNotes24To108AndTheLoopPeakLimitsTheFeedback)
{
    struct Case
    {
        float tuning;
        float hz;
    };
    // Tuning from 0 to 10 spans 84 semitones, 8.4 per unit: 0 gives note 24 (32.703 Hz), 5 gives
    // note 66 (369.99 Hz) and 10 gives note 108 (4186 Hz); the tolerance is 0.01 % of the pitch
    // plus 0.01 Hz.
    for (const auto& c : { Case { 0.0f, 32.703f }, Case { 5.0f, 369.99f }, Case { 10.0f, 4186.0f } })
    {
        auto t = makeTopology (10, 1, { 1000.0f, 66.0f, 1.0f, c.tuning }, fs);
        EXPECT_NEAR (as<AdvancedComb> (t).getPitch(), c.hz, 0.01f * c.hz / 100.0f + 0.01f) << c.tuning;
    }
    // A second control of 100 gives a feedback amount of 0.99, and with the third control at 10
    // the gain in the loop is 0.99 / 10 = 0.099.
    auto sharp = makeTopology (10, 1, { 1000.0f, 100.0f, 10.0f, 1.0f }, fs);
    EXPECT_FLOAT_EQ (as<AdvancedComb> (sharp).getFeedbackAmount(), 0.99f);
    EXPECT_NEAR (as<AdvancedComb> (sharp).getFeedbackGain(), 0.099f, 1.0e-6f);
    auto half = makeTopology (10, 1, { 1000.0f, 50.0f, 1.0f, 1.0f }, fs);
    EXPECT_NEAR (as<AdvancedComb> (half).getFeedbackAmount(), 0.12375f, 1.0e-6f);

    // A shape of 0 is taken as its smallest value, not a division by zero.
    auto zero = makeTopology (10, 1, { 1000.0f, 100.0f, 0.0f, 1.0f }, fs);
    EXPECT_TRUE (allFinite (run (*zero, logSweep (4096, fs, 0.5f))));
}

TEST (FormantFilter, VowelPositionBlendsTheTableAndTheCutoffShiftsIt)
{
    // The fourth control is 12 + 21 x 1.5 = 43.5, which selects the blended vowel whose four
    // formants and amplitudes are listed next.
    auto t = makeTopology (15, 1, { 1000.0f, 5.0f, 0.0f, 12.0f + 21.0f * 1.5f }, fs);
    auto& f = as<FormantFilter> (t);
    const float frequencies[] { 335.0f, 2150.0f, 2800.0f, 3800.0f };
    const float amplitudes[] { 1.0f, 0.85f, 0.55f, 0.35f };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR (f.getFormantFrequency (i), frequencies[i], 0.01f) << i;
        EXPECT_NEAR (f.getFormantAmplitude (i), amplitudes[i], 1.0e-5f) << i;
    }
    // The first formant rings at 335 Hz: its band is louder there than between the formants.
    EXPECT_GT (measureGain (*t, 335.0, fs, 0.1f), 2.0 * measureGain (*t, 1200.0, fs, 0.1f));

    // With an 8 kHz cutoff and the fourth control at 12, the fourth formant moves to 15200 Hz.
    auto shifted = makeTopology (15, 1, { 8000.0f, 5.0f, 0.0f, 12.0f }, fs);
    EXPECT_FLOAT_EQ (as<FormantFilter> (shifted).getFormantFrequency (3), 15200.0f);
}

TEST (MorphFilter, ResonanceZeroGivesAQuarterDampingShareAndTheMorphSweepsTheModes)
{
    auto t = makeTopology (18, 1, { 1000.0f, 0.0f, 0.0f, 12.0f }, fs);
    // Resonance 0 still gives the first section a damping of 0.5.
    EXPECT_NEAR (as<MorphFilter> (t).getSectionDamping (0), 0.5f, 1.0e-3f);

    // Mode 9: morph 0 low-pass, 100 % high-pass.
    auto lowPass = makeTopology (18, 9, { 1000.0f, 0.707f, 0.0f, 24.0f }, fs);
    auto highPass = makeTopology (18, 9, { 1000.0f, 0.707f, 100.0f, 24.0f }, fs);
    // At morph 0 the filter passes 100 Hz near unity and keeps 8 kHz below 0.01; at morph 100 the
    // roles swap, with 15 kHz passed near unity.
    EXPECT_NEAR (measureGain (*lowPass, 100.0, fs, 0.1f), 1.0, 0.02);
    EXPECT_LT (measureGain (*lowPass, 8000.0, fs, 0.1f), 0.01);
    EXPECT_LT (measureGain (*highPass, 100.0, fs, 0.1f), 0.01);
    EXPECT_NEAR (measureGain (*highPass, 15000.0, fs, 0.1f), 1.0, 0.05);

    auto sections = makeTopology (18, 1, { 1000.0f, 0.707f, 0.0f, 30.0f }, fs);
    // A fourth control of 30 is 2.5 sections, which runs as 3 active ones.
    EXPECT_EQ (as<MorphFilter> (sections).getActiveSections(), 3);
    EXPECT_TRUE (sections->supportsMorph());
}
