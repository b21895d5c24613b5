// Kept apart from JUCE's headers, whose names clash with Xlib's.
#include "tests/common/ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quenvar::uitest
{
// Builds an empty vector of RRGGBB pixels, or fills it from the display.
std::vector<std::uint32_t> grabScreenPixels (int x, int y, int width, int height)
{
    std::vector<std::uint32_t> pixels;
    auto* display = XOpenDisplay (nullptr);
    // With no display to open, the result stays empty.
    if (display == nullptr)
        return pixels;

    // XGetImage returns null when the area is not wholly on the root window, and the result then
    // stays empty.
    if (auto* image = XGetImage (display, DefaultRootWindow (display), x, y, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap))
    {
        pixels.reserve ((size_t) (width * height));
        // Goes row by row, left to right; the mask keeps the low 24 bits of each pixel value.
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                pixels.push_back ((std::uint32_t) (XGetPixel (image, column, row) & 0xffffff));
        XDestroyImage (image);
    }
    // The display is closed on every path that opened it.
    XCloseDisplay (display);
    return pixels;
}
} // namespace quenvar::uitest
