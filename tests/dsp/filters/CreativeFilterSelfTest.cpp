/*
 * Runs the filter library's own JUCE unit tests in the "Drovalin" category inside gtest, turning
 * each result group that reports failures into a gtest failure and printing how many groups ran
 * and checks passed.
 */
#include "tests/common/QuenvarTest.h"

#include "dsp/filters/CreativeFilterUnitTest.h"

#include <iostream>

TEST (CreativeFilterSelfTest, EveryCheckPasses)
{
    // The library's own self-test, run the way the framework runs it: through a runner, by category.
    ASSERT_EQ (CreativeFilterUnitTest::instance().getName(), juce::String ("CreativeFilter"));
    juce::UnitTestRunner runner;
    // Failures are collected here rather than asserted, so that each one can be reported with its
    // group name and messages.
    runner.setAssertOnFailure (false);
    runner.runTestsInCategory ("Drovalin");

    // An empty result list would mean nothing ran in the category, which would otherwise pass
    // silently.
    ASSERT_GT (runner.getNumResults(), 0);
    int passes = 0;
    for (int i = 0; i < runner.getNumResults(); ++i)
    {
        const auto* result = runner.getResult (i);
        passes += result->passes;
        EXPECT_EQ (result->failures, 0) << result->subcategoryName << ": " << result->messages.joinIntoString ("\n");
    }
    std::cout << "CreativeFilter: " << runner.getNumResults() << " groups, " << passes << " checks passed" << std::endl;
}
