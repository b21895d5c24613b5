#pragma once

#include <cstdint>

/** Where a parameter's value is kept. */
enum class PersistenceMode : std::int32_t
{
    stateOnly = 0,        /**< host state and presets only */
    stateAndSettings = 1, /**< also in the module's settings; restored from a state only when it carries a session */
    settingsOnly = 2      /**< saved and restored through the module's settings only */
};
