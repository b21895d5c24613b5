// An outside host that offers its IRunLoop from the initialize context and from each view's frame,
// and drives one plug-in bundle through the calls that must never hang. Plain C++ against the
// SDK's interface headers; no framework on the host side.
//
// Build: see review/build.sh. Run: xvfb-run -a review/loophost <path to .vst3 bundle> [check...]

#define INIT_CLASS_IID
#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/ivstevents.h"
#undef INIT_CLASS_IID

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;
using Clock = std::chrono::steady_clock;

// Count of failed CHECKs across every check that runs; main's exit status is 0 only when it stays
// at zero, and 1 otherwise.
static int failures = 0;
// A failing condition increments `failures` and prints the message, but the check goes on. The
// first variadic argument must be a string literal, because it is pasted after "  FAIL: " to form
// the format string.
#define CHECK(cond, ...) do { if (! (cond)) { ++failures; std::printf ("  FAIL: " __VA_ARGS__); std::printf ("\n"); } } while (0)

static double msSince (Clock::time_point t) { return std::chrono::duration<double, std::milli> (Clock::now() - t).count(); }

template <typename I>
static tresult queryOne (I* self, const TUID iid, void** obj)
{
    // Answers for the interface `I` itself and for the FUnknown base. A hit adds a reference and
    // hands out `self`; a miss nulls `*obj` and returns kNoInterface.
    if (FUnknownPrivate::iidEqual (iid, I::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
    {
        self->addRef();
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

//==============================================================================
// Watchdog: a step longer than 5 s dumps every thread's stack and aborts.
class Watchdog
{
public:
    // `thread` is the last member, so the mutex, condition variable and flags are all constructed
    // before `run` starts reading them. It must stay declared last.
    Watchdog() : thread ([this] { run(); }) {}
    // `quit` is set under the lock before the notify, so `run` sees it either at its next check or
    // as soon as it wakes. The join then waits at most one wait period.
    ~Watchdog() { { std::lock_guard<std::mutex> g (m); quit = true; } cv.notify_all(); thread.join(); }

    // Only one step is watched at a time. A nested begin replaces the name and start time, and any
    // end stops the watch until the next begin.
    void begin (const std::string& s) { std::lock_guard<std::mutex> g (m); step = s; started = Clock::now(); active = true; }
    void end() { std::lock_guard<std::mutex> g (m); active = false; }

private:
    void run()
    {
        std::unique_lock<std::mutex> l (m);
        while (! quit)
        {
            // Wakes at least every 100 ms, so a hung step is reported between 5.0 s and about 5.1
            // s after its begin.
            cv.wait_for (l, std::chrono::milliseconds (100));
            if (active && msSince (started) > 5000.0)
            {
                std::printf ("WATCHDOG: step '%s' hung > 5 s; stacks:\n", step.c_str());
                std::fflush (stdout);
                // Attaches gdb to this process to print a backtrace of every thread. It drops
                // gdb's bracketed status lines and keeps the first 400 lines. If gdb is absent,
                // nothing is printed and the abort still follows.
                const auto cmd = "gdb -p " + std::to_string (getpid()) + " -batch -ex 'thread apply all bt' 2>/dev/null | grep -v '^\\[' | head -400";
                [[maybe_unused]] auto r = std::system (cmd.c_str());
                std::fflush (stdout);
                std::abort();
            }
        }
    }
    std::mutex m;
    std::condition_variable cv;
    std::string step;
    Clock::time_point started;
    bool active = false, quit = false;
    std::thread thread;
};
// Set in main before any check runs. Every Step dereferences it, so no Step may be made before
// that point.
static Watchdog* watchdog = nullptr;
// Marks a scope as one watched step: begin on entry, end on exit, including exits by exception.
struct Step { explicit Step (const std::string& s) { watchdog->begin (s); } ~Step() { watchdog->end(); } };

//==============================================================================
// The host's run loop. Belongs to the thread that makes it; records every call and its thread.
class Loop final : public Linux::IRunLoop
{
public:
    // The thread that constructed the loop. Any counted call from another thread is recorded as
    // off-thread.
    const std::thread::id own = std::this_thread::get_id();
    // `refs` is the live reference count, while `addRefs` and `releases` are running totals.
    // `calls` and `offThread` count every call the plug-in makes on the loop.
    std::atomic<int> refs { 0 }, calls { 0 }, offThread { 0 }, addRefs { 0 }, releases { 0 };
    // Above zero exactly while `serve` runs. `callsWhileOwnInside` counts off-thread calls that
    // arrive during that time.
    std::atomic<int> servingDepth { 0 };
    std::atomic<int> callsWhileOwnInside { 0 };
    // The names of off-thread calls, one entry per call; guarded by `tables`.
    std::vector<std::string> offThreadWhat;
    std::recursive_mutex tables;
    // A multimap because one descriptor may carry several handlers. One handler may also be
    // registered on several descriptors.
    std::multimap<int, Linux::IEventHandler*> fds;
    // `due` is the next time the timer fires, and `interval` is in milliseconds.
    struct Timer { Linux::ITimerHandler* h; uint64 interval; Clock::time_point due; };
    std::vector<Timer> timers;

    // Set by Context and Frame around the reference they add when handing out the loop. Such an
    // addRef is left out of `calls` and the off-thread counts, but still raises `refs` and
    // `addRefs`, so the plug-in's later release balances it.
    static inline thread_local bool byHost = false;  // the host's own queryInterface adds the reference

    void note (const char* what)
    {
        if (byHost) return;
        ++calls;
        if (std::this_thread::get_id() != own)
        {
            ++offThread;
            if (servingDepth > 0) ++callsWhileOwnInside;
            std::lock_guard<std::recursive_mutex> g (tables);
            offThreadWhat.push_back (what);
        }
    }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* h, Linux::FileDescriptor fd) override
    {
        note ("registerEventHandler");
        std::lock_guard<std::recursive_mutex> g (tables);
        // Registering the same handler on the same descriptor twice keeps two entries, and `serve`
        // then calls it twice per readiness.
        fds.emplace (fd, h);
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* h) override
    {
        note ("unregisterEventHandler");
        // Removes every entry of this handler, on whatever descriptors it was registered.
        std::lock_guard<std::recursive_mutex> g (tables);
        for (auto it = fds.begin(); it != fds.end();)
            it = it->second == h ? fds.erase (it) : std::next (it);
        return kResultOk;
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* h, Linux::TimerInterval ms) override
    {
        note ("registerTimer");
        std::lock_guard<std::recursive_mutex> g (tables);
        // The first firing comes one interval after registration. An interval of 0 makes the timer
        // due at every pass of `serve`.
        timers.push_back ({ h, ms, Clock::now() + std::chrono::milliseconds (ms) });
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* h) override
    {
        note ("unregisterTimer");
        std::lock_guard<std::recursive_mutex> g (tables);
        // Drops every timer of this handler at once.
        timers.erase (std::remove_if (timers.begin(), timers.end(), [h] (auto& t) { return t.h == h; }), timers.end());
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override { return queryOne<Linux::IRunLoop> (this, iid, obj); }
    // Returns the new count. `refs` can go below zero if the plug-in releases more than it was
    // given, which the checks' comparisons would then show.
    uint32 PLUGIN_API addRef() override { note ("addRef"); ++addRefs; return (uint32) ++refs; }
    uint32 PLUGIN_API release() override { note ("release"); ++releases; return (uint32) --refs; }

    size_t numFds() { std::lock_guard<std::recursive_mutex> g (tables); return fds.size(); }
    size_t numTimers() { std::lock_guard<std::recursive_mutex> g (tables); return timers.size(); }

    // Serves the loop for `ms` on the calling thread (must be the loop's own).
    void serve (int ms)
    {
        // The deadline is fixed on entry. Time spent inside handlers counts against it.
        const auto until = Clock::now() + std::chrono::milliseconds (ms);
        ++servingDepth;
        for (;;)
        {
            std::vector<pollfd> p;
            {
                std::lock_guard<std::recursive_mutex> g (tables);
                int last = -1;
                // The multimap is sorted by descriptor, so repeats are adjacent and `last` removes
                // them. For example, entries {3:h1, 3:h2, 5:h3} poll the descriptors {3, 5}.
                for (auto& [fd, h] : fds)
                    if (fd != last) { p.push_back ({ fd, POLLIN, 0 }); last = fd; }
            }
            // The deadline is checked after the list is built, so `serve (0)` returns without
            // polling. Each poll waits at most 5 ms, so timers are looked at roughly every 5 ms
            // and new registrations join within one pass.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (until - Clock::now()).count();
            if (left <= 0) break;
            ::poll (p.data(), p.size(), (int) std::min<long long> (left, 5));
            for (auto& pf : p)
            {
                // Hang-up and error also dispatch, so a handler hears about a descriptor that was
                // closed on the other side.
                if ((pf.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                std::vector<Linux::IEventHandler*> hs;
                {
                    std::lock_guard<std::recursive_mutex> g (tables);
                    auto [a, b] = fds.equal_range (pf.fd);
                    // Handlers are copied out under the lock, so a callback may register or
                    // unregister without invalidating the loop's iteration.
                    for (auto it = a; it != b; ++it) hs.push_back (it->second);
                }
                for (auto* h : hs)
                {
                    // Only handlers still registered for this fd.
                    bool still = false;
                    {
                        std::lock_guard<std::recursive_mutex> g (tables);
                        auto [a, b] = fds.equal_range (pf.fd);
                        for (auto it = a; it != b; ++it) still |= it->second == h;
                    }
                    // A handler unregistered by an earlier callback in the same pass is not
                    // called.
                    if (still) h->onFDIsSet (pf.fd);
                }
            }
            std::vector<Linux::ITimerHandler*> due;
            {
                std::lock_guard<std::recursive_mutex> g (tables);
                // A due timer is rescheduled from now, not from its old due time. A pass that
                // comes late fires it once and never catches up.
                for (auto& t : timers)
                    if (Clock::now() >= t.due) { due.push_back (t.h); t.due = Clock::now() + std::chrono::milliseconds (t.interval); }
            }
            for (auto* h : due)
            {
                bool still = false;
                {
                    std::lock_guard<std::recursive_mutex> g (tables);
                    for (auto& t : timers) still |= t.h == h;
                }
                // As with descriptors, a timer removed by another callback in this pass is
                // skipped.
                if (still) h->onTimer();
            }
        }
        --servingDepth;
    }

    // Clears the call and off-thread counts and names. It keeps references, totals and
    // registrations.
    void reset() { calls = 0; offThread = 0; callsWhileOwnInside = 0; std::lock_guard<std::recursive_mutex> g (tables); offThreadWhat.clear(); }
    // Groups the off-thread call names and prints one line per name with its count, sorted by
    // name.
    void printOff()
    {
        std::lock_guard<std::recursive_mutex> g (tables);
        std::map<std::string, int> c;
        for (auto& s : offThreadWhat) ++c[s];
        for (auto& [k, v] : c) std::printf ("    off-thread %s x%d\n", k.c_str(), v);
    }
};

// The context given to `initialize`. It offers the run loop only, and offers nothing at all when
// constructed with null, as check 8 does under NOLOOP.
class Context final : public FUnknown
{
public:
    explicit Context (Loop* l) : loop (l) {}
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // The reference handed out here is the host's, made with `byHost` set so it is not counted
        // as a plug-in call.
        if (loop != nullptr && FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid)) { Loop::byHost = true; loop->addRef(); Loop::byHost = false; *obj = loop; return kResultOk; }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    Loop* loop;
};

// The frame given to each view. Besides IPlugFrame, it hands out the same run loop the context
// does.
class Frame final : public IPlugFrame
{
public:
    explicit Frame (Loop& l) : loop (l) {}
    // Applies the requested size to the view at once, through its `onSize`, and returns that
    // result.
    tresult PLUGIN_API resizeView (IPlugView* v, ViewRect* r) override { return v->onSize (r); }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid)) { Loop::byHost = true; loop.addRef(); Loop::byHost = false; *obj = &loop; return kResultOk; }
        return queryOne<IPlugFrame> (this, iid, obj);
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    Loop& loop;
};

// Counts handler calls by thread. The thread that built the handler is taken as the GUI thread.
class Handler final : public Vst::IComponentHandler
{
public:
    std::thread::id gui = std::this_thread::get_id();
    std::atomic<int> on { 0 }, off { 0 }, latencyChanges { 0 };
    std::atomic<int64_t> lastLatencyNs { 0 };
    // Every call lands in `on` or in `off`, so `on + off` is the total number of calls.
    tresult note() { (std::this_thread::get_id() == gui ? on : off)++; return kResultOk; }
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return note(); }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return note(); }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return note(); }
    // Null by default. Check 8 sets it to the lock the GUI thread holds around its calls into the
    // plug-in.
    std::mutex* hostLock = nullptr;  // a host that guards its state with a lock it also holds while calling the plug-in
    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        std::unique_lock<std::mutex> g;
        // The default unique_lock owns no mutex, so the lock is taken only when `hostLock` is set.
        // When the GUI thread holds it, a restartComponent from another thread waits here.
        if (hostLock != nullptr) g = std::unique_lock<std::mutex> (*hostLock);
        if (flags & Vst::kLatencyChanged)
        {
            ++latencyChanges;
            // Stored as ticks of `Clock`. Check 4 turns it back with `Clock::duration`, so both
            // sides must use the same clock.
            lastLatencyNs = Clock::now().time_since_epoch().count();
        }
        return note();
    }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override { return queryOne<Vst::IComponentHandler> (this, iid, obj); }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// An in-memory stream. `getState` fills it, and the checks rewind `pos` to 0 before reading it
// back.
class Stream final : public IBStream
{
public:
    std::vector<char> data;
    int64 pos = 0;
    tresult PLUGIN_API read (void* b, int32 n, int32* r) override
    {
        // Reads no more than what lies past `pos`. For example, with 10 bytes and `pos` 8, a read
        // of 4 returns 2; at or past the end it returns 0 and still succeeds.
        const auto k = (int32) std::max<int64> (0, std::min<int64> (n, (int64) data.size() - pos));
        std::memcpy (b, data.data() + pos, (size_t) k); pos += k;
        if (r) *r = k;
        return kResultOk;
    }
    tresult PLUGIN_API write (void* b, int32 n, int32* w) override
    {
        // A write past the end grows the buffer. Any gap between the old end and `pos` becomes
        // zero bytes.
        if ((int64) data.size() < pos + n) data.resize ((size_t) (pos + n));
        std::memcpy (data.data() + pos, b, (size_t) n); pos += n;
        if (w) *w = n;
        return kResultOk;
    }
    tresult PLUGIN_API seek (int64 p, int32 mode, int64* r) override
    {
        // kIBSeekSet is absolute and kIBSeekCur is relative; any other mode counts from the end.
        pos = mode == kIBSeekSet ? p : mode == kIBSeekCur ? pos + p : (int64) data.size() + p;
        if (r) *r = pos;
        return kResultOk;
    }
    tresult PLUGIN_API tell (int64* p) override { if (p) *p = pos; return kResultOk; }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override { return queryOne<IBStream> (this, iid, obj); }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// One point per block for a few parameters.
class Queue final : public Vst::IParamValueQueue
{
public:
    // Each queue holds exactly one point, at sample offset 0. The plug-in sees the value as set
    // for the whole block.
    Vst::ParamID id = 0; double value = 0;
    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return 1; }
    tresult PLUGIN_API getPoint (int32, int32& off, Vst::ParamValue& v) override { off = 0; v = value; return kResultOk; }
    // The host's queues are read-only, so adding a point always fails.
    tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override { return queryOne<Vst::IParamValueQueue> (this, iid, obj); }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};
// The input parameter changes for one block. `getParameterData` does no range check, so the
// plug-in must stay below `getParameterCount`.
class Changes final : public Vst::IParameterChanges
{
public:
    std::vector<Queue> queues;
    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 i) override { return &queues[(size_t) i]; }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override { return queryOne<Vst::IParameterChanges> (this, iid, obj); }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

//==============================================================================
struct Timings
{
    std::mutex m;
    std::map<std::string, double> maxMs;
    // Runs `f` under a watched step and keeps the longest duration seen per name. Only the map
    // update is locked, so a worker and the GUI thread may time into one Timings at once.
    template <typename F> void time (const std::string& what, F&& f)
    {
        const Step s (what);
        const auto t = Clock::now();
        f();
        const auto ms = msSince (t);
        std::lock_guard<std::mutex> g (m);
        maxMs[what] = std::max (maxMs[what], ms);
    }
    // The longest time over all names, or 0 when nothing was timed. It and `print` take no lock,
    // so they run only after the threads that time have been joined.
    double overall() { double r = 0; for (auto& [k, v] : maxMs) r = std::max (r, v); return r; }
    void print (const char* title)
    {
        std::printf ("  %s: max %.1f ms;", title, overall());
        for (auto& [k, v] : maxMs) std::printf (" %s %.1f", k.c_str(), v);
        std::printf ("\n");
    }
};

struct Module
{
    void* lib = nullptr;
    IPluginFactory* factory = nullptr;
    TUID cid {};
    explicit Module (const std::string& bundle)
    {
        // Derives the shared object path from the bundle path. For example, "p/Foo.vst3/" becomes
        // the name "Foo" and the library "p/Foo.vst3//Contents/x86_64-linux/Foo.so", as the
        // trailing slash of the argument is kept.
        std::string name = bundle;
        while (! name.empty() && name.back() == '/') name.pop_back();
        name = name.substr (name.find_last_of ('/') + 1);
        name = name.substr (0, name.rfind (".vst3"));
        const auto so = bundle + "/Contents/x86_64-linux/" + name + ".so";
        lib = dlopen (so.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) { std::printf ("dlopen: %s\n", dlerror()); std::exit (2); }
        // ModuleEntry is called only if exported, with the library handle; its result is ignored.
        if (auto* entry = (bool (*) (void*)) dlsym (lib, "ModuleEntry")) entry (lib);
        auto* get = (IPluginFactory* (*)()) dlsym (lib, "GetPluginFactory");
        factory = get();
        // Takes the first class in the audio effect category.
        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info {};
            factory->getClassInfo (i, &info);
            if (std::strcmp (info.category, kVstAudioEffectClass) == 0) { std::memcpy (cid, info.cid, sizeof (TUID)); break; }
        }
    }
    // Releases the factory and calls ModuleExit when exported. The library is never closed.
    ~Module()
    {
        factory->release();
        if (auto* exit = (bool (*)()) dlsym (lib, "ModuleExit")) exit();
        // The library stays loaded: its threads may still be ending.
    }
};

struct Instance
{
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* cp = nullptr;
    Vst::IConnectionPoint* ep = nullptr;
    bool connected = false;

    // Builds in a fixed order: the component, its initialize, the controller class the component
    // names, the controller and its initialize, then both connection points, connected both ways.
    // The process exits with status 2 if either object cannot be made.
    void create (Module& m, FUnknown* context, Timings& t)
    {
        t.time ("createInstance(component)", [&] { m.factory->createInstance (m.cid, Vst::IComponent::iid, (void**) &component); });
        if (component == nullptr) { std::printf ("no component\n"); std::exit (2); }
        t.time ("component.initialize", [&] { component->initialize (context); });
        TUID ecid {};
        component->getControllerClassId (ecid);
        t.time ("createInstance(controller)", [&] { m.factory->createInstance (ecid, Vst::IEditController::iid, (void**) &controller); });
        if (controller == nullptr) { std::printf ("no controller\n"); std::exit (2); }
        t.time ("controller.initialize", [&] { controller->initialize (context); });
        component->queryInterface (Vst::IConnectionPoint::iid, (void**) &cp);
        controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &ep);
        t.time ("connect", [&] { cp->connect (ep); ep->connect (cp); });
        connected = true;
    }
    // Tears down in the reverse order: disconnect when still connected, detach the handler,
    // terminate the controller then the component, and release the points, the controller and the
    // component.
    void destroy (Timings& t)
    {
        if (connected)
            t.time ("disconnect", [&] { cp->disconnect (ep); ep->disconnect (cp); });
        t.time ("setComponentHandler(null)", [&] { controller->setComponentHandler (nullptr); });
        t.time ("controller.terminate", [&] { controller->terminate(); });
        t.time ("component.terminate", [&] { component->terminate(); });
        t.time ("release(points)", [&] { cp->release(); ep->release(); });
        t.time ("release(controller)", [&] { controller->release(); });
        t.time ("release(component)", [&] { component->release(); });
        component = nullptr; controller = nullptr;
    }
    // Each UTF-16 code unit of the title is cut to a char, so only plain ASCII titles compare
    // equal. The process exits with status 2 when no parameter matches.
    Vst::ParamID idOf (const char* title)
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            controller->getParameterInfo (i, info);
            std::string s;
            for (auto* c = info.title; *c; ++c) s += (char) *c;
            if (s == title) return info.id;
        }
        std::printf ("no parameter %s\n", title);
        std::exit (2);
    }
};

static void serveUntilLetGo (Loop& loop)
{
    // Serves in 20 ms slices while anything is registered or referenced, at most 250 times (about
    // 5 s). This gives the plug-in's deferred cleanup a chance to reach the loop.
    for (int i = 0; i < 250 && (loop.numFds() > 0 || loop.numTimers() > 0 || loop.refs > 0); ++i)
        loop.serve (20);
}

//==============================================================================
static void check1 (const std::string& bundle, int rounds)
{
    // Every call the worker makes must finish within 100 ms while the GUI thread sits in a join.
    // At the end the loop must have seen no off-thread call and must be fully let go.
    std::printf ("check 1: worker creates/initializes/connects/disconnects/terminates/releases; GUI waits, loop not served\n");
    Loop loop; Context ctx (&loop); Handler h;
    Timings t;
    {
        Module m (bundle);
        for (int r = 0; r < rounds; ++r)
        {
            // Made on the heap by the GUI thread, so the worker can destroy and delete it. That
            // gives each round one instance that crosses threads.
            auto* first = new Instance();
            Timings gui;
            first->create (m, &ctx, gui);
            first->controller->setComponentHandler (&h);
            // Serving lets the plug-in register with the loop. The next CHECK needs at least one
            // descriptor, so that the worker's calls meet a loop that is actually in use.
            loop.serve (150);
            CHECK (loop.numFds() > 0, "nothing registered with the loop");
            const Step s ("check1 worker round " + std::to_string (r));
            // The GUI thread is blocked in `join` and serves nothing. Any plug-in call that waits
            // for the loop thread would therefore hang, and the watchdog would abort after 5 s.
            std::thread worker ([&] {
                Instance second;
                second.create (m, &ctx, t);
                t.time ("setComponentHandler", [&] { second.controller->setComponentHandler (&h); });
                Stream st;
                t.time ("getState", [&] { second.component->getState (&st); });
                st.pos = 0;
                t.time ("setState", [&] { second.component->setState (&st); });
                st.pos = 0;
                t.time ("setComponentState", [&] { second.controller->setComponentState (&st); });
                second.destroy (t);
                first->destroy (t);
                delete first;
            });
            worker.join();  // GUI thread waits for the worker, serving nothing
        }
        serveUntilLetGo (loop);
    }
    t.print ("worker calls");
    // The bound is per call: `overall` is the longest single call over all rounds.
    CHECK (t.overall() < 100.0, "a call took %.1f ms", t.overall());
    std::printf ("  loop: fds %zu timers %zu refs %d; calls %d, off its thread %d\n", loop.numFds(), loop.numTimers(), loop.refs.load(), loop.calls.load(), loop.offThread.load());
    loop.printOff();
    CHECK (loop.offThread == 0, "%d loop calls off its thread", loop.offThread.load());
    CHECK (loop.refs == 0 && loop.numFds() == 0 && loop.numTimers() == 0, "loop not let go");
}

static void check2 (const std::string& bundle, int rounds)
{
    // Unlike check 1, the GUI thread serves the loop the whole time the worker tears down the two
    // instances.
    std::printf ("check 2: terminate (and teardown) on a worker while the GUI thread serves the loop\n");
    Loop loop; Context ctx (&loop); Handler h;
    Timings t;
    {
        Module m (bundle);
        for (int r = 0; r < rounds; ++r)
        {
            Timings gui;
            Instance a, b;
            a.create (m, &ctx, gui);
            b.create (m, &ctx, gui);
            a.controller->setComponentHandler (&h);
            b.controller->setComponentHandler (&h);
            loop.serve (150);
            std::atomic<bool> done { false };
            const Step s ("check2 round " + std::to_string (r));
            // While the worker runs, the GUI thread serves in 2 ms slices until `done`, so calls
            // the plug-in routes to the loop thread can be answered.
            std::thread worker ([&] {
                // Terminate first without the rest (other instance still uses the loop)
                t.time ("a.controller.terminate", [&] { a.cp->disconnect (a.ep); a.ep->disconnect (a.cp); a.controller->setComponentHandler (nullptr); a.controller->terminate(); });
                // The disconnect already happened inside the timed step above, so `destroy` must
                // not disconnect the points again.
                a.connected = false;
                a.destroy (t);
                b.destroy (t);
                done = true;
            });
            while (! done) loop.serve (2);
            worker.join();
        }
        serveUntilLetGo (loop);
    }
    t.print ("worker calls");
    std::printf ("  loop: fds %zu timers %zu refs %d; calls %d (addRef %d release %d), off its thread %d (while its thread was inside the loop: %d)\n",
                 loop.numFds(), loop.numTimers(), loop.refs.load(), loop.calls.load(), loop.addRefs.load(), loop.releases.load(), loop.offThread.load(), loop.callsWhileOwnInside.load());
    loop.printOff();
    CHECK (loop.offThread == 0, "%d loop calls off its thread", loop.offThread.load());
    CHECK (loop.refs == 0 && loop.numFds() == 0, "loop not let go");
    // Handler calls are attributed by thread, with the thread that made `h` counting as the GUI
    // thread.
    CHECK (h.off == 0, "%d handler calls off the GUI thread", h.off.load());
}

static void check3 (const std::string& bundle, Display* dpy, Window parent)
{
    // The instance is made and initialized on a short-lived worker thread. Handler, state, editor
    // and parameter calls then follow on the main thread, each bounded by 100 ms.
    std::printf ("check 3: initialize on a worker, then calls on the GUI thread\n");
    Loop loop; Context ctx (&loop); Handler h; Frame frame (loop);
    Timings t, w;
    {
        Module m (bundle);
        // The worker thread is joined at once, so initialize runs entirely off the loop's thread
        // while that thread waits.
        Instance inst;
        { const Step s ("check3 worker init"); std::thread ([&] { inst.create (m, &ctx, w); }).join(); }
        // A snapshot of the off-thread loop calls made during the worker's initialize. It is
        // printed, not checked.
        const auto offAfterInit = loop.offThread.load();
        t.time ("setComponentHandler", [&] { inst.controller->setComponentHandler (&h); });
        loop.serve (100);
        Stream st;
        t.time ("getState", [&] { inst.component->getState (&st); });
        st.pos = 0;
        t.time ("setState", [&] { inst.component->setState (&st); });
        st.pos = 0;
        t.time ("setComponentState", [&] { inst.controller->setComponentState (&st); });
        IPlugView* view = nullptr;
        t.time ("createView", [&] { view = inst.controller->createView (Vst::ViewType::kEditor); });
        // When the plug-in offers no editor, the view steps are skipped and the parameter steps
        // still run.
        if (view != nullptr)
        {
            t.time ("setFrame", [&] { view->setFrame (&frame); });
            t.time ("attached", [&] { view->attached ((void*) parent, kPlatformTypeX11EmbedWindowID); });
            // The X requests are flushed so the server sees the embedded window. Serving then
            // gives the editor 300 ms to draw and register.
            XFlush (dpy);
            loop.serve (300);
            ViewRect r {};
            t.time ("getSize", [&] { view->getSize (&r); });
            t.time ("removed", [&] { view->removed(); });
            t.time ("setFrame(null)", [&] { view->setFrame (nullptr); });
            t.time ("view.release", [&] { view->release(); });
        }
        const auto id = inst.idOf ("Tone");
        const auto before = h.on + h.off;
        t.time ("setParamNormalized", [&] { inst.controller->setParamNormalized (id, 0.333); });
        // Serves up to 100 × 20 ms (2 s) until the handler hears any call after the write to
        // "Tone".
        for (int i = 0; i < 100 && h.on + h.off == before; ++i) loop.serve (20);
        CHECK (h.on + h.off > before, "no reread after a repaired write");
        { const Step s ("check3 teardown"); inst.destroy (t); }
        serveUntilLetGo (loop);
        std::printf ("  handler calls: on GUI %d, off %d\n", h.on.load(), h.off.load());
        std::printf ("  loop calls off its thread during initialize on the worker: %d\n", offAfterInit);
    }
    w.print ("worker's create/initialize");
    t.print ("GUI calls");
    CHECK (t.overall() < 100.0, "a GUI call took %.1f ms", t.overall());
    std::printf ("  loop: fds %zu timers %zu refs %d; calls %d, off its thread %d\n", loop.numFds(), loop.numTimers(), loop.refs.load(), loop.calls.load(), loop.offThread.load());
    loop.printOff();
}

static void check4 (const std::string& bundle)
{
    // The audio thread toggles "Stereo Enable" through process(). For each toggle, the time from
    // its first block to the restartComponent with kLatencyChanged is measured, first with the
    // loop left unserved, then served.
    std::printf ("check 4: audio thread automates the latency parameter (Stereo Enable) via process()\n");
    Loop loop; Context ctx (&loop); Handler h;
    Module m (bundle);
    Instance inst; Timings t;
    inst.create (m, &ctx, t);
    inst.controller->setComponentHandler (&h);
    loop.serve (200);
    Vst::IAudioProcessor* proc = nullptr;
    inst.component->queryInterface (Vst::IAudioProcessor::iid, (void**) &proc);
    const int block = 512;
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, block, 48000.0 };
    proc->setupProcessing (setup);
    // Every audio bus in both directions is activated before `setActive`.
    for (auto dir : { Vst::kInput, Vst::kOutput })
        for (int32 i = 0; i < inst.component->getBusCount (Vst::kAudio, dir); ++i)
            inst.component->activateBus (Vst::kAudio, dir, i, true);
    inst.component->setActive (true);
    proc->setProcessing (true);
    const auto widener = inst.idOf ("Stereo Enable");
    std::vector<Vst::ParamID> others;
    for (auto* n : { "Mix", "Tone" }) others.push_back (inst.idOf (n));

    // One buffer split into four blocks: two input channels, then two output channels.
    std::vector<float> buf ((size_t) block * 4, 0.0f);
    float* inCh[2] = { buf.data(), buf.data() + block };
    float* outCh[2] = { buf.data() + 2 * block, buf.data() + 3 * block };

    // Each switch runs 25 blocks with a sleep of about 10.667 ms, which is one 512-sample block at
    // 48 kHz, so a switch lasts about 267 ms. Meanwhile the calling thread either serves the loop
    // in 5 ms slices or just sleeps.
    auto play = [&] (bool served, std::vector<double>& delays, int switches, std::atomic<int>& readsOfLatency)
    {
        std::atomic<bool> done { false };
        std::thread audio ([&] {
            Vst::AudioBusBuffers in {}, out {};
            in.numChannels = 2; in.channelBuffers32 = inCh;
            out.numChannels = 2; out.channelBuffers32 = outCh;
            Changes ch;
            Vst::ProcessData d {};
            d.processMode = Vst::kRealtime; d.symbolicSampleSize = Vst::kSample32; d.numSamples = block;
            // An input bus is passed only if the component has one.
            d.numInputs = inst.component->getBusCount (Vst::kAudio, Vst::kInput) > 0 ? 1 : 0;
            d.numOutputs = 1; d.inputs = d.numInputs ? &in : nullptr; d.outputs = &out;
            d.inputParameterChanges = &ch;
            double value = 0.0;
            for (int s = 0; s < switches; ++s)
            {
                // Alternates 1, 0, 1, …, starting from 0, so the first switch turns the parameter
                // on.
                value = 1.0 - value;
                const auto before = h.latencyChanges.load();
                const auto t0 = Clock::now();
                for (int b = 0; b < 25; ++b)
                {
                    ch.queues.clear();
                    // Every block carries the widener's value plus the other parameters at 0.3 +
                    // 0.01 × (b mod 10). For example, block 12 sends 0.32.
                    ch.queues.push_back ({}); ch.queues.back().id = widener; ch.queues.back().value = value;
                    for (auto id : others) { ch.queues.push_back ({}); ch.queues.back().id = id; ch.queues.back().value = 0.3 + 0.01 * (b % 10); }
                    proc->process (d);
                    std::this_thread::sleep_for (std::chrono::microseconds (10667));
                }
                // A switch counts as heard if any latency change arrived during its 25 blocks. The
                // delay recorded is that of the latest one, and a switch with none records -1.
                if (h.latencyChanges.load() > before)
                {
                    const auto at = Clock::time_point (Clock::duration (h.lastLatencyNs.load()));
                    delays.push_back (std::chrono::duration<double, std::milli> (at - t0).count());
                }
                else
                    delays.push_back (-1);
            }
            done = true;
        });
        // Waits for the audio thread. Only when `served` is set are plug-in calls routed to the
        // loop answered.
        while (! done)
        {
            if (served) loop.serve (5);
            else std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        audio.join();
        (void) readsOfLatency;
    };
    std::atomic<int> reads { 0 };
    {
        const Step s ("check4 not served");
        std::vector<double> delays;
        const auto before = h.latencyChanges.load();
        // Even unserved, each of the 8 switches must be heard within 100 ms.
        play (false, delays, 8, reads);
        std::printf ("  not served: %d latency changes heard for 8 switches; ms from switch block to restartComponent:", h.latencyChanges.load() - before);
        double mx = 0; int missing = 0;
        for (auto v : delays) { std::printf (" %.1f", v); if (v < 0) ++missing; else mx = std::max (mx, v); }
        std::printf ("  (max %.1f, missing %d); handler calls on GUI %d off %d; latency now %u\n", mx, missing, h.on.load(), h.off.load(), proc->getLatencySamples());
        CHECK (missing == 0 && mx < 100.0, "latency changes not heard within 100 ms while not served");
    }
    {
        const Step s ("check4 served");
        std::vector<double> delays;
        const int onBefore = h.on, offBefore = h.off;
        const auto before = h.latencyChanges.load();
        play (true, delays, 8, reads);
        double mx = 0; int missing = 0;
        for (auto v : delays) { if (v < 0) ++missing; else mx = std::max (mx, v); }
        std::printf ("  served: %d latency changes for 8 switches (max %.1f ms, missing %d); handler calls on GUI %d, off %d\n",
                     h.latencyChanges.load() - before, mx, missing, h.on - onBefore, h.off - offBefore);
        // While served, every handler call must arrive on the GUI thread.
        CHECK (h.off == offBefore, "handler calls off the GUI thread while served");
        CHECK (missing == 0, "latency change missing while served");
    }
    proc->setProcessing (false);
    inst.component->setActive (false);
    proc->release();
    inst.destroy (t);
    serveUntilLetGo (loop);
    std::printf ("  loop: fds %zu refs %d off-thread calls %d\n", loop.numFds(), loop.refs.load(), loop.offThread.load());
}

static void check5 (const std::string& bundle, Display* dpy, Window parent, int times)
{
    // Opens and closes editors repeatedly, one at a time and then two at once. The loop's
    // references must come back to what the instances hold without editors.
    std::printf ("check 5: editors opened and closed %d times (also two at once)\n", times);
    Loop loop; Context ctx (&loop); Frame frame (loop);
    Module m (bundle);
    Instance a, b; Timings t;
    a.create (m, &ctx, t);
    b.create (m, &ctx, t);
    loop.serve (100);
    // The references held by the two instances without any editor, measured after they had 100 ms
    // to settle.
    const int base = loop.refs;
    auto open = [&] (Instance& i) {
        IPlugView* v = i.controller->createView (Vst::ViewType::kEditor);
        v->setFrame (&frame);
        v->attached ((void*) parent, kPlatformTypeX11EmbedWindowID);
        return v;
    };
    // Closes in the order removed, frame cleared, view released.
    auto close = [&] (IPlugView* v) { v->removed(); v->setFrame (nullptr); v->release(); };
    const Step s ("check5");
    for (int k = 0; k < times; ++k)
    {
        auto* v = open (a);
        XFlush (dpy);
        loop.serve (150);
        close (v);
        loop.serve (50);
    }
    std::printf ("  after %d single editors: refs %d (without editors %d)\n", times, loop.refs.load(), base);
    CHECK (loop.refs == base, "references unbalanced after single editors: %d vs %d", loop.refs.load(), base);
    auto* v1 = open (a); auto* v2 = open (b);
    loop.serve (200);
    close (v1); loop.serve (50); close (v2); loop.serve (50);
    std::printf ("  after two editors at once: refs %d; addRef %d release %d\n", loop.refs.load(), loop.addRefs.load(), loop.releases.load());
    CHECK (loop.refs == base, "references unbalanced after two editors");
    a.destroy (t); b.destroy (t);
    serveUntilLetGo (loop);
    std::printf ("  all gone: refs %d fds %zu timers %zu off-thread calls %d\n", loop.refs.load(), loop.numFds(), loop.numTimers(), loop.offThread.load());
    loop.printOff();
    CHECK (loop.refs == 0 && loop.numFds() == 0 && loop.numTimers() == 0, "loop not let go");
}


static void check6 (const std::string& bundle, int rounds)
{
    // Each round starts with no instance. The worker's create is therefore the first user of the
    // loop, while the GUI thread serves it.
    std::printf ("check 6: a second instance created and initialized on a worker while the GUI thread serves the loop; first instance gone before\n");
    Loop loop; Context ctx (&loop); Handler h;
    Timings t;
    {
        Module m (bundle);
        for (int r = 0; r < rounds; ++r)
        {
            // No instance holds the loop when the worker initializes: the worker's initialize is the first user.
            std::atomic<bool> done { false };
            Instance inst;
            const Step s ("check6 round " + std::to_string (r));
            const int addRefsBefore = loop.addRefs;
            // The GUI thread serves in 1 ms slices until the worker finishes.
            std::thread worker ([&] { inst.create (m, &ctx, t); done = true; });
            while (! done) loop.serve (1);
            worker.join();
            inst.controller->setComponentHandler (&h);
            loop.serve (100);
            inst.destroy (t);
            serveUntilLetGo (loop);
            (void) addRefsBefore;
        }
    }
    t.print ("worker calls");
    std::printf ("  loop: fds %zu refs %d; calls %d, off its thread %d (while its thread was inside serve: %d)\n", loop.numFds(), loop.refs.load(), loop.calls.load(), loop.offThread.load(), loop.callsWhileOwnInside.load());
    loop.printOff();
    CHECK (loop.offThread == 0, "%d plug-in calls on the loop off its thread (initialize on a worker)", loop.offThread.load());
}


static void check8 (const std::string& bundle)
{
    // With NOLOOP set, the context offers no run loop. With VIAHANDLER set, the GUI thread calls
    // setComponentHandler instead of getState under the lock.
    std::printf ("check 8: host lock held by the GUI thread around getState while the plug-in's thread calls restartComponent (which takes the same lock); loop not served\n");
    Loop loop; Context ctx (std::getenv ("NOLOOP") ? nullptr : &loop); Handler h; std::mutex hostLock; h.hostLock = &hostLock;
    const bool viaHandler = std::getenv ("VIAHANDLER") != nullptr;  // setComponentHandler instead of getState
    Module m (bundle);
    Instance inst; Timings t;
    inst.create (m, &ctx, t);
    inst.controller->setComponentHandler (&h);
    loop.serve (200);
    Vst::IAudioProcessor* proc = nullptr;
    inst.component->queryInterface (Vst::IAudioProcessor::iid, (void**) &proc);
    const int block = 512;
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, block, 48000.0 };
    proc->setupProcessing (setup);
    inst.component->setActive (true);
    proc->setProcessing (true);
    const auto widener = inst.idOf ("Stereo Enable");
    std::vector<float> buf ((size_t) block * 4, 0.0f);
    float* inCh[2] = { buf.data(), buf.data() + block };
    float* outCh[2] = { buf.data() + 2 * block, buf.data() + 3 * block };
    std::atomic<bool> done { false };
    std::thread audio ([&] {
        Vst::AudioBusBuffers in {}, out {};
        in.numChannels = 2; in.channelBuffers32 = inCh; out.numChannels = 2; out.channelBuffers32 = outCh;
        Changes ch; Vst::ProcessData d {};
        d.processMode = Vst::kRealtime; d.symbolicSampleSize = Vst::kSample32; d.numSamples = block;
        d.numInputs = 1; d.numOutputs = 1; d.inputs = &in; d.outputs = &out; d.inputParameterChanges = &ch;
        for (int b = 0; b < 300; ++b)
        {
            // The widener is 0 for blocks 0–9, 1 for blocks 10–19 and so on. Over 300 blocks that
            // makes 29 changes.
            ch.queues.clear(); ch.queues.push_back ({}); ch.queues.back().id = widener; ch.queues.back().value = (b / 10) % 2;
            proc->process (d);
            std::this_thread::sleep_for (std::chrono::microseconds (10667));
        }
        done = true;
    });
    {
        const Step s ("check8 GUI getState under host lock");
        while (! done)
        {
            Stream st;
            // The GUI thread holds `hostLock` across the call into the plug-in. If that call waits
            // on the audio-driven restartComponent, which waits on the same lock, neither moves,
            // and the watchdog aborts after 5 s.
            t.time ("getState under host lock", [&] { std::lock_guard<std::mutex> g (hostLock); if (viaHandler) inst.controller->setComponentHandler (&h); else inst.component->getState (&st); });
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }
    audio.join();
    std::printf ("  latency changes heard %d\\n", h.latencyChanges.load());
    t.print ("GUI calls");
    proc->setProcessing (false);
    inst.component->setActive (false);
    proc->release();
    // The lock is unhooked before teardown, so any restartComponent after this point does not take
    // it.
    h.hostLock = nullptr;
    inst.destroy (t);
    serveUntilLetGo (loop);
}

int main (int argc, char** argv)
{
    // Arguments are the bundle, then check numbers. With none given, checks 1–5 run; 6, 7 and 8
    // run only when named. Numbers without a case, including any non-numeric argument read as 0,
    // are ignored.
    if (argc < 2) { std::printf ("usage: loophost bundle [1-5...]\n"); return 2; }
    // Line buffering, so every finished line is out before a watchdog abort or the final `_exit`.
    setvbuf (stdout, nullptr, _IOLBF, 0);
    Watchdog wd; watchdog = &wd;
    const std::string bundle = argv[1];
    std::vector<int> which;
    for (int i = 2; i < argc; ++i) which.push_back (std::atoi (argv[i]));
    if (which.empty()) which = { 1, 2, 3, 4, 5 };
    // Must come before any other Xlib call so the display may be used from several threads.
    XInitThreads();
    // Prints each X error and returns, so an error does not end the process.
    XSetErrorHandler ([] (Display*, XErrorEvent* e) { std::printf ("  (X error %d, request %d)\n", e->error_code, e->request_code); return 0; });
    // Without a display, checks 3 and 5 are skipped.
    Display* dpy = XOpenDisplay (nullptr);
    Window parent = 0;
    if (dpy != nullptr)
    {
        parent = XCreateSimpleWindow (dpy, DefaultRootWindow (dpy), 0, 0, 1200, 900, 0, 0, 0);
        XMapWindow (dpy, parent);
        XFlush (dpy);
    }
    for (int c : which)
    {
        switch (c)
        {
            case 1: check1 (bundle, 3); break;
            case 2: check2 (bundle, 5); break;
            case 3: if (dpy) check3 (bundle, dpy, parent); break;
            case 4: check4 (bundle); break;
            case 5: if (dpy) check5 (bundle, dpy, parent, 5); break;
            case 6: check6 (bundle, 3); break;
            // Check 7 is check 1 with 20 rounds instead of 3.
            case 7: check1 (bundle, 20); break;
            case 8: check8 (bundle); break;
        }
    }
    std::printf ("%s (%d failures)\n", failures == 0 ? "ALL PASSED" : "FAILURES", failures);
    std::fflush (stdout);
    // `_exit` runs no destructors or exit handlers, which is why stdout is flushed just before it.
    _exit (failures == 0 ? 0 : 1);
}
