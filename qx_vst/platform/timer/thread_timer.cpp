#include "qx_vst/platform/timer/thread_timer.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace qx::platform {

namespace {
struct Timer
{
    uintptr_t id;
    int32_t intervalMs;
    TimerCallback callback;
    int64_t lastFired;
};

// Any thread may start, stop or pump timers (hosts idle instances from
// threads of their own); callbacks run outside the lock.
std::mutex& timersLock()
{
    static std::mutex lock;
    return lock;
}
std::vector<Timer>& timers()
{
    static std::vector<Timer> list;
    return list;
}
uintptr_t nextId = 1;

// Callbacks may kill or start timers: work from a copy of the ids. A timer
// is claimed under the lock (its time moved on), so two threads pumping at
// once fire it once.
template <typename Pred> int fire(Pred due, int64_t now)
{
    std::vector<uintptr_t> ids;
    {
        std::lock_guard<std::mutex> hold(timersLock());
        for (const Timer& t : timers())
            ids.push_back(t.id);
    }
    int fired = 0;
    for (uintptr_t id : ids)
    {
        TimerCallback cb = nullptr;
        {
            std::lock_guard<std::mutex> hold(timersLock());
            for (Timer& t : timers())
            {
                if (t.id != id || !due(t))
                    continue;
                t.lastFired = now;
                cb = t.callback;
                break;
            }
        }
        if (cb)
        {
            ++fired;
            cb(id);
        }
    }
    return fired;
}
} // namespace

int64_t MonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uintptr_t SetThreadTimer(int32_t intervalMs, TimerCallback callback)
{
    std::lock_guard<std::mutex> hold(timersLock());
    const uintptr_t id = nextId++;
    timers().push_back({id, intervalMs > 0 ? intervalMs : 1, callback, MonotonicMs()});
    return id;
}

void KillThreadTimer(uintptr_t id)
{
    std::lock_guard<std::mutex> hold(timersLock());
    auto& list = timers();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->id == id)
        {
            list.erase(it);
            return;
        }
}

bool isThreadTimerRunning(uintptr_t id)
{
    std::lock_guard<std::mutex> hold(timersLock());
    for (const Timer& t : timers())
        if (t.id == id)
            return true;
    return false;
}

int PumpThreadTimers(int64_t now)
{
    return fire([now](const Timer& t) { return now - t.lastFired >= t.intervalMs; }, now);
}

int PumpThreadTimers() { return PumpThreadTimers(MonotonicMs()); }

int TickThreadTimers()
{
    return fire([](const Timer&) { return true; }, MonotonicMs());
}

} // namespace qx::platform
