#include "engine/LocalFiles.h"
#include "engine/SharedConstants.h"
#include "engine/TreeFileWriter.h"
#include "presets/LibraryManager.h"
#include "tests/common/QuenvarTest.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
std::atomic<bool> renamesOverFilesRefused { false };
std::atomic<int> renameCalls { 0 };

/** While it lives, this process's volumes refuse to rename a file over another, as some network
    and FUSE volumes do (a rename to a new name still works); counts the renames asked for. */
struct RefusedRenames
{
    RefusedRenames()
    {
        renameCalls = 0;
        renamesOverFilesRefused = true;
    }
    ~RefusedRenames() { renamesOverFilesRefused = false; }
};
} // namespace

// Every rename of this test executable (the writer's and the framework's alike) comes here.
extern "C" int rename (const char* from, const char* to) noexcept
{
    ++renameCalls;
    struct stat existing {};
    if (renamesOverFilesRefused && ::lstat (to, &existing) == 0)
    {
        errno = EPERM;
        return -1;
    }
    return ::renameat (AT_FDCWD, from, AT_FDCWD, to);
}

namespace
{
juce::MemoryBlock bytesOf (char fill, size_t size)
{
    juce::MemoryBlock block (size);
    block.fillWith ((juce::uint8) fill);
    return block;
}

juce::MemoryBlock contentOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

/** Every name in the folder, as the directory holds them (no filter). */
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names;
}

/** The names of the files, sorted, in one line. */
juce::String namesOf (const juce::Array<juce::File>& files)
{
    juce::StringArray names;
    for (const auto& f : files)
        names.add (f.getFileName());
    names.sort (false);
    return names.joinIntoString (" | ");
}

mode_t modeOf (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode & 07777 : (mode_t) 0;
}

/** Sets the file's times to `secondsAgo` before now, as a write that long ago leaves them. */
bool age (const juce::File& file, int secondsAgo)
{
    timeval times[2] {};
    ::gettimeofday (&times[0], nullptr);
    times[0].tv_sec -= secondsAgo;
    times[1] = times[0];
    return ::utimes (file.getFullPathName().toRawUTF8(), times) == 0;
}

/** Waits for a child process; its exit status (or 128 + the signal that ended it). */
int statusOf (pid_t child)
{
    int status = 0;
    if (::waitpid (child, &status, 0) != child)
        return -1;
    return WIFSIGNALED (status) ? 128 + WTERMSIG (status) : WEXITSTATUS (status);
}

/** A child process that the test ends (and waits for) should it return before the child has. */
struct ForkedChild
{
    pid_t pid = -1;
    ~ForkedChild()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            statusOf (pid);
        }
    }
    int waitForExit() { return statusOf (std::exchange (pid, -1)); }
};
} // namespace

class TreeFileWriterTest : public QuenvarTest
{
};

TEST_F (TreeFileWriterTest, ARenameTheVolumeRefusesKeepsTheOldFileAndFailsAtOnce)
{
    const auto target = userRoot.getChildFile ("Settings").getChildFile ("state");
    const auto old = bytesOf ('o', 200000);
    ASSERT_TRUE (TreeFileWriter::writeBytes (target, old.getData(), old.getSize()));

    {
        const RefusedRenames refused;
        const auto replacement = bytesOf ('n', 200000);
        EXPECT_FALSE (TreeFileWriter::writeBytes (target, replacement.getData(), replacement.getSize()));
        // Once: no retry, no sleep between retries.
        EXPECT_EQ (renameCalls.load(), 1);
    }

    EXPECT_TRUE (contentOf (target) == old);
    EXPECT_EQ (namesIn (target.getParentDirectory()).joinIntoString (" | "), "state");
}

TEST_F (TreeFileWriterTest, AReplacedFileKeepsItsPermissionBits)
{
    const auto folder = userRoot.getChildFile ("modes");
    const auto payload = bytesOf ('x', 1000);
    const auto write = [&] (const juce::File& f, TreeFileWriter::Access access) {
        return TreeFileWriter::writeBytes (f, payload.getData(), payload.getSize(), access);
    };

    struct Case
    {
        mode_t before;
        TreeFileWriter::Access access;
        mode_t after;
    };
    const Case cases[] = {
        { 0600, TreeFileWriter::Access::usual, 0600 },     { 0640, TreeFileWriter::Access::usual, 0640 },
        { 0604, TreeFileWriter::Access::usual, 0604 },     { 0755, TreeFileWriter::Access::usual, 0755 },
        { 0644, TreeFileWriter::Access::ownerOnly, 0600 }, { 0600, TreeFileWriter::Access::ownerOnly, 0600 },
    };
    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (juce::String::toHexString ((int) c.before) + (c.access == TreeFileWriter::Access::ownerOnly ? "-private" : ""));
        SCOPED_TRACE (file.getFileName().toStdString());
        ASSERT_TRUE (write (file, TreeFileWriter::Access::usual));
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), c.before), 0);
        ASSERT_TRUE (write (file, c.access));
        EXPECT_EQ (modeOf (file), c.after);
    }

    // A new file takes the process's default; a private one is private from the start.
    const auto mask = ::umask (022);
    ::umask (mask);
    const auto fresh = folder.getChildFile ("new");
    ASSERT_TRUE (write (fresh, TreeFileWriter::Access::usual));
    EXPECT_EQ (modeOf (fresh), 0666 & ~mask);
    const auto secret = folder.getChildFile ("secret");
    ASSERT_TRUE (write (secret, TreeFileWriter::Access::ownerOnly));
    EXPECT_EQ (modeOf (secret), (mode_t) 0600);
}

TEST_F (TreeFileWriterTest, AFileWhoseNameTakes250BytesIsWrittenAndReplaced)
{
    // The longest names a volume takes leave no room for a temporary name made from them.
    const auto folder = userPresetsFolder().getChildFile ("Quenvar").getChildFile ("Long");
    // One byte a character, and two.
    const juce::String names[] = { juce::String::repeatedString ("a", 247) + ".fx",
                                   "x" + juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 123) + ".fx" };
    for (const auto& name : names)
    {
        ASSERT_EQ (name.getNumBytesAsUTF8(), 250u);
        const auto target = folder.getChildFile (name);

        for (const char fill : { 'a', 'b' })
        {
            const auto content = bytesOf (fill, 5000);
            EXPECT_TRUE (TreeFileWriter::writeBytes (target, content.getData(), content.getSize()));
            EXPECT_TRUE (contentOf (target) == content);
        }
        EXPECT_EQ (namesIn (folder).joinIntoString (" | "), name);
        ASSERT_TRUE (target.deleteFile());
    }
}

TEST_F (TreeFileWriterTest, AWriteKilledPartWayLeavesAFileNoListingShowsThatALaterWriteRemoves)
{
    const auto folder = userPresetsFolder().getChildFile ("Quenvar").getChildFile ("Pack A");
    const auto target = folder.getChildFile ("My Preset.fx");
    const auto old = bytesOf ('o', 1000);
    ASSERT_TRUE (TreeFileWriter::writeBytes (target, old.getData(), old.getSize()));

    // A write of the preset killed part way through its content.
    ForkedChild child;
    child.pid = ::fork();
    ASSERT_GE (child.pid, 0);
    if (child.pid == 0)
    {
        TreeFileWriter::writeStream (target, [] (juce::OutputStream& out) {
            out.writeRepeatedByte ('n', 1 << 20);
            out.flush();
            std::raise (SIGKILL);
            return true;
        });
        ::_exit (0);
    }
    ASSERT_EQ (child.waitForExit(), 128 + SIGKILL);

    auto names = namesIn (folder);
    ASSERT_EQ (names.size(), 2) << names.joinIntoString (", ");
    names.removeString ("My Preset.fx");
    const auto leftover = folder.getChildFile (names[0]);
    EXPECT_TRUE (contentOf (target) == old);

    // No listing of the user's folders shows it.
    EXPECT_EQ (LibraryManager::listPresetsInPack ("Quenvar", "Pack A").joinIntoString (" | "), "My Preset");
    EXPECT_EQ (namesOf (listFolder (folder, juce::File::findFilesAndDirectories)), "My Preset.fx");
    juce::Array<juce::File> below;
    forEachFileBelow (userPresetsFolder(), "*", [&] (const juce::File& f) {
        below.add (f);
        return true;
    });
    EXPECT_EQ (namesOf (below), "My Preset.fx");

    // A write into the folder ten minutes later removes it; one younger than that stays (its
    // write may be under way).
    const auto younger = folder.getChildFile (juce::String (TreeFileWriter::temporaryPrefix) + "0123456789ab");
    ASSERT_TRUE (TreeFileWriter::isTemporaryFile (younger));
    ASSERT_TRUE (younger.replaceWithText ("partial"));
    ASSERT_TRUE (age (younger, TreeFileWriter::staleTemporarySeconds - 60));
    ASSERT_TRUE (age (leftover, TreeFileWriter::staleTemporarySeconds + 1));
    ASSERT_TRUE (TreeFileWriter::writeBytes (folder.getChildFile ("Other.fx"), "<other/>", 8));
    EXPECT_FALSE (leftover.exists());
    EXPECT_TRUE (younger.exists());
    EXPECT_TRUE (contentOf (target) == old);
}

TEST_F (TreeFileWriterTest, AWriteUnderWayInAnotherProcessKeepsItsFileHoweverOld)
{
    const auto folder = userRoot.getChildFile ("Downloads");
    const auto target = folder.getChildFile ("clip.wav");
    ASSERT_TRUE (folder.createDirectory());

    int go[2] {};
    ASSERT_EQ (::pipe (go), 0);
    ForkedChild child;
    child.pid = ::fork();
    ASSERT_GE (child.pid, 0);
    if (child.pid == 0)
    {
        // Half the content, a long wait, then the rest.
        ::close (go[1]);
        const auto written = TreeFileWriter::writeStream (target, [&] (juce::OutputStream& out) {
            out.writeRepeatedByte ('a', 50000);
            out.flush();
            char c = 0;
            const auto released = ::read (go[0], &c, 1) == 1;
            return released && out.writeRepeatedByte ('b', 50000);
        });
        ::_exit (written ? 0 : 1);
    }
    ::close (go[0]);

    juce::File held;
    for (int i = 0; i < 500 && held == juce::File(); ++i)
    {
        for (const auto& name : namesIn (folder))
            if (TreeFileWriter::isTemporaryFile (folder.getChildFile (name)) && folder.getChildFile (name).getSize() == 50000)
                held = folder.getChildFile (name);
        if (held == juce::File())
            juce::Thread::sleep (10);
    }
    ASSERT_NE (held, juce::File());

    // Its file looks an hour old, but a write holds it.
    ASSERT_TRUE (age (held, 3600));
    EXPECT_TRUE (TreeFileWriter::writeBytes (folder.getChildFile ("other.wav"), "other", 5));
    EXPECT_TRUE (held.exists());

    ASSERT_EQ (::write (go[1], "g", 1), 1);
    ::close (go[1]);
    EXPECT_EQ (child.waitForExit(), 0);
    EXPECT_EQ (target.getSize(), 100000);
    EXPECT_FALSE (held.exists());
}
