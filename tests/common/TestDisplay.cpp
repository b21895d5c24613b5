// Windows of a test process need the window-manager atoms that JUCE only looks up (never creates).
// A bare test display without a window manager has none of them, and the first window would fail
// with BadAtom. This creates them on the display the tests use and keeps that connection open, so
// the display does not reset and forget them. Kept free of JUCE headers: Xlib is loaded by name.
#include "tests/common/TestDisplay.h"

#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>

namespace quenvar::test
{
namespace
{
void* x11Library = nullptr;
void* heldDisplay = nullptr;
} // namespace

void prepareTestDisplay()
{
    {
        const char* displayName = std::getenv ("DISPLAY");
        if (displayName == nullptr || *displayName == 0)
            return;

        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr)
            return;
        x11Library = x11;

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
}
} // namespace quenvar::test
