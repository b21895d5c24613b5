#include "tests/common/QuenvarTest.h"

#include "engine/MessageThreadDrain.h"
#include "engine/ReleasePool.h"

#include <thread>

namespace
{
class ReleasePoolTest : public QuenvarTest
{
};

/** Notes on which thread it went. */
struct Tracked : juce::ReferenceCountedObject
{
    explicit Tracked (std::atomic<bool>& goneOnMessageThreadFlag, std::atomic<bool>& goneFlag)
        : goneOnMessageThread (goneOnMessageThreadFlag), gone (goneFlag) {}
    ~Tracked() override
    {
        goneOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        gone = true;
    }
    std::atomic<bool>& goneOnMessageThread;
    std::atomic<bool>& gone;
};
} // namespace

TEST_F (ReleasePoolTest, LetsAnObjectGoOnTheMessageThreadOnceTheAudioThreadDropsItAndThenSleeps)
{
    juce::SharedResourcePointer<MessageThreadDrain> drain;
    ReleasePool pool;
    std::atomic<bool> onMessageThread { false }, gone { false };
    juce::ReferenceCountedObjectPtr<Tracked> audioCopy (new Tracked (onMessageThread, gone));

    pool.add (audioCopy.get());
    pumpFor (1200); // two sweeps while the audio copy still holds it
    EXPECT_FALSE (gone);
    EXPECT_EQ (pool.size(), 1);

    std::thread audio ([&] { audioCopy = nullptr; }); // the audio thread refreshes its copy
    audio.join();
    EXPECT_FALSE (gone) << "never released on the audio thread";

    EXPECT_TRUE (pumpUntil ([&] { return gone.load(); }, 3000)) << "released by a sweep, without being asked";
    EXPECT_TRUE (onMessageThread);
    EXPECT_EQ (pool.size(), 0);

    // An empty pool asks for no more sweeps.
    const auto before = drain->getNumWakeUps();
    pumpFor (1200);
    EXPECT_EQ (drain->getNumWakeUps(), before);
}
