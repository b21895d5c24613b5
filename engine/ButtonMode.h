#pragma once

#include <cstdint>

/** How a parameter reacts to learned MIDI notes and keys. */
enum class ButtonMode : std::int32_t
{
    continuous = 0, /**< the message's value is written as it is */
    toggle = 1,     /**< each press flips between 0 and 1; releases do nothing */
    momentary = 2   /**< any press gives 1, the release gives 0 */
};
