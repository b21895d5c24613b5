// A module's program and state reports reach the parts of its editors on the message thread,
// once per posted turn however many came, and nothing else does.
#include "engine/ProgramChangeRelay.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"
#include "tests/engine/TestModule.h"

#include <thread>

namespace
{
struct CountingListener : ProgramChangeRelay::Listener
{
    void programOrStateChanged() override
    {
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        ++calls;
    }

    int calls = 0;
};

class ProgramChangeRelayTest : public QuenvarTest
{
};
} // namespace

TEST_F (ProgramChangeRelayTest, ProgramAndStateReportsFromAnyThreadArriveOnceOnTheMessageThread)
{
    using Details = juce::AudioProcessorListener::ChangeDetails;
    const struct
    {
        const char* name;
        Details details;
        int calls;
    } cases[] = { { "latency", Details().withLatencyChanged (true), 0 },
                  { "parameter list", Details().withParameterInfoChanged (true), 0 },
                  { "program", Details().withProgramChanged (true), 1 },
                  { "state", Details().withNonParameterStateChanged (true), 1 } };

    quenvar::test::TestModule module;
    CountingListener listener;
    module.getProgramChangeRelay().addListener (&listener);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        listener.calls = 0;
        // A host's audio thread reports a latency with every block while it switches sections:
        // such reports cost it nothing.
        std::int64_t allocations = 0;
        std::thread reporter ([&] {
            const quenvar::test::AllocationCounter counter;
            for (int i = 0; i < 200; ++i)
                module.updateHostDisplay (c.details);
            allocations = counter.count();
        });
        reporter.join();
        pumpFor (30);
        EXPECT_EQ (listener.calls, c.calls);
        if (c.calls == 0)
            EXPECT_EQ (allocations, 0);
    }
    module.getProgramChangeRelay().removeListener (&listener);

    // A report still posted when its module goes reaches nobody.
    CountingListener late;
    {
        quenvar::test::TestModule gone;
        gone.getProgramChangeRelay().addListener (&late);
        gone.updateHostDisplay (Details().withProgramChanged (true));
    }
    pumpFor (30);
    EXPECT_EQ (late.calls, 0);
}
