#pragma once

#include <cstddef>
#include <memory>

/** Maps memory pages for writing (mapPagesForWriting) on a thread of its own, so that preparing a
    large buffer never waits for the system to map it page by page: the buffer is usable at once,
    and a page the audio thread writes before the mapper reached it is simply mapped by that write.
    Mapping leaves what the pages hold as it is, so it may run while others read and write them.

    One per process: its thread starts with the first request and is joined when the process, or
    the library that holds it, unloads. */
class BackgroundPageMapper
{
public:
    /** Queues [data, data + bytes) for mapping; `owner` keeps that memory alive until it is mapped
        (or until the mapper ends). Any thread but the audio thread. */
    static void map (std::shared_ptr<void> owner, void* data, std::size_t bytes);

    /** Waits until every range queued before this call is mapped. Not on the audio thread. */
    static void waitUntilDone();

    /** While one exists, the mapper starts on no queued range: shows how buffers behave before it
        has run, as on a machine too busy to run it at once. */
    class Hold
    {
    public:
        Hold();
        ~Hold();
        Hold (const Hold&) = delete;
        Hold& operator= (const Hold&) = delete;
    };
};
