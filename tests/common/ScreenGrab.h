#pragma once

#include <cstdint>
#include <vector>

namespace quenvar::uitest
{
/** The pixels the X display shows in a screen area, row by row, as 0xRRGGBB; empty when there is
    no display or the area is off the screen. */
std::vector<std::uint32_t> grabScreenPixels (int x, int y, int width, int height);
} // namespace quenvar::uitest
