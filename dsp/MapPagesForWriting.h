#pragma once

#include <cstddef>

/** Has the system map every memory page of [data, data + bytes) for writing now, in one call,
    where a first write to each page would otherwise stop on a page fault. A large buffer that is
    cleared in preparation is mapped this way first: the clear then runs over mapped pages, and
    the system maps them in bulk rather than one fault at a time. Does nothing where the system
    cannot (the clear then maps the pages as before). Not on the audio thread. */
void mapPagesForWriting (void* data, std::size_t bytes) noexcept;
