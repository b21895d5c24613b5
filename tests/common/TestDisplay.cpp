// Windows of a test process need the window-manager atoms that JUCE only looks up (never creates).
// A bare test display without a window manager has none of them, and the first window would fail
// with BadAtom. This creates them on the display the tests use and keeps that connection open, so
// the display does not reset and forget them. Kept free of JUCE headers: Xlib is loaded by name.
//
// JUCE installs an X error handler only in a standalone application; a plug-in relies on its
// host's. A test process is the host here, and without a handler Xlib's default one ends the
// process on any error. Test processes share one display, so a window of another process can
// vanish between the moment JUCE learns of it (the focus window, a child in the tree) and a
// request about it: such a BadWindow is a fact of a shared display, not a fault of the test, and
// is written to stderr and passed over as a host's handler would.
//
// Tests that inject pointer events, warp the pointer or depend on the keyboard focus share nothing
// with tests of other processes when each process has a display of its own: ctest sets
// QUENVAR_OWN_TEST_DISPLAY for their executables, and each process then starts a private Xvfb,
// 1280 x 1024 unless QUENVAR_TEST_SCREEN_SIZE asks for another size ("1024x768").
#include "tests/common/TestDisplay.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace quenvar::test
{
namespace
{
void* x11Library = nullptr;
void* heldDisplay = nullptr;
pid_t ownServer = -1;

int reportAndPassOver (Display*, XErrorEvent* event)
{
    std::fprintf (stderr, "X error passed over: code %d, request %d.%d, resource 0x%lx\n", (int) event->error_code,
                  (int) event->request_code, (int) event->minor_code, (unsigned long) event->resourceid);
    return 0;
}

/** Starts Xvfb on a display number it picks itself (-displayfd, so parallel processes never race
    for one) and returns that number, or an empty string when no server could be started. The
    server dies with this process even when the process crashes. */
/** Ends the private server. Xvfb takes a SIGTERM that comes while it goes into its wait as a
    note for later and then sleeps until its next timeout (ten minutes), so a server that has not
    gone after a few seconds is killed. */
void endServer (pid_t pid)
{
    kill (pid, SIGTERM);
    for (int i = 0; i < 300; ++i)
    {
        if (waitpid (pid, nullptr, WNOHANG) != 0)
            return;
        usleep (10000);
    }
    kill (pid, SIGKILL);
    waitpid (pid, nullptr, 0);
}

std::string startOwnServer()
{
    int fds[2];
    if (pipe (fds) != 0)
        return {};

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
    {
        close (fds[0]);
        close (fds[1]);
        return {};
    }

    if (pid == 0)
    {
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit (1);
        close (fds[0]);
        const int quiet = open ("/dev/null", O_RDWR);
        if (quiet >= 0)
        {
            dup2 (quiet, STDIN_FILENO);
            dup2 (quiet, STDOUT_FILENO);
            dup2 (quiet, STDERR_FILENO);
        }
        char fdText[16];
        std::snprintf (fdText, sizeof (fdText), "%d", fds[1]);
        char screen[48] = "1280x1024x24";
        if (const char* size = std::getenv ("QUENVAR_TEST_SCREEN_SIZE"); size != nullptr && *size != 0)
            std::snprintf (screen, sizeof (screen), "%sx24", size);
        execlp ("Xvfb", "Xvfb", "-displayfd", fdText, "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                static_cast<char*> (nullptr));
        _exit (127);
    }

    close (fds[1]);
    std::string number;
    for (;;)
    {
        pollfd p { fds[0], POLLIN, 0 };
        if (poll (&p, 1, 20000) <= 0)
            break;
        char c = 0;
        if (read (fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close (fds[0]);

    if (number.empty())
    {
        endServer (pid);
        return {};
    }
    ownServer = pid;
    return number;
}
} // namespace

void prepareTestDisplay (bool startServer)
{
    if (const char* own = std::getenv ("QUENVAR_OWN_TEST_DISPLAY"); startServer && own != nullptr && *own != 0)
    {
        const auto number = startOwnServer();
        if (number.empty())
            std::fprintf (stderr, "No private display could be started; the tests use DISPLAY as it is.\n");
        else
            setenv ("DISPLAY", (":" + number).c_str(), 1);
    }

    {
        const char* displayName = std::getenv ("DISPLAY");
        if (displayName == nullptr || *displayName == 0)
            return;

        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr)
            return;
        x11Library = x11;

        using SetErrorHandler = XErrorHandler (*) (XErrorHandler);
        if (auto setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler")))
            setErrorHandler (reportAndPassOver);

        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        using Flush = int (*) (void*);
        auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
        auto flush = reinterpret_cast<Flush> (dlsym (x11, "XFlush"));
        if (openDisplay == nullptr || internAtom == nullptr || flush == nullptr)
            return;

        void* display = openDisplay (displayName);
        if (display == nullptr)
            return;

        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_USER_TIME", "_NET_ACTIVE_WINDOW",
                                  "_NET_WM_PID", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                  "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_NORMAL", "_XEMBED", "_XEMBED_INFO" })
            internAtom (display, name, 0);
        flush (display);
        heldDisplay = display; // stays open until releaseTestDisplay, so the atoms are kept
    }
}

void releaseTestDisplay()
{
    if (heldDisplay != nullptr && x11Library != nullptr)
    {
        using CloseDisplay = int (*) (void*);
        if (auto closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11Library, "XCloseDisplay")))
            closeDisplay (heldDisplay);
    }
    heldDisplay = nullptr;

    if (ownServer > 0)
    {
        endServer (ownServer);
        ownServer = -1;
    }
}
} // namespace quenvar::test
