#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/ToleratedAssertion.h"
#include "tests/common/TestDisplay.h"

#include <csignal>
#include <cstring>
#include <iostream>

namespace
{
/** Turns every JUCE assertion (logged in test builds) into a failure of the running test. */
class AssertionsFail final : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        if (message.startsWith ("JUCE Assertion failure") && ! quenvar::test::isToleratedAssertion (message))
            ADD_FAILURE() << message;
        else
            std::cerr << message << std::endl;
    }
};
} // namespace

// Defined beside main, so it runs in every test executable: each one's "allocates nothing" checks
// rely on the counter seeing the framework's containers grow.
TEST (AllocationCounterOfThisExecutable, SeesAnAudioBufferGrowing)
{
#if QUENVAR_COUNTS_MALLOC
    juce::AudioBuffer<float> buffer (2, 16);
    const quenvar::test::AllocationCounter counter;
    buffer.setSize (2, 8192);
    EXPECT_GE (counter.count(), 1);
#else
    GTEST_SKIP() << "sanitizer builds count operator new only";
#endif
}

int main (int argc, char** argv)
{
    if (argc == 3 && std::strcmp (argv[1], quenvar::test::scratchFolderChildOption) == 0)
        return quenvar::test::runScratchFolderChild (juce::File (juce::CharPointer_UTF8 (argv[2])));

    // A write to a pipe or socket whose reader has gone (a child program, an audio or display
    // server, a web client) fails with EPIPE where it is made; it never ends the test process.
    std::signal (SIGPIPE, SIG_IGN);

    ::testing::InitGoogleTest (&argc, argv);
    quenvar::test::isolateProcessData();
    quenvar::test::prepareTestDisplay (! ::testing::GTEST_FLAG (list_tests));

    // Keeps the allocation hooks linked into every test executable.
    (void) quenvar::test::AllocationCounter::threadTotal();

    AssertionsFail logger;
    juce::Logger::setCurrentLogger (&logger);

    int result = 0;
    juce::StringArray stray;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();

        // A test's files belong in its own scratch folder; anything that reached the process's
        // roots by now was written outside a test fixture's life (a static, a thread or message
        // that outlived its test), which in a real run would have written into the user's data.
        // What the framework's shut-down deletes (notices still on screen, say) may write into the
        // process's roots: they go with its scratch folder.
        stray = quenvar::test::strayProcessData();
    }

    juce::Logger::setCurrentLogger (nullptr);
    quenvar::test::releaseTestDisplay();
    quenvar::test::endProcessDataIsolation();

    if (! stray.isEmpty())
    {
        std::cerr << "Written outside the tests' own scratch folders:\n  " << stray.joinIntoString ("\n  ") << std::endl;
        result = 1;
    }
    return result;
}
