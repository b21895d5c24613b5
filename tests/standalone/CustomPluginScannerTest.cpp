// Scans fixture plug-ins (good, crashing, slow), a junk file and the real Quenvar.vst3 the way the
// program does: each file in a child process running the program.
#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "standalone/CustomPluginScanner.h"
#include "tests/common/QuenvarTest.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

namespace
{
const juce::File fixtures { QUENVAR_SCAN_FIXTURES };
const juce::File program { QUENVAR_PROGRAM };

/** Runs a function as a thread-pool job, so that the scanner sees the pool's stop requests. */
class FunctionJob final : public juce::ThreadPoolJob
{
public:
    explicit FunctionJob (std::function<void()> f) : ThreadPoolJob ("scan"), function (std::move (f)) {}
    JobStatus runJob() override
    {
        function();
        done = true;
        return jobHasFinished;
    }
    std::atomic<bool> done { false };

private:
    std::function<void()> function;
};

/** The named pipes of scanner connections that were created after a moment, with their modes. */
std::map<juce::String, mode_t> pipesCreatedSince (juce::Time since)
{
    std::map<juce::String, mode_t> pipes;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/tmp"), false, "p*_*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        struct stat info
        {
        };
        if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISFIFO (info.st_mode))
            continue;
        if (info.st_uid != ::getuid() || juce::Time ((juce::int64) info.st_mtime * 1000) < since - juce::RelativeTime::seconds (2))
            continue;
        pipes[file.getFileName()] = info.st_mode & 0777;
    }
    return pipes;
}

/** This process's child processes running the program, each with its state letter from /proc
    ('Z' for one that has ended but was never reaped). */
std::map<int, char> programChildren()
{
    std::map<int, char> children;
    const auto self = (int) ::getpid();
    for (const auto& entry : std::filesystem::directory_iterator ("/proc"))
    {
        const auto pid = juce::String (entry.path().filename().string()).getIntValue();
        if (pid <= 0)
            continue;
        // "pid (comm) state ppid ...": the command name may hold spaces, so read after its ')'.
        // Files under /proc report no size, so they are read as streams.
        std::ifstream in (entry.path() / "stat");
        std::string line;
        std::getline (in, line);
        const juce::String stat (line);
        const auto comm = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), true);
        if (fields.size() < 2 || fields[1].getIntValue() != self || comm != program.getFileName().substring (0, 15))
            continue;
        children[pid] = (char) fields[0][0];
    }
    return children;
}

/** True when the process has ended: gone, or a zombie that its (new) parent has not yet collected. */
bool hasEnded (int pid)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    if (! std::getline (in, line))
        return true;
    const auto afterName = line.rfind (')');
    return afterName != std::string::npos && line.size() > afterName + 2 && line[afterName + 2] == 'Z';
}

juce::String describe (const std::map<int, char>& children)
{
    juce::String text;
    for (const auto& [pid, state] : children)
        text << pid << ":" << juce::String::charToString ((juce::juce_wchar) state) << " ";
    return text;
}
} // namespace

class CustomPluginScannerTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        for (auto name : { "ScanFixtureGood", "ScanFixtureCrash", "ScanFixtureSlow" })
            ASSERT_TRUE (fixtures.getChildFile (juce::String (name) + ".vst3").isDirectory()) << name;
        ASSERT_TRUE (program.existsAsFile());

        folder = userRoot.getChildFile ("Plugins");
        ASSERT_TRUE (folder.createDirectory());
    }

    /** Puts a fixture (or the real plug-in) into the scanned folder, linked rather than copied. */
    juce::File place (const juce::File& bundle)
    {
        const auto link = folder.getChildFile (bundle.getFileName());
        EXPECT_TRUE (bundle.createSymbolicLink (link, true));
        return link;
    }

    juce::File placeFixture (const juce::String& name) { return place (fixtures.getChildFile (name + ".vst3")); }

    juce::File folder;
    juce::VST3PluginFormat vst3;
};

TEST_F (CustomPluginScannerTest, ScansAFolderInAChildThatSurvivesCrashesAndSlowPlugins)
{
    const auto good = placeFixture ("ScanFixtureGood");
    const auto crash = placeFixture ("ScanFixtureCrash");
    const auto slow = placeFixture ("ScanFixtureSlow");
    const auto product = place (juce::File (QUENVAR_VST3_BUNDLE));
    const auto junk = folder.getChildFile ("Junk.vst3");
    ASSERT_TRUE (junk.replaceWithText ("this is not a plug-in"));

    auto shared = getSharedData();
    auto& list = shared->getPluginList();
    list.setCustomScanner (std::make_unique<CustomPluginScanner> (program));

    const auto pedal = CustomPluginScanner::crashRecordFile();
    std::map<juce::String, double> secondsPerFile;
    juce::StringArray failed;

    juce::ThreadPool pool (1);
    auto* job = new FunctionJob ([&] {
        juce::PluginDirectoryScanner scanner (list, vst3, juce::FileSearchPath (folder.getFullPathName()), true, pedal, true);

        // Scanned from the end: the slow plug-in first, then others in the same child, which must
        // still be there for them.
        scanner.setFilesOrIdentifiersToScan ({ crash.getFullPathName(), junk.getFullPathName(), product.getFullPathName(),
                                               good.getFullPathName(), slow.getFullPathName() });
        for (;;)
        {
            const auto next = scanner.getNextPluginFileThatWillBeScanned();
            const auto start = juce::Time::getMillisecondCounterHiRes();
            juce::String name;
            const auto more = scanner.scanNextFile (false, name);
            secondsPerFile[next] = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
            if (! more)
                break;
        }
        failed = scanner.getFailedFiles();
    });
    pool.addJob (job, true);

    // The message thread must run meanwhile: the loss of a crashed child arrives through it.
    ASSERT_TRUE (pumpUntil ([&] { return ! pool.contains (job); }, 120000)) << "the scan did not finish";

    const auto listed = [&] (const juce::File& file) {
        for (const auto& type : list.getTypes())
            if (type.fileOrIdentifier == file.getFullPathName())
                return true;
        return false;
    };
    EXPECT_TRUE (listed (good));
    EXPECT_TRUE (listed (slow)) << "a plug-in slower than the ping time-out is not a crash";
    EXPECT_TRUE (listed (product));
    EXPECT_FALSE (listed (crash));
    EXPECT_FALSE (listed (junk));

    EXPECT_EQ (list.getBlacklistedFiles(), juce::StringArray { crash.getFullPathName() });
    EXPECT_TRUE (failed.contains (junk.getFullPathName())) << "the junk file counts as handled, with nothing found";

    juce::StringArray crashRecord;
    pedal.readLines (crashRecord);
    EXPECT_TRUE (crashRecord.contains (crash.getFullPathName())) << crashRecord.joinIntoString ("|");
    EXPECT_FALSE (crashRecord.contains (good.getFullPathName()));

    // Well inside the ping time-out: a file with no plug-in in it never waits for one.
    EXPECT_LT (secondsPerFile[junk.getFullPathName()], 5.0);

    // The list file follows every change, blacklisting included.
    ASSERT_TRUE (pumpUntil ([&] {
        const auto xml = juce::parseXML (pluginListFile());
        return xml != nullptr && xml->getNumChildElements() >= 4;
    }));
    juce::KnownPluginList reread;
    reread.recreateFromXml (*juce::parseXML (pluginListFile()));
    EXPECT_EQ (reread.getNumTypes(), list.getNumTypes());
    EXPECT_TRUE (reread.getBlacklistedFiles().contains (crash.getFullPathName()));
    EXPECT_NE (reread.getTypeForFile (good.getFullPathName()), nullptr);
    EXPECT_NE (reread.getTypeForFile (slow.getFullPathName()), nullptr);
    EXPECT_NE (reread.getTypeForFile (product.getFullPathName()), nullptr);

    // Every child of the scan, the crashed one included, has been reaped: none is left behind,
    // running or as a zombie.
    EXPECT_TRUE (pumpUntil ([] { return programChildren().empty(); }, 10000)) << describe (programChildren());

    list.setCustomScanner (std::make_unique<CustomPluginScanner>());
}

TEST_F (CustomPluginScannerTest, StoppingAScanWhileTheChildIsBusyReturnsPromptlyOverPrivatePipes)
{
    const auto slow = placeFixture ("ScanFixtureSlow");
    const auto started = juce::Time::getCurrentTime();

    CustomPluginScanner scanner (program);
    juce::OwnedArray<juce::PluginDescription> found;
    std::atomic<bool> handled { false };
    std::atomic<double> returnedAt { 0.0 };

    juce::ThreadPool pool (1);
    auto* job = new FunctionJob ([&] {
        handled = scanner.findPluginTypesFor (vst3, found, slow.getFullPathName());
        returnedAt = juce::Time::getMillisecondCounterHiRes();
    });
    pool.addJob (job, false);

    // Let the child start and get busy with the slow plug-in.
    pumpFor (2000);
    ASSERT_FALSE (job->done.load());

    const auto pipes = pipesCreatedSince (started);
    EXPECT_FALSE (pipes.empty());
    for (const auto& [name, mode] : pipes)
        EXPECT_EQ (mode & 077, 0u) << name << " is open to other users";

    const auto stopAt = juce::Time::getMillisecondCounterHiRes();
    pool.removeAllJobs (true, 5000);
    ASSERT_TRUE (job->done.load());
    delete job;

    EXPECT_LT (returnedAt.load() - stopAt, 100.0);
    EXPECT_TRUE (handled.load()) << "a stopped file is left for a later scan, not failed";
    EXPECT_TRUE (found.isEmpty());

    // A later file is answered for itself, not with the stopped file's late reply.
    const auto good = placeFixture ("ScanFixtureGood");
    std::atomic<bool> goodHandled { false };
    juce::OwnedArray<juce::PluginDescription> foundLater;
    auto* later = new FunctionJob ([&] { goodHandled = scanner.findPluginTypesFor (vst3, foundLater, good.getFullPathName()); });
    pool.addJob (later, true);
    ASSERT_TRUE (pumpUntil ([&] { return ! pool.contains (later); }, 30000));
    EXPECT_TRUE (goodHandled.load());
    ASSERT_EQ (foundLater.size(), 1);
    EXPECT_EQ (foundLater[0]->fileOrIdentifier, good.getFullPathName());

    // The end of the scan ends the child, and every child is reaped, not left as a zombie.
    scanner.scanFinished();
    EXPECT_TRUE (pumpUntil ([] { return programChildren().empty(); }, 10000)) << describe (programChildren());
}

TEST_F (CustomPluginScannerTest, AChildKilledMidScanFailsItsFileAndTheNextFileGetsAFreshChild)
{
    const auto slow = placeFixture ("ScanFixtureSlow");
    const auto good = placeFixture ("ScanFixtureGood");

    CustomPluginScanner scanner (program);
    juce::OwnedArray<juce::PluginDescription> found;
    std::atomic<int> slowResult { -1 };
    std::atomic<int> goodResult { -1 };

    juce::ThreadPool pool (1);
    auto* job = new FunctionJob ([&] {
        slowResult = scanner.findPluginTypesFor (vst3, found, slow.getFullPathName()) ? 1 : 0;
        goodResult = scanner.findPluginTypesFor (vst3, found, good.getFullPathName()) ? 1 : 0;
    });
    pool.addJob (job, true);

    // The child is busy with the slow plug-in when something ends it from outside.
    pumpFor (2000);
    const auto busy = programChildren();
    ASSERT_EQ (busy.size(), 1u) << describe (busy);
    const auto killed = busy.begin()->first;
    ASSERT_EQ (::kill (killed, SIGKILL), 0);

    ASSERT_TRUE (pumpUntil ([&] { return ! pool.contains (job); }, 60000));
    EXPECT_EQ (slowResult.load(), 0) << "the file that lost its child failed";
    EXPECT_EQ (goodResult.load(), 1);
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->fileOrIdentifier, good.getFullPathName());

    // The killed child is reaped at once; the fresh one lives until the scan finishes.
    EXPECT_TRUE (pumpUntil ([&] { return programChildren().count (killed) == 0; }, 10000)) << describe (programChildren());
    scanner.scanFinished();
    EXPECT_TRUE (pumpUntil ([] { return programChildren().empty(); }, 10000)) << describe (programChildren());
}

TEST_F (CustomPluginScannerTest, TwoWindowsScanningAtOnceShareTheScannerWithoutLosingFiles)
{
    // Two "Available Plugins" windows scan on two threads through the one scanner of the list;
    // the first window's scan finishes while the second one's child is busy with a slow plug-in.
    const auto slow = placeFixture ("ScanFixtureSlow");
    const auto good = placeFixture ("ScanFixtureGood");

    CustomPluginScanner scanner (program);
    juce::OwnedArray<juce::PluginDescription> foundSlow, foundGood;
    std::atomic<int> slowResult { -1 };
    std::atomic<int> goodResult { -1 };

    juce::ThreadPool first (1), second (1);
    auto* slowJob = new FunctionJob ([&] { slowResult = scanner.findPluginTypesFor (vst3, foundSlow, slow.getFullPathName()) ? 1 : 0; });
    second.addJob (slowJob, true);
    pumpFor (1500);

    auto* goodJob = new FunctionJob ([&] { goodResult = scanner.findPluginTypesFor (vst3, foundGood, good.getFullPathName()) ? 1 : 0; });
    first.addJob (goodJob, true);
    pumpFor (500);
    scanner.scanFinished();

    ASSERT_TRUE (pumpUntil ([&] { return ! first.contains (goodJob) && ! second.contains (slowJob); }, 60000));

    EXPECT_EQ (slowResult.load(), 1) << "the slow file failed: its child was ended by the other scan";
    ASSERT_EQ (foundSlow.size(), 1);
    EXPECT_EQ (foundSlow[0]->fileOrIdentifier, slow.getFullPathName());

    EXPECT_EQ (goodResult.load(), 1);
    ASSERT_EQ (foundGood.size(), 1);
    EXPECT_EQ (foundGood[0]->fileOrIdentifier, good.getFullPathName());

    scanner.scanFinished();
    juce::StringArray crashRecord;
    CustomPluginScanner::crashRecordFile().readLines (crashRecord);
    EXPECT_FALSE (crashRecord.contains (slow.getFullPathName()));
    EXPECT_TRUE (pumpUntil ([] { return programChildren().empty(); }, 10000)) << describe (programChildren());
}

TEST_F (CustomPluginScannerTest, AChildWhoseParentEndsMidScanEndsToo)
{
    // The child's parent is a launcher that starts the program and then ends while the child is
    // busy with the slow plug-in, as a program does when it crashes or is killed mid-scan.
    const auto slow = placeFixture ("ScanFixtureSlow");
    const auto childPidFile = userRoot.getChildFile ("child.pid");
    const auto launcherPidFile = userRoot.getChildFile ("launcher.pid");
    const auto launcher = userRoot.getChildFile ("launcher.sh");
    ASSERT_TRUE (launcher.replaceWithText ("#!/bin/sh\n"
                                           "echo $$ > '"
                                               + launcherPidFile.getFullPathName() + "'\n"
                                                                                     "'"
                                               + program.getFullPathName() + "' \"$@\" &\n"
                                                                             "echo $! > '"
                                               + childPidFile.getFullPathName() + "'\n"
                                                                                  "sleep 2\n",
                                           false, false, "\n"));
    ASSERT_TRUE (launcher.setExecutePermission (true));

    CustomPluginScanner scanner (launcher);
    juce::OwnedArray<juce::PluginDescription> found;
    std::atomic<int> result { -1 };

    juce::ThreadPool pool (1);
    auto* job = new FunctionJob ([&] { result = scanner.findPluginTypesFor (vst3, found, slow.getFullPathName()) ? 1 : 0; });
    pool.addJob (job, true);

    ASSERT_TRUE (pumpUntil ([&] { return launcherPidFile.existsAsFile() && childPidFile.existsAsFile(); }, 10000));
    const auto launcherPid = launcherPidFile.loadFileAsString().getIntValue();
    const auto childPid = childPidFile.loadFileAsString().getIntValue();
    ASSERT_GT (childPid, 0);

    // The launcher is this process's child: collect it once it has ended.
    ASSERT_TRUE (pumpUntil ([&] { return ::waitpid (launcherPid, nullptr, WNOHANG) == launcherPid; }, 10000));

    // Well before the slow plug-in could have finished, the orphaned child has gone.
    EXPECT_TRUE (pumpUntil ([&] { return hasEnded (childPid); }, 4000)) << "the scanner outlived its parent";

    ASSERT_TRUE (pumpUntil ([&] { return ! pool.contains (job); }, 30000));
    EXPECT_EQ (result.load(), 0) << "the file whose child went away failed";
}

TEST_F (CustomPluginScannerTest, WithoutTheApplicationTheScanRunsInThisProcess)
{
    const auto good = placeFixture ("ScanFixtureGood");

    juce::KnownPluginList list;
    list.setCustomScanner (std::make_unique<CustomPluginScanner>());
    ASSERT_FALSE (juce::JUCEApplicationBase::isStandaloneApp());

    juce::OwnedArray<juce::PluginDescription> found;
    EXPECT_TRUE (list.scanAndAddFile (good.getFullPathName(), false, found, vst3));
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "ScanFixture");
    EXPECT_EQ (found[0]->pluginFormatName, "VST3");
}

TEST_F (CustomPluginScannerTest, AProgramStartedAsScannerChildTouchesNothing)
{
    // A data root that an ordinary start would tidy: an archive to unpack, an update to delete.
    const auto archive = userRoot.getChildFile ("Pack.zip");
    {
        juce::ZipFile::Builder builder;
        const auto content = userRoot.getChildFile ("inside.txt");
        ASSERT_TRUE (content.replaceWithText ("packed"));
        builder.addFile (content, 0);
        juce::FileOutputStream out (archive);
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
        content.deleteFile();
    }
    const auto update = updatesFolder().getChildFile ("Installer.bin");
    ASSERT_TRUE (update.getParentDirectory().createDirectory());
    ASSERT_TRUE (update.replaceWithText ("update"));

    juce::Array<juce::File> before;
    for (const auto& entry : juce::RangedDirectoryIterator (userRoot, true, "*", juce::File::findFilesAndDirectories))
        before.add (entry.getFile());

    // No coordinator waits on this pipe: the child gives up at once and ends with an error.
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { program.getFullPathName(), "--MvScanner:pnobodylistens" }, 0));
    ASSERT_TRUE (child.waitForProcessToFinish (30000));
    EXPECT_NE (child.getExitCode(), 0u);

    juce::Array<juce::File> after;
    for (const auto& entry : juce::RangedDirectoryIterator (userRoot, true, "*", juce::File::findFilesAndDirectories))
        after.add (entry.getFile());

    EXPECT_EQ (after, before) << "the scanner child created or removed files in the data root";
    EXPECT_TRUE (archive.existsAsFile());
    EXPECT_TRUE (update.existsAsFile());
}
