#include "engine/CrashLogWriter.h"
#include "engine/SharedConstants.h"
#include "engine/StopThreadWithoutKilling.h"
#include "engine/UrlLauncher.h"
#include "tests/common/QuenvarTest.h"

#include <atomic>
#include <csignal>
#include <cerrno>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

class PlatformLayerTest : public QuenvarTest
{
protected:
    void TearDown() override
    {
        UrlLauncher::setLauncherProgram ({});
        QuenvarTest::TearDown();
    }

    /** A launcher that records its arguments, one per line, so the test can see exactly what a
        browser would have been given. */
    juce::File installRecordingLauncher()
    {
        const auto record = userRoot.getChildFile ("args.txt");
        const auto script = userRoot.getChildFile ("launcher.sh");
        EXPECT_TRUE (script.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                                                 + record.getFullPathName() + ".part'\nmv '" + record.getFullPathName()
                                                 + ".part' '" + record.getFullPathName() + "'\n",
                                             false, false, "\n"));
        EXPECT_TRUE (script.setExecutePermission (true));
        UrlLauncher::setLauncherProgram (script.getFullPathName());
        return record;
    }
};

TEST_F (PlatformLayerTest, LauncherAcceptsOnlyHttpsAndOwnFolders)
{
    ASSERT_TRUE (userPresetsFolder().createDirectory());
    const auto outside = juce::File::getSpecialLocation (juce::File::tempDirectory);

    const std::pair<juce::String, bool> cases[] = {
        { "https://example.com/products", true },
        { "HTTPS://example.com", true },
        { "http://example.com", false },
        { "javascript:alert(1)", false },
        { "https://", false },
        { "https://example.com/a b", false },
        { "https://example.com/\n--new-window", false },
        { "ftp://example.com", false },
        { "", false },
        { juce::URL (userPresetsFolder()).toString (false), true },
        { userPresetsFolder().getFullPathName(), true },
        { juce::URL (outside).toString (false), false },
        { "file:///etc/passwd", false },
        { juce::URL (userPresetsFolder()).toString (false) + "/../../..", false },
        { juce::URL (userPresetsFolder()).toString (false) + "/%2e%2e/%2e%2e/%2e%2e", false },
        { userPresetsFolder().getFullPathName() + "/../../../..", false },
        { juce::URL (userRoot.getChildFile ("Missing")).toString (false), false },
    };
    for (const auto& [address, allowed] : cases)
        EXPECT_EQ (UrlLauncher::isAllowed (address), allowed) << address;
}

TEST_F (PlatformLayerTest, LauncherPassesTheAddressAsOneArgumentWithoutAShell)
{
    const auto record = installRecordingLauncher();
    const auto canary = userRoot.getChildFile ("canary");

    // Shell syntax inside an https address stays part of the one argument.
    const juce::String address = "https://example.com/?q=$(touch%20" + canary.getFileName() + ")&x='`id`'";
    ASSERT_TRUE (UrlLauncher::isAllowed (address));
    ASSERT_TRUE (UrlLauncher::open (address));
    ASSERT_TRUE (pumpUntil ([&] { return record.existsAsFile(); }, 5000));

    EXPECT_EQ (record.loadFileAsString(), address + "\n");
    EXPECT_FALSE (canary.exists());
    EXPECT_FALSE (UrlLauncher::open ("http://example.com"));
}

TEST_F (PlatformLayerTest, CrashLogHoldsTheBacktraceOfTheCrashingThread)
{
    CrashLogWriter::prepare (crashLogFile());
    ASSERT_TRUE (CrashLogWriter::writeBacktrace());

    const auto text = crashLogFile().loadFileAsString().trim();
    EXPECT_FALSE (text.isEmpty());
    EXPECT_GE (juce::StringArray::fromLines (text).size(), 3);

    // Written again, it replaces the old log.
    const auto firstSize = crashLogFile().getSize();
    ASSERT_TRUE (CrashLogWriter::writeBacktrace());
    EXPECT_EQ (crashLogFile().getSize(), firstSize);
}

TEST_F (PlatformLayerTest, AProgramThatCrashesLeavesACrashLog)
{
    // The handler runs in a child process that really crashes; the test process keeps its own
    // signal handlers.
    const auto log = crashLogFile();
    CrashLogWriter::prepare (log);

    const auto child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        CrashLogWriter::installHandler();
        std::raise (SIGSEGV);
        ::_exit (3);
    }

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    EXPECT_TRUE (WIFSIGNALED (status));
    ASSERT_TRUE (log.existsAsFile());
    EXPECT_GE (juce::StringArray::fromLines (log.loadFileAsString().trim()).size(), 3);
}

TEST_F (PlatformLayerTest, StopThreadWithoutKillingWaitsAndNeverKills)
{
    struct Worker : juce::Thread
    {
        Worker() : juce::Thread ("worker") {}
        void run() override
        {
            while (! threadShouldExit())
                wait (-1);
            // Finishing work that takes longer than the stop time-out.
            juce::Thread::sleep (300);
            finished = true;
        }
        std::atomic<bool> finished { false };
    };

    Worker worker;
    ASSERT_TRUE (worker.startThread());
    juce::Thread::sleep (20);

    EXPECT_FALSE (stopThreadWithoutKilling (worker, 50));
    EXPECT_TRUE (worker.isThreadRunning());
    EXPECT_TRUE (worker.waitForThreadToExit (5000));
    EXPECT_TRUE (worker.finished.load()); // it ran to its end instead of being cancelled

    Worker quick;
    ASSERT_TRUE (quick.startThread());
    juce::Thread::sleep (20);
    EXPECT_TRUE (stopThreadWithoutKilling (quick, 5000));
    EXPECT_TRUE (quick.finished.load());
    EXPECT_TRUE (stopThreadWithoutKilling (quick, 0)); // already stopped
}

TEST_F (PlatformLayerTest, AWriteToAPipeWhoseReaderHasGoneFailsWithoutEndingTheProcess)
{
    // Late writers (a thread posting to the message queue while it shuts down, a child's pipe, a
    // socket) meet a reader that has gone: the write fails, the test process lives on. The
    // writing thread does not block SIGPIPE (libjack blocks it only in threads it has seen).
    int fds[2] = { -1, -1 };
    ASSERT_EQ (::pipe (fds), 0);
    ::close (fds[0]);

    int result = 0, error = 0;
    std::thread writer ([&] {
        sigset_t pipeOnly;
        sigemptyset (&pipeOnly);
        sigaddset (&pipeOnly, SIGPIPE);
        ::pthread_sigmask (SIG_UNBLOCK, &pipeOnly, nullptr);
        const char byte = 1;
        result = (int) ::write (fds[1], &byte, 1);
        error = errno;
    });
    writer.join();
    ::close (fds[1]);

    EXPECT_EQ (result, -1);
    EXPECT_EQ (error, EPIPE);
}
