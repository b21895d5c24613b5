#include "dsp/TableWarmUp.h"

#include "dsp/BlepTable.h"
#include "dsp/WavetableManager.h"
#include "dsp/WindowedFft.h"

#include <mutex>
#include <thread>

namespace
{
/** The widener's frame for host blocks of 512 samples at the doubled rate the master runs at
    below 96 kHz, the commonest set-up; other frames are planned when first prepared. */
constexpr int usualWidenerFrame = 1024;

/** The thread, joined at the latest when the module unloads. */
struct WarmUpThread
{
    ~WarmUpThread() { join(); }

    void join()
    {
        const std::lock_guard<std::mutex> sl (lock);
        if (thread.joinable())
            thread.join();
    }

    std::mutex lock;
    std::thread thread;
};

WarmUpThread& warmUpThread()
{
    static WarmUpThread holder;
    return holder;
}

/** Joins the thread when the framework shuts down, before the message manager the wavetable
    renderer posts to goes. */
class JoinAtShutdown final : public juce::DeletedAtShutdown
{
public:
    ~JoinAtShutdown() override { TableWarmUp::waitUntilDone(); }
};
} // namespace

void TableWarmUp::start()
{
    static std::once_flag started;
    std::call_once (started, [] {
        auto& holder = warmUpThread();
        const std::lock_guard<std::mutex> sl (holder.lock);
        holder.thread = std::thread ([] {
            // In the order preparation needs them: the widener's plans, then the carrier's
            // step tables and sine table (whose render plans its own frame size).
            WindowedFft::planAhead (usualWidenerFrame);
            (void) getBlepTables();
            WavetableManager::getInstance()->renderShapeNow (0);
        });
        new JoinAtShutdown();
    });
}

void TableWarmUp::waitUntilDone()
{
    warmUpThread().join();
}
