// Meant for ThreadSanitizer builds as well: every entry point of the client is used from several
// threads at once.

#include "engine/SharedConstants.h"
#include "tests/online/WebServiceTest.h"

#include <atomic>
#include <thread>

class API_AdaptorConcurrencyTest : public WebServiceTest
{
};

TEST_F (API_AdaptorConcurrencyTest, ThreadsQueueWhileDownloadsFinishAndAWaitingCallGetsItsOwnReply)
{
    // Six downloads, three threads of five queued requests and one waiting call: 22 requests in
    // all.
    constexpr int numDownloads = 6, numThreads = 3, perThread = 5;
    for (int i = 0; i < numDownloads; ++i)
        service->setFile ("/media/f" + juce::String (i) + ".wav", juce::MemoryBlock (4096, true));
    service->setReply ("/sync/", R"({"who":"sync"})");
    service->setReply ("/q/", R"({"who":"queued"})");

    auto client = std::make_unique<API_Adaptor>();
    std::atomic<int> callbacks { 0 };
    // The callback holds the raw pointer, which stays valid until the reset at the end.
    client->responseCallback = [&callbacks, raw = client.get()] {
        ++callbacks;
        // Owners read results and ask about downloads from inside their callback.
        juce::ignoreUnused (raw->getLatestResponse(), raw->isDownloading ({}));
    };

    // The downloads are started before the threads, so they run while requests are queued and
    // while the waiting call is made.
    for (int i = 0; i < numDownloads; ++i)
        client->download (at ("media/f" + juce::String (i) + ".wav"));

    std::vector<std::thread> threads;
    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back ([&, t] {
            for (int i = 0; i < perThread; ++i)
            {
                client->addRequest (at ("q/").withParameter ("t", juce::String (t)).withParameter ("i", juce::String (i)),
                                    API_Adaptor::formRequest);
                juce::ignoreUnused (client->getResponses(), client->isDownloading ({}), client->getNumQueuedRequests());
                juce::Thread::sleep (5);
            }
        });

    // A waiting call on this thread while the others queue their requests: its reply must be the
    // sync one, not a queued one.
    const auto mine = client->sendRequest (at ("sync/"), API_Adaptor::Call::waitForReply);
    EXPECT_EQ (mine.tree.getProperty ("who").toString(), "sync");

    for (auto& thread : threads)
        thread.join();

    const auto expected = (size_t) (numDownloads + numThreads * perThread + 1);
    // Up to 20 s for all 22 requests to reach the service.
    ASSERT_TRUE (pumpUntil ([&] { return service->getLog().size() >= expected; }, 20000));
    ASSERT_TRUE (pumpUntil ([&] { return ! client->isDownloading ({}) && ! client->isThreadRunning(); }));
    EXPECT_EQ (service->getLog ("/q/").size(), (size_t) (numThreads * perThread));

    // Each file takes its name, and its result is stored, just after its task has ended.
    const auto allDownloaded = [&] {
        for (int i = 0; i < numDownloads; ++i)
            if (userDownloadsFolder().getChildFile ("media/f" + juce::String (i) + ".wav").getSize() != 4096)
                return false;
        return true;
    };
    // One callback for each download, each queued request and the waiting call, 22 in all.
    EXPECT_TRUE (pumpUntil ([&] { return allDownloaded() && callbacks.load() >= numDownloads + numThreads * perThread + 1; }));

    // The client is destroyed here because callbacks, declared after it, would be destroyed first
    // while the client's callback still refers to it.
    client.reset();
}
