// Which thread the engine's checks take a call to run on.
#include "engine/ThreadRole.h"
#include "tests/common/QuenvarTest.h"
#include "tests/engine/TestModule.h"

#include <thread>

using quenvar::test::TestModule;

class ThreadRoleTest : public QuenvarTest
{
};

TEST_F (ThreadRoleTest, AThreadThatRunsBlocksIsAProcessingThreadAndTheMessageThreadStaysItself)
{
    TestModule module;
    module.prepareToPlay (48000.0, 256);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 256);

    // The message thread may run blocks (offline rendering there, tests): it is still asked for.
    buffer.clear();
    module.processBlock (buffer, midi);
    EXPECT_TRUE (ThreadRole::isMessageThread());
    EXPECT_FALSE (ThreadRole::isProcessingThread());

    bool before = true, during = false, after = false, message = true;
    std::thread audio ([&] {
        before = ThreadRole::isProcessingThread();
        buffer.clear();
        module.processBlock (buffer, midi);
        during = ThreadRole::isProcessingThread();
        message = ThreadRole::isMessageThread();
    });
    audio.join();

    std::thread other ([&] { after = ThreadRole::isProcessingThread() || ThreadRole::isMessageThread(); });
    other.join();

    EXPECT_FALSE (before);
    EXPECT_TRUE (during) << "marked by its first block, for the rest of its life";
    EXPECT_FALSE (message);
    EXPECT_FALSE (after) << "a thread that never ran a block is neither";
}
