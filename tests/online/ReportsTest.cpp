// The crash report and the usage session go once per process: ctest runs every test in a process
// of its own, so each test here starts with neither sent.
#include "editor/AP_Editor.h"
#include "engine/SharedConstants.h"
#include "online/UserRegion.h"
#include "tests/engine/TestModule.h"
#include "tests/online/WebServiceTest.h"

#include <thread>
#include <vector>

using quenvar::test::TestModule;

namespace
{
// Only uploads logged under this path are read by getLog (reportPath).
constexpr auto reportPath = "/crashlogs/report_crash/";
}

class ReportsTest : public WebServiceTest
{
protected:
    /** Writes a crash log, makes a client (which sends it) and waits for the report to be answered
        or given up. */
    void sendReportAndWait()
    {
        // The log is read back into written so the uploaded file can be compared byte for byte.
        ASSERT_TRUE (crashLogFile().replaceWithText ("backtrace line 1\nbacktrace line 2\n", false, false, "\n"));
        juce::MemoryBlock written;
        ASSERT_TRUE (crashLogFile().loadFileAsData (written));
        // The client is kept in this scope until its worker is done; the wait allows formTimeoutMs
        // plus 5 s of slack.
        API_Adaptor client;
        ASSERT_TRUE (service->waitForRequests (1, 5000));
        // The worker ends with its request: answered, failed or timed out.
        ASSERT_TRUE (pumpUntil ([&] { return ! client.isThreadRunning() && client.getNumRequestsInFlight() == 0; },
                                API_Adaptor::formTimeoutMs + 5000));
        // Lets any message-thread work queued after the request run before the log and the file
        // are checked.
        pumpFor (100);
        const auto log = service->getLog (reportPath);
        ASSERT_EQ (log.size(), 1u);
        ASSERT_EQ (log[0].files.size(), 1u);
        EXPECT_EQ (log[0].files[0].name, "crash_file");
        EXPECT_TRUE (log[0].files[0].data == written);
        // Exactly four form fields, in this order.
        ASSERT_EQ (log[0].form.size(), 4u);
        EXPECT_EQ (log[0].form[0].name + " " + log[0].form[1].name + " " + log[0].form[2].name + " " + log[0].form[3].name,
                   "product_name version OS user_email");
    }
};

TEST_F (ReportsTest, ASuccessfulUploadDeletesTheCrashLog)
{
    sendReportAndWait();
    EXPECT_FALSE (crashLogFile().exists());
}

TEST_F (ReportsTest, OfALongCrashLogOnlyTheEndIsSent)
{
    // Four megabytes of earlier lines, then the backtrace at the end.
    juce::MemoryOutputStream text;
    // Lines are added until the text reaches at least 4 MiB.
    for (int i = 0; text.getDataSize() < 4 * 1024 * 1024; ++i)
        text << "earlier line " << i << "\n";
    text << "the backtrace\n";
    ASSERT_TRUE (crashLogFile().replaceWithData (text.getData(), text.getDataSize()));

    API_Adaptor client;
    ASSERT_TRUE (service->waitForRequests (1, 5000));
    ASSERT_TRUE (pumpUntil ([&] { return ! client.isThreadRunning() && client.getNumRequestsInFlight() == 0; },
                            API_Adaptor::formTimeoutMs + 5000));
    const auto log = service->getLog (reportPath);
    ASSERT_EQ (log.size(), 1u);
    ASSERT_EQ (log[0].files.size(), 1u);
    const auto& sent = log[0].files[0].data;
    // The upload is between 16 KiB and 256 KiB, and it must equal that many bytes taken from the
    // very end of the text.
    EXPECT_GE (sent.getSize(), (size_t) 16 * 1024);
    EXPECT_LE (sent.getSize(), (size_t) 256 * 1024);
    const auto size = text.getDataSize();
    ASSERT_LE (sent.getSize(), size);
    EXPECT_EQ (sent, juce::MemoryBlock (static_cast<const char*> (text.getData()) + size - sent.getSize(), sent.getSize()));
    EXPECT_FALSE (crashLogFile().exists());
}

TEST_F (ReportsTest, AFailedUploadKeepsTheCrashLog)
{
    service->setFault (reportPath, Fault::serverError);
    sendReportAndWait();
    EXPECT_TRUE (crashLogFile().existsAsFile());
}

TEST_F (ReportsTest, AStalledUploadKeepsTheCrashLog)
{
    service->setFault (reportPath, Fault::stallAfterHeaders);
    sendReportAndWait();
    // The stalled request is released so that the service does not stay blocked.
    service->releaseStalls();
    EXPECT_TRUE (crashLogFile().existsAsFile());
}

TEST_F (ReportsTest, ClientsMadeOnSeveralThreadsSendOneReport)
{
    ASSERT_TRUE (crashLogFile().replaceWithText ("backtrace"));
    constexpr int numThreads = 8;
    std::vector<std::unique_ptr<API_Adaptor>> clients (numThreads);
    std::vector<std::thread> threads;
    std::atomic<bool> go { false };
    // Every thread spins on go, so the eight clients are constructed as close together as
    // possible.
    for (int i = 0; i < numThreads; ++i)
        threads.emplace_back ([&, i] {
            while (! go.load())
                std::this_thread::yield();
            clients[(size_t) i] = std::make_unique<API_Adaptor>();
        });
    go = true;
    for (auto& t : threads)
        t.join();

    ASSERT_TRUE (service->waitForRequests (1, 5000));
    ASSERT_TRUE (pumpUntil ([&] {
        for (auto& c : clients)
            if (c->getNumRequestsInFlight() > 0)
                return false;
        return true;
    }, 8000));
    pumpFor (300);
    EXPECT_EQ (service->getLog (reportPath).size(), 1u);
    // The whole log holds only the one report, so no client sent anything else.
    EXPECT_EQ (service->getLog().size(), 1u);
    // The clients go before the file check.
    clients.clear();
    EXPECT_FALSE (crashLogFile().exists());
}

TEST_F (ReportsTest, TwoEditorsStartOneUsageSession)
{
    TestModule module;
    // The module is made master and registers its parameters before any editor is created.
    module.setAsMasterProcessor (true);
    module.registerParameters();
    {
        std::unique_ptr<juce::AudioProcessorEditor> first (module.createEditor());
        std::unique_ptr<juce::AudioProcessorEditor> second (module.createEditor());
        ASSERT_NE (first, nullptr);
        ASSERT_NE (second, nullptr);
    }
    std::unique_ptr<juce::AudioProcessorEditor> third (module.createEditor());

    ASSERT_TRUE (service->waitForRequests (1, 5000));
    pumpFor (500);
    const auto log = service->getLog ("/usage/start_session/");
    ASSERT_EQ (log.size(), 1u);

    // The expected fields, in order; the version is written with two decimals, so 1.5 becomes
    // "1.50".
    const std::pair<juce::String, juce::String> expected[] = {
        { "user_email", "" },
        { "product_name", "TestModule" },
        { "version", juce::String ((float) module.getVersion(), 2) },
        { "OS", juce::SystemStats::getOperatingSystemName() + (juce::SystemStats::isOperatingSystem64Bit() ? " (64)" : " (32)") },
        { "region", userRegionText() },
    };
    ASSERT_EQ (log[0].form.size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        EXPECT_EQ (log[0].form[i].name, expected[i].first) << i;
        EXPECT_EQ (log[0].form[i].value, expected[i].second) << i;
    }
    EXPECT_EQ (juce::String ((float) module.getVersion(), 2).fromFirstOccurrenceOf (".", false, false).length(), 2);
    third.reset();
}
