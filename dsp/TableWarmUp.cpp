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

/** The threads, joined at the latest when the module unloads. */
struct WarmUpThread
{
    ~WarmUpThread() { join(); }

    void join()
    {
        const std::lock_guard<std::mutex> sl (lock);
        for (auto* t : { &tables, &sine })
            if (t->joinable())
                t->join();
    }

    std::mutex lock;
    std::thread tables, sine;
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
        // The sine table takes longest: it starts at once, on a thread of its own, so that it
        // is under way (and the render thread, started later, leaves it to this one) before
        // any generator asks for it. The widener's plans and the step tables are made beside it.
        holder.sine = WavetableManager::getInstance()->startShapeRender (0);
        holder.tables = std::thread ([] {
            WindowedFft::planAhead (usualWidenerFrame);
            (void) getBlepTables();
        });
        new JoinAtShutdown();
    });
}

void TableWarmUp::waitUntilDone()
{
    warmUpThread().join();
}
