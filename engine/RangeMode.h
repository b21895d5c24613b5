#pragma once

#include <cstdint>

/** Which of a value object's three range sets is active. */
enum class RangeMode : std::int32_t
{
    unquantised = 0, /**< the plain range of the control */
    beat = 1,        /**< a length in measures, with musical quantisation */
    pitch = 2        /**< an interval in semitones, with scale quantisation */
};
