#include "dsp/BackgroundPageMapper.h"
#include "dsp/MapPagesForWriting.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace
{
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
        if (thread.joinable())
            thread.join();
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
                thread = std::thread ([this] { run(); });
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

            mapPagesForWriting (job.data, job.bytes);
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
