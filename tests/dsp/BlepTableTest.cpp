/*
 * Checks the band-limited step tables from several angles: the per-level lengths and the step and
 * ramp shapes, the tail fade against a fresh MinBlepKernel, that a second build reproduces the
 * tables getBlepTables returns, that the master step is minimum phase and band-limited, that the
 * kernel clamps its cutoff, and that the DFT helpers invert each other.
 */
#include "dsp/BlepTable.h"
#include "dsp/MinBlepKernel.h"
#include "tests/common/QuenvarTest.h"

#include <cmath>
#include <numeric>

TEST (BlepTables, LevelsHaveTheirLengthsAndShape)
{
    // One length per level, from the shortest kernel at level 0 to the longest at level 10.
    static constexpr int expectedLengths[numBlepLevels] = { 89, 178, 357, 718, 1437, 2875, 5750, 11500, 23000, 46000, 80500 };
    const auto& tables = getBlepTables();

    for (int level = 0; level < numBlepLevels; ++level)
    {
        SCOPED_TRACE (level);
        const auto& t = tables[(size_t) level];
        ASSERT_EQ (t.length, expectedLengths[level]);
        ASSERT_EQ ((int) t.step.size(), t.length);
        ASSERT_EQ ((int) t.ramp.size(), t.length);

        // The residual starts at exactly 1 and has settled near 0 by its faded tail.
        EXPECT_EQ (t.step.front(), 1.0f);
        // Checked at the index where the fade begins, (int) (0.9 × length): 80 for level 0's 89
        // points.
        EXPECT_LT (std::abs (t.step[(size_t) (t.length * 0.9)]), 0.05f);

        EXPECT_EQ (t.ramp.front(), 0.0f);
        EXPECT_NEAR (t.ramp.back(), 0.0f, 1.0e-6f);

        for (float v : t.step)
            ASSERT_TRUE (std::isfinite (v));
    }
}

TEST (BlepTables, TailIsFadedToAFractionOfTheUnfadedCurve)
{
    // Each cutoff, with factor 4, must rebuild the kernel whose length matches the paired level
    // below: 89, 1437 and 80500 points.
    static constexpr float cutoffs[] = { 0.9f, 0.056f, 0.000875f };
    static constexpr int levels[] = { 0, 4, 10 };

    for (int n = 0; n < 3; ++n)
    {
        MinBlepKernel kernel;
        kernel.factor = 4.0f;
        kernel.setCutoff (cutoffs[n]);

        const auto& t = getBlepTables()[(size_t) levels[n]];
        ASSERT_EQ (kernel.getNumPoints(), t.length);

        // The fade scales the last point by 1 / (length − fadeStart), so only the final sample is
        // compared against that division.
        const int fadeStart = (int) (t.length * 0.9);
        const float unfadedLast = kernel.getPoints()[t.length - 1];
        EXPECT_NEAR (t.step.back(), unfadedLast / (float) (t.length - fadeStart), 1.0e-7f);
        // Before the fade the curve is the kernel's, untouched.
        EXPECT_EQ (t.step[(size_t) fadeStart - 1], kernel.getPoints()[fadeStart - 1]);
    }

    // Level 0 keeps 1/9 of its last value.
    MinBlepKernel kernel;
    kernel.factor = 4.0f;
    kernel.setCutoff (0.9f);
    // Level 0: fadeStart = (int) (89 × 0.9) = 80, and 89 − 80 = 9, so the last point is the
    // kernel's index 88 divided by 9.
    EXPECT_NEAR (getBlepTables()[0].step.back(), kernel.getPoints()[88] / 9.0f, 1.0e-7f);
}

TEST (BlepTables, BuildingTwiceGivesIdenticalData)
{
    // A fresh build compared element by element with the tables getBlepTables returns, so nothing
    // may depend on build order or leftover state.
    const auto again = buildBlepTables();
    const auto& first = getBlepTables();

    for (int level = 0; level < numBlepLevels; ++level)
    {
        EXPECT_EQ (again[(size_t) level].step, first[(size_t) level].step);
        EXPECT_EQ (again[(size_t) level].ramp, first[(size_t) level].ramp);
    }
}

TEST (BlepTables, MasterStepIsAMinimumPhaseBandLimitedStep)
{
    const auto& master = MinBlepKernel::getMasterStep();
    ASSERT_EQ (master.size(), 161u);
    EXPECT_EQ (master.front(), 1.0f);
    EXPECT_LT (std::abs (master.back()), 0.02f);

    // The step's impulse (its negated difference) carries its energy early: minimum phase.
    std::vector<double> impulse;
    for (size_t i = 1; i < master.size(); ++i)
        impulse.push_back (master[i - 1] - master[i]);

    const double total = std::inner_product (impulse.begin(), impulse.end(), impulse.begin(), 0.0);
    // The 161-point step gives 160 impulse samples; the first 40 must hold over 90 % of the
    // energy.
    const double early = std::inner_product (impulse.begin(), impulse.begin() + 40, impulse.begin(), 0.0);
    EXPECT_GT (early / total, 0.9);

    // And it is band-limited: little of the impulse's energy lies in the top half of its band.
    std::vector<double> re (impulse.begin(), impulse.end()), im (re.size(), 0.0);
    const int n = (int) re.size();
    MinBlepKernel::dft (n, re, im);
    double low = 0.0, high = 0.0;
    // Bins 1 to 79 of 160: bins below 40 count as low, the rest as high; bin 0 is left out.
    for (int k = 1; k < n / 2; ++k)
        (k < n / 4 ? low : high) += re[(size_t) k] * re[(size_t) k] + im[(size_t) k] * im[(size_t) k];
    EXPECT_LT (high / low, 1.0e-3);
}

TEST (BlepTables, CutoffIsClampedToTheKernelRange)
{
    MinBlepKernel floorKernel, tiny, top, huge;
    for (auto* k : { &floorKernel, &tiny, &top, &huge })
        k->factor = 4.0f;

    floorKernel.setCutoff (0.001f);
    tiny.setCutoff (1.0e-6f);
    top.setCutoff (1.0f);
    huge.setCutoff (50.0f);

    // A cutoff far below 0.001 gives the same length as 0.001, and one above 1 the same as 1,
    // which is 80 points.
    EXPECT_EQ (tiny.getNumPoints(), floorKernel.getNumPoints());
    EXPECT_EQ (huge.getNumPoints(), top.getNumPoints());
    EXPECT_EQ (top.getNumPoints(), 80);
}

TEST (BlepTables, DftRoundTripsAndFindsACosine)
{
    const int n = 24;
    std::vector<double> re ((size_t) n), im ((size_t) n, 0.0);
    for (int i = 0; i < n; ++i)
        re[(size_t) i] = std::cos (juce::MathConstants<double>::twoPi * 3 * i / n) + 0.25;

    const auto original = re;
    MinBlepKernel::dft (n, re, im);
    // A unit cosine at bin 3 puts n/2 = 12 into re[3], and the 0.25 offset puts 24 × 0.25 = 6 into
    // re[0].
    EXPECT_NEAR (re[3], n / 2.0, 1.0e-9);
    EXPECT_NEAR (re[0], n * 0.25, 1.0e-9);
    EXPECT_NEAR (std::hypot (re[5], im[5]), 0.0, 1.0e-9);

    // Getting the original back shows inverseDft applies the 1/n scaling that dft leaves out.
    MinBlepKernel::inverseDft (n, re, im);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR (re[(size_t) i], original[(size_t) i], 1.0e-9);
}
