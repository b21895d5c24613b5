/*
 * Finds this process's children through /proc and collects their exit status so they do not linger
 * as zombies. childrenWithFirstArgument keeps the numeric /proc entries whose stat names this
 * process as parent and whose cmdline's first argument starts with the prefix. reapInBackground
 * polls waitpid on a detached thread until the grace time ends, then kills the child and waits for
 * it.
 */
#include "standalone/ChildProcessReaper.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

namespace ChildProcessReaper
{
namespace
{
/** The parent's id from /proc/<pid>/stat ("pid (name) state ppid ..."; the name may hold spaces). */
int parentOf (const std::filesystem::path& processFolder)
{
    std::ifstream in (processFolder / "stat");
    std::string line;
    std::getline (in, line);
    // The last ')' ends the name, so spaces or parentheses inside it cannot shift the fields: "42
    // (a b) S 7 ..." leaves " S 7 ...", giving state 'S' and parent 7.
    const auto afterName = line.rfind (')');
    if (afterName == std::string::npos)
        return -1;

    int parent = -1;
    char state = 0;
    std::istringstream fields (line.substr (afterName + 1));
    fields >> state >> parent;
    // A missing or unreadable field yields -1, which never equals a process id.
    return fields ? parent : -1;
}

/** The second zero-separated entry of /proc/<pid>/cmdline: the first argument after the program. */
std::string firstArgumentOf (const std::filesystem::path& processFolder)
{
    std::ifstream in (processFolder / "cmdline", std::ios::binary);
    const std::string all ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    const auto end = all.find ('\0');
    if (end == std::string::npos)
        return {};
    // c_str() stops at the next zero byte, so only the second entry is returned; "prog\0" gives an
    // empty string.
    return std::string (all.c_str() + end + 1);
}
} // namespace

std::set<int> childrenWithFirstArgument (const juce::String& prefix)
{
    std::set<int> found;
    const auto self = (int) ::getpid();
    const auto wanted = prefix.toStdString();

    std::error_code error;
    // Errors end the loop instead of throwing; the ids found so far are returned.
    for (std::filesystem::directory_iterator it ("/proc", error), end; ! error && it != end; it.increment (error))
    {
        const auto name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of ("0123456789") != std::string::npos)
            continue;
        if (parentOf (it->path()) != self)
            continue;
        // A starts-with test; an empty prefix matches every child.
        if (firstArgumentOf (it->path()).rfind (wanted, 0) != 0)
            continue;
        found.insert (std::stoi (name));
    }
    return found;
}

void reapInBackground (int pid, int graceMs)
{
    // Zero or negative ids would make waitpid and kill address whole process groups.
    if (pid <= 0)
        return;

    std::thread ([pid, graceMs] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (graceMs);
        for (;;)
        {
            // With WNOHANG the call returns 0 while the child still runs.
            const auto result = ::waitpid (pid, nullptr, WNOHANG);
            if (result == pid || (result < 0 && errno != EINTR))
                return; // collected, or not ours to collect
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        // A child still busy inside a plug-in has nothing left to do for us.
        ::kill (pid, SIGKILL);
        // Blocks until the killed child is collected, retrying only when a signal interrupts the
        // wait.
        while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
    }).detach();
}
} // namespace ChildProcessReaper
