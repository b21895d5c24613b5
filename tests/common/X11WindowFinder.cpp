#include "tests/common/X11WindowFinder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quenvar::test
{
namespace
{
std::string titleOf (Display* d, Window w)
{
    // The title may be stored as STRING or UTF8_STRING; either way its bytes are the name.
    XTextProperty property {};
    std::string result;
    if (XGetWMName (d, w, &property) != 0 && property.value != nullptr)
    {
        if (property.format == 8)
            result.assign (reinterpret_cast<const char*> (property.value), property.nitems);
        XFree (property.value);
    }
    return result;
}

/** Other test processes share the display and create and destroy windows all the time: a window
    that vanishes while the tree is walked is skipped, not a fatal X error. */
int ignoreVanishedWindows (Display*, XErrorEvent*)
{
    return 0;
}

/** Installs ignoreVanishedWindows for the lifetime of the scope (the caller's thread only talks
    to the display meanwhile). */
struct VanishedWindowsIgnored
{
    explicit VanishedWindowsIgnored (Display* d) : display (d), previous (XSetErrorHandler (ignoreVanishedWindows)) {}
    ~VanishedWindowsIgnored()
    {
        XSync (display, False);
        XSetErrorHandler (previous);
    }
    Display* display;
    XErrorHandler previous;
};

Window search (Display* d, Window w, const std::string& title)
{
    if (titleOf (d, w) == title)
    {
        XWindowAttributes a {};
        if (XGetWindowAttributes (d, w, &a) != 0 && a.map_state == IsViewable)
            return w;
    }

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree (d, w, &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = search (d, children[i], title);
        if (children != nullptr)
            XFree (children);
    }
    return found;
}
} // namespace

X11WindowFinder::X11WindowFinder() : display (XOpenDisplay (nullptr)) {}

X11WindowFinder::~X11WindowFinder()
{
    if (display != nullptr)
        XCloseDisplay (static_cast<Display*> (display));
}

unsigned long X11WindowFinder::openFocusedWindow (int x, int y, int width, int height) const
{
    auto* d = static_cast<Display*> (display);
    if (d == nullptr || width <= 0 || height <= 0)
        return 0;

    const auto screen = DefaultScreen (d);
    const auto w = XCreateSimpleWindow (d, RootWindow (d, screen), x, y, (unsigned int) width, (unsigned int) height, 0,
                                        BlackPixel (d, screen), WhitePixel (d, screen));
    XStoreName (d, w, "Another program");
    XMapRaised (d, w);
    XSync (d, False);

    // Without a window manager the window is viewable once the server has mapped it.
    XWindowAttributes a {};
    if (XGetWindowAttributes (d, w, &a) == 0 || a.map_state != IsViewable)
    {
        XDestroyWindow (d, w);
        XSync (d, False);
        return 0;
    }
    XSetInputFocus (d, w, RevertToParent, CurrentTime);
    XSync (d, False);
    return w;
}

void X11WindowFinder::closeWindow (unsigned long window) const
{
    if (auto* d = static_cast<Display*> (display); d != nullptr && window != 0)
    {
        XDestroyWindow (d, window);
        XSync (d, False);
    }
}

unsigned long X11WindowFinder::findViewableWindow (const std::string& title) const
{
    auto* d = static_cast<Display*> (display);
    if (d == nullptr)
        return 0;

    const VanishedWindowsIgnored guard (d);
    return search (d, DefaultRootWindow (d), title);
}

bool X11WindowFinder::requestClose (unsigned long window) const
{
    auto* d = static_cast<Display*> (display);
    if (d == nullptr || window == 0)
        return false;

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (d, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    const auto sent = XSendEvent (d, window, False, NoEventMask, &event) != 0;
    // Waits until the server has handled it: the message is then on its way to the window's
    // client however busy the machine is.
    XSync (d, False);
    return sent;
}

WindowShot X11WindowFinder::capture (unsigned long window) const
{
    auto* d = static_cast<Display*> (display);
    WindowShot shot;
    if (d == nullptr)
        return shot;

    const VanishedWindowsIgnored guard (d);
    XWindowAttributes a {};
    if (XGetWindowAttributes (d, window, &a) == 0)
        return shot;

    XImage* image = XGetImage (d, window, 0, 0, (unsigned) a.width, (unsigned) a.height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return shot;

    shot.width = a.width;
    shot.height = a.height;
    shot.pixels.reserve ((size_t) a.width * (size_t) a.height);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            shot.pixels.push_back ((std::uint32_t) (XGetPixel (image, x, y) & 0xffffff));
    XDestroyImage (image);
    return shot;
}
} // namespace quenvar::test
