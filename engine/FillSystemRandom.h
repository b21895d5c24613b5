#pragma once

#include <cstddef>

/** Fills the buffer with bytes from the kernel's random source (getrandom), waiting for it if it
    is not yet seeded. Returns false, with the buffer in an unknown state, when the source fails.
    Any thread except the audio thread. */
bool fillSystemRandom (void* buffer, std::size_t numBytes) noexcept;
