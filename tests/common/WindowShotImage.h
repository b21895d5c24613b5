#pragma once

// Framework headers only: the tests of hosts built on JUCE's modules as installed use it too.
#include "tests/common/X11WindowFinder.h"

#include <juce_graphics/juce_graphics.h>

namespace quenvar::test
{
/** A window snapshot as an image (empty when the snapshot is). */
inline juce::Image imageOf (const WindowShot& shot)
{
    if (shot.pixels.empty())
        return {};
    juce::Image image (juce::Image::RGB, shot.width, shot.height, false);
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            image.setPixelAt (x, y, juce::Colour (0xff000000 | shot.pixels[(size_t) (y * shot.width + x)]));
    return image;
}
} // namespace quenvar::test
