#include "dsp/BackgroundPageMapper.h"
#include "dsp/MapPagesForWriting.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#if defined(__unix__)
 #include <unistd.h>
#endif

namespace
{
/** How much one mapping call takes on. */
constexpr std::size_t pieceBytes = 64 * 1024;

/** The running process, to tell a forked child from its parent. */
long currentProcess() noexcept
{
#if defined(__unix__)
    return (long) getpid();
#else
    return 0;
#endif
}

class Mapper
{
public:
    ~Mapper()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        wake.notify_all();

        // A forked child that exits without exec has a copy of the handle but not the thread.
        if (thread.joinable())
        {
            if (currentProcess() == threadProcess)
                thread.join();
            else
                thread.detach();
        }
    }

    void map (std::shared_ptr<void> owner, void* data, std::size_t bytes)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (stopping)
                return;
            jobs.push_back ({ std::move (owner), data, bytes });
            ++queued;
            if (! thread.joinable())
            {
                thread = std::thread ([this] { run(); });
                threadProcess = currentProcess();
            }
        }
        wake.notify_all();
    }

    void waitUntilDone()
    {
        std::unique_lock<std::mutex> lock (mutex);
        const auto target = queued;
        done.wait (lock, [this, target] { return finished >= target || stopping; });
    }

    void hold (int change)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            holds += change;
        }
        wake.notify_all();
    }

private:
    struct Job
    {
        std::shared_ptr<void> owner;
        void* data;
        std::size_t bytes;
    };

    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            wake.wait (lock, [this] { return stopping || (holds == 0 && ! jobs.empty()); });
            if (stopping)
                return;

            auto job = std::move (jobs.front());
            jobs.pop_front();
            lock.unlock();

            // In pieces: mapping holds the process's memory-map lock, which a thread that maps or
            // unmaps memory (an allocation, a new instance's ring) waits for.
            auto* data = static_cast<unsigned char*> (job.data);
            for (std::size_t done = 0; done < job.bytes; done += pieceBytes)
                mapPagesForWriting (data + done, std::min (pieceBytes, job.bytes - done));
            job.owner.reset(); // the last owner may free the memory here, outside the lock

            lock.lock();
            ++finished;
            done.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake, done;
    std::deque<Job> jobs;
    std::thread thread;
    long threadProcess = 0;
    unsigned long long queued = 0, finished = 0;
    int holds = 0;
    bool stopping = false;
};

Mapper& mapper()
{
    static Mapper instance;
    return instance;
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
