// The program killed by SIGSEGV leaves the backtrace in "crashLog"; each next start sends it once
// to the web service (a stand-in on 127.0.0.1) and deletes it only when the service took it.
#include "engine/SharedConstants.h"
#include "tests/common/ProgramTestSupport.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/StandInWebService.h"
#include "tests/common/X11WindowFinder.h"

#include <csignal>

namespace
{
// The report endpoint on the service: the request log is read for it and faults are set on it.
constexpr auto reportPath = "/crashlogs/report_crash/";

// Each test gets a fresh service. `start` fills `pid` so the test can signal the program directly
// rather than the shell `ChildProcess` launched.
class ProgramCrashReportTest : public QuenvarTest
{
protected:
    using Fault = quenvar::test::StandInWebService::Fault;

    void SetUp() override
    {
        QuenvarTest::SetUp();
        // The skip comes after the base `SetUp`, so `TearDown` still runs on a fixture that was
        // set up.
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "no display: run through scripts/test (xvfb-run)";

        // Points the program at this service through a `Service.settings` file holding
        // `webServiceBaseAddress`. The file is written before any program start, so every start in
        // the test posts to this service.
        service = std::make_unique<quenvar::test::StandInWebService>();
        juce::ValueTree settings ("Service");
        settings.setProperty ("webServiceBaseAddress", service->getBaseAddress(), nullptr);
        juce::MemoryOutputStream bytes;
        settings.writeToStream (bytes);
        // The folder has to exist before the file can be written into it.
        ASSERT_TRUE (settingsFolder().createDirectory());
        ASSERT_TRUE (settingsFolder().getChildFile ("Service.settings").replaceWithData (bytes.getData(), bytes.getDataSize()));
    }

    void TearDown() override
    {
        // Lets go of any request held open by a `stallAfterHeaders` fault before the service is
        // destroyed.
        if (service != nullptr)
            service->releaseStalls();
        service.reset();
        QuenvarTest::TearDown();
    }

    /** Starts the program (its process id written to a file) and waits for its window. */
    unsigned long start (juce::ChildProcess& program)
    {
        const auto pidFile = desktop.getChildFile ("program.pid");
        // Deleting the old file means a pid from an earlier run can never be read back.
        pidFile.deleteFile();
        // The shell writes its own pid (`$$`) to `$1`, then `exec` replaces itself with the
        // program in `$0`. The recorded pid is therefore the program's, and its output is
        // discarded.
        if (! program.start (juce::StringArray { "/bin/sh", "-c", "echo $$ > \"$1\"; exec \"$0\" >/dev/null 2>&1", QUENVAR_PROGRAM,
                                                 pidFile.getFullPathName() },
                             0))
            return 0;
        const auto window = quenvar::test::waitForProgramWindow (program, x11);
        // The window is waited for first; `echo` runs before `exec`, so the file is complete by
        // then.
        pid = pidFile.loadFileAsString().trim().getIntValue();
        return window;
    }

    /** Closes the program through its window and waits for it to end. */
    bool close (juce::ChildProcess& program, unsigned long window)
    {
        x11.requestClose (window);
        // On a 60 s timeout the program is killed, so no process outlives the test, and false is
        // returned.
        const auto ended = program.waitForProcessToFinish (60000);
        if (! ended)
            program.kill();
        return ended;
    }

    quenvar::test::NoAudioServer noAudioServer;
    quenvar::test::X11WindowFinder x11;
    std::unique_ptr<quenvar::test::StandInWebService> service;
    // Stays 0 until `start` reads the file. The test needs it above 1 before calling `kill`,
    // because pids 0 and 1 would not target the program.
    int pid = 0;
};
} // namespace

TEST_F (ProgramCrashReportTest, ACrashLeavesALogThatTheNextStartsSendUntilTheServiceTakesIt)
{
    ASSERT_TRUE (x11.isConnected());
    const auto log = crashLogFile();

    {
        SCOPED_TRACE ("crash");
        juce::ChildProcess program;
        ASSERT_NE (start (program), 0u) << "no window named Quenvar appeared";
        ASSERT_GT (pid, 1);
        // No log may exist before the crash, so the log checked afterwards can only come from this
        // crash.
        ASSERT_FALSE (log.exists());
        ASSERT_EQ (::kill (pid, SIGSEGV), 0);
        ASSERT_TRUE (program.waitForProcessToFinish (30000));
        // The crashing run itself sends no report.
        EXPECT_TRUE (service->getLog (reportPath).empty());
    }
    ASSERT_TRUE (log.existsAsFile());
    const auto backtrace = juce::StringArray::fromLines (log.loadFileAsString().trim());
    EXPECT_GE (backtrace.size(), 3) << backtrace.joinIntoString ("\n");
    EXPECT_TRUE (backtrace.joinIntoString ("\n").contains ("Quenvar")) << backtrace.joinIntoString ("\n");
    juce::MemoryBlock written;
    // The raw bytes are kept so the uploaded file can be compared byte for byte.
    ASSERT_TRUE (log.loadFileAsData (written));

    // One program process per case; the log stays through the failures.
    const std::pair<Fault, bool> cases[] = { { Fault::serverError, true }, { Fault::stallAfterHeaders, true }, { Fault::none, false } };
    // The two failing faults come first and must leave the log in place, so the last case, with no
    // fault, still has a log to send and delete.
    for (const auto& [fault, kept] : cases)
    {
        SCOPED_TRACE ((int) fault);
        // Cleared each round, so the check of exactly one report counts only this start's
        // requests.
        service->clearLog();
        service->setFault (reportPath, fault);

        juce::ChildProcess program;
        const auto window = start (program);
        ASSERT_NE (window, 0u);
        // Waits first for any request at all, then polls for up to 15 s for one on `reportPath`
        // specifically.
        ASSERT_TRUE (service->waitForRequests (1, 15000));
        const auto end = juce::Time::getMillisecondCounter() + 15000;
        while (service->getLog (reportPath).empty() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (50);

        // The answer is read, or the request times out (3 s); then the log is gone or kept.
        if (kept)
            juce::Thread::sleep (fault == Fault::stallAfterHeaders ? 5000 : 1500);
        else
            for (int i = 0; i < 100 && log.exists(); ++i)
                juce::Thread::sleep (50);
        EXPECT_EQ (log.existsAsFile(), kept);

        EXPECT_TRUE (close (program, window));
        // Released after the program has closed, so the stalled request ends only once the program
        // is gone.
        service->releaseStalls();

        const auto reports = service->getLog (reportPath);
        ASSERT_EQ (reports.size(), 1u);
        const auto& report = reports[0];
        // Field order is checked as well as count: `product_name version OS user_email`.
        ASSERT_EQ (report.form.size(), 4u);
        const juce::StringArray names { report.form[0].name, report.form[1].name, report.form[2].name, report.form[3].name };
        EXPECT_EQ (names.joinIntoString (" "), "product_name version OS user_email");
        EXPECT_EQ (report.formValue ("product_name"), "API");
        EXPECT_EQ (report.formValue ("version"), "1");
        ASSERT_EQ (report.files.size(), 1u);
        EXPECT_EQ (report.files[0].name, "crash_file");
        EXPECT_TRUE (report.files[0].data == written);
        // Closing the program changes nothing: the log stays exactly as it was while the program
        // ran.
        EXPECT_EQ (log.existsAsFile(), kept);
    }
}
