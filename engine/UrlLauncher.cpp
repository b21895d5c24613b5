#include "engine/UrlLauncher.h"

#include "engine/LocalFiles.h"

#include <cerrno>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace
{
std::mutex programLock;
juce::String launcherProgram { "xdg-open" };

bool hasUnsafeCharacters (const juce::String& text)
{
    for (auto c : text)
        if (c <= 0x20 || c == 0x7f)
            return true;
    return false;
}

juce::File fileFromAddress (const juce::String& address)
{
    if (address.startsWithIgnoreCase ("file:"))
    {
        const juce::URL url (address);
        if (! url.isLocalFile())
            return {};
        return url.getLocalFile();
    }
    if (juce::File::isAbsolutePath (address))
        return juce::File (address);
    return {};
}
} // namespace

bool UrlLauncher::isAllowed (const juce::String& address)
{
    if (address.isEmpty() || hasUnsafeCharacters (address))
        return false;

    if (address.startsWithIgnoreCase ("https://"))
    {
        const juce::URL url (address);
        const auto host = url.getDomain();
        return host.isNotEmpty() && ! host.startsWithChar ('-');
    }

    const auto file = fileFromAddress (address);
    return file != juce::File() && liesInsideDataRoots (file);
}

bool UrlLauncher::open (const juce::String& address)
{
    if (! isAllowed (address))
        return false;

    juce::String program;
    {
        std::lock_guard<std::mutex> guard (programLock);
        program = launcherProgram;
    }

    // Everything the child needs is built before fork: after fork only exec and _exit run.
    const std::string programText = program.toStdString();
    const std::string argument = address.toStdString();
    std::vector<char*> argv { const_cast<char*> (programText.c_str()), const_cast<char*> (argument.c_str()), nullptr };

    // Double fork: the intermediate child exits at once and is reaped here, the launcher is
    // adopted by init, so no zombie remains and nothing waits for the browser.
    const auto child = ::fork();
    if (child < 0)
        return false;

    if (child == 0)
    {
        const auto grandChild = ::fork();
        if (grandChild == 0)
        {
            ::execvp (argv[0], argv.data());
            ::_exit (127);
        }
        ::_exit (grandChild < 0 ? 1 : 0);
    }

    int status = 0;
    for (;;)
    {
        if (::waitpid (child, &status, 0) == child)
            return WIFEXITED (status) && WEXITSTATUS (status) == 0;
        if (errno == ECHILD)
            return true; // a host that ignores SIGCHLD has the child reaped for it
        if (errno != EINTR)
            return false;
    }
}

bool UrlLauncher::openFolder (const juce::File& folder)
{
    return open (juce::URL (folder).toString (false));
}

void UrlLauncher::setLauncherProgram (const juce::String& program)
{
    std::lock_guard<std::mutex> guard (programLock);
    launcherProgram = program.isNotEmpty() ? program : juce::String ("xdg-open");
}
