// Test processes share a display with other programs, whose windows come and go at any moment.
// Xlib alone: its type names clash with the framework's.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

TEST (SharedDisplayTest, ARequestAboutAWindowThatHasJustVanishedEndsNoProcess)
{
    // What JUCE does when the focus window or a tree child belongs to another program that has
    // just closed it: the request comes back as BadWindow. Xlib's default handler would end the
    // whole test process here.
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto screen = DefaultScreen (display);
    const auto gone = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, 10, 10, 0,
                                           BlackPixel (display, screen), WhitePixel (display, screen));
    XDestroyWindow (display, gone);

    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    EXPECT_EQ (XQueryTree (display, gone, &root, &parent, &children, &count), 0);
    XSync (display, False);
    if (children != nullptr)
        XFree (children);
    XCloseDisplay (display);
}
