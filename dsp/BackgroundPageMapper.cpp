#include "dsp/BackgroundPageMapper.h"
#include "dsp/MapPagesForWriting.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <new>

#if defined(__unix__)
 #include <pthread.h>
#endif

namespace
{
/** How much one mapping call takes on. */
constexpr std::size_t pieceBytes = 64 * 1024;

class Mapper
{
public:
    Mapper()
    {
#if defined(__unix__)
        // A forked child has a copy of the queue and of the locks, but not the thread: the fork
        // waits until the queue is whole, and the child starts afresh from that copy.
        pthread_atfork ([] { mapper().beforeFork(); }, [] { mapper().afterForkInParent(); }, [] { mapper().afterForkInChild(); });
#endif
    }

    ~Mapper()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        wake.notify_all();

        if (thread != nullptr)
            thread->join();
    }

    void map (std::shared_ptr<void> owner, void* data, std::size_t bytes)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (stopping)
                return;
            jobs.push_back ({ std::move (owner), data, bytes });
            ++queued;
            startIfNeeded();
        }
        wake.notify_all();
    }

    void waitUntilDone()
    {
        std::unique_lock<std::mutex> lock (mutex);
        startIfNeeded();
        const auto target = queued;
        done.wait (lock, [this, target] { return finished >= target || stopping; });
    }

    void hold (int change)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            holds += change;
            startIfNeeded();
        }
        wake.notify_all();
    }

    /** The process's one mapper. */
    static Mapper& mapper();

private:
    struct Job
    {
        std::shared_ptr<void> owner;
        void* data = nullptr;
        std::size_t bytes = 0;
    };

    /** With the lock held: a thread for the work there is, if none runs in this process. */
    void startIfNeeded()
    {
        if (thread == nullptr && ! stopping && (current.data != nullptr || ! jobs.empty()))
            thread = std::make_unique<std::thread> ([this] { run(); });
    }

    void beforeFork() { mutex.lock(); }
    void afterForkInParent() { mutex.unlock(); }

    void afterForkInChild()
    {
        // Only the forking thread lives on here: the locks start new (the copy holds the lock the
        // fork took, and waiters that are not here), and the copied thread handle is let go
        // without a call about a thread this process does not have. The range the parent's
        // thread was mapping stays current, for the child's own thread to map from the start.
        new (&mutex) std::mutex();
        new (&wake) std::condition_variable();
        new (&done) std::condition_variable();
        (void) thread.release();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            wake.wait (lock, [this] { return stopping || current.data != nullptr || (holds == 0 && ! jobs.empty()); });
            if (stopping)
                return;

            if (current.data == nullptr)
            {
                current = std::move (jobs.front());
                jobs.pop_front();
            }
            auto* const data = static_cast<unsigned char*> (current.data);
            const auto bytes = current.bytes;
            lock.unlock();

            // In pieces: mapping holds the process's memory-map lock, which a thread that maps or
            // unmaps memory (an allocation, a new instance's ring) waits for.
            for (std::size_t mapped = 0; mapped < bytes; mapped += pieceBytes)
                mapPagesForWriting (data + mapped, std::min (pieceBytes, bytes - mapped));

            lock.lock();
            auto owner = std::move (current.owner);
            current = {};
            ++finished;
            done.notify_all();

            // The last owner may free the memory here, outside the lock.
            lock.unlock();
            owner.reset();
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable wake, done;
    std::deque<Job> jobs;
    Job current; // the range being mapped (data null when none)
    std::unique_ptr<std::thread> thread;
    unsigned long long queued = 0, finished = 0;
    int holds = 0;
    bool stopping = false;
};

Mapper& Mapper::mapper()
{
    static Mapper instance;
    return instance;
}

Mapper& mapper()
{
    return Mapper::mapper();
}
} // namespace

void BackgroundPageMapper::map (std::shared_ptr<void> owner, void* data, std::size_t bytes)
{
    if (data != nullptr && bytes > 0)
        mapper().map (std::move (owner), data, bytes);
}

void BackgroundPageMapper::waitUntilDone()
{
    mapper().waitUntilDone();
}

BackgroundPageMapper::Hold::Hold()
{
    mapper().hold (1);
}

BackgroundPageMapper::Hold::~Hold()
{
    mapper().hold (-1);
}
